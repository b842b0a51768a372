#pragma once
// The buttons under the company list: "Relarórios", the EFI and NFS-e runs over the
// marked companies, "Nova Empresa" and the hidden bank run (Panel8). The runs read the
// list's rows and refresh it afterwards; their rules are EfiBoletoRuns', BankBoletoRun's
// and NFSeBatch's.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "controller/ControllerInterfaces.h"
#include "rules/BillingCompany.h"

#include <QWidget>

#include <vector>

class CompanyBatchBar : public QWidget {
    Q_OBJECT
public:
    // companies: the list the runs go over; page: what stays disabled while the NFS-e
    // run lets the message loop turn.
    CompanyBatchBar(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                    GridModel& companies, QWidget& page);

    // The data layer's facade the runs bill through.
    void setController(const ControllerPtr& controller) { m_controller = &controller; }
    // The NFS-e of the marked companies, their mail on request, then every mark of the
    // user's companies cleared and the list refreshed (NFSeBatch). Throws Error.
    void ProcessarEmissaoLoteNFSe();

public slots:
    void btnMultiBoletoEFIClick();
    // The hidden "Gerar Boleto" (Panel8): the bank run over the marked companies.
    void SpeedButton4Click();
    // "Emitir NFSe": the question, then the run over the marked companies.
    void BtnEmitirNFSeClick();
    // "Relarórios": the reports chooser, made for this showing and freed when it closes.
    void SpeedButton5Click();

signals:
    // "Nova Empresa".
    void newCompanyRequested();
    // A bank run drew this boleto number (the hidden counter edit shows it).
    void boletoNumberDrawn(const QString& number);
    // A run over the marked companies ended, also halfway: boletos may have been added.
    void boletosAdded();

private:
    // Every row of the list as the runs read it.
    std::vector<CompanyRow> listedCompanies() const;
    // The facade; throws when the window was given none.
    const ControllerPtr& controller() const;
    // The list read again after a run, also a failed one (it shows which companies are
    // still marked), then the boletos shown (boletosAdded). A refresh that failed as the
    // run did, the server gone, is not told again, and the boletos are not read again
    // only to fail a third time.
    void refreshAfterRun(ActionSteps& steps);

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    GridModel& m_companies;
    QWidget& m_page;
    const ControllerPtr* m_controller = nullptr;
};
