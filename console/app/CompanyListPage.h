#pragma once
// The main window's tab "Lista de Empresas": the search panel, the filter pane, the
// company grid (dsEmpresa) with its selection marks, the count and fee sum, and the
// batch actions' bar under it. The statements and rules are CompanyList's.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "core/Money.h"

#include <QWidget>

class CompanyBatchBar;
class CompanyFilterPane;
class CompanyGrid;
class CompanySearchBar;
class QCheckBox;
class QLabel;
class QLineEdit;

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
    // Entering the tab: the list is built again (its count and sum follow it).
    void rebuildOnEntry();
    // The fee sum and the row count in their labels.
    void showTotals();
    void showCount();
    void showSum();
    // The companies of the scope whose charges await a check with the service.
    void showPendingCharges();
    bool isSearching() const { return m_searching; }
    // Puts the cursor in the search edit, or in the date edit whose impossible date
    // made the last search fail, so that the user can correct it.
    void focusSearch();
    // The current row (dsEmpresa), -1 when the list is empty.
    int currentCompanyRow() const;
    void setCurrentCompanyRow(int row);
    // The row of the company with this code, -1 when the list does not show it.
    int rowOfCompany(int codigo) const;
    // The search text (MaskEdit3), as a double click on a boleto sets it.
    void setSearchText(const QString& text);
    // The buttons of the batch actions under the list.
    CompanyBatchBar& batchBar() { return *m_batchBar; }

public slots:
    void Button5Click();
    void DBGrid3CellClick(const QModelIndex& index);
    void CheckBoxSelecaoClick();
    void DBGrid3KeyDown(int key);
    void btnFiltrosClick();
    // The list's statement again (fees changed elsewhere); the count and sum follow.
    void refreshList();

signals:
    // The search was started from another tab.
    void showRequested();
    // Double click: the current company goes to the record tab.
    void openCompanyRequested();
    // "Nova Empresa".
    void newCompanyRequested();
    // A bank run drew this boleto number (the hidden counter edit shows it).
    void boletoNumberDrawn(const QString& number);
    // A run over the marked companies may have added boletos.
    void boletosAdded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildGrid();
    CompanyFilter readFilter() const;
    QLineEdit* impossibleDateEdit() const;
    // After a failed search: remembers the impossible date to correct and puts the
    // cursor there.
    void holdImpossibleDate(bool searched);

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    GridModel m_qryConsulta;
    Money m_listedSum;  // of the rows the list holds, made on each of its refreshes
    bool m_searching = false;
    QLineEdit* m_dateToCorrect = nullptr;
    int m_keptCompany = 0;  // the current company while the list is read again

    CompanySearchBar* m_searchBar = nullptr;
    CompanyFilterPane* SplitView1 = nullptr;
    CompanyGrid* DBGrid3 = nullptr;
    QCheckBox* CheckBoxSelecao = nullptr;
    QLabel* lbl_valormensal = nullptr;
    QLabel* lblCobrancasPendentes = nullptr;
    CompanyBatchBar* m_batchBar = nullptr;
};
