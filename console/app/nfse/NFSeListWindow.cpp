/*
 * The note list window. It lists the notes of the user's scope by search text and state, and runs
 * the editor, cancellation, printing and mail on the current row. Note actions go through an
 * NFSeNoteActions that is either lent by the caller or built here from the installation settings
 * and owned. The item dialog is made once and lent to every editor through a callback. Editing and
 * cancelling read the note as stored before they act, not as the grid shows it.
 */
#include "NFSeListWindow.h"

#include "NFSeEditorWindow.h"
#include "NFSeItemWindow.h"
#include "NFSeListMailing.h"
#include "NFSeServiceActions.h"
#include "NFSeWaitOverlay.h"
#include "WidgetBuilders.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace {

// The service's wait message goes to the shared overlay instance.
std::unique_ptr<NFSeNoteActions> serviceActions(DbConnection& conexao, DialogService& dialogs,
                                                const InstallationSettings& settings)
{
    auto actions = std::make_unique<NFSeServiceActions>(conexao, dialogs, settings);
    actions->setWaitMessage(NFSeWaitOverlay::instance());
    return actions;
}

} // namespace

// The caller keeps ownership of nfse, which must outlive this window.
TFrmConsultaNFSe::TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                                   NFSeNoteActions& nfse, QWidget* parent)
    : TFrmConsultaNFSe(conexao, dialogs, scope, nullptr, &nfse, parent)
{
}

// This window builds and owns the service actions.
TFrmConsultaNFSe::TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                                   const InstallationSettings& settings, QWidget* parent)
    : TFrmConsultaNFSe(conexao, dialogs, scope, serviceActions(conexao, dialogs, settings),
                       nullptr, parent)
{
}

// With borrowed null, m_nfse refers to the owned object, so at least one of the two must be given.
// By default the editor runner shows each editor modally with exec.
TFrmConsultaNFSe::TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                                   std::unique_ptr<NFSeNoteActions> owned, NFSeNoteActions* borrowed,
                                   QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs), m_scope(scope), m_ownActions(std::move(owned)),
      m_nfse(borrowed ? *borrowed : *m_ownActions),
      m_editorRunner([](TFrmCadNFSe& editor) { editor.exec(); })
{
    setObjectName(QStringLiteral("FrmConsultaNFSe"));
    setWindowTitle(QStringLiteral("Consulta NFSe"));
    resize(1200, 640);

    auto* pesquisa = new QGroupBox(QStringLiteral("Pesquisa NFSe"), this);
    pesquisa->setObjectName(QStringLiteral("GrpPesquisaNFSe"));
    auto* pesquisaLayout = new QHBoxLayout(pesquisa);
    auto* textColumn = new QVBoxLayout;
    textColumn->addWidget(new QLabel(QStringLiteral("Razao | Chave | CNPJ"), pesquisa));
    m_pesquisa = new QLineEdit(pesquisa);
    m_pesquisa->setObjectName(QStringLiteral("EdtPesquisa"));
    m_pesquisa->setMinimumWidth(360);
    textColumn->addWidget(m_pesquisa);
    auto* stateColumn = new QVBoxLayout;
    stateColumn->addWidget(new QLabel(QStringLiteral("Situação"), pesquisa));
    m_situacao = new QComboBox(pesquisa);
    m_situacao->setObjectName(QStringLiteral("CbxSituacao"));
    m_situacao->addItems({QStringLiteral("Todos"), QStringLiteral("Autorizadas"), QStringLiteral("Erro"),
                          QStringLiteral("Canceladas")});
    stateColumn->addWidget(m_situacao);
    auto* consultar = button(QStringLiteral("Consultar"), pesquisa, "BtnConsultar");
    consultar->setDefault(true);  // Enter in the search field lists
    pesquisaLayout->addLayout(textColumn);
    pesquisaLayout->addLayout(stateColumn);
    pesquisaLayout->addWidget(consultar, 0, Qt::AlignBottom);
    pesquisaLayout->addStretch();

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setModel(&m_qryNFSe);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    // Razao takes the width left over by the fitted columns.
    m_grid->horizontalHeader()->setSectionResizeMode(NFSeListModel::Razao, QHeaderView::Stretch);

    auto* buttons = new QHBoxLayout;
    auto* novo = button(QStringLiteral("Novo"), this, "BtnNovo");
    auto* alterar = button(QStringLiteral("Alterar"), this, "BtnAlterar");
    auto* cancelar = button(QStringLiteral("Cancelar"), this, "BtnCancelar");
    auto* imprimir = button(QStringLiteral("Imprimir"), this, "BtnImprimir");
    auto* email = button(QStringLiteral("Enviar Email"), this, "BtnEnviarEmail");
    for (auto* b : {novo, alterar, cancelar, imprimir, email})
        buttons->addWidget(b);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pesquisa);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);

    // What is typed shows in upper case.
    connect(m_pesquisa, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Restoring the cursor keeps an edit in the middle of the text in place; for example, "ab"
        // typed as "AB" then "x" gives "ABX".
        const int cursor = m_pesquisa->cursorPosition();
        m_pesquisa->setText(text.toUpper());
        m_pesquisa->setCursorPosition(cursor);
    });
    connect(consultar, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnConsultarClick);
    connect(novo, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnNovoClick);
    connect(alterar, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnAlterarClick);
    connect(cancelar, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnCancelarClick);
    connect(imprimir, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnImprimirClick);
    connect(email, &QPushButton::clicked, this, &TFrmConsultaNFSe::BtnEnviarEmailClick);
}

TFrmConsultaNFSe::~TFrmConsultaNFSe() = default;

// Made on first use, parented to this window and kept, so every editor opened from here shares one
// item dialog.
TFrmEditarItemServ& TFrmConsultaNFSe::itemDialog()
{
    if (!m_itemDialog)
        m_itemDialog = std::make_unique<TFrmEditarItemServ>(m_conexao, m_dialogs, this);
    return *m_itemDialog;
}

void TFrmConsultaNFSe::BtnConsultarClick()
{
    DefinirConsulta();
}

void TFrmConsultaNFSe::DefinirConsulta()
{
    runAction(m_dialogs, [&] {
        // The combo's index is cast straight to NFSeList::Situacao, so the order of its items must
        // match that enum.
        m_qryNFSe.load(m_conexao, NFSeList::listStatement(m_pesquisa->text(),
                                                          NFSeList::Situacao(m_situacao->currentIndex()), m_scope));
        // The columns are fitted to the new rows, and Razao is set to stretch again so it keeps
        // the spare width.
        m_grid->resizeColumnsToContents();
        m_grid->horizontalHeader()->setSectionResizeMode(NFSeListModel::Razao, QHeaderView::Stretch);
        // The first row becomes current, so the row actions have a target right after a search.
        if (m_qryNFSe.rowCount() > 0)
            m_grid->setCurrentIndex(m_qryNFSe.index(0, NFSeListModel::CodSeq));
    });
}

// Returns 0 when the list is empty. With rows but no current index, it gives the first row's id,
// so an action always acts on some row while any are listed.
int TFrmConsultaNFSe::currentId() const
{
    const QModelIndex current = m_grid->currentIndex();
    if (m_qryNFSe.rowCount() == 0)
        return 0;
    return m_qryNFSe.rows()[size_t(current.isValid() ? current.row() : 0)].id;
}

void TFrmConsultaNFSe::runEditor(NFSeDraft draft)
{
    // The editor lives only for this call. Its item callback hands out the dialog kept here, made
    // on first use.
    TFrmCadNFSe editor(m_conexao, m_dialogs, m_scope, m_nfse, [this]() -> TFrmEditarItemServ& { return itemDialog(); },
                       std::move(draft), this);
    m_editorRunner(editor);
}

void TFrmConsultaNFSe::BtnNovoClick()
{
    std::optional<NFSeDraft> draft;
    // When creation fails inside runAction, draft stays empty and no editor opens.
    runAction(m_dialogs, [&] { draft = NFSeDraft::create(m_conexao); });
    if (draft)
        runEditor(std::move(*draft));
}

void TFrmConsultaNFSe::BtnAlterarClick()
{
    // Id 0 means an empty list; nothing happens and no message is shown.
    const int id = currentId();
    if (id == 0)
        return;
    std::optional<NFSeDraft> draft;
    runAction(m_dialogs, [&] {
        // The state as stored now, not as listed: another console may have sent it.
        const NFSeList::Note note = NFSeList::readNote(m_conexao, m_scope, id, false);
        if (!NFSeList::mayEdit(note.situacao)) {
            m_dialogs.information(NFSeList::notEditableMessage);
            return;
        }
        draft = NFSeDraft::open(m_conexao, m_scope, id);
    });
    if (draft)
        runEditor(std::move(*draft));
}

void TFrmConsultaNFSe::BtnCancelarClick()
{
    const int id = currentId();
    if (id == 0)
        return;
    runAction(m_dialogs, [&] {
        const NFSeList::Note note = NFSeList::readNote(m_conexao, m_scope, id, false);
        if (NFSeList::isCancelled(note.situacao)) {
            m_dialogs.information(NFSeList::alreadyCancelledMessage);
            return;
        }
        const auto motivo = NFSeList::cancelReason(
            m_dialogs.inputBox(NFSeList::cancelTitle, NFSeList::cancelPrompt(), NFSeList::cancelDefault));
        // Nothing is sent to the service if cancelReason gives no reason or the confirmation is
        // declined.
        if (!motivo || !m_dialogs.confirmation(NFSeList::cancelConfirmation))
            return;
        m_nfse.CancelarNota(id, *motivo);
        // The row shows the state the service stored, at once.
        m_qryNFSe.reloadRow(m_conexao, m_scope, id);
    });
}

void TFrmConsultaNFSe::BtnImprimirClick()
{
    const int id = currentId();
    if (id == 0)
        return;
    runAction(m_dialogs, [&] {
        const NFSeList::Note note = NFSeList::readNote(m_conexao, m_scope, id, true);
        m_nfse.ImprimirNota(note);
    });
}

void TFrmConsultaNFSe::BtnEnviarEmailClick()
{
    // An empty list returns without a message, unlike a list with no note ticked.
    if (m_qryNFSe.rowCount() == 0)
        return;
    // With no note ticked there is nothing to ask about, and a "0 e-mail(s) enviado(s)
    // com sucesso!" would read as a success.
    if (!NFSeListMailing::anyMarked(m_qryNFSe)) {
        m_dialogs.information(NFSeListMailing::nothingMarked);
        return;
    }
    if (!m_dialogs.confirmation(NFSeListMailing::question))
        return;
    runAction(m_dialogs, [&] {
        if (const auto problem = NFSeListMailing::senderProblem(m_conexao)) {
            m_dialogs.warning(*problem);
            return;
        }
        // The grid waits while the mails go out; enabled again whatever happens.
        m_grid->setEnabled(false);
        // The guard turns the grid back on even when run or the summary stops early.
        const auto enable = qScopeGuard([this] { m_grid->setEnabled(true); });
        const auto result = NFSeListMailing::run(m_conexao, m_scope, m_qryNFSe,
                                                 [this](const NFSeList::Note& note) { m_nfse.EnviarEmail(note); });
        // After the run, the first row is made current again.
        m_grid->setCurrentIndex(m_qryNFSe.index(0, NFSeListModel::CodSeq));
        const auto summary = NFSeListMailing::summary(result);
        // The summary decides whether the result is shown as a warning or as information.
        if (summary.isWarning)
            m_dialogs.warning(summary.text);
        else
            m_dialogs.information(summary.text);
    });
}
