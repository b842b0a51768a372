#pragma once
// The two EFI boleto runs of the main window: a number of boletos for the company open
// on the record tab, one calendar month apart, each PDF opened as soon as it exists;
// and one boleto for each marked company of the list, which EFI then mails. The EFI
// controller's shared charge entity is filled for each boleto and its client creates
// the charge. A marked company's mark is cleared in the transaction that stores its
// charge row, so a run that stops halfway leaves exactly the companies not yet billed
// marked. Failures raise with the user's text and stop the run where they happen.
#include "controller/ControllerEFIBoletoInterfaces.h"
#include "core/ConsoleEdition.h"
#include "rules/BillingCompany.h"
#include "rules/CompanyRecord.h"

#include <vector>

class EfiBoletoRuns {
public:
    static inline const QString licenca = QStringLiteral("Licença Softwere");
    static inline const QString compra = QStringLiteral("Compra/Serviço");
    // More boletos than this in one run is taken for a typing slip.
    static constexpr int maxQuantity = 120;

    EfiBoletoRuns(iControllerEFIBoleto& efi, DbConnection& db, ResellerScope scope,
                  const ConsoleEdition& edition = ConsoleEdition::current());

    // The quantity edit's text as a whole number; ConversionError for anything else,
    // ValidationError above maxQuantity.
    static int quantity(const QString& text);

    // The open-company run: `quantity` boletos for the company of the list row, billed
    // to the payer as the record's edits show it, of the fee kind given. vencimento is
    // the due-date edit's text: each boleto is due on it and it moves one calendar month
    // on after each; at the end it holds the typed text again, after a failure the due
    // date of the boleto that failed. Writes the company's count of open boletos and
    // clears the marks of the reseller's companies. Returns the boletos created.
    int runOpenCompany(const CompanyRow& row, const CompanyForm& edits, int quantity, const QString& feeKind,
                       QString& vencimento);

    // The marked-company run over the list's rows in their order: a company whose mark
    // is exactly "S" in the database gets one boleto due on its next due date and the
    // API mails it. The current build bills each as licenca; the older one leaves the
    // kind the shared entity holds from the last open-company run. Its count is written after each company; at the end every mark of
    // the reseller's companies is cleared. Returns the companies billed.
    int runMarked(const std::vector<CompanyRow>& rows);

private:
    void fillFromRow(const CompanyRow& row);
    // The payer's fields of the entity from a company row.
    void fillPayer(const CompanyRow& payer);

    iControllerEFIBoleto& m_efi;
    DbConnection& m_db;
    ResellerScope m_scope;
    const ConsoleEdition& m_edition;
};
