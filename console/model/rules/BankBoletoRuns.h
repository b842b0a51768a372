#pragma once
// The bank boleto runs of the main window and the boleto counter. The open-company run
// registers a number of boletos for the company of the list row with Banco do Brasil,
// one calendar month apart, each under a number drawn from the counter; the marked run
// registers one boleto per marked company at its next due date. Both then print the
// boletos and save them as PDF files. A number is given back after a failure only when the bank cannot
// have a title under it and no other console drew after it; otherwise the gap stays,
// so no number ever reaches the bank twice.
#include "bank/MensalidadeSistemaInterfaces.h"
#include "entities/MensalidadeSistema.h"
#include "rules/BillingCompany.h"

#include <QDateTime>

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

} // namespace BoletoCounter

class BankBoletoRun {
public:
    using Service = iMensalidadeSistema<TMensalidadeSistema>;
    using Clock = std::function<QDateTime()>;

    BankBoletoRun(Service& service, DbConnection& db, ResellerScope scope, Clock clock = {});

    // "Gerar boleto para <razao> com vencimento <the stored next due date>?"
    static QString question(const CompanyRow& row);

    // After the user's Yes. vencimento is the due-date edit's text (a valid date): it
    // first goes one month back and then one month on per boleto, so it ends on the
    // last boleto's due date (after a failure, on the failed one's). counterText gets
    // each drawn number. Prints and saves the boletos at the end. A failure stops the
    // run with its text and drops the run's titles from the component's list; boletos
    // registered before it stay registered and stored. Returns the boletos registered.
    int run(const CompanyRow& row, int quantity, QString& vencimento, QString& counterText);

    // "Gerar boleto para clientes selecionados?"
    static const QString markedQuestion;

    // After the user's Yes: one boleto for each row marked "S" (in the list and still
    // in the database: a run that stopped halfway left only the unbilled marked), due
    // at the row's next due date. A company's mark is cleared with its stored boleto in
    // one transaction; the end clears the remaining marks of the scope. counterText
    // gets each drawn number. A failure stops the run with its text, keeps the marks of
    // the companies not yet billed and drops the run's titles from the component's
    // list; the drawn number stays taken. Returns the boletos registered.
    int runMarked(const std::vector<CompanyRow>& rows, QString& counterText);
    // After the user's No: the marks of the scope are cleared all the same.
    void declineMarked();

private:
    // The entity from the row; the bank's name is the open-company run's alone.
    void fill(const CompanyRow& row, const QString& numero, const QDate& due);

    Service& m_service;
    DbConnection& m_db;
    ResellerScope m_scope;
    Clock m_clock;
};
