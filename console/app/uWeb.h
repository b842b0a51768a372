#pragma once
// The console's one main window: the frame with its menus and tabs, the start-up steps
// (FormCreate, FormShow), the login, the access level, and the shared components other
// windows use (the connection `conexao`, the message dialog, the data layer's facade).
// Each tab is its own page; the window hands them what they need, the build's profile
// (ConsoleEdition) included.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "connection/DataSource.h"
#include "controller/ControllerInterfaces.h"
#include "rules/Login.h"
#include "settings/InstallationSettings.h"

#include <QDate>
#include <QHash>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>

class BoletosPage;
class CancelledPage;
class CompanyListPage;
class CompanyRecordPage;
class DatabaseSettingsPage;
class QDialog;
class QTabWidget;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Shows the login modally; nothing when it ended without a successful login.
    using LoginRunner = std::function<std::optional<LoginResult>(TForm1&)>;

    // folder: the installation folder holding Config_Mysql.ini and Carvomel.ini.
    // edition: the build this window is part of.
    TForm1(DialogService& dialogs, const QString& folder, const ConsoleEdition& edition = ConsoleEdition::current(),
           QWidget* parent = nullptr);
    ~TForm1() override;

    void setLoginRunner(LoginRunner runner) { m_loginRunner = std::move(runner); }
    // How the program ends when the login is left without success.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    void setToday(std::function<QDate()> today) { m_session.today = std::move(today); }
    // The window a menu item opens: created on its first choice, kept, shown modally.
    void setMenuWindow(const QString& actionName, std::function<QDialog*()> factory);

    DbConnection& conexao() { return m_conexao; }
    // The message dialog component, or in the older build the platform's plain boxes.
    DialogService& KyMsgDlg1() { return m_dialogs; }
    const ConsoleEdition& edition() const { return m_session.edition(); }
    const QString& arquivo() const { return m_arquivo; }
    const QString& sCNPJRepresentante() const { return m_session.cnpjRepresentante; }
    const QString& NivelUsuario() const { return m_session.nivelUsuario; }
    bool isLoggedIn() const { return m_session.loggedIn; }
    ResellerScope scope() const { return m_session.scope(); }
    GridModel& QryConsulta();
    GridModel& QryInativos();
    // Carvomel.ini of the installation folder, read once in FormCreate.
    const InstallationSettings& settings() const { return m_session.settings; }
    // The data layer's facade, made in FormCreate and kept for the window's life.
    const ControllerPtr& FController() const { return m_controller; }
    // The open-boleto list of the company in hand, whichever object opened it last.
    TDataSource& DsBoletos() { return m_dsBoletos; }

    CompanyListPage& listaEmpresas() { return *m_lista; }
    CompanyRecordPage& dadosEmpresa() { return *m_dados; }
    DatabaseSettingsPage& configuraBanco() { return *m_configuraBanco; }
    CancelledPage& cancelados() { return *m_cancelados; }
    BoletosPage& boletos() { return *m_boletos; }

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormActivate();
    void CarregarNivel(const QString& nivelUser);
    void configurabd();
    void UpdateAtivos();
    // Adds the current year's national holidays the table lacks; a failed download is
    // only logged, a failure to read the server's year is reported.
    void AtualizarFeriadosBrasilAPI();
    // "PADRAO": the company list; any other text: the cancelled list.
    void fnc_consulta(const QString& kind);

public slots:
    // A menu item's handler (the item's objectName); refuses what the level forbids.
    void openMenuWindow(const QString& actionName);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildTabs();
    std::optional<LoginResult> runLoginDialog();

    std::unique_ptr<PlainMessageBoxes> m_plainBoxes;  // the older build's messages
    DialogService& m_dialogs;
    QString m_folder;
    QString m_arquivo;
    DbConnection m_conexao;
    ControllerPtr m_controller;
    TDataSource m_dsBoletos;
    ConsoleSession m_session;
    bool m_configured = false;
    bool m_formShowDone = false;
    bool m_activatedByClick = false;  // a press reached the window while it was inactive

    LoginRunner m_loginRunner;
    std::function<void()> m_quit;
    QHash<QString, std::function<QDialog*()>> m_menuFactories;
    QHash<QString, QDialog*> m_menuWindows;

    QTabWidget* m_tabs = nullptr;
    CompanyListPage* m_lista = nullptr;
    CompanyRecordPage* m_dados = nullptr;
    DatabaseSettingsPage* m_configuraBanco = nullptr;
    CancelledPage* m_cancelados = nullptr;
    BoletosPage* m_boletos = nullptr;
};
