#include "uWeb.h"

#include "BoletosPage.h"
#include "CancelledPage.h"
#include "CompanyBatchBar.h"
#include "CompanyListPage.h"
#include "CompanyRecordPage.h"
#include "DatabaseSettingsPage.h"
#include "ReajusteClientes.h"
#include "controller/Controller.h"
#include "rules/AccessLevel.h"
#include "rules/Holidays.h"
#include "settings/ConfigMysql.h"
#include "settings/InstallationSettings.h"
#include "uCNPJRepresentante.h"
#include "BoletoPrinter.h"
#include "EnterAsTab.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>

TForm1::TForm1(DialogService& dialogs, const QString& folder, const ConsoleEdition& edition, QWidget* parent)
    : QMainWindow(parent),
      m_plainBoxes(edition.messageDialog ? nullptr : std::make_unique<PlainMessageBoxes>(dialogs)),
      m_dialogs(m_plainBoxes ? *m_plainBoxes : dialogs),
      m_folder(folder)
{
    m_session.profile = &edition;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zantor Sistemas | Carvomel"));
    m_quit = [] { QCoreApplication::exit(0); };
    m_loginRunner = [](TForm1& form) { return form.runLoginDialog(); };
    // The data layer opens documents (the EFI boleto's PDF) through this window's dialogs.
    DocumentOpener::setApplicationOpener(&m_dialogs);
    // The connection's design settings; Config_Mysql.ini fills in the rest.
    DbSettings design;
    design.database = QStringLiteral("zantorsi_carvomel");
    design.user = QStringLiteral("zantorsi_carvomel");
    m_conexao.setSettings(design);

    if (edition.mainMenu)
        buildMenus();
    buildTabs();
    FormCreate();
    qApp->installEventFilter(this);
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    if (DocumentOpener::applicationOpener() == &m_dialogs)
        DocumentOpener::setApplicationOpener(nullptr);
    // The pages go first, while the connection and the data sources their handlers
    // use still exist (QWidget would tear them down after the members).
    delete m_tabs;
}

void TForm1::buildMenus()
{
    auto* cadastros = menuBar()->addMenu(QStringLiteral("Cadastros"));
    cadastros->setObjectName(QStringLiteral("Cadastros1"));
    auto add = [this](QWidget* menu, const QString& text, const char* name) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        menu->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { openMenuWindow(QLatin1String(name)); });
        return action;
    };
    add(cadastros, QStringLiteral("Usuários"), "Usurios1");
    add(cadastros, QStringLiteral("Feriados"), "Feriados1");
    add(menuBar(), QStringLiteral("Reajuste"), "Reajuste1");
    add(menuBar(), QStringLiteral("NFS-e"), "NFSe1");
    auto* configuracoes = menuBar()->addMenu(QStringLiteral("Configurações"));
    configuracoes->setObjectName(QStringLiteral("Configuracoes1"));
    add(configuracoes, QStringLiteral("Certificado"), "Certificado1");
}

void TForm1::buildTabs()
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(m_tabs);
    m_lista = new CompanyListPage(m_conexao, m_dialogs, m_session);
    m_lista->batchBar().setController(m_controller);
    m_cancelados = new CancelledPage(m_conexao, m_session);
    m_dados = new CompanyRecordPage(m_conexao, m_dialogs, m_session, m_controller, m_dsBoletos, *m_lista,
                                    *m_cancelados);
    m_configuraBanco = new DatabaseSettingsPage(m_conexao, m_dialogs);
    m_boletos = new BoletosPage(m_dsBoletos);
    // Enter moves the focus like Tab in the window's edits.
    new EnterAsTab(this);
    m_tabs->addTab(m_lista, QStringLiteral("Lista de Empresas"));
    m_tabs->addTab(m_dados, QStringLiteral("Dados da Empresa"));
    m_tabs->addTab(m_configuraBanco, QStringLiteral("Configura Banco"));
    m_tabs->addTab(m_cancelados, QStringLiteral("Cancelados"));
    m_tabs->addTab(m_boletos, QStringLiteral("Boletos"));

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Entering the list tab rebuilds the list (its count and sum follow it).
        if (index == m_tabs->indexOf(m_lista))
            m_lista->rebuildOnEntry();
    });
    connect(m_lista, &CompanyListPage::showRequested, this, [this] {
        if (m_tabs->currentWidget() != m_lista)
            m_tabs->setCurrentWidget(m_lista);
    });
    const auto showRecord = [this] { m_tabs->setCurrentWidget(m_dados); };
    connect(m_dados, &CompanyRecordPage::showRequested, this, showRecord);
    connect(m_lista, &CompanyListPage::openCompanyRequested, this,
            [this] { runAction(m_dialogs, [this] { m_dados->alterar(); }); });
    connect(m_lista, &CompanyListPage::newCompanyRequested, m_dados, &CompanyRecordPage::SpeedButton6Click);
    connect(m_lista, &CompanyListPage::boletoNumberDrawn, m_dados, &CompanyRecordPage::setNrBoleto);
    connect(m_lista, &CompanyListPage::boletosAdded, m_dados, &CompanyRecordPage::refreshOpenBoletos);
    connect(m_cancelados, &CancelledPage::openCompanyRequested, m_dados, &CompanyRecordPage::prcAlterarCancelados);
    connect(m_boletos, &BoletosPage::viewRequested, m_dados, &CompanyRecordPage::visualizarBoleto);
    connect(m_boletos, &BoletosPage::searchRequested, m_dados, &CompanyRecordPage::pesquisarBoleto);
    connect(m_boletos, &BoletosPage::companyRequested, this, [this](const QString& cnpj) {
        // The row's company: found through the list's search and opened on the record tab.
        m_lista->setSearchText(cnpj);
        m_lista->Button5Click();
        runAction(m_dialogs, [this] {
            if (m_lista->QryConsulta().rowCount() > 0) {
                m_lista->setCurrentCompanyRow(0);
                m_dados->alterar();
            }
        });
        m_tabs->setCurrentWidget(m_dados);
    });
    connect(m_dados, &CompanyRecordPage::leaveRequested, this, [this] { m_tabs->setCurrentWidget(m_lista); });
    connect(m_configuraBanco, &DatabaseSettingsPage::saved, this, [this] { m_configured = true; });
}

GridModel& TForm1::QryConsulta()
{
    return m_lista->QryConsulta();
}

GridModel& TForm1::QryInativos()
{
    return m_cancelados->QryInativos();
}

void TForm1::setMenuWindow(const QString& actionName, std::function<QDialog*()> factory)
{
    m_menuFactories.insert(actionName, std::move(factory));
}

void TForm1::openMenuWindow(const QString& actionName)
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [&] {
        static const QHash<QString, AccessLevel::Action> restricted = {
            {QStringLiteral("Usurios1"), AccessLevel::Action::Usuarios},
            {QStringLiteral("Feriados1"), AccessLevel::Action::Feriados},
            {QStringLiteral("Reajuste1"), AccessLevel::Action::Reajuste}};
        if (restricted.contains(actionName))
            AccessLevel::require(m_session.nivelUsuario, restricted.value(actionName));
        if (actionName == QStringLiteral("Certificado1"))
            AccessLevel::requireMaster(scope());
        QDialog* window = m_menuWindows.value(actionName);
        if (!window) {
            const auto factory = m_menuFactories.value(actionName);
            if (!factory)
                return;  // the window of this item is not part of this build yet
            window = factory();
            m_menuWindows.insert(actionName, window);
            // The fees it changes are shown, and summed, by the company list.
            if (auto* reajuste = qobject_cast<TFrmRajusteAnual*>(window))
                connect(reajuste, &TFrmRajusteAnual::feesReadjusted, m_lista, &CompanyListPage::refreshList);
        }
        window->exec();
    });
}

std::optional<LoginResult> TForm1::runLoginDialog()
{
    TfrmCNPJRepresentante dialog(m_conexao, m_dialogs, edition(), this);
    if (dialog.exec() == QDialog::Accepted && dialog.result())
        return dialog.result();
    return std::nullopt;
}

void TForm1::FormCreate()
{
    // The facade's objects open their connections with their first statement, so
    // binding the open-boleto list reaches no database yet.
    runAction(m_dialogs, [this] {
        // The one read of the installation settings; the controller hands them on.
        m_session.settings = InstallationSettings::loadFile(QDir(m_folder).filePath(QStringLiteral("Carvomel.ini")))
                                 .withEdition(edition());
        m_controller = TController::New(m_session.settings);
        const MensalidadeSistemaPtr boletos = m_controller->MensalidadeSistema();
        boletos->DataSet(m_dsBoletos);
        boletos->setRenderer(std::make_shared<QtBoletoRenderer>(
            [this](const std::function<void(QPagedPaintDevice&)>& paint) {
                m_dialogs.printPreview(QStringLiteral("Boletos"), QPageLayout::Portrait, paint);
            }));
    });
    m_arquivo = ConfigMysqlFile::pathIn(m_folder);
    m_configuraBanco->setArquivo(m_arquivo);
    if (!ConfigMysqlFile::exists(m_arquivo))
        return;  // not configured: nothing touches the database
    m_configured = true;
    // Opened only once the console is configured: before that nothing touches a database.
    runAction(m_dialogs, [this] { m_controller->MensalidadeSistema()->GetBoletoAberto(); });
    runAction(m_dialogs, [this] {
        const ConfigMysql config = ConfigMysqlFile::read(m_arquivo);
        m_configuraBanco->load(config);
        DbSettings settings = m_conexao.settings();
        settings.port = config.porta;
        m_conexao.setSettings(settings);
        configurabd();
        m_session.masterCnpj = m_session.settings.masterRepresentativeCnpj();
        m_dados->setNrBoleto(CompanyList::boletoCounter(m_conexao));
        UpdateAtivos();
    });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_formShowDone) {
        m_formShowDone = true;
        // Run once the message loop runs, so that ending the program from the login works.
        QTimer::singleShot(0, this, &TForm1::FormShow);
    }
}

void TForm1::FormShow()
{
    if (!m_configured)
        return;
    m_conexao.setLocalFailover(true);
    const std::optional<LoginResult> login = m_loginRunner(*this);
    if (!login) {
        m_quit();
        return;
    }
    m_session.cnpjRepresentante = login->cnpjRepresentante;
    m_session.usuario = login->usuario;
    // Without access levels nothing is restricted: the empty level restricts nothing.
    m_session.nivelUsuario = edition().accessLevels ? login->nivelUsuario : QString();
    m_session.loggedIn = true;
    runAction(m_dialogs, [this] {
        // The open boletos of the logged-in reseller's companies only.
        m_controller->MensalidadeSistema()->Scope(
            ResellerScope{m_session.cnpjRepresentante, m_session.masterCnpj});
        m_conexao.close();
        m_conexao.open();
        if (edition().holidayDownload)
            AtualizarFeriadosBrasilAPI();
        fnc_consulta(QStringLiteral("PADRAO"));
        fnc_consulta(QStringLiteral("CANCELADOS"));
        m_lista->showTotals();
    });
    if (edition().accessLevels)
        CarregarNivel(m_session.nivelUsuario);
}

void TForm1::FormClose()
{
    if (!m_configured)
        return;
    // Clears the marks of the companies in the user's scope.
    runAction(m_dialogs, [this] { CompanyList::clearMarks(m_conexao, scope()); });
}

void TForm1::FormActivate()
{
    m_lista->focusSearch();
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // A window activated by the user's click (after a message box, without a window
    // manager that hands the activation back at once) keeps the cursor where the click
    // put it: moved to the search edit, the click's double click left that edit again
    // and searched halfway, and the first double click on a company opened nothing.
    if (isActiveWindow() && !m_activatedByClick)
        FormActivate();
    m_activatedByClick = false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && !isActiveWindow())
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this)
            m_activatedByClick = true;
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

void TForm1::CarregarNivel(const QString& nivelUser)
{
    if (!AccessLevel::restricts(nivelUser))
        return;
    for (const auto& restriction : AccessLevel::supervisorRestrictions()) {
        const QString name = QLatin1String(restriction.objectName);
        if (auto* action = findChild<QAction*>(name)) {
            action->setEnabled(false);
        } else if (auto* widget = findChild<QWidget*>(name)) {
            if (restriction.effect == AccessLevel::Restriction::Effect::Hide)
                widget->setVisible(false);
            else
                widget->setEnabled(false);
        }
    }
}

void TForm1::configurabd()
{
    m_configuraBanco->configurabd();
}

void TForm1::UpdateAtivos()
{
    CompanyList::updateAtivos(m_conexao);
}

void TForm1::AtualizarFeriadosBrasilAPI()
{
    const HolidayDownloadResult result =
        HolidayDownload(m_session.settings.brasilApiUrl(), m_session.settings.http()).run(m_conexao);
    // The login goes on whatever the holiday service did; the cause stays in the log.
    if (!result.failure.isEmpty())
        qInfo("Feriados de %d não atualizados: %s", result.year, qUtf8Printable(result.failure));
}

void TForm1::fnc_consulta(const QString& kind)
{
    if (kind == QStringLiteral("PADRAO"))
        m_lista->fnc_consulta();
    else
        m_cancelados->fnc_consulta();
}
