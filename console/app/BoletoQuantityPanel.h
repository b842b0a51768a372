#pragma once
// The record tab's panel "Quantidade de boletos a ser gerado" (PnlQtdBoletos): how many
// boletos, of which kind, and the two runs that make them for the company open in the
// tab, through EFI ("EFI") or the bank ("Banco Brasil"). "Gerar Boleto" opens it; "X"
// or Escape closes it and puts the quantity back to 1. The rules are EfiBoletoRuns' and
// BankBoletoRun's.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "controller/ControllerInterfaces.h"
#include "rules/BillingCompany.h"

#include <QGroupBox>

#include <functional>

class CompanyEdits;
class QLineEdit;
class QRadioButton;

class BoletoQuantityPanel : public QGroupBox {
    Q_OBJECT
public:
    // What the runs need of the tab around them.
    struct Tab {
        CompanyEdits& edits;  // the due date (written back) and the company as typed
        QLineEdit& counter;   // the boleto counter edit, written back by the bank run
        std::function<CompanyRow()> openCompany;  // throws when no company is open
        std::function<void()> efiDone;            // after EFI boletos were made; may throw
        std::function<void()> bankDone;           // after bank boletos were made; may throw
        std::function<void()> runEnded;           // after any run, done or failed; may throw
    };
    // controller is the main window's facade, made after the pages.
    BoletoQuantityPanel(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                        const ControllerPtr& controller, Tab tab, QWidget* parent);

    // "Gerar Boleto": the panel, for users allowed to make boletos.
    void open();

public slots:
    void SpeedButton3Click();
    void btnBoletoEFIClick();
    void Button12Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    const ControllerPtr& m_controller;
    Tab m_tab;

    QLineEdit* EdtQtdBoletos = nullptr;
    QRadioButton* rdbLicenca = nullptr;
    QRadioButton* rdbCompra = nullptr;
};
