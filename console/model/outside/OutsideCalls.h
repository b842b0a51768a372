#pragma once
// Calls that bill, register or issue outside (an EFI charge, a bank registration, an
// NFS-e issue or cancellation), made once and only once across consoles, crashes and
// lost connections. Each kind of call follows the same steps: claim the item (Claim),
// settle what an earlier call of the item left unanswered (settle), record the intent
// and commit it (recordIntent), call, and store the result together with recordDone in
// one transaction, or recordRefused when the service plainly said no. A call whose
// answer never came stays PENDENTE and blocks its item until the service's own lookup
// by our reference says what became of it. Failures throw DbError, ClaimLost, CallBlocked.
#include "connection/DbConnection.h"
#include "core/Errors.h"
#include "core/Money.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

enum class CallKind { EfiCharge, BankRegistration, NfseIssue, NfseCancellation };

// The claim was taken by another console, or lost with the connection that held it:
// nothing may be sent for the item now.
class ClaimLost : public Error {
public:
    using Error::Error;
};

// An earlier call of the item may have reached the service and its lookup could not
// tell: nothing is sent for the item until someone checks it. what() names the call.
class CallBlocked : public Error {
public:
    using Error::Error;
};

// A company or a note, held by this console through a named lock of the server for as
// long as the object lives (and by the server's rule, no longer than the session that
// took it: a console that dies lets it go).
class Claim {
public:
    enum class Target { Company, Note };
    // nullopt when another console holds it.
    static std::optional<Claim> take(DbConnection& db, Target target, qint64 key);
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();

    // Whether the session that took it still holds it: a connection lost and opened
    // again has lost it.
    bool isHeld() const;
    Target target() const { return m_target; }
    qint64 key() const { return m_key; }

private:
    Claim(DbConnection& db, Target target, qint64 key) : m_db(&db), m_target(target), m_key(key) {}
    DbConnection* m_db;
    Target m_target;
    qint64 m_key;
};

// Who records a call: shown beside a call left unanswered.
struct CallOrigin {
    QString console;
    QString user;
    // This machine and process, for user.
    static CallOrigin thisConsole(const QString& user);
};

// What a call is about: a company, a note, or both. Unsettled calls are found by the
// note when there is one, else by the company.
struct CallItem {
    std::optional<qint64> company;
    std::optional<qint64> note;
};

// What a call asked the service for, kept with its intent: a lookup checks what it
// finds against this, never against data that may have changed since (a company's
// corrected CNPJ). Calls recorded before these were kept have none.
struct SentFacts {
    std::optional<Money> amount;
    QDate due;          // invalid when the call has none
    QString document;   // the payer's or taker's CPF or CNPJ as sent
};

struct PendingCall {
    qint64 id = 0;
    CallKind kind = CallKind::EfiCharge;
    QString reference;
    std::optional<qint64> company;
    std::optional<qint64> note;
    QString summary;
    SentFacts sent;
    QString state;  // PENDENTE, FEITA, RECUSADA, NAO_ENVIADA
    QDateTime createdAt;
    QString console;
    QString user;
};

void PrintTo(const PendingCall& call, std::ostream* os);

// The call as the user reads it: "a cobrança EFI <ref>", "o RPS <ref>", ...
QString describeCall(CallKind kind, const QString& reference);
// The kind as chamada_externa.tipo stores it, for statements that join the table.
QString callKindCode(CallKind kind);

class OutsideCalls {
public:
    // What the service's own lookup made of an unanswered call: found, and stored by
    // the lookup as if answered (its rows with recordDone, in one transaction); or not
    // there. A lookup that cannot tell throws.
    enum class Verdict { Recorded, NotSent };
    using Lookup = std::function<Verdict(const PendingCall&)>;

    OutsideCalls(DbConnection& db, CallOrigin origin);

    // Records what is about to be sent, committed, while claim still holds; throws
    // ClaimLost when it no longer does. The reference is unique for its kind; sent is
    // what the lookup of the call will compare a found item with.
    PendingCall recordIntent(const Claim& claim, CallKind kind, const QString& reference, const CallItem& item,
                             const QString& summary, const SentFacts& sent = {});
    // Inside the transaction that stores the result. Throws ClaimLost when the call is
    // no longer pending (another console settled it): the transaction must not commit.
    void recordDone(const PendingCall& call, const QString& result);
    // The service refused: nothing was made outside, the item is free again.
    void recordRefused(const PendingCall& call, const QString& reason);

    // Before anything is sent for the item: every unanswered call of that kind is put
    // to lookup. Throws CallBlocked, naming the call, when the lookup cannot tell; a
    // lookup that throws CallBlocked itself (found, but not as sent) is passed on.
    void settle(const Claim& claim, CallKind kind, const CallItem& item, const Lookup& lookup);

    std::vector<PendingCall> unsettled(CallKind kind, const CallItem& item);
    std::vector<PendingCall> unsettled(CallKind kind);

private:
    std::vector<PendingCall> read(const QString& condition, const SqlParams& params);
    DbConnection& m_db;
    CallOrigin m_origin;
};
