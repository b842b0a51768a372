#pragma once
// The main window's tab "Dados da Empresa": one company in edits (CompanyEdits), the
// record navigator, the CNPJ and postal-code lookups, "Nova Empresa" and "Gravar"; below
// them the quantity panel with the EFI and bank runs (BoletoQuantityPanel) and the open
// boletos and payments with their actions (OpenBoletosPanel, also started from the tab
// "Boletos"). Rules and statements are the model's (CompanyRecord); this page reads the
// edits, calls them and shows the outcome.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "connection/DataSource.h"
#include "controller/ControllerInterfaces.h"
#include "rules/BillingCompany.h"
#include "rules/CompanyRecord.h"

#include <QWidget>

class BoletoQuantityPanel;
class CancelledPage;
class CompanyEdits;
class CompanyListPage;
class OpenBoletosPanel;
class QLabel;
class QLineEdit;
class QTableView;

class CompanyRecordPage : public QWidget {
    Q_OBJECT
public:
    // controller is the main window's facade, made after the pages.
    CompanyRecordPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                      const ControllerPtr& controller, TDataSource& dsBoletos, CompanyListPage& list,
                      CancelledPage& cancelled, QWidget* parent = nullptr);

    // The boleto counter read at start-up (edtNrBoleto).
    void setNrBoleto(const QString& number);
    // The edits as plain values, and back.
    CompanyForm readForm() const;
    void writeForm(const CompanyForm& form);

    // The company list's current row into the edits, its payments and open boletos.
    void alterar();
    // The cancelled list's current row into the edits ("Ativo" unchecked).
    void prcAlterarCancelados();
    // The steps of the user's action it is part of, which tell a failure once.
    bool Gravar(ActionSteps& steps);

    // The open-boleto view on the row of a grid showing DsBoletos (OpenBoletosPanel).
    void visualizarBoleto(QTableView* grid);
    // The charge-number search of the tab "Boletos".
    void pesquisarBoleto(const QString& text);
    // Boletos were added by a run outside this tab: the open boletos shown are read again.
    void refreshOpenBoletos();

public slots:
    void Button2Click();
    void SpeedButton6Click();
    void BitBtn1Click();
    void ReceitasWSClick();
    void APIBrasilClick();
    void edtNrBoletoExit();
    // The record navigator: first, prior, next, last, refresh.
    void DBNavigator1Click(int button);

signals:
    // "Sair": back to the company list.
    void leaveRequested();
    // Show this tab.
    void showRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildEdits();
    // The company into the edits, with its payments and open boletos.
    void showCompany(const CompanyForm& form);
    // The code of the company the edits were loaded from; 0 for a new one.
    int openCode() const;
    void lookup(CompanyRecord::CnpjRegistry registry);
    // The company the runs bill: the one opened, read again in the reseller's scope.
    CompanyRow openCompany() const;
    void refreshLists();
    // The open company's charges whose answer never came, in lblChamadaPendente; a
    // failure to read them is shown (showPendingCharges) or thrown (readPendingCharges),
    // the line hidden either way.
    void showPendingCharges();
    void readPendingCharges();

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    const ControllerPtr& m_controller;
    TDataSource& m_dsBoletos;
    CompanyListPage& m_list;
    CancelledPage& m_cancelled;
    QString m_openCnpj;  // the company the edits were loaded from; empty for a new one

    CompanyEdits* m_edits = nullptr;
    OpenBoletosPanel* m_boletos = nullptr;
    BoletoQuantityPanel* m_quantity = nullptr;
    QLineEdit* edtNrBoleto = nullptr;
    QLabel* lblChamadaPendente = nullptr;
};
