#include "CompanyRecordPage.h"

#include "BoletoQuantityPanel.h"
#include "CancelledPage.h"
#include "CompanyEdits.h"
#include "CompanyListPage.h"
#include "OpenBoletosPanel.h"
#include "RecordNavigator.h"
#include "WidgetBuilders.h"
#include "connection/RowSet.h"
#include "core/BrFormat.h"
#include "rules/BankBoletoRuns.h"
#include "rules/PendingCharges.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlRecord>
#include <QTableView>
#include <QVBoxLayout>

CompanyRecordPage::CompanyRecordPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                     const ControllerPtr& controller, TDataSource& dsBoletos, CompanyListPage& list,
                                     CancelledPage& cancelled, QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session), m_controller(controller),
      m_dsBoletos(dsBoletos), m_list(list), m_cancelled(cancelled)
{
    setObjectName(QStringLiteral("TabDadosEmpresa"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildEdits());
    lblChamadaPendente = label(QString(), this, "lblChamadaPendente");
    lblChamadaPendente->setWordWrap(true);
    lblChamadaPendente->setVisible(false);
    layout->addWidget(lblChamadaPendente);
    BoletoQuantityPanel::Tab tab{*m_edits, *edtNrBoleto, [this] { return openCompany(); },
                                 [this] { m_boletos->afterBoletoChange(m_openCnpj); }, [this] { m_list.fnc_consulta(); },
                                 [this] { readPendingCharges(); }};
    m_quantity = new BoletoQuantityPanel(m_conexao, m_dialogs, m_session, m_controller, std::move(tab), this);
    layout->addWidget(m_quantity);
    m_boletos = new OpenBoletosPanel(m_conexao, m_dialogs, m_session, m_controller, m_dsBoletos, this);
    m_boletos->setOpenCompany([this] { return openCode(); });
    layout->addWidget(m_boletos, 1);
    connect(m_boletos, &OpenBoletosPanel::boletosChanged, &m_list, &CompanyListPage::fnc_consulta);
    // A settle moved the company's next due date: the edit shows it, or the next
    // "Gravar" would put the old one back. It also recorded a payment, which the
    // payments shown beside the open boletos list at once.
    connect(m_boletos, &OpenBoletosPanel::settled, this, [this](const QString& cnpj) {
        if (cnpj == m_openCnpj)
            runAction(m_dialogs, [&] {
                m_edits->vencimento()->setText(BrFormat::date(openCompany().vencimento));
                m_controller->ControleVendas()->DataSet(m_boletos->payments());
                m_controller->ControleVendas()->Get(m_openCnpj);
            });
    });
}

QWidget* CompanyRecordPage::buildEdits()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    m_edits = new CompanyEdits(m_dialogs, m_session.edition(), box);
    column->addWidget(m_edits);
    connect(m_edits, &CompanyEdits::firstRegistryRequested, this, &CompanyRecordPage::BitBtn1Click);
    connect(m_edits, &CompanyEdits::registryChosen, this, &CompanyRecordPage::lookup);
    auto* buttons = new QHBoxLayout;
    auto* gravar = button(QStringLiteral("Gravar"), box, "Button2");
    auto* sair = button(QStringLiteral("Sair"), box, "Button3");
    auto* gerar = button(QStringLiteral("Gerar Boleto"), box, "Button10");
    buttons->addWidget(gravar);
    buttons->addWidget(sair);
    buttons->addWidget(gerar);
    buttons->addSpacing(20);
    auto* navigator = named(new RecordNavigator(QStringLiteral("Navegar por Registros"), box), "DBNavigator1");
    connect(navigator, &RecordNavigator::clicked, this, &CompanyRecordPage::DBNavigator1Click);
    buttons->addWidget(navigator);
    buttons->addStretch(1);
    edtNrBoleto = named(new QLineEdit(box), "edtNrBoleto");
    auto* nrLabel = label(QStringLiteral("Atualiza N° Boleto"), box, "Label25");
    // The counter edit is kept hidden: a wrong number there makes boleto numbers repeat.
    edtNrBoleto->setVisible(false);
    nrLabel->setVisible(false);
    buttons->addWidget(nrLabel);
    buttons->addWidget(edtNrBoleto);
    edtNrBoleto->installEventFilter(this);
    column->addLayout(buttons);

    connect(gravar, &QPushButton::clicked, this, &CompanyRecordPage::Button2Click);
    connect(sair, &QPushButton::clicked, this, &CompanyRecordPage::leaveRequested);
    connect(gerar, &QPushButton::clicked, this, [this] { m_quantity->open(); });
    return box;
}

void CompanyRecordPage::setNrBoleto(const QString& number)
{
    edtNrBoleto->setText(number);
}

CompanyForm CompanyRecordPage::readForm() const
{
    return m_edits->readForm();
}

void CompanyRecordPage::writeForm(const CompanyForm& form)
{
    m_edits->writeForm(form);
}

void CompanyRecordPage::alterar()
{
    const int row = m_list.currentCompanyRow();
    if (row < 0)
        return;
    const QSqlRecord record = m_list.QryConsulta().record(row);
    if (record.value(QStringLiteral("codigo")).toInt() == 0)
        return;
    showCompany(CompanyRecord::fromRow(record));
}

int CompanyRecordPage::openCode() const
{
    return m_openCnpj.isEmpty() ? 0 : m_edits->codigo()->text().trimmed().toInt();
}

void CompanyRecordPage::showCompany(const CompanyForm& form)
{
    writeForm(form);
    m_openCnpj = form.cnpj;
    const ControllerPtr& c = m_controller;
    c->ControleVendas()->DataSet(m_boletos->payments());
    c->ControleVendas()->Get(m_openCnpj);
    // Bound again: a charge-number search may have shown its own rows.
    c->MensalidadeSistema()->DataSet(m_dsBoletos);
    c->MensalidadeSistema()->This().ID_CNPJ(m_openCnpj).ID_EMPRESA(form.codigo.toInt());
    c->MensalidadeSistema()->GetBoletoAberto();
    showPendingCharges();
    emit showRequested();
}

void CompanyRecordPage::prcAlterarCancelados()
{
    const QSqlRecord record = m_cancelled.currentRecord();
    if (record.isEmpty())
        return;
    CompanyForm form = CompanyRecord::fromRow(record);
    form.ativo = false;
    writeForm(form);
    m_openCnpj = record.value(QStringLiteral("cnpj")).toString();
    showPendingCharges();
    emit showRequested();
}

void CompanyRecordPage::DBNavigator1Click(int navButton)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        // The buttons move from the company the record shows, wherever the list's cursor
        // was left (a save, a run or another tab reads the list again); a company the
        // list does not show moves from the list's cursor.
        const int open = openCode();
        if (navButton == RecordNavigator::Refresh) {
            m_list.QryConsulta().refresh(m_conexao);
            const int row = m_list.rowOfCompany(open);
            if (row >= 0) {
                m_list.setCurrentCompanyRow(row);
                alterar();
            } else if (open != 0 && BillingCompany::byCode(m_conexao, m_session.scope(), open)) {
                // Open from the cancelled list, or left out by the filters: read again as stored.
                showCompany(CompanyRecord::stored(m_conexao, open));
            } else {
                alterar();
            }
            return;
        }
        const int shown = m_list.rowOfCompany(open);
        const int current = shown >= 0 ? shown : std::max(0, m_list.currentCompanyRow());
        m_list.setCurrentCompanyRow(CompanyRecord::navigatedRow(navButton, current, m_list.QryConsulta().rowCount()));
        alterar();
    });
}

void CompanyRecordPage::SpeedButton6Click()
{
    if (!m_session.loggedIn)
        return;
    CompanyForm blank;
    if (!runAction(m_dialogs, [&] { blank = CompanyRecord::newCompany(m_session.settings, m_session.today()); }))
        return;
    emit showRequested();
    writeForm(blank);
    m_openCnpj.clear();
    showPendingCharges();
    // The open boletos of the company shown before are not this one's.
    m_dsBoletos.setDataSet(nullptr);
    m_boletos->payments().setDataSet(nullptr);
    m_edits->cnpj()->setFocus();
}

bool CompanyRecordPage::Gravar(ActionSteps& steps)
{
    // A second company with the same CNPJ is allowed to the same reseller, but never
    // without the user knowing which company already holds it.
    QStringList holders;
    if (!steps.run([&] { holders = CompanyRecord::cnpjHolders(m_conexao, m_session.scope(), readForm()); }))
        return false;
    if (!holders.isEmpty() &&
        !m_dialogs.confirmation(CompanyRecord::cnpjSharedQuestion(readForm().cnpj, holders), QStringLiteral("Confirmação")))
        return false;
    const bool saved = steps.run([this] {
        const int codigo = CompanyRecord::save(readForm(), *m_controller->EmpresaOnline(), m_conexao,
                                               m_session.scope(), m_session.today(), m_controller->Settings());
        // The edits show what was stored, so the next "Gravar" writes it back as it is:
        // the code of a new company (updated, not inserted again), its active flag and
        // the due date it was given, the amounts as read.
        const CompanyForm stored = CompanyRecord::stored(m_conexao, codigo);
        writeForm(stored);
        m_openCnpj = stored.cnpj;
    });
    if (!saved)
        return false;
    steps.run([this] { readPendingCharges(); });
    m_dialogs.information(QStringLiteral("Cadastro Atualizado!"));
    return true;
}

void CompanyRecordPage::Button2Click()
{
    if (!m_session.loggedIn)
        return;
    ActionSteps steps(m_dialogs);
    if (Gravar(steps))
        steps.run([this] { refreshLists(); });
}

void CompanyRecordPage::refreshLists()
{
    m_list.fnc_consulta();
    m_cancelled.fnc_consulta();
}

void CompanyRecordPage::BitBtn1Click()
{
    if (m_edits->hasRegistryMenu()) {
        m_edits->lookupClicked();
        return;
    }
    // No choice of registry: the first one at once, without the postal-code lookup.
    CompanyForm form = readForm();
    const auto shown = qScopeGuard([&] { writeForm(form); });
    runAction(m_dialogs, [&] { CompanyRecord::lookupCnpjFirstRegistry(form, *m_controller->Utils()); });
}

void CompanyRecordPage::lookup(CompanyRecord::CnpjRegistry registry)
{
    CompanyForm form = readForm();
    // What was filled before a failure stays in the edits.
    const auto shown = qScopeGuard([&] { writeForm(form); });
    runAction(m_dialogs, [&] {
        PostalCodeLookup postalCodes(m_session.settings);
        CompanyRecord::lookupCnpj(form, *m_controller->Utils(), postalCodes, registry);
    });
}

void CompanyRecordPage::ReceitasWSClick()
{
    lookup(CompanyRecord::CnpjRegistry::ReceitaWS);
}

void CompanyRecordPage::APIBrasilClick()
{
    lookup(CompanyRecord::CnpjRegistry::BrasilAPI);
}

void CompanyRecordPage::showPendingCharges()
{
    runAction(m_dialogs, [this] { readPendingCharges(); });
}

void CompanyRecordPage::readPendingCharges()
{
    // Tells why a run skips or blocks this company before the user tries one.
    lblChamadaPendente->clear();
    lblChamadaPendente->setVisible(false);
    const QString codigo = m_edits->codigo()->text().trimmed();
    if (codigo.isEmpty())
        return;
    const QString notice = PendingCharges::companyNotice(m_conexao, codigo.toLongLong());
    lblChamadaPendente->setText(notice);
    lblChamadaPendente->setVisible(!notice.isEmpty());
}

CompanyRow CompanyRecordPage::openCompany() const
{
    return CompanyRecord::openForBilling(m_conexao, m_session.scope(),
                                         m_openCnpj.isEmpty() ? std::nullopt : std::optional<int>(openCode()));
}

void CompanyRecordPage::edtNrBoletoExit()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] { BoletoCounter::set(m_conexao, edtNrBoleto->text()); });
    runAction(m_dialogs, [this] { edtNrBoleto->setText(QString::number(BoletoCounter::current(m_conexao))); });
}

void CompanyRecordPage::visualizarBoleto(QTableView* grid)
{
    m_boletos->visualizarBoleto(grid);
}

void CompanyRecordPage::pesquisarBoleto(const QString& text)
{
    m_boletos->pesquisarBoleto(text);
}

void CompanyRecordPage::refreshOpenBoletos()
{
    m_boletos->refreshShown();
}

bool CompanyRecordPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtNrBoleto && event->type() == QEvent::FocusOut)
        edtNrBoletoExit();
    return QWidget::eventFilter(watched, event);
}
