/*
 * Builds the service lookup dialog: a search edit over a two-column grid of catalogue codes and
 * descriptions, with "Carregar" and "Cancelar" below. Every change of the search text reruns the
 * ServiceCatalog statement and reopens the grid model. Each showing clears the search text and the
 * earlier choice, then runs one query. "Carregar", or a double click on the grid, copies the
 * current row's code and description into ResultadoSelecao and accepts. With no rows it only
 * informs the user and the dialog stays open.
 */
#include "NFSeServiceLookupWindow.h"

#include "NFSeServiceCatalog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

// The window is made once and shown again and again, so per-showing state is reset in FormShow,
// not here.
TFrmConsultarServ::TFrmConsultarServ(DbConnection& conexao, DialogService& dialogs, QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("FrmConsultarServ"));
    setWindowTitle(QStringLiteral("Consultar Serviços"));
    resize(720, 420);

    auto* group = new QGroupBox(QStringLiteral("Pesquisa Serviços"), this);
    group->setObjectName(QStringLiteral("GrpPesquisaServicos"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(new QLabel(QStringLiteral("Pesquisa Descriçao Serviço"), group));
    m_pesquisa = new QLineEdit(group);
    m_pesquisa->setObjectName(QStringLiteral("EdtPesquisaServ"));
    groupLayout->addWidget(m_pesquisa);

    // Column names here must match those the catalogue statement selects, since the code column
    // and both values are later found by these names.
    m_qryServicos.setColumns({{QStringLiteral("codigo_servico"), QStringLiteral("Codigo Serviço")},
                              {QStringLiteral("descricao"), QStringLiteral("Descrição")}});
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->verticalHeader()->hide();
    bindGrid(m_grid, &m_qryServicos);

    auto* carregar = new QPushButton(QStringLiteral("Carregar"), this);
    carregar->setObjectName(QStringLiteral("BtnCarregar"));
    auto* cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    cancelar->setObjectName(QStringLiteral("BtnCancelar"));
    carregar->setDefault(true);  // Enter takes the current entry
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(carregar);
    buttons->addWidget(cancelar);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);

    connect(m_pesquisa, &QLineEdit::textChanged, this, &TFrmConsultarServ::EdtPesquisaServChange);
    connect(carregar, &QPushButton::clicked, this, &TFrmConsultarServ::BtnCarregarClick);
    connect(cancelar, &QPushButton::clicked, this, &TFrmConsultarServ::BtnCancelarClick);
    connect(m_grid, &QTableView::doubleClicked, this, &TFrmConsultarServ::DBGridEh1DblClick);
}

void TFrmConsultarServ::showEvent(QShowEvent* event)
{
    // The base class runs first, then FormShow on every showing, not only the first. This is why a
    // reopened lookup starts from the whole list with no choice.
    QDialog::showEvent(event);
    FormShow();
}

void TFrmConsultarServ::FormShow()
{
    {
        // Without the blocker, clear() would emit textChanged and run a query, and DefinirConsulta
        // below would run a second one.
        const QSignalBlocker quiet(m_pesquisa);  // one query, not one for the clearing and one after
        m_pesquisa->clear();
    }
    // Clearing the choice means a showing that ends in "Cancelar" hands back empty fields rather
    // than the previous selection.
    ResultadoSelecao = {};
    DefinirConsulta();
    m_pesquisa->setFocus();
}

void TFrmConsultarServ::DefinirConsulta()
{
    runAction(m_dialogs, [&] {
        const Statement s = ServiceCatalog::listStatement(m_pesquisa->text());
        m_qryServicos.open(m_conexao, s.sql, s.params);
        // The code column is found by name in the opened record, so sizing and the current cell
        // both follow it wherever the statement puts it.
        const int codigo = m_qryServicos.record().indexOf(QStringLiteral("codigo_servico"));
        m_grid->resizeColumnToContents(codigo);
        // The first row is current on its code, and the grid starts at its left edge: a
        // long description would otherwise scroll the codes and its own start out of view.
        if (m_qryServicos.rowCount() > 0)
            m_grid->setCurrentIndex(m_qryServicos.index(0, codigo));
        // The scroll reset runs even on an empty result, so a later, wider result also starts at
        // the left edge.
        m_grid->horizontalScrollBar()->setValue(m_grid->horizontalScrollBar()->minimum());
    });
}

void TFrmConsultarServ::EdtPesquisaServChange()
{
    DefinirConsulta();
}

void TFrmConsultarServ::BtnCarregarClick()
{
    // With no current index the first row is taken. The empty check comes next, so row 0 is never
    // read from an empty model.
    const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : 0;
    if (m_qryServicos.rowCount() == 0) {
        m_dialogs.information(ServiceCatalog::nothingChosenMessage);
        return;
    }
    // Values are read by column name from the model, not from the view, so the view's column order
    // does not matter.
    ResultadoSelecao.Codigo = m_qryServicos.value(row, QStringLiteral("codigo_servico")).toString();
    ResultadoSelecao.Descricao = m_qryServicos.value(row, QStringLiteral("descricao")).toString();
    accept();
}

void TFrmConsultarServ::DBGridEh1DblClick()
{
    BtnCarregarClick();
}

void TFrmConsultarServ::BtnCancelarClick()
{
    reject();
}
