/*
 * The note editor dialog: the customer header, a grid of lines over DraftLinesModel, include and
 * remove buttons, totals, and Save, Transmit and Exit. It owns the NFSeDraft, which the lines
 * model and header act on; changes lead to CalcularTotais and ControlarBotoes, the latter setting
 * buttons, picker and edit triggers from mayChange and mayTransmit. Steps that may throw run
 * inside runAction, which shows the failure through DialogService. Showing rereads the customer,
 * Transmitir saves first and then reloads the draft, and every close ends the dialog as Accepted.
 */
#include "NFSeEditorWindow.h"

#include "NFSeItemWindow.h"
#include "NFSeEnterMovesFocus.h"
#include "NFSeCustomerHeader.h"
#include "NFSeDraftLinesModel.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Double click, the edit key or any typed key starts editing a cell; ControlarBotoes swaps these
// for NoEditTriggers when the draft may not change.
const QAbstractItemView::EditTriggers editTriggers =
    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;

} // namespace

TFrmCadNFSe::TFrmCadNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                         NFSeNoteActions& nfse, std::function<TFrmEditarItemServ&()> itemDialog, NFSeDraft draft,
                         QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs), m_scope(scope), m_nfse(nfse),
      m_itemDialog(std::move(itemDialog)), m_draft(std::move(draft))
{
    setObjectName(QStringLiteral("FrmCadNFSe"));
    setWindowTitle(QStringLiteral("Emissao de NFS-e"));
    resize(1000, 640);

    m_header = new NFSeCustomerHeader(this);
    // The chosen codigo is read again before the draft takes it.
    connect(m_header, &NFSeCustomerHeader::customerChosen, this, &TFrmCadNFSe::LpCbxRazaoCloseUp);

    // Lines, their two buttons and the totals.
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridItens"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(editTriggers);
    // After a cell takes a value the totals are recomputed.
    m_itens = new DraftLinesModel(m_draft, m_dialogs, [this] { CalcularTotais(); }, this);
    m_grid->setModel(m_itens);
    m_grid->horizontalHeader()->setSectionResizeMode(DraftLinesModel::Descricao, QHeaderView::Stretch);
    // A long description wraps onto as many lines as it needs instead of being cut.
    m_grid->setWordWrap(true);
    // With word wrap on, each row grows to the height its text needs.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_grid->setColumnWidth(DraftLinesModel::Codigo, 100);

    auto* incluir = m_incluir = button(QStringLiteral("Incluir Serviço"), this, "BtnIncluirItemServ");
    auto* excluir = m_excluir = button(QStringLiteral("Excluir Serviço"), this, "BtnExlcuirItemServ");
    m_totalServicos = shownOnlyEdit(this, "EdtTotalServicos");
    m_totalIss = shownOnlyEdit(this, "EdtTotalISS");
    for (auto* total : {m_totalServicos, m_totalIss}) {
        total->setAlignment(Qt::AlignRight);
        total->setMaximumWidth(160);
    }
    auto* under = new QHBoxLayout;
    under->addWidget(incluir);
    under->addWidget(excluir);
    under->addStretch();
    under->addWidget(new QLabel(QStringLiteral("Totais:"), this));
    auto* totals = new QFormLayout;
    totals->addRow(QStringLiteral("Totais Serviços"), m_totalServicos);
    totals->addRow(QStringLiteral("Totais ISS"), m_totalIss);
    under->addLayout(totals);

    auto* salvar = m_salvar = button(QStringLiteral("Salvar"), this, "BtnSalvar");
    m_transmitir = button(QStringLiteral("Transmitir"), this, "BtnTransmitir");
    auto* sair = button(QStringLiteral("Sair"), this, "BtnSair");
    m_pendente = named(new QLabel(this), "LblPendente");
    m_pendente->setWordWrap(true);
    auto* footer = new QHBoxLayout;
    footer->addWidget(m_pendente, 1);
    footer->addWidget(salvar);
    footer->addWidget(m_transmitir);
    footer->addWidget(sair);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    layout->addWidget(m_grid, 1);
    layout->addLayout(under);
    layout->addLayout(footer);

    EnterMovesFocus::install(*this);

    connect(incluir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnIncluirItemServClick);
    connect(excluir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnExlcuirItemServClick);
    connect(salvar, &QPushButton::clicked, this, &TFrmCadNFSe::BtnSalvarClick);
    connect(m_transmitir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnTransmitirClick);
    connect(sair, &QPushButton::clicked, this, &TFrmCadNFSe::BtnSairClick);

    // The company list and the note as the list window prepared them.
    m_header->setNumber(m_draft.id());
    // A failed load shows its message and the dialog is still built.
    runAction(m_dialogs, [&] { m_header->loadCustomers(m_conexao, m_scope); });
}

TFrmCadNFSe::~TFrmCadNFSe()
{
    // QDialog's destructor hides the window, and the grid would then measure its rows
    // through a model whose draft is already gone.
    m_grid->setModel(nullptr);
}

void TFrmCadNFSe::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, so the customer is read again each time the window appears.
    FormShow();
}

void TFrmCadNFSe::FormShow()
{
    runAction(m_dialogs, [&] {
        // A codigo the read no longer finds clears the fields, as does a draft without a customer.
        if (const auto codigo = m_draft.customer())
            m_header->showCustomer(NFSeCustomers::read(m_conexao, m_scope, *codigo));
        else
            m_header->showCustomer(std::nullopt);
    });
    CalcularTotais();
    ControlarBotoes();
}

QTableView* TFrmCadNFSe::pickerList() const
{
    return m_header->pickerList();
}

void TFrmCadNFSe::LpCbxRazaoCloseUp(int codigo)
{
    runAction(m_dialogs, [&] {
        // A company no longer found leaves both the draft's customer and the header as they were.
        const auto customer = NFSeCustomers::read(m_conexao, m_scope, codigo);
        if (!customer)
            return;
        m_draft.setCustomer(codigo);
        m_header->showCustomer(customer);
    });
}

QString TFrmCadNFSe::qryNFSeItensdiscriminacaoGetText(int row) const
{
    // Rows outside the lines, such as -1, give an empty text.
    return row >= 0 && size_t(row) < m_draft.lines().size() ? m_draft.lines()[size_t(row)].discriminacao : QString();
}

void TFrmCadNFSe::CalcularTotais()
{
    const NFSeTotals totals = m_draft.totals();
    m_totalServicos->setText(BrFormat::money(totals.servicos));
    // An amount in reais, shown to the cent like every total; the lines keep the four decimals.
    m_totalIss->setText(totals.iss.text(2));
}

void TFrmCadNFSe::ControlarBotoes()
{
    // Transmission is allowed on its own rule, apart from whether the note may change.
    m_transmitir->setEnabled(m_draft.mayTransmit());
    // An authorised or cancelled note is shown as it is: nothing of it can be saved.
    const bool change = m_draft.mayChange();
    for (QPushButton* b : {m_incluir, m_excluir, m_salvar})
        b->setEnabled(change);
    m_header->setChoosable(change);
    m_grid->setEditTriggers(change ? editTriggers : QAbstractItemView::NoEditTriggers);
    m_pendente->setText(m_draft.pendingCall());
}

void TFrmCadNFSe::linesChanged()
{
    // The cast holds because the constructor created m_itens as a DraftLinesModel.
    static_cast<DraftLinesModel*>(m_itens)->reload();
    CalcularTotais();
}

void TFrmCadNFSe::BtnIncluirItemServClick()
{
    TFrmEditarItemServ& dialog = m_itemDialog();
    dialog.Preparar();
    if (dialog.exec() != QDialog::Accepted)
        return;
    runAction(m_dialogs, [&] {
        m_draft.addLine(ServiceItemChecks::line(dialog.form()));
        linesChanged();
        // Selects the added line, the last row.
        m_grid->setCurrentIndex(m_itens->index(m_itens->rowCount() - 1, 0));
    });
}

void TFrmCadNFSe::BtnExlcuirItemServClick()
{
    const QModelIndex current = m_grid->currentIndex();
    // Without a current row, or when the user declines, nothing is removed.
    if (!current.isValid() || !m_dialogs.confirmation(QStringLiteral("Deseja realmente excluir este serviço?")))
        return;
    runAction(m_dialogs, [&] {
        m_draft.removeLine(size_t(current.row()));
        linesChanged();
    });
}

void TFrmCadNFSe::save()
{
    // If saving throws, the refresh and message are skipped and the caller's runAction shows the
    // failure.
    m_draft.save(m_conexao, m_scope);
    linesChanged();
    ControlarBotoes();
    m_dialogs.information(QStringLiteral("Nota salva com sucesso!"));
}

void TFrmCadNFSe::BtnSalvarClick()
{
    runAction(m_dialogs, [&] { save(); });
}

void TFrmCadNFSe::BtnTransmitirClick()
{
    // sent turns true only after any save succeeded: a failed save skips the reload, while a
    // failed TransmitirNota still reloads the note's row.
    bool sent = false;
    runAction(m_dialogs, [&] {
        // The lines the service sends are read from the database: store them first.
        if (m_draft.isEditing() || m_draft.hasPendingLines())
            save();
        sent = true;
        m_nfse.TransmitirNota(m_draft.id());
    });
    if (!sent)
        return;
    // Whatever the outcome, the service stored it in the note's row.
    runAction(m_dialogs, [&] {
        // Reading the note again brings the service's outcome into the lines, buttons and pending
        // text.
        m_draft.reload(m_conexao, m_scope);
        linesChanged();
        ControlarBotoes();
    });
}

void TFrmCadNFSe::BtnSairClick()
{
    close();
}

void TFrmCadNFSe::closeEvent(QCloseEvent* event)
{
    FormClose();
    // Accepting lets the window close after FormClose ended the dialog.
    event->accept();
}

void TFrmCadNFSe::reject()
{
    // Escape and other rejects also go through FormClose, so they end as Accepted too.
    FormClose();
}

// closeEvent and reject both end here, so exec returns Accepted however the window closes.
void TFrmCadNFSe::FormClose()
{
    // Unsaved changes stay in the draft, which goes with the window.
    done(QDialog::Accepted);
}
