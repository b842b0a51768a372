/*
 * Holds the batch buttons below the company list, each a slot that first requires a logged-in
 * session. The boleto slots build EfiBoletoRuns or BankBoletoRun over the session's scope and
 * every listed row, show the run's report, and then go through refreshAfterRun. The NFS-e slot
 * checks the access level and asks first, then hands the page, the shared companies model and a
 * refresh callback to NFSeBatch. The boleto runs need setController before a click: otherwise
 * controller() throws inside the action and the failure is shown as an error.
 */
#include "CompanyBatchBar.h"

#include "Aguardando.h"
#include "NFSeBatch.h"
#include "NFSeService.h"
#include "NFSeWaitOverlay.h"
#include "WidgetBuilders.h"
#include "core/Errors.h"
#include "rules/AccessLevel.h"
#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"
#include "unit_relatorios.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScopeGuard>

CompanyBatchBar::CompanyBatchBar(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                 GridModel& companies, QWidget& page)
    : QWidget(&page), m_conexao(conexao), m_dialogs(dialogs), m_session(session), m_companies(companies),
      m_page(page)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The captions and the NFS-e button are read from the edition once, here, and the NFS-e button
    // is created only when nfseIssue is set.
    const ConsoleEdition& edition = m_session.edition();
    auto* relatorios = button(edition.relatoriosCaption, this, "SpeedButton5");
    auto* gerar = button(edition.gerarBoletosCaption, this, "btnMultiBoletoEFI");
    row->addWidget(relatorios);
    row->addWidget(gerar);
    if (edition.nfseIssue) {
        auto* nfse = button(QStringLiteral("Emitir NFSe"), this, "BtnEmitirNFSe");
        row->addWidget(nfse);
        connect(nfse, &QPushButton::clicked, this, &CompanyBatchBar::BtnEmitirNFSeClick);
    }
    auto* nova = button(edition.novaEmpresaCaption, this, "SpeedButton6");
    row->addWidget(nova);
    // Hidden in the form and shown by nothing, as the marked bank run has always been.
    auto* panel8 = named(new QWidget(this), "Panel8");
    auto* panel8Row = new QHBoxLayout(panel8);
    panel8Row->setContentsMargins(0, 0, 0, 0);
    auto* gerarBanco = button(QStringLiteral("Gerar Boleto"), panel8, "SpeedButton4");
    panel8Row->addWidget(gerarBanco);
    panel8->setVisible(false);
    row->addWidget(panel8);
    row->addStretch(1);
    connect(gerarBanco, &QPushButton::clicked, this, &CompanyBatchBar::SpeedButton4Click);
    connect(nova, &QPushButton::clicked, this, &CompanyBatchBar::newCompanyRequested);
    connect(relatorios, &QPushButton::clicked, this, &CompanyBatchBar::SpeedButton5Click);
    connect(gerar, &QPushButton::clicked, this, &CompanyBatchBar::btnMultiBoletoEFIClick);
}

const ControllerPtr& CompanyBatchBar::controller() const
{
    // Both levels are checked because setController stores the address of the caller's
    // ControllerPtr, which can still be empty when a run starts.
    if (!m_controller || !*m_controller)
        throw Error(QStringLiteral("Os boletos não estão disponíveis nesta janela."));
    return *m_controller;
}

void CompanyBatchBar::refreshAfterRun(ActionSteps& steps)
{
    // The boletos signal goes out after a successful refresh, and also after a failed one whose
    // failure differs from the run's last one.
    if (steps.run([this] { m_companies.refresh(m_conexao); }) || !steps.lastFailureRepeated())
        emit boletosAdded();
}

void CompanyBatchBar::btnMultiBoletoEFIClick()
{
    if (!m_session.loggedIn)
        return;
    if (!runAction(m_dialogs,
                   [this] { AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::AcoesEmLote); }))
        return;
    // Declining is not a plain cancel: it clears every mark in the scope and reloads the list, so
    // the cleared marks show at once.
    if (!m_dialogs.confirmation(QStringLiteral("Deseja emitir boleto para clientes selecionados?"))) {
        runAction(m_dialogs, [this] {
            BillingCompany::clearMarks(m_conexao, m_session.scope());
            m_companies.refresh(m_conexao);
        });
        return;
    }
    ActionSteps steps(m_dialogs);
    steps.run([&] {
        EfiBoletoRuns runs(*controller()->BoletoEFI(), m_conexao, m_session.scope(), m_session.edition());
        runs.setUser(m_session.usuario);
        runs.setBank(*controller()->MensalidadeSistema());
        {
            // The progress object lives only in this block, so it is destroyed before the report
            // box appears.
            WaitProgress progress(window(), QStringLiteral("Gerando boletos"), m_session.edition().waitOverlay);
            runs.setProgress([&progress](int done, int total) { progress.show(done, total); });
            runs.runMarked(listedCompanies());
        }
        m_dialogs.information(runs.report().text());
    });
    refreshAfterRun(steps);
}

void CompanyBatchBar::SpeedButton4Click()
{
    if (!m_session.loggedIn)
        return;
    ActionSteps steps(m_dialogs);
    steps.run([this] {
        BankBoletoRun run(*controller()->MensalidadeSistema(), m_conexao, m_session.scope());
        run.setUser(m_session.usuario);
        run.setEfi(*controller()->BoletoEFI());
        // Here the question comes after the run is built, because declining is itself handled by
        // the run (declineMarked).
        if (!m_dialogs.confirmation(BankBoletoRun::markedQuestion)) {
            run.declineMarked();
            return;
        }
        QString drawn;
        const bool overlay = m_session.edition().waitOverlay;
        // The guard runs however the lambda leaves, also on a throw, so the waiting message is
        // closed and a number already drawn is still emitted.
        const auto shown = qScopeGuard([&] {
            if (overlay)
                FecharMsgAguardando();
            if (!drawn.isEmpty())
                emit boletoNumberDrawn(drawn);
        });
        run.setProgress([this, overlay](int done, int total) {
            if (overlay)
                ExibirMsgAguardando(window(), QStringLiteral("Gerando boletos: %1 de %2").arg(done).arg(total));
        });
        run.runMarked(listedCompanies(), drawn);
        // Who was not billed now, and why; the run itself has no message of its own.
        if (!run.report().text().isEmpty())
            m_dialogs.information(run.report().text());
    });
    refreshAfterRun(steps);
}

std::vector<CompanyRow> CompanyBatchBar::listedCompanies() const
{
    std::vector<CompanyRow> rows;
    // Every row is copied, marked or not; picking the marked ones is left to runMarked.
    rows.reserve(size_t(m_companies.rowCount()));
    for (int row = 0; row < m_companies.rowCount(); ++row)
        rows.push_back(CompanyRow::fromRecord(m_companies.record(row)));
    return rows;
}

void CompanyBatchBar::BtnEmitirNFSeClick()
{
    if (!m_session.loggedIn || !m_session.edition().nfseIssue)
        return;
    runAction(m_dialogs, [this] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::AcoesEmLote);
        if (m_dialogs.confirmation(NFSeBatch::perguntaEmissao))
            ProcessarEmissaoLoteNFSe();
    });
}

void CompanyBatchBar::ProcessarEmissaoLoteNFSe()
{
    // The issue lets the message loop run between notes: the list and its buttons stay
    // disabled meanwhile, so no mark changes under the run and no second run starts.
    m_page.setEnabled(false);
    // The guard enables the page again on every exit, also when the batch throws.
    const auto enableAgain = qScopeGuard([this] { m_page.setEnabled(true); });
    NFSeBatch batch(m_conexao, m_dialogs, m_session.scope(), m_session.settings);
    batch.setWaitMessage(NFSeWaitOverlay::instance());
    // The notes' pending calls name the user by the login, as the boleto runs' do.
    batch.setServiceSetup([user = m_session.usuario](TNFSeService& service) {
        service.setCallOrigin(CallOrigin::thisConsole(user));
    });
    // The callback lets the batch reload the list at its own point in the run.
    batch.ProcessarEmissaoLoteNFSe(window(), m_companies, [this] { m_companies.refresh(m_conexao); });
}

void CompanyBatchBar::SpeedButton5Click()
{
    if (!m_session.loggedIn)
        return;
    // The chooser lives on the stack and runs modally; it is destroyed when exec returns.
    Tform_relatorios chooser(m_conexao, m_dialogs, m_session.scope(), m_session.today, this);
    chooser.exec();
}
