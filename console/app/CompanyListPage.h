#pragma once
// The main window's tab "Lista de Empresas": the search panel, the filter pane, the
// company grid (dsEmpresa) with its selection marks, the count and fee sum, and the
// buttons of the batch actions. The statements and rules are CompanyList's.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "controller/ControllerInterfaces.h"
#include "rules/BillingCompany.h"

#include <QWidget>

#include <vector>

class CompanyFilterPane;
class CompanyGrid;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CompanyListPage : public QWidget {
    Q_OBJECT
public:
    CompanyListPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                    QWidget* parent = nullptr);
    ~CompanyListPage() override;

    GridModel& QryConsulta() { return m_qryConsulta; }
    // fnc_consulta("PADRAO"): builds and opens the list from the filters.
    void fnc_consulta();
    QString SumValues();
    // Entering the tab: the list is built again, without the sum.
    void rebuildOnEntry();
    // The fee sum and the row count in their labels.
    void showTotals();
    void showCount();
    bool isSearching() const { return m_searching; }
    // Puts the cursor in the search edit, or in the date edit whose impossible date
    // made the last search fail, so that the user can correct it.
    void focusSearch();
    // The current row (dsEmpresa), -1 when the list is empty.
    int currentCompanyRow() const;
    void setCurrentCompanyRow(int row);
    // The NFS-e of the marked companies, their mail on request, then every mark of the
    // user's companies cleared and the list refreshed (NFSeBatch). Throws Error.
    void ProcessarEmissaoLoteNFSe();
    // The search text (MaskEdit3), as a double click on a boleto sets it.
    void setSearchText(const QString& text);
    // The data layer's facade the marked-company run bills through.
    void setController(const ControllerPtr& controller) { m_controller = &controller; }

public slots:
    void Button5Click();
    void DBGrid3CellClick(const QModelIndex& index);
    void CheckBoxSelecaoClick();
    void DBGrid3KeyDown(int key);
    void btnFiltrosClick();
    void btnMultiBoletoEFIClick();
    // The hidden "Gerar Boleto" (Panel8): the bank run over the marked companies.
    void SpeedButton4Click();
    // "Emitir NFSe": the question, then the run over the marked companies.
    void BtnEmitirNFSeClick();
    // "Relarórios": the reports chooser, made for this showing and freed when it closes.
    void SpeedButton5Click();

signals:
    // The search was started from another tab.
    void showRequested();
    // Double click: the current company goes to the record tab.
    void openCompanyRequested();
    // "Nova Empresa".
    void newCompanyRequested();
    // A bank run drew this boleto number (the hidden counter edit shows it).
    void boletoNumberDrawn(const QString& number);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTopPanel();
    QWidget* buildBottomBar();
    void buildGrid();
    CompanyFilter readFilter() const;
    // Every row of the list as the runs read it; throws when the facade is missing.
    std::vector<CompanyRow> listedCompanies() const;
    QLineEdit* impossibleDateEdit() const;
    // After a failed search: remembers the impossible date to correct and puts the
    // cursor there.
    void holdImpossibleDate(bool searched);

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    GridModel m_qryConsulta;
    const ControllerPtr* m_controller = nullptr;
    bool m_searching = false;
    QLineEdit* m_dateToCorrect = nullptr;

    QLineEdit* MaskEdit3 = nullptr;
    QPushButton* Button5 = nullptr;
    QLineEdit* edtCNPJRepresentante = nullptr;  // null in a build without the reseller filter
    QComboBox* CbxEstados = nullptr;            // null in a build without the state filter
    QLabel* lblTotClientes = nullptr;
    CompanyFilterPane* SplitView1 = nullptr;
    CompanyGrid* DBGrid3 = nullptr;
    QCheckBox* CheckBoxSelecao = nullptr;
    QLabel* lbl_valormensal = nullptr;
};
