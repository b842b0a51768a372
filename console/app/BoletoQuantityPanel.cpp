/*
 * Shows a hidden inline panel in the company record tab that asks how many boletos to make and of
 * which kind, then runs one of two generation flows for the open company: EfiBoletoRuns through
 * btnBoletoEFIClick or BankBoletoRun through Button12Click. Each flow checks the login flag and
 * then checks the access level again inside its step. Afterwards each flow calls the Tab's
 * runEnded hook, whether the step worked or not. Both flows read the due date from the tab's edits
 * and write it back when they finish, and the bank flow also restores the counter edit. Closing by
 * X or Escape hides the panel and resets the quantity to 1.
 */
#include "BoletoQuantityPanel.h"

#include "Aguardando.h"
#include "CompanyEdits.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"
#include "rules/AccessLevel.h"
#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>

BoletoQuantityPanel::BoletoQuantityPanel(DbConnection& conexao, DialogService& dialogs,
                                         const ConsoleSession& session, const ControllerPtr& controller, Tab tab,
                                         QWidget* parent)
    : QGroupBox(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session), m_controller(controller),
      m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("PnlQtdBoletos"));
    auto* row = new QHBoxLayout(this);
    row->addWidget(label(QStringLiteral("Quantidade de boletos a ser gerado"), this));
    EdtQtdBoletos = named(new QLineEdit(this), "EdtQtdBoletos");
    // The quantity starts at 1 and goes back to 1 on every close and after each bank run that is
    // not declined; EfiBoletoRuns::quantity parses this text only when a run starts.
    EdtQtdBoletos->setText(QStringLiteral("1"));
    EdtQtdBoletos->setMaximumWidth(60);
    // Filtered so that eventFilter can turn Escape in this edit into a close.
    EdtQtdBoletos->installEventFilter(this);
    row->addWidget(EdtQtdBoletos);
    // The radio captions are EfiBoletoRuns' own kind strings, and the checked one's text is what
    // the EFI run receives as its kind; licence is checked by default.
    rdbLicenca = named(new QRadioButton(EfiBoletoRuns::licenca, this), "rdbLicenca");
    rdbCompra = named(new QRadioButton(EfiBoletoRuns::compra, this), "rdbCompra");
    rdbLicenca->setChecked(true);
    row->addWidget(rdbLicenca);
    row->addWidget(rdbCompra);
    auto* banco = button(QStringLiteral("Banco Brasil"), this, "Button12");
    auto* efi = button(QStringLiteral("EFI"), this, "btnBoletoEFI");
    row->addWidget(banco);
    row->addWidget(efi);
    row->addStretch(1);
    auto* close = named(new QToolButton(this), "SpeedButton3");
    close->setText(QStringLiteral("X"));
    close->setToolTip(QStringLiteral("Fechar"));
    close->setAutoRaise(true);
    row->addWidget(close, 0, Qt::AlignTop);
    // Hidden until open() shows it.
    setVisible(false);
    connect(banco, &QPushButton::clicked, this, &BoletoQuantityPanel::Button12Click);
    connect(efi, &QPushButton::clicked, this, &BoletoQuantityPanel::btnBoletoEFIClick);
    connect(close, &QToolButton::clicked, this, &BoletoQuantityPanel::SpeedButton3Click);
}

void BoletoQuantityPanel::open()
{
    // Not logged in: nothing happens and no message is shown.
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] {
        // The level check runs inside the action, so the panel is shown and focused only when that
        // check returns normally.
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        setVisible(true);
        EdtQtdBoletos->setFocus();
    });
}

void BoletoQuantityPanel::SpeedButton3Click()
{
    setVisible(false);
    EdtQtdBoletos->setText(QStringLiteral("1"));
}

void BoletoQuantityPanel::btnBoletoEFIClick()
{
    if (!m_session.loggedIn)
        return;
    // The due date is copied out before the run and written back after it, done or failed, so the
    // edit ends with whatever the local copy holds.
    QLineEdit& vencimentoEdit = *m_tab.edits.vencimento();
    QString vencimento = vencimentoEdit.text();
    // declined and notices are filled inside the step and read after it, because the runs object
    // lives only within the lambda.
    bool declined = false;
    QStringList notices;
    ActionSteps steps(m_dialogs);
    const bool done = steps.run([&] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        const int quantity = EfiBoletoRuns::quantity(EdtQtdBoletos->text());
        const QString kind = rdbLicenca->isChecked() ? rdbLicenca->text() : rdbCompra->text();
        EfiBoletoRuns runs(*m_controller->BoletoEFI(), m_conexao, m_session.scope(), m_session.edition());
        runs.setUser(m_session.usuario);
        runs.setBank(*m_controller->MensalidadeSistema());
        // The wait progress is scoped to the step, so it is gone before any result or failure is
        // shown.
        WaitProgress progress(window(), QStringLiteral("Gerando boletos"), m_session.edition().waitOverlay);
        runs.setProgress([&progress](int done, int total) { progress.show(done, total); });
        runs.setConfirm([this](const QString& question) { return m_dialogs.confirmation(question); });
        // Passes the company as read from the tab's edits by readForm, along with the parsed
        // quantity, the kind text and the due date copy.
        runs.runOpenCompany(m_tab.edits.readForm(), quantity, kind, vencimento);
        declined = runs.declined();
        notices = runs.notices();
    });
    vencimentoEdit.setText(vencimento);
    // A failed run may have left a charge whose answer never came: the tab says so.
    steps.run(m_tab.runEnded);
    // A failed step, or a question the user answered no, leaves the panel open with its quantity
    // and gives no success message.
    if (!done || declined)
        return;
    steps.run([&] {
        // If efiDone throws, the rest of this step is skipped, so the panel stays visible and
        // neither message is shown.
        m_tab.efiDone();
        setVisible(false);
        m_dialogs.information(QStringLiteral("Boleto(s) gerado(s) com sucesso"));
        if (!notices.isEmpty())
            m_dialogs.warning(notices.join(u'\n'));
    });
}

void BoletoQuantityPanel::Button12Click()
{
    if (!m_session.loggedIn)
        return;
    // Both the due date and the counter are copied here and restored by the scope guard on every
    // exit, including early returns and exceptions out of the step.
    QString vencimento = m_tab.edits.vencimento()->text();
    QString counter = m_tab.counter.text();
    const auto shown = qScopeGuard([&] {
        m_tab.edits.vencimento()->setText(vencimento);
        m_tab.counter.setText(counter);
    });
    ActionSteps steps(m_dialogs);
    steps.run([&] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        // The result is unused: the call only checks the due date text ahead of the save.
        BrFormat::parseDate(vencimento);
        // Bills what is stored: the record's unsaved edits would not be billed.
        CompanyRecord::savedForBilling(m_conexao, m_session.scope(), m_tab.edits.readForm());
        const CompanyRow company = m_tab.openCompany();
        // The panel hides before the confirmation, so answering no leaves it closed with its
        // quantity kept.
        setVisible(false);
        const int quantity = EfiBoletoRuns::quantity(EdtQtdBoletos->text());
        if (!m_dialogs.confirmation(BankBoletoRun::question(company)))
            return;
        BankBoletoRun run(*m_controller->MensalidadeSistema(), m_conexao, m_session.scope());
        run.setUser(m_session.usuario);
        run.setEfi(*m_controller->BoletoEFI());
        const bool overlay = m_session.edition().waitOverlay;
        // Closes the waiting message on every exit of this step, but only when the edition uses
        // the overlay.
        const auto closeOverlay = qScopeGuard([overlay] {
            if (overlay)
                FecharMsgAguardando();
        });
        run.setProgress([this, overlay](int done, int total) {
            if (overlay)
                ExibirMsgAguardando(window(), QStringLiteral("Gerando boletos: %1 de %2").arg(done).arg(total));
        });
        run.setConfirm([this](const QString& question) { return m_dialogs.confirmation(question); });
        run.run(company, quantity, vencimento, counter);
        // Declined: the quantity is not reset, bankDone is not called and no notices are shown.
        if (run.declined())
            return;
        EdtQtdBoletos->setText(QStringLiteral("1"));
        m_tab.bankDone();
        if (!run.notices().isEmpty())
            m_dialogs.warning(run.notices().join(u'\n'));
    });
    // Runs after the step whatever its outcome, as in the EFI flow.
    steps.run(m_tab.runEnded);
}

bool BoletoQuantityPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only Escape presses in the quantity edit are taken: they act like X and are consumed, while
    // everything else goes to the base filter.
    if (watched == EdtQtdBoletos && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        SpeedButton3Click();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}
