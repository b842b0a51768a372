/*
 * Builds the "Cancelados" tab as one read-only table with whole-row selection, bound to the page's
 * own GridModel. fnc_consulta fills that model from CompanyList's cancelled-companies statement
 * for the session's scope. A double click asks for the current company to be opened through
 * openCompanyRequested, and the receiver reads that company through currentRecord.
 */
#include "CancelledPage.h"

#include "WidgetBuilders.h"

#include <QTableView>
#include <QVBoxLayout>

CancelledPage::CancelledPage(DbConnection& conexao, const ConsoleSession& session, QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_session(session)
{
    setObjectName(QStringLiteral("TabCancelados"));
    auto* layout = new QVBoxLayout(this);
    dbg_clientes_cancelados = named(new QTableView(this), "dbg_clientes_cancelados");
    dbg_clientes_cancelados->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbg_clientes_cancelados->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(dbg_clientes_cancelados);
    m_qryInativos.setColumns({{QStringLiteral("codigo"), QStringLiteral("Cod.")},
                              {QStringLiteral("cnpj"), QStringLiteral("CNPJ")},
                              {QStringLiteral("razao"), QStringLiteral("Razao")},
                              {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                              {QStringLiteral("ativo"), QStringLiteral("Ativo")}});
    m_qryInativos.setFormat(QStringLiteral("cnpj"), GridModel::Format::Cnpj);
    bindGrid(dbg_clientes_cancelados, &m_qryInativos);
    // A double click while logged out does nothing, so no company is opened without a session.
    connect(dbg_clientes_cancelados, &QTableView::doubleClicked, this, [this] {
        if (m_session.loggedIn)
            emit openCompanyRequested();
    });
}

void CancelledPage::fnc_consulta()
{
    const Statement s = CompanyList::cancelledStatement(m_session.scope());
    m_qryInativos.open(m_conexao, s.sql, s.params);
}

QSqlRecord CancelledPage::currentRecord() const
{
    const int row = dbg_clientes_cancelados->currentIndex().row();
    // This covers both no current index (row -1) and a current row past the model's last row; in
    // either case callers get an empty QSqlRecord instead of a read out of range.
    if (row < 0 || row >= m_qryInativos.rowCount())
        return {};
    return m_qryInativos.record(row);
}
