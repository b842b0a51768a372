#include "CompanyRecordPage.h"

#include "CancelledPage.h"
#include "CompanyEdits.h"
#include "CompanyListPage.h"
#include "EnterAsTab.h"
#include "GridFormat.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"
#include "rules/AccessLevel.h"
#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"
#include "settings/InstallationSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include "connection/RowSet.h"
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLineEdit* edit(QWidget* parent, const char* name)
{
    return named(new QLineEdit(parent), name);
}

QTableView* grid(QWidget* parent, const char* name)
{
    auto* view = named(new QTableView(parent), name);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    return view;
}

} // namespace

CompanyRecordPage::CompanyRecordPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                     const ControllerPtr& controller, TDataSource& dsBoletos, CompanyListPage& list,
                                     CancelledPage& cancelled, QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session), m_controller(controller),
      m_dsBoletos(dsBoletos), m_list(list), m_cancelled(cancelled)
{
    setObjectName(QStringLiteral("TabDadosEmpresa"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildEdits());
    layout->addWidget(buildQuantityPanel());
    layout->addWidget(buildGrids(), 1);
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
    auto* navigator = named(new QGroupBox(QStringLiteral("Navegar por Registros"), box), "DBNavigator1");
    auto* navLayout = new QHBoxLayout(navigator);
    const char* const navNames[] = {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbRefresh"};
    const QString navTexts[] = {QStringLiteral("|<"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(">|"),
                                QStringLiteral("Atualizar")};
    const QString navTips[] = {QStringLiteral("Primeiro"), QStringLiteral("Anterior"), QStringLiteral("Próximo"),
                               QStringLiteral("Último"), QStringLiteral("Atualizar")};
    for (int i = 0; i < 5; ++i) {
        auto* nav = named(new QToolButton(navigator), navNames[i]);
        nav->setText(navTexts[i]);
        nav->setToolTip(navTips[i]);
        navLayout->addWidget(nav);
        connect(nav, &QToolButton::clicked, this, [this, i] { DBNavigator1Click(i); });
    }
    buttons->addWidget(navigator);
    buttons->addStretch(1);
    edtNrBoleto = edit(box, "edtNrBoleto");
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
    connect(gerar, &QPushButton::clicked, this, &CompanyRecordPage::Button10Click);
    return box;
}

QWidget* CompanyRecordPage::buildQuantityPanel()
{
    PnlQtdBoletos = named(new QGroupBox(this), "PnlQtdBoletos");
    auto* row = new QHBoxLayout(PnlQtdBoletos);
    row->addWidget(label(QStringLiteral("Quantidade de boletos a ser gerado"), PnlQtdBoletos));
    EdtQtdBoletos = edit(PnlQtdBoletos, "EdtQtdBoletos");
    EdtQtdBoletos->setText(QStringLiteral("1"));
    EdtQtdBoletos->setMaximumWidth(60);
    EdtQtdBoletos->installEventFilter(this);
    row->addWidget(EdtQtdBoletos);
    rdbLicenca = named(new QRadioButton(EfiBoletoRuns::licenca, PnlQtdBoletos), "rdbLicenca");
    rdbCompra = named(new QRadioButton(EfiBoletoRuns::compra, PnlQtdBoletos), "rdbCompra");
    rdbLicenca->setChecked(true);
    row->addWidget(rdbLicenca);
    row->addWidget(rdbCompra);
    auto* banco = button(QStringLiteral("Banco Brasil"), PnlQtdBoletos, "Button12");
    auto* efi = button(QStringLiteral("EFI"), PnlQtdBoletos, "btnBoletoEFI");
    row->addWidget(banco);
    row->addWidget(efi);
    row->addStretch(1);
    auto* close = named(new QToolButton(PnlQtdBoletos), "SpeedButton3");
    close->setText(QStringLiteral("X"));
    close->setToolTip(QStringLiteral("Fechar"));
    close->setAutoRaise(true);
    row->addWidget(close, 0, Qt::AlignTop);
    PnlQtdBoletos->setVisible(false);
    connect(banco, &QPushButton::clicked, this, &CompanyRecordPage::Button12Click);
    connect(efi, &QPushButton::clicked, this, &CompanyRecordPage::btnBoletoEFIClick);
    connect(close, &QToolButton::clicked, this, &CompanyRecordPage::SpeedButton3Click);
    return PnlQtdBoletos;
}

QWidget* CompanyRecordPage::buildGrids()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl2 = named(new QTabWidget(box), "PageControl2");
    DBGrid2 = grid(PageControl2, "DBGrid2");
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
    pagamentos->follow(m_dsControleVendas);
    bindColumns(DBGrid1, pagamentos);
    fitColumns(DBGrid1);
    PageControl2->addTab(DBGrid2, QStringLiteral("Boletos Abertos"));
    PageControl2->addTab(DBGrid1, QStringLiteral("Controle de Pagamentos"));
    layout->addWidget(PageControl2, 1);

    auto* bar = new QHBoxLayout;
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
    connect(visualizarButton, &QPushButton::clicked, this, &CompanyRecordPage::BtnVisualizarBoletoClick);
    connect(liquidarButton, &QPushButton::clicked, this, &CompanyRecordPage::btnLiquidarClick);
    connect(deletarButton, &QPushButton::clicked, this, &CompanyRecordPage::SpeedButton2Click);
    connect(PageControl2, &QTabWidget::currentChanged, this, &CompanyRecordPage::PageControl2Change);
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
    writeForm(CompanyRecord::fromRow(record));
    m_openCnpj = record.value(QStringLiteral("cnpj")).toString();
    const ControllerPtr& c = m_controller;
    c->ControleVendas()->DataSet(m_dsControleVendas);
    c->ControleVendas()->Get(m_openCnpj);
    // Bound again: a charge-number search may have shown its own rows.
    c->MensalidadeSistema()->DataSet(m_dsBoletos);
    c->MensalidadeSistema()->This().ID_CNPJ(m_openCnpj);
    c->MensalidadeSistema()->GetBoletoAberto();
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
    emit showRequested();
}

void CompanyRecordPage::DBNavigator1Click(int navButton)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const int rows = m_list.QryConsulta().rowCount();
        const int current = std::max(0, m_list.currentCompanyRow());
        switch (navButton) {
        case 0: m_list.setCurrentCompanyRow(0); break;
        case 1: m_list.setCurrentCompanyRow(std::max(0, current - 1)); break;
        case 2: m_list.setCurrentCompanyRow(std::min(rows - 1, current + 1)); break;
        case 3: m_list.setCurrentCompanyRow(rows - 1); break;
        default:
            m_list.QryConsulta().refresh(m_conexao);
            m_list.setCurrentCompanyRow(std::min(current, m_list.QryConsulta().rowCount() - 1));
            break;
        }
        alterar();
    });
}

void CompanyRecordPage::SpeedButton6Click()
{
    if (!m_session.loggedIn)
        return;
    emit showRequested();
    writeForm(CompanyRecord::blank(m_session.today()));
    m_openCnpj.clear();
    // The open boletos of the company shown before are not this one's.
    m_dsBoletos.setDataSet(nullptr);
    m_dsControleVendas.setDataSet(nullptr);
    m_edits->cnpj()->setFocus();
}

bool CompanyRecordPage::Gravar()
{
    return runAction(m_dialogs, [this] {
        const int codigo = CompanyRecord::save(readForm(), *m_controller->EmpresaOnline(), m_conexao,
                                               m_session.scope(), m_session.today(), m_controller->Settings());
        // The code of a new company, so a second "Gravar" updates it instead of
        // inserting it again.
        m_edits->codigo()->setText(QString::number(codigo));
        m_openCnpj = m_edits->cnpj()->text();
        m_dialogs.information(QStringLiteral("Cadastro Atualizado!"));
    });
}

void CompanyRecordPage::Button2Click()
{
    if (!m_session.loggedIn)
        return;
    if (Gravar())
        runAction(m_dialogs, [this] { refreshLists(); });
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

CompanyRow CompanyRecordPage::openCompany() const
{
    if (m_openCnpj.isEmpty() || m_edits->codigo()->text().trimmed().isEmpty())
        throw ValidationError(QStringLiteral("Abra ou grave uma empresa antes de gerar boletos."));
    return BillingCompany::byCnpj(m_conexao, m_session.scope(), m_openCnpj);
}

void CompanyRecordPage::Button10Click()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        PnlQtdBoletos->setVisible(true);
        EdtQtdBoletos->setFocus();
    });
}

void CompanyRecordPage::SpeedButton3Click()
{
    PnlQtdBoletos->setVisible(false);
    EdtQtdBoletos->setText(QStringLiteral("1"));
}

void CompanyRecordPage::btnBoletoEFIClick()
{
    if (!m_session.loggedIn)
        return;
    QString vencimento = m_edits->vencimento()->text();
    const bool done = runAction(m_dialogs, [&] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        const CompanyRow company = openCompany();
        const int quantity = EfiBoletoRuns::quantity(EdtQtdBoletos->text());
        const QString kind = rdbLicenca->isChecked() ? rdbLicenca->text() : rdbCompra->text();
        EfiBoletoRuns(*m_controller->BoletoEFI(), m_conexao, m_session.scope(), m_session.edition())
            .runOpenCompany(company, readForm(), quantity, kind, vencimento);
    });
    m_edits->vencimento()->setText(vencimento);
    if (!done)
        return;
    runAction(m_dialogs, [this] {
        afterBoletoChange(m_openCnpj);
        PnlQtdBoletos->setVisible(false);
        m_dialogs.information(QStringLiteral("Boleto(s) gerado(s) com sucesso"));
    });
}

void CompanyRecordPage::Button12Click()
{
    if (!m_session.loggedIn)
        return;
    QString vencimento = m_edits->vencimento()->text();
    QString counter = edtNrBoleto->text();
    const auto shown = qScopeGuard([&] {
        m_edits->vencimento()->setText(vencimento);
        edtNrBoleto->setText(counter);
    });
    runAction(m_dialogs, [&] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto);
        BrFormat::parseDate(vencimento);
        const CompanyRow company = openCompany();
        PnlQtdBoletos->setVisible(false);
        const int quantity = EfiBoletoRuns::quantity(EdtQtdBoletos->text());
        if (!m_dialogs.confirmation(BankBoletoRun::question(company)))
            return;
        BankBoletoRun(*m_controller->MensalidadeSistema(), m_conexao, m_session.scope())
            .run(company, quantity, vencimento, counter);
        EdtQtdBoletos->setText(QStringLiteral("1"));
        m_list.fnc_consulta();
    });
}

void CompanyRecordPage::edtNrBoletoExit()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] { BoletoCounter::set(m_conexao, edtNrBoleto->text()); });
    runAction(m_dialogs, [this] { edtNrBoleto->setText(QString::number(BoletoCounter::current(m_conexao))); });
}

std::optional<OpenBoletoRow> CompanyRecordPage::selectedBoleto(QTableView* view) const
{
    const auto* rows = qobject_cast<const RowSet*>(m_dsBoletos.dataSet());
    if (!rows || rows->rowCount() == 0)
        return std::nullopt;
    const int row = view && view->currentIndex().isValid() ? view->currentIndex().row() : 0;
    return OpenBoletoRow::fromRecord(rows->record(row));
}

void CompanyRecordPage::afterBoletoChange(const QString& cnpj)
{
    // The list of the company the row belongs to, bound again after a search.
    m_controller->MensalidadeSistema()->DataSet(m_dsBoletos);
    m_controller->MensalidadeSistema()->This().ID_CNPJ(cnpj);
    m_controller->MensalidadeSistema()->GetBoletoAberto();
    m_list.fnc_consulta();
}

void CompanyRecordPage::visualizarBoleto(QTableView* view)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const auto row = selectedBoleto(view);
        if (!row)
            throw ValidationError(QStringLiteral("Nenhum boleto selecionado."));
        OpenBoletos(*m_controller, m_conexao, m_session.scope()).view(*row);
        if (!row->isEfi())
            m_controller->MensalidadeSistema()->DataSet(m_dsBoletos);
    });
}

void CompanyRecordPage::BtnVisualizarBoletoClick()
{
    visualizarBoleto(DBGrid2);
}

void CompanyRecordPage::SpeedButton2Click()
{
    if (!m_session.loggedIn)
        return;
    const auto row = selectedBoleto(DBGrid2);
    if (!row) {
        m_dialogs.error(QStringLiteral("Nenhum boleto selecionado."));
        return;
    }
    if (!m_dialogs.confirmation(QStringLiteral("Excluir boleto selecionado?")))
        return;
    runAction(m_dialogs, [&] {
        const QString message = OpenBoletos(*m_controller, m_conexao, m_session.scope()).remove(*row);
        afterBoletoChange(row->fkCnpj);
        if (!message.isEmpty())
            m_dialogs.warning(message);
    });
}

void CompanyRecordPage::btnLiquidarClick()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const auto row = selectedBoleto(DBGrid2);
        if (!row)
            throw ValidationError(QStringLiteral("Nenhum boleto selecionado."));
        OpenBoletos(*m_controller, m_conexao, m_session.scope()).settle(*row, m_session.today());
        afterBoletoChange(row->fkCnpj);
        // The settle moved the company's next due date: the edit shows it, or the next
        // "Gravar" would put the old one back.
        if (row->fkCnpj == m_openCnpj)
            m_edits->vencimento()->setText(
                BrFormat::date(BillingCompany::byCnpj(m_conexao, m_session.scope(), m_openCnpj).vencimento));
    });
}

void CompanyRecordPage::pesquisarBoleto(const QString& text)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        const Statement s = OpenBoletos::searchStatement(OpenBoletos::chargeNumber(text), m_session.scope());
        m_qryPesquisaBoleto.open(m_conexao, s.sql, s.params);
        m_dsBoletos.setDataSet(&m_qryPesquisaBoleto);
    });
}

void CompanyRecordPage::PageControl2Change(int index)
{
    const bool boletos = index == 0;
    pnlBtnVisualizar->setVisible(boletos);
    pnlBtnLiquidar->setVisible(boletos);
    pnlBtnDeletarBoleto->setVisible(boletos);
}

bool CompanyRecordPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EdtQtdBoletos && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        SpeedButton3Click();
        return true;
    }
    if (watched == edtNrBoleto && event->type() == QEvent::FocusOut)
        edtNrBoletoExit();
    return QWidget::eventFilter(watched, event);
}
