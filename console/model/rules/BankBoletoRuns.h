#pragma once
// The bank boleto runs of the main window and the boleto counter. The open-company run
// registers a number of boletos for the open company with Banco do Brasil, one calendar
// month apart, each under a number drawn from the counter; the marked run registers one
// boleto per marked company at its next due date. Both then print the boletos and save
// them as PDF files.
//
// Several consoles share the marks and a process may die at any line, so each title is
// registered once and only once (OutsideCalls): the company claimed by this console,
// its earlier unanswered registrations settled through the bank's query by number, the
// company re-read as stored, the number drawn and the intent recorded under it, then
// the registration; the boletobb row, the call's result and (marked run) the mark and
// the count are stored in one transaction. A number is given back after a failure only
// when no intent was recorded under it and no other console drew after it; otherwise
// the gap stays, so no number ever names two titles.
//
// One company, one bill at a time: an EFI charge of the company still without an answer
// is settled through EFI's list first (setEfi), and a charge found there stored; until
// it is settled no title of the company is registered.
#include "bank/MensalidadeSistemaInterfaces.h"
#include "controller/ControllerEFIBoletoInterfaces.h"
#include "entities/MensalidadeSistema.h"
#include "outside/OutsideCalls.h"
#include "rules/BillingCompany.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

namespace BoletoCounter {

// The counter's value (the last number drawn); 0 when the table has no row.
int current(DbConnection& db);
// The hidden counter edit: a whole number not below the counter. ValidationError with
// the reason otherwise; nothing is written then.
void set(DbConnection& db, const QString& text);
// Sets the counter back by one when it still stands at `drawn` (compare and set), so a
// number another console drew since is never taken back. True when it was.
bool giveBack(DbConnection& db, int drawn);
// giveBack of a number whose registration the bank refused: the refused call's record
// (still RECUSADA, with the bank's reason) is renamed "<number>/<record>" in the same
// statement, so the number can be recorded again. Neither changes otherwise.
bool giveBackRefused(DbConnection& db, int drawn, qint64 refusedCall);

} // namespace BoletoCounter

class BankBoletoRun {
public:
    using Service = iMensalidadeSistema<TMensalidadeSistema>;
    using Clock = std::function<QDateTime()>;
    // Called as the run goes: boletos (open company) or companies (marked) done of total.
    using Progress = std::function<void(int done, int total)>;
    // Asks the user a yes/no question; true for yes.
    using Confirm = std::function<bool(const QString& question)>;

    // What a marked run leaves for the user beyond the boletos it made.
    struct MarkedReport {
        int billed = 0;
        QStringList skipped;  // companies another console was billing at the time
        QStringList blocked;  // a company and the earlier registration to check, one a line
        QStringList alreadyOpen;  // a company and its open boleto of the same due date
        QStringList notices;  // what went wrong beside boletos that were made (the return file, duplicates)
        // Empty when every marked company was billed; otherwise who was not, and why.
        QString text() const;
    };

    BankBoletoRun(Service& service, DbConnection& db, ResellerScope scope, Clock clock = {});

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Asked by the open-company run before it registers a due date that already has an
    // open boleto of the company; without it, such a run registers nothing.
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    // Who the recorded registrations name (this console's machine and process, and the user).
    void setUser(const QString& user) { m_origin = CallOrigin::thisConsole(user); }
    void setOrigin(const CallOrigin& origin) { m_origin = origin; }
    // EFI, through whose charge list an EFI charge of the company left without an answer
    // is settled before a title of the company is registered. Without it such a company
    // is blocked, naming the charge.
    void setEfi(iControllerEFIBoleto& efi) { m_efi = &efi; }

    // Before an EFI run charges the company: its bank registrations left without an
    // answer, put to the bank's query under claim. A title found there is stored (the
    // company's mark kept: the run that settles it names it as an open boleto), then
    // printed and saved as its lost answer would have been. Throws CallBlocked naming
    // the title while the bank cannot tell, ClaimLost and CallSettledElsewhere as settle
    // does. Returns what the user must check beside it (a title registered twice).
    QStringList settleForOtherRun(OutsideCalls& calls, const Claim& claim, const CompanyRow& company);

    // "Gerar boleto para <razao> com vencimento <the stored next due date>?"
    static QString question(const CompanyRow& row);

    // After the user's Yes, for the company of row.codigo as stored now (in the scope).
    // vencimento is the due-date edit's text (a valid date): it first goes one month
    // back and then one month on per boleto, so it ends on the last boleto's due date
    // (after a failure, on the failed one's). counterText gets each drawn number.
    // Prints and saves the boletos at the end. Refused while another console bills the
    // company (ClaimLost) or while an earlier registration of it cannot be confirmed
    // (CallBlocked, naming the boleto). An earlier registration whose answer was lost and
    // that the bank's query finds is stored and counts as this run's boleto of its due
    // date, which is not registered again. A failure stops the run with its text and
    // drops the run's titles from the component's list; boletos registered before it
    // stay registered and stored. The failed boleto's number goes back to the counter
    // when nothing names it (no intent recorded, or the bank refused it) and nobody drew
    // after it. Where a due date of the run already has an open boleto of the company
    // (EFI or bank), the user is asked first, naming it; a no registers nothing and
    // leaves vencimento as typed (declined()). Returns the boletos registered or found.
    int run(const CompanyRow& row, int quantity, QString& vencimento, QString& counterText);
    // The last open-company run ended at the user's no.
    bool declined() const { return m_declined; }
    // What went wrong beside the boletos the last run made (the return file not
    // written), and a title registered twice (a late answer of one taken as not sent),
    // naming both.
    const QStringList& notices() const { return m_notices; }

    // "Gerar boleto para clientes selecionados?"
    static const QString markedQuestion;

    // After the user's Yes: one boleto for each listed row marked "S" whose mark is
    // still "S" in the database when this console holds it (the list only chooses the
    // candidates), due at its stored next due date. A company's mark is cleared with
    // its stored boleto in one transaction; a company another console is billing is
    // skipped, one whose earlier registration the bank cannot confirm is blocked; both
    // stay marked and are named in report(), as is one that already has an open boleto
    // due on that date (not billed, kept marked). The end clears the other marks of the
    // scope. counterText gets each drawn number. A failure stops the run with its text,
    // keeps the marks of the companies not yet billed and drops the run's titles from
    // the component's list. Returns the companies billed.
    int runMarked(const std::vector<CompanyRow>& rows, QString& counterText);
    const MarkedReport& report() const { return m_report; }
    // After the user's No: the marks of the scope are cleared all the same.
    void declineMarked();

private:
    using StoredWith = std::function<void(iModelConnectionsComponents&)>;

    // The entity from the row; the bank's name is the open-company run's alone.
    void fill(const CompanyRow& row, const QString& numero, const QDate& due);
    // What is stored with a boleto row: the call's result and, for a marked company,
    // its mark and count.
    StoredWith storedWith(const PendingCall& call, const CompanyRow& company, bool marked);
    // After a row of storedWith is committed: the duplicate its call turned out to be,
    // into the notices.
    void noteDuplicate(const CompanyRow& company);
    // Earlier unanswered registrations of the company, put to the bank's query by
    // number and checked against the amount and due date their intent recorded; the due
    // dates of those found there and stored.
    QList<QDate> settleEarlier(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked);
    // The company's EFI charges left without an answer, settled through EFI's list
    // before a title of it is registered (EfiBoletoRuns::settleForOtherRun).
    void settleEfi(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked);
    // The intent of the title just filled and drawn, recorded before it is sent.
    PendingCall recordIntent(OutsideCalls& calls, const Claim& claim, const CompanyRow& company);
    // Registers the title of the recorded call and stores it with the call's result. A
    // refusal of the bank is recorded with its reason and raised; refused tells so. A
    // title that provably never left is recorded as not sent and its failure raised.
    void registerAndStore(OutsideCalls& calls, const PendingCall& call, const CompanyRow& company, bool marked,
                          bool& refused);
    void progress(int done, int total) const;
    // Whether the open-company run may register its due dates: yes when none but those
    // found has an open boleto of the company, else the user's answer to a question
    // naming them.
    bool confirmDueDates(const CompanyRow& company, const QList<QDate>& dues, const QList<QDate>& found);

    Service& m_service;
    DbConnection& m_db;
    ResellerScope m_scope;
    Clock m_clock;
    iControllerEFIBoleto* m_efi = nullptr;
    CallOrigin m_origin;
    Progress m_progress;
    Confirm m_confirm;
    bool m_declined = false;
    MarkedReport m_report;
    QStringList m_notices;
    // What recordDone said of the row being stored, until it is committed.
    std::optional<DuplicateCall> m_duplicate;
};
