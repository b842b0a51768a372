#pragma once
// The console's one main window: start-up steps (FormCreate, FormShow), the company
// list with its filters and selection marks, the database settings tab, the access
// level, and the shared components other windows use (the connection `conexao` and
// the message dialog). Rules and statements live in console/model.
#include "rules/CompanyList.h"
#include "controller/ControllerInterfaces.h"
#include "connection/DataSource.h"
#include "DialogService.h"
#include "GridModel.h"
#include "rules/Login.h"

#include <QDate>
#include <QHash>
#include <QMainWindow>

#include <functional>
#include <optional>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Shows the login modally; nothing when it ended without a successful login.
    using LoginRunner = std::function<std::optional<LoginResult>(TForm1&)>;

    // folder: the installation folder holding Config_Mysql.ini and Carvomel.ini.
    TForm1(DialogService& dialogs, const QString& folder, QWidget* parent = nullptr);
    ~TForm1() override;

    void setLoginRunner(LoginRunner runner) { m_loginRunner = std::move(runner); }
    // How the program ends when the login is left without success.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }
    // The window a menu item opens: created on its first choice, kept, shown modally.
    void setMenuWindow(const QString& actionName, std::function<QDialog*()> factory);

    DbConnection& conexao() { return m_conexao; }
    DialogService& KyMsgDlg1() { return m_dialogs; }
    const QString& arquivo() const { return m_arquivo; }
    const QString& sCNPJRepresentante() const { return m_sCNPJRepresentante; }
    const QString& NivelUsuario() const { return m_nivelUsuario; }
    bool isLoggedIn() const { return m_loggedIn; }
    CompanyScope scope() const { return {m_sCNPJRepresentante, m_masterCnpj}; }
    GridModel& QryConsulta() { return m_qryConsulta; }
    GridModel& QryInativos() { return m_qryInativos; }
    // The data layer's facade, made in FormCreate and kept for the window's life.
    const ControllerPtr& FController() const { return m_controller; }
    // The open-boleto list of the company in hand, whichever object opened it last.
    TDataSource& DsBoletos() { return m_dsBoletos; }
    // The current row of the company list (dsEmpresa), -1 when the list is empty; the
    // record tab and the batch actions read and move it.
    int currentCompanyRow() const;
    void setCurrentCompanyRow(int row);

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
    QString SumValues();

public slots:
    void Button5Click();
    void Button6Click();
    void DBGrid3CellClick(const QModelIndex& index);
    void CheckBoxSelecaoClick();
    void DBGrid3KeyDown(int key);
    void btnFiltrosClick();
    void btnMultiBoletoEFIClick();
    void BtnEmitirNFSeClick();
    void Button10Click();
    // A menu item's handler (the item's objectName); refuses what the level forbids.
    void openMenuWindow(const QString& actionName);
    // "Relarórios": the reports chooser, made for this showing and freed when it closes.
    void SpeedButton5Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildListaEmpresas(QWidget* page);
    void buildDadosEmpresa(QWidget* page);
    void buildConfiguraBanco(QWidget* page);
    void buildCancelados(QWidget* page);
    void buildBoletos(QWidget* page);
    void placeHeaderCheckBox();
    CompanyFilter readFilter() const;
    std::optional<LoginResult> runLoginDialog();

    DialogService& m_dialogs;
    QString m_folder;
    QString m_arquivo;
    DbConnection m_conexao;
    GridModel m_qryConsulta;
    GridModel m_qryInativos;
    ControllerPtr m_controller;
    TDataSource m_dsBoletos;
    QString m_sCNPJRepresentante;
    QString m_nivelUsuario;
    QString m_masterCnpj;
    bool m_configured = false;
    bool m_loggedIn = false;
    bool m_formShowDone = false;
    bool m_searching = false;

    LoginRunner m_loginRunner;
    std::function<void()> m_quit;
    std::function<QDate()> m_today;
    QHash<QString, std::function<QDialog*()>> m_menuFactories;
    QHash<QString, QDialog*> m_menuWindows;

    QTabWidget* m_tabs = nullptr;
    QWidget* m_tabLista = nullptr;
    QWidget* m_tabDados = nullptr;
    QLineEdit* MaskEdit3 = nullptr;
    QPushButton* Button5 = nullptr;
    QLineEdit* edtCNPJRepresentante = nullptr;
    QComboBox* CbxEstados = nullptr;
    QLabel* lblTotClientes = nullptr;
    QWidget* SplitView1 = nullptr;
    QButtonGroup* rgpFiltroData = nullptr;
    QButtonGroup* rdgBoletosFiltro = nullptr;
    QButtonGroup* rgpFiltroPlanos = nullptr;
    QLineEdit* edt_inicio = nullptr;
    QLineEdit* edt_fim = nullptr;
    QTableView* DBGrid3 = nullptr;
    QCheckBox* CheckBoxSelecao = nullptr;
    QLabel* lbl_valormensal = nullptr;
    QLineEdit* edtNrBoleto = nullptr;
    QLineEdit* lblServidor = nullptr;
    QLineEdit* lblDatabase = nullptr;
    QLineEdit* lblUsuario = nullptr;
    QLineEdit* lblSenha = nullptr;
    QTableView* dbg_clientes_cancelados = nullptr;
};
