/*
 * Lays out two read-only grids in tabs, one following the shared DsBoletos data source and one
 * following the panel's own payments source, plus a button bar that shows only on the boletos tab.
 * The button actions and the search return quietly when no user is logged in, then do their work
 * inside runAction. DsBoletos holds either the controller's open-boleto list for a company or
 * m_qryPesquisaBoleto after pesquisarBoleto. refreshShown re-reads whichever it holds, and
 * afterBoletoChange puts it back on the controller's list.
 */
#include "OpenBoletosPanel.h"

#include "GridFormat.h"
#include "WidgetBuilders.h"
#include "connection/RowSet.h"
#include "core/Errors.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QTableView* grid(QWidget* parent, const char* name)
{
    auto* view = named(new QTableView(parent), name);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    return view;
}

} // namespace

OpenBoletosPanel::OpenBoletosPanel(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                   const ControllerPtr& controller, TDataSource& dsBoletos, QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session), m_controller(controller),
      m_dsBoletos(dsBoletos)
{
    QWidget* box = this;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl2 = named(new QTabWidget(box), "PageControl2");
    DBGrid2 = grid(PageControl2, "DBGrid2");
    // follow ties the proxy to DsBoletos, so whatever data set DsBoletos is switched to shows in
    // this grid, with these formats and the edition's column list.
    auto* boletos = new FieldFormatProxy(DBGrid2);
    boletos->setFormat(QStringLiteral("valordocumento"), GridFormat::Money);
    boletos->setFormat(QStringLiteral("dataprocessamento"), GridFormat::Date);
    boletos->setFormat(QStringLiteral("vencimento"), GridFormat::Date);
    std::vector<FieldFormatProxy::Column> columns;
    for (const ConsoleEdition::Column& column : m_session.edition().openBoletoColumns)
        columns.push_back({column.field, column.title});
    boletos->setColumns(std::move(columns));
    boletos->follow(m_dsBoletos);
    bindColumns(DBGrid2, boletos);
    fitColumns(DBGrid2);
    DBGrid1 = grid(PageControl2, "DBGrid1");
    auto* pagamentos = new FieldFormatProxy(DBGrid1);
    pagamentos->setFormat(QStringLiteral("valormes"), GridFormat::Money4);
    pagamentos->setFormat(QStringLiteral("datasituacao"), GridFormat::Date);
    pagamentos->setColumns({{QStringLiteral("numeroboleto"), QStringLiteral("Numero Boleto")},
                            {QStringLiteral("razao"), QStringLiteral("Razão")},
                            {QStringLiteral("valormes"), QStringLiteral("Valor")},
                            {QStringLiteral("datasituacao"), QStringLiteral("Data Pagamento")},
                            {QStringLiteral("formapagamento"), QStringLiteral("Forma Pagamento")}});
    // The payments grid follows the panel's own data source, which no code in this panel fills; it
    // is reached through payments().
    pagamentos->follow(m_dsControleVendas);
    bindColumns(DBGrid1, pagamentos);
    fitColumns(DBGrid1);
    // Tab order matters: index 0 must be the boletos grid, because PageControl2Change shows the
    // buttons only for index 0.
    PageControl2->addTab(DBGrid2, QStringLiteral("Boletos Abertos"));
    PageControl2->addTab(DBGrid1, QStringLiteral("Controle de Pagamentos"));
    layout->addWidget(PageControl2, 1);

    auto* bar = new QHBoxLayout;
    // Each button sits in its own named container so that PageControl2Change can hide the
    // container. The lambda returns both, because the containers are kept and the buttons are
    // connected.
    const auto panel = [&](const char* name, const QString& text, const char* buttonName) {
        auto* p = named(new QWidget(box), name);
        auto* l = new QHBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        auto* b = button(text, p, buttonName);
        l->addWidget(b);
        bar->addWidget(p);
        return std::pair{p, b};
    };
    auto [visualizar, visualizarButton] = panel("pnlBtnVisualizar", QStringLiteral("Visualizar"), "SpeedButton1");
    auto [liquidar, liquidarButton] = panel("pnlBtnLiquidar", QStringLiteral("Liquidar"), "btnLiquidar");
    auto [deletar, deletarButton] = panel("pnlBtnDeletarBoleto", QStringLiteral("Deletar"), "SpeedButton2");
    pnlBtnVisualizar = visualizar;
    pnlBtnLiquidar = liquidar;
    pnlBtnDeletarBoleto = deletar;
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(visualizarButton, &QPushButton::clicked, this, &OpenBoletosPanel::BtnVisualizarBoletoClick);
    connect(liquidarButton, &QPushButton::clicked, this, &OpenBoletosPanel::btnLiquidarClick);
    connect(deletarButton, &QPushButton::clicked, this, &OpenBoletosPanel::SpeedButton2Click);
    connect(PageControl2, &QTabWidget::currentChanged, this, &OpenBoletosPanel::PageControl2Change);
}

std::optional<OpenBoletoRow> OpenBoletosPanel::selectedBoleto(QTableView* view) const
{
    // The row is read from DsBoletos's data set, whichever grid is passed. A data set that is not
    // a RowSet, or an empty one, gives no row.
    const auto* rows = qobject_cast<const RowSet*>(m_dsBoletos.dataSet());
    if (!rows || rows->rowCount() == 0)
        return std::nullopt;
    // With no current index the first row is taken: with three rows and nothing selected, row 0 is
    // acted on.
    const int row = view && view->currentIndex().isValid() ? view->currentIndex().row() : 0;
    return OpenBoletoRow::fromRecord(rows->record(row));
}

void OpenBoletosPanel::afterBoletoChange(const QString& cnpj)
{
    // The list of the company the row belongs to, bound again after a search.
    m_controller->MensalidadeSistema()->DataSet(m_dsBoletos);
    // The company is keyed by the boleto row's CNPJ and by the open record's code, which is 0 when
    // setOpenCompany was never called. GetBoletoAberto then reloads DsBoletos.
    m_controller->MensalidadeSistema()->This().ID_CNPJ(cnpj).ID_EMPRESA(m_openCompany ? m_openCompany() : 0);
    m_controller->MensalidadeSistema()->GetBoletoAberto();
    emit boletosChanged();
}

void OpenBoletosPanel::refreshShown()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] {
        // A search result is re-run by the query itself. Any other data set is reloaded through
        // the controller, and with none bound nothing happens.
        if (m_dsBoletos.dataSet() == &m_qryPesquisaBoleto)
            m_qryPesquisaBoleto.refresh(m_conexao);
        else if (m_dsBoletos.dataSet())
            m_controller->MensalidadeSistema()->GetBoletoAberto();
    });
}

void OpenBoletosPanel::visualizarBoleto(QTableView* view)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const auto row = selectedBoleto(view);
        // Thrown inside runAction, which ends the view before any OpenBoletos is built.
        if (!row)
            throw ValidationError(QStringLiteral("Nenhum boleto selecionado."));
        OpenBoletos(*m_controller, m_conexao, m_session.scope()).view(*row);
        if (!row->isEfi())
            m_controller->MensalidadeSistema()->DataSet(m_dsBoletos);
    });
}

void OpenBoletosPanel::BtnVisualizarBoletoClick()
{
    visualizarBoleto(DBGrid2);
}

void OpenBoletosPanel::SpeedButton2Click()
{
    if (!m_session.loggedIn)
        return;
    // The selection is checked before the confirmation, so the user is never asked to delete
    // nothing. Because this code is outside runAction, the missing row is reported directly.
    const auto row = selectedBoleto(DBGrid2);
    if (!row) {
        m_dialogs.error(QStringLiteral("Nenhum boleto selecionado."));
        return;
    }
    if (!m_dialogs.confirmation(QStringLiteral("Excluir boleto selecionado?")))
        return;
    runAction(m_dialogs, [&] {
        const QString message = OpenBoletos(*m_controller, m_conexao, m_session.scope()).remove(*row);
        // The list is reloaded before any warning from remove is shown.
        afterBoletoChange(row->fkCnpj);
        if (!message.isEmpty())
            m_dialogs.warning(message);
    });
}

void OpenBoletosPanel::btnLiquidarClick()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const auto row = selectedBoleto(DBGrid2);
        if (!row)
            throw ValidationError(QStringLiteral("Nenhum boleto selecionado."));
        OpenBoletos(*m_controller, m_conexao, m_session.scope())
            .settle(*row, m_session.today(), m_openCompany ? m_openCompany() : 0);
        afterBoletoChange(row->fkCnpj);
        // settled is emitted after the reload, so listeners find the company's boletos already
        // read again.
        emit settled(row->fkCnpj);
    });
}

void OpenBoletosPanel::pesquisarBoleto(const QString& text)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        // The typed text is reduced to a charge number by OpenBoletos::chargeNumber, and the
        // search is limited to the session's reseller scope.
        const Statement s = OpenBoletos::searchStatement(OpenBoletos::chargeNumber(text), m_session.scope());
        m_qryPesquisaBoleto.open(m_conexao, s.sql, s.params);
        // Switching DsBoletos to the query makes DBGrid2, like any view following DsBoletos, show
        // the search. afterBoletoChange is what switches it back.
        m_dsBoletos.setDataSet(&m_qryPesquisaBoleto);
    });
}

void OpenBoletosPanel::PageControl2Change(int index)
{
    // On the payments tab the three buttons are hidden, since they act on DsBoletos rows.
    const bool boletos = index == 0;
    pnlBtnVisualizar->setVisible(boletos);
    pnlBtnLiquidar->setVisible(boletos);
    pnlBtnDeletarBoleto->setVisible(boletos);
}

