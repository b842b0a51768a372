#pragma once
// The two EFI boleto runs of the main window: a number of boletos for the company open
// on the record tab, one calendar month apart, each PDF opened as soon as it exists;
// and one boleto for each marked company of the list, which EFI then mails. The EFI
// controller's shared charge entity is filled for each boleto and its client creates
// the charge.
//
// Several consoles share the marks and a process may die at any line, so each company
// is billed once and only once (OutsideCalls): claimed by this console, its earlier
// unanswered charges settled through EFI's charge list by our reference, re-read as
// stored (the list in memory only chooses candidates), the intent recorded, then
// charged with the reference in metadata.custom_id; the charge row, the call's result
// and (marked run) the mark and the count are stored in one transaction. A company
// another console is billing is skipped; one whose earlier charge EFI cannot confirm
// is left marked and named with the charge to check. Other failures raise with the
// user's text and stop the run where they happen.
//
// One company, one bill at a time: a bank registration of the company still without an
// answer is settled through the bank's query first (setBank), and a title found there
// stored; until it is settled the company is not charged at EFI.
#include "bank/MensalidadeSistemaInterfaces.h"
#include "controller/ControllerEFIBoletoInterfaces.h"
#include "core/ConsoleEdition.h"
#include "entities/MensalidadeSistema.h"
#include "outside/OutsideCalls.h"
#include "rules/BillingCompany.h"
#include "rules/CompanyRecord.h"

#include <QStringList>

#include <functional>
#include <vector>

// A charge was sent and its outcome is unknown (no answer, a time-out, a 5xx): it stays
// pending, to be checked at EFI before any new charge of the company.
class ChargeUnconfirmed : public HttpError {
public:
    using HttpError::HttpError;
};

// A marked run stopped at a failure; the text says where, and which marked companies
// it never tried.
class RunStopped : public Error {
public:
    using Error::Error;
};

class EfiBoletoRuns {
public:
    static inline const QString licenca = QStringLiteral("Licença Softwere");
    static inline const QString compra = QStringLiteral("Compra/Serviço");
    static inline const QString success = QStringLiteral("Boleto(s) gerado(s) com sucesso");
    // More boletos than this in one run is taken for a typing slip.
    static constexpr int maxQuantity = 120;

    // What a marked run leaves for the user beyond its count.
    struct MarkedReport {
        int billed = 0;
        QStringList skipped;  // companies another console was billing at the time
        QStringList blocked;  // a company and the earlier charge to check, one a line
        QStringList alreadyOpen;  // a company and its open boleto of the same due date
        QStringList unconfirmed;  // a company and its charge of this run left without an answer
        // A company and its two charges, where a late answer made the charge that an
        // earlier run had taken as not sent and replaced (OutsideCalls::recordDone).
        QStringList duplicates;
        // The run's success message, the duplicates, then the companies not billed now
        // and why.
        QString text() const;
        // The duplicates under their heading; empty when none.
        QString duplicatesText() const;
        // The companies not billed now and why, one paragraph per reason.
        QString notBilled() const;
    };
    // Called as the run goes: boletos (open company) or companies (marked) done of total.
    using Progress = std::function<void(int done, int total)>;
    // Asks the user a yes/no question; true for yes.
    using Confirm = std::function<bool(const QString& question)>;

    EfiBoletoRuns(iControllerEFIBoleto& efi, DbConnection& db, ResellerScope scope,
                  const ConsoleEdition& edition = ConsoleEdition::current());

    // The quantity edit's text as a whole number; ConversionError for anything else,
    // ValidationError above maxQuantity.
    static int quantity(const QString& text);

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Asked by the open-company run before it bills a due date that already has an open
    // boleto of the company; without it, such a run bills nothing.
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    // Who the recorded calls name (the console's machine and process, and this user).
    void setUser(const QString& user) { m_origin = CallOrigin::thisConsole(user); }
    void setOrigin(const CallOrigin& origin) { m_origin = origin; }
    // The bank's service, through whose query a bank registration of the company left
    // without an answer is settled before the company is charged at EFI. Without it
    // such a company is blocked, naming the registration.
    void setBank(iMensalidadeSistema<TMensalidadeSistema>& bank) { m_bank = &bank; }

    // Before a bank run bills the company: its EFI charges left without an answer, put
    // to EFI's list under claim. A charge found there is stored (the company's mark
    // kept: the run that settles it names it as an open boleto) and then mailed
    // (marked) or opened, as its lost answer would have been. Throws CallBlocked naming
    // the charge while EFI cannot tell, ClaimLost and CallSettledElsewhere as settle
    // does. Returns what the user must check beside it (a charge made twice).
    QStringList settleForOtherRun(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked);

    // The open-company run: `quantity` boletos for the company open in the record, as
    // stored (refused while the edits hold unsaved billing data), of the fee kind given.
    // vencimento is the due-date edit's text: each boleto is due on it and it moves one
    // calendar month on after each; at the end it holds the typed text again, after a
    // failure the due date of the boleto that failed. Refused while another console
    // bills the company, or while an earlier charge of it cannot be confirmed. An
    // earlier charge of the company that EFI made and the console never stored is stored
    // now and counts as the run's boleto of its due date. Where a due date of the run
    // already has an open boleto of the company (EFI or bank), the user is asked first,
    // naming it; a no bills nothing (declined()). Writes the company's count of open
    // boletos and clears the marks of the reseller's companies. Returns the boletos of
    // the run, those found at EFI included. A charge that provably never left (connection
    // refused) raises its network failure and leaves the company free.
    int runOpenCompany(const CompanyForm& edits, int quantity, const QString& feeKind, QString& vencimento);
    // What the last open-company run made beside its boletos that the user must check: a
    // charge made twice (a late answer of one taken as not sent), naming both.
    const QStringList& notices() const { return m_notices; }
    // The last open-company run ended at the user's no.
    bool declined() const { return m_declined; }

    // The marked-company run over the list's rows in their order: a company whose mark
    // is still exactly "S" in the database gets one boleto due on its next due date and
    // the API mails it. The current build bills each as licenca; the older one leaves
    // the kind the shared entity holds from the last open-company run. A company that
    // already has an open boleto due on that date is not billed and is named with it; one
    // whose charge goes unanswered is named with the charge, which stays to be checked,
    // and the run goes on. A company whose claim went with a lost connection is claimed
    // again on the connection opened anew and tried once more. At the end every mark of the reseller's companies is cleared
    // but those of the companies skipped, blocked or not billed. Returns the companies
    // billed; report() tells the rest, and a charge made twice. Any other failure (EFI
    // not reached at all among them) stops the run with RunStopped, whose text adds to
    // the failure's where it stopped and the companies never tried; every company not
    // billed keeps its mark.
    int runMarked(const std::vector<CompanyRow>& rows);
    const MarkedReport& report() const { return m_report; }

private:
    void fillFromRow(const CompanyRow& row);
    // The payer's fields of the entity from a company row.
    void fillPayer(const CompanyRow& payer);
    // What is stored with a charge row: the call's result and, for a marked company,
    // its mark and count.
    ChargeStoredWith storedWith(const PendingCall& call, const CompanyRow& company, bool marked);
    // After a row of storedWith is committed: the duplicate its call turned out to be,
    // into the report (marked) or the notices.
    void noteDuplicate(const CompanyRow& company, bool marked);
    // Earlier unanswered charges of the company, settled through EFI's charge list; one
    // found is stored (then mailed, or opened).
    struct Settled {
        bool found = false;     // EFI had made the charge: it is stored now
        bool lookedUp = false;  // EFI was asked at all
        QList<QDate> dueDates;  // of the charges found and stored
    };
    // With clearsMark, a marked company's charge found is its bill of the run: its mark
    // is cleared with the row.
    Settled settleEarlier(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked,
                          bool clearsMark);
    // The company's bank registrations left without an answer, settled through the
    // bank's query before it is charged here (BankBoletoRun::settleForOtherRun).
    void settleBank(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked);
    // Whether the open-company run may bill its due dates (due, then one month on each,
    // quantity of them): yes when none but those found has an open boleto of the
    // company, else the user's answer to a question naming them.
    bool confirmDueDates(const CompanyRow& company, QString due, int quantity, const QList<QDate>& found);
    // One marked company of the list: claimed, settled, re-read, checked and billed, or
    // named in the report (and kept marked) with why not.
    void billMarked(OutsideCalls& calls, const CompanyRow& listed, QSet<int>& kept);
    // One charge of the entity as filled, with its intent recorded before it is sent.
    void chargeOnce(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked);

    iControllerEFIBoleto& m_efi;
    DbConnection& m_db;
    ResellerScope m_scope;
    const ConsoleEdition& m_edition;
    iMensalidadeSistema<TMensalidadeSistema>* m_bank = nullptr;
    CallOrigin m_origin;
    Progress m_progress;
    Confirm m_confirm;
    bool m_declined = false;
    MarkedReport m_report;
    QStringList m_notices;
    // What recordDone said of the row being stored, until it is committed.
    std::optional<DuplicateCall> m_duplicate;
};
