#pragma once
// Calls that bill, register or issue outside (an EFI charge, a bank registration, an
// NFS-e issue or cancellation), made once and only once across consoles, crashes and
// lost connections. Each kind of call follows the same steps: claim the item (Claim),
// settle what an earlier call of the item left unanswered (settle), record the intent
// and commit it (recordIntent), call, and store the result together with recordDone in
// one transaction, or recordRefused when the service plainly said no. A call whose
// answer never came stays PENDENTE and blocks its item until the service's own lookup
// by our reference says what became of it, and a lookup's "not there" counts only once
// the call can no longer arrive (CallDuration). Failures throw DbError, ClaimLost,
// CallBlocked.
#include "connection/DbConnection.h"
#include "core/Errors.h"
#include "core/Money.h"

#include <QDateTime>
#include <QString>

#include <chrono>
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

// The result of the call was recorded by another console first (its lookup found it,
// or the answer came there): nothing of this console's is stored for it.
class CallSettledElsewhere : public ClaimLost {
public:
    using ClaimLost::ClaimLost;
};

// An earlier call of the item may have reached the service and its lookup could not
// tell, or it may still arrive: nothing is sent for the item until someone checks it, or
// until the moment what() gives. what() names the call.
class CallBlocked : public Error {
public:
    using Error::Error;
};

class InstallationSettings;

// How long after its intent a call may still reach its service: the time-out of the
// requests it makes after the intent, plus a margin for a service that finishes a request
// after its caller gave up on it. A lookup's "not there" means "not sent" only past it.
// The sending console's is stored with the intent: consoles may run with other settings.
struct CallDuration {
    // [Http] CallMarginMs when the settings give none.
    static constexpr std::chrono::milliseconds defaultMargin{300000};
    // The longest of the console's default time-outs ([NFSe] TimeOutMs).
    static constexpr std::chrono::milliseconds longestDefaultTimeout{120000};

    // A call whose own time-out is not given: the longest of the console's defaults.
    std::chrono::milliseconds timeout = longestDefaultTimeout;
    std::chrono::milliseconds margin = defaultMargin;
    // A call recorded before its duration was stored with it: the longest any call of
    // this console may take, the longest of its time-outs, as set or by default, with
    // the margin (InstallationSettings::longestCallTimeout).
    std::chrono::milliseconds unrecorded = longestDefaultTimeout + defaultMargin;

    // The time-out given, and the margin of the installation ([Http] CallMarginMs).
    static CallDuration of(std::chrono::milliseconds timeout, const InstallationSettings& settings);
    std::chrono::milliseconds longest() const { return timeout + margin; }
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
    // Whether the session that took it has ended: its connection was lost and opened
    // anew, and the server let the claim go with the old session. Nobody else took it
    // from this console, but anything may have happened to the item meanwhile.
    bool lostWithConnection() const;
    Target target() const { return m_target; }
    qint64 key() const { return m_key; }

private:
    Claim(DbConnection& db, Target target, qint64 key)
        : m_db(&db), m_target(target), m_key(key), m_opening(db.openings())
    {
    }
    DbConnection* m_db;
    Target m_target;
    qint64 m_key;
    quint64 m_opening;  // the connection's opening whose session took it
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
    // How long the call may take (CallDuration::longest) as the console that made it
    // computed it; none for calls recorded before it was kept.
    std::optional<std::chrono::milliseconds> longest;
    // PENDENTE, FEITA, RECUSADA, NAO_ENVIADA; DUPLICADA: made, after it had been taken
    // as not sent and another call of the item was made (duplicateOf).
    QString state;
    // The moment of the intent, by the server's clock, in this console's time zone.
    QDateTime createdAt;
    QString console;
    QString user;
    // DUPLICADA: the call made in its place.
    std::optional<qint64> duplicateOf;
};

void PrintTo(const PendingCall& call, std::ostream* os);

// The call as the user reads it: "a cobrança EFI <ref>", "o RPS <ref>", ...
QString describeCall(CallKind kind, const QString& reference);
// The kind as chamada_externa.tipo stores it, for statements that join the table.
QString callKindCode(CallKind kind);

// An answer that came after its call had been taken as not sent, when another call of the
// item was made meanwhile: both were made, both are stored.
struct DuplicateCall {
    PendingCall late;   // now DUPLICADA
    PendingCall other;  // the call made in its place
    // What the user reads, naming both.
    QString text() const;
};

class OutsideCalls {
public:
    // What the service's own lookup made of an unanswered call: found, and stored by
    // the lookup as if answered (its rows with recordDone, in one transaction); or not
    // there. A lookup that cannot tell throws.
    enum class Verdict { Recorded, NotSent };
    using Lookup = std::function<Verdict(const PendingCall&)>;

    OutsideCalls(DbConnection& db, CallOrigin origin);

    // Records what is about to be sent, committed, while claim still holds; throws
    // ClaimLost when it no longer does. The reference is unique for its kind; duration
    // is how long the call may take as this console makes it, which every console that
    // settles the call honours; sent is what the lookup of the call will compare a found
    // item with.
    PendingCall recordIntent(const Claim& claim, CallKind kind, const QString& reference, const CallItem& item,
                             const QString& summary, const CallDuration& duration, const SentFacts& sent = {});
    // Inside the transaction that stores the result. An answer is never thrown away:
    // a call taken meanwhile as not sent (it came after its duration) is recorded as
    // made, and when another call of the item was made since, the call becomes DUPLICADA
    // and the pair is returned for the user to be shown (both calls' rows stay). Throws
    // CallSettledElsewhere when another console already recorded this call's result:
    // the transaction must not commit.
    std::optional<DuplicateCall> recordDone(const PendingCall& call, const QString& result);
    // The service refused: nothing was made outside, the item is free again.
    void recordRefused(const PendingCall& call, const QString& reason);
    // The request provably never left (name not resolved, connection refused: see
    // common::TransportError::neverSent): nothing was made outside, the item is free.
    void recordNotSent(const PendingCall& call, const QString& reason);

    // Before anything is sent for the item: every unanswered call of that kind is put
    // to lookup. "Not there" settles a call as not sent only when it is older, by the
    // server's clock, than the longest of its stored duration and this console's own
    // (duration; for a call stored without one, duration.unrecorded); a younger one may
    // still arrive and blocks the item (CallBlocked, saying from when it can be settled). Throws CallBlocked, naming the
    // call, when the lookup cannot tell (a lookup that throws CallBlocked itself, found
    // but not as sent, is passed on), and CallSettledElsewhere when another console
    // settled the call while this one was asking.
    void settle(const Claim& claim, CallKind kind, const CallItem& item, const Lookup& lookup,
                const CallDuration& duration = {});

    std::vector<PendingCall> unsettled(CallKind kind, const CallItem& item);
    std::vector<PendingCall> unsettled(CallKind kind);

    // How long after its intent call may still arrive, for a console whose own duration
    // is duration: the longest of the two.
    static std::chrono::milliseconds longestOf(const PendingCall& call, const CallDuration& duration);

private:
    std::vector<PendingCall> read(const QString& condition, const SqlParams& params);
    // Calls this object settled as not sent, with the claim under which it did: an intent
    // under that claim stands only while they stay not sent (a late answer may turn one).
    struct NotSent {
        Claim::Target target;
        qint64 key;
        qint64 call;
    };
    DbConnection& m_db;
    CallOrigin m_origin;
    std::vector<NotSent> m_notSent;
};
