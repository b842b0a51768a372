#include "outside/OutsideCalls.h"

#include "core/BrFormat.h"
#include "settings/InstallationSettings.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace {

// The lock's name: server-wide, so it carries the database (consoles of two databases
// on one server never meet) and stays within the server's 64 characters.
const QString lockName = QStringLiteral("CONCAT('carvomel.', LEFT(MD5(DATABASE()), 16), '.', :target, '.', :key)");

QString targetName(Claim::Target target)
{
    return target == Claim::Target::Company ? QStringLiteral("empresa") : QStringLiteral("nfse");
}

SqlParams lockParams(Claim::Target target, qint64 key)
{
    return {{QStringLiteral(":target"), targetName(target)}, {QStringLiteral(":key"), key}};
}

CallKind kindOf(const QString& code)
{
    for (CallKind kind : {CallKind::EfiCharge, CallKind::BankRegistration, CallKind::NfseIssue,
                          CallKind::NfseCancellation})
        if (callKindCode(kind) == code)
            return kind;
    throw DbError(QStringLiteral("Chamada externa de tipo desconhecido no banco de dados."), code);
}

QVariant nullable(const std::optional<qint64>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::LongLong));
}

std::optional<qint64> optionalKey(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
}

// What a column holds is bounded: summaries and results are texts of the code with
// values in them, cut rather than refused.
QString bounded(const QString& text, int columnLength)
{
    return text.left(columnLength);
}

const QString settledElsewhereText = QStringLiteral(
    "Outro console já resolveu %1 (%2, de %3) enquanto este o consultava no serviço; nada foi enviado de novo por "
    "este console.");

QString described(const PendingCall& call)
{
    return describeCall(call.kind, call.reference);
}

// Which later calls were made in place of call, for a late answer's duplicate: for a
// cancellation those of the same note; for a charge or a registration those of the same
// company; for an NFS-e issue those of the same note, or of another note of the company
// sent with the same value (a batch's note made again in a row of its own). A company's
// other notes, of other values, are notes of their own, made in no one's place.
std::pair<QString, SqlParams> sameItem(const PendingCall& call)
{
    if (call.kind == CallKind::NfseIssue && call.company && call.note && call.sent.amount)
        return {QStringLiteral("fk_empresa = :empresa AND (fk_nfse = :nfse OR valor = :valor)"),
                {{QStringLiteral(":empresa"), *call.company},
                 {QStringLiteral(":nfse"), *call.note},
                 {QStringLiteral(":valor"), call.sent.amount->wire()}}};
    if (call.kind != CallKind::NfseCancellation && call.company)
        return {QStringLiteral("fk_empresa = :empresa"), {{QStringLiteral(":empresa"), *call.company}}};
    return {QStringLiteral("fk_nfse = :nfse"), {{QStringLiteral(":nfse"), call.note.value_or(0)}}};
}

std::optional<QSqlRecord> firstOf(std::vector<QSqlRecord> rows)
{
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// The claim is gone before anything was sent: taken by another console, or lost with
// this console's connection (nobody else has it then, but the item was free meanwhile).
ClaimLost claimLost(const Claim& claim, const QString& when)
{
    const QString detail =
        QStringLiteral("claim of %1 %2 lost %3").arg(targetName(claim.target())).arg(claim.key()).arg(when);
    if (claim.lostWithConnection())
        return ClaimLost(QStringLiteral("A conexão com o banco de dados foi perdida e, com ela, a reserva deste registro "
                                        "por este console; nada foi enviado. Tente novamente."),
                         detail + QStringLiteral(" with the connection"));
    return ClaimLost(QStringLiteral("Outro console assumiu este registro; nada foi enviado."), detail);
}

const QString callColumns = QStringLiteral("id, tipo, referencia, fk_empresa, fk_nfse, resumo, estado, criada, console,"
                                           " usuario, valor, vencimento, documento, duplicada_com, duracao_maxima_ms,"
                                           " UNIX_TIMESTAMP(criada)");

} // namespace

CallDuration CallDuration::of(std::chrono::milliseconds timeout, const InstallationSettings& settings)
{
    CallDuration duration{timeout, settings.callMargin(defaultMargin)};
    duration.unrecorded = std::max(settings.longestCallTimeout(), timeout) + duration.margin;
    return duration;
}

QString DuplicateCall::text() const
{
    // "de" + "a cobrança ..." is written "da cobrança ...", + "o registro ..." "do registro ...".
    QString ofLate = described(late);
    if (ofLate.startsWith(QLatin1String("a ")) || ofLate.startsWith(QLatin1String("o ")))
        ofLate.prepend(u'd');
    else
        ofLate.prepend(QStringLiteral("de "));
    return QStringLiteral("A resposta %1 (%2, de %3) chegou depois que a chamada foi considerada não enviada, e uma "
                          "nova chamada, %4 (%5, de %6), foi feita em seu lugar: as duas foram enviadas ao serviço e as "
                          "duas ficam gravadas. Confira no serviço e cancele a que sobra.")
        .arg(ofLate, late.summary, BrFormat::dateTime(late.createdAt), described(other),
             other.summary, BrFormat::dateTime(other.createdAt));
}

std::optional<Claim> Claim::take(DbConnection& db, Target target, qint64 key)
{
    // No wait: a console that finds the item taken goes on with the next one.
    const QVariant got = db.scalar(QStringLiteral("SELECT GET_LOCK(") + lockName + QStringLiteral(", 0)"),
                                   lockParams(target, key));
    if (got.toInt() != 1)
        return std::nullopt;
    return Claim(db, target, key);
}

Claim::Claim(Claim&& other) noexcept
    : m_db(other.m_db), m_target(other.m_target), m_key(other.m_key), m_opening(other.m_opening)
{
    other.m_db = nullptr;
}

Claim::~Claim()
{
    // A claim that went with its session has nothing to release, and the session open
    // now may hold the same lock under a claim taken since, which this one must not end.
    if (!m_db || lostWithConnection())
        return;
    try {
        m_db->scalar(QStringLiteral("SELECT RELEASE_LOCK(") + lockName + u')', lockParams(m_target, m_key));
    } catch (const DbError&) {
        // Not released here, released by the server with the session that holds it;
        // a destructor has no one to tell.
    }
}

bool Claim::lostWithConnection() const
{
    return m_db->openings() != m_opening;
}

bool Claim::isHeld() const
{
    if (lostWithConnection())
        return false;
    return m_db->scalar(QStringLiteral("SELECT IS_USED_LOCK(") + lockName + QStringLiteral(") = CONNECTION_ID()"),
                        lockParams(m_target, m_key))
               .toInt() == 1;
}

CallOrigin CallOrigin::thisConsole(const QString& user)
{
    return {QStringLiteral("%1 (%2)").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid()), user};
}

void PrintTo(const PendingCall& call, std::ostream* os)
{
    *os << "{" << call.id << " " << call.reference.toStdString() << " "
        << (call.company ? std::to_string(*call.company) : "-") << "/" << (call.note ? std::to_string(*call.note) : "-")
        << " " << call.state.toStdString() << " " << call.summary.toStdString() << "}";
}

QString describeCall(CallKind kind, const QString& reference)
{
    switch (kind) {
    case CallKind::EfiCharge: return QStringLiteral("a cobrança EFI %1").arg(reference);
    case CallKind::BankRegistration: return QStringLiteral("o registro do boleto %1 no banco").arg(reference);
    case CallKind::NfseIssue: return QStringLiteral("a emissão do RPS %1").arg(reference);
    case CallKind::NfseCancellation: return QStringLiteral("o cancelamento da NFS-e %1").arg(reference);
    }
    return reference;
}

QString callKindCode(CallKind kind)
{
    switch (kind) {
    case CallKind::EfiCharge: return QStringLiteral("EFI_COBRANCA");
    case CallKind::BankRegistration: return QStringLiteral("BB_REGISTRO");
    case CallKind::NfseIssue: return QStringLiteral("NFSE_EMISSAO");
    case CallKind::NfseCancellation: return QStringLiteral("NFSE_CANCELAMENTO");
    }
    return {};
}

OutsideCalls::OutsideCalls(DbConnection& db, CallOrigin origin) : m_db(db), m_origin(std::move(origin)) {}

PendingCall OutsideCalls::recordIntent(const Claim& claim, CallKind kind, const QString& reference,
                                       const CallItem& item, const QString& summary, const CallDuration& duration,
                                       const SentFacts& sent)
{
    // One statement checks the claim and records the intent: a connection lost and
    // opened again between the two would record it for a console that lost the item.
    SqlParams params = lockParams(claim.target(), claim.key());
    params.insert(params.end(), {{QStringLiteral(":tipo"), callKindCode(kind)},
                                 {QStringLiteral(":referencia"), reference},
                                 {QStringLiteral(":empresa"), nullable(item.company)},
                                 {QStringLiteral(":nfse"), nullable(item.note)},
                                 {QStringLiteral(":resumo"), bounded(summary, 255)},
                                 {QStringLiteral(":valor"), sent.amount ? QVariant(sent.amount->wire())
                                                                        : QVariant(QMetaType(QMetaType::QString))},
                                 {QStringLiteral(":vencimento"), sent.due.isValid()
                                                                     ? QVariant(sent.due)
                                                                     : QVariant(QMetaType(QMetaType::QDate))},
                                 {QStringLiteral(":documento"), sent.document.isEmpty()
                                                                    ? QVariant(QMetaType(QMetaType::QString))
                                                                    : QVariant(bounded(sent.document, 20))},
                                 {QStringLiteral(":duracao"), qint64(duration.longest().count())},
                                 {QStringLiteral(":console"), bounded(m_origin.console, 100)},
                                 {QStringLiteral(":usuario"), bounded(m_origin.user, 60)}});
    // What this claim settled as not sent must still be so: an answer that came late
    // since has made the call after all.
    QString stillNotSent;
    for (const NotSent& earlier : m_notSent) {
        if (earlier.target != claim.target() || earlier.key != claim.key())
            continue;
        const QString name = QStringLiteral(":enviada%1").arg(params.size());
        stillNotSent += (stillNotSent.isEmpty() ? QString() : QStringLiteral(", ")) + name;
        params.emplace_back(name, earlier.call);
    }
    const std::optional<qint64> stored = m_db.insertIfAny(
        QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, valor, vencimento,"
                       " documento, duracao_maxima_ms, console, usuario) SELECT :tipo, :referencia, :empresa, :nfse,"
                       " :resumo, :valor, :vencimento, :documento, :duracao, :console, :usuario FROM DUAL"
                       " WHERE IS_USED_LOCK(") +
            lockName + QStringLiteral(") = CONNECTION_ID()") +
            (stillNotSent.isEmpty()
                 ? QString()
                 : QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM chamada_externa WHERE id IN (") + stillNotSent +
                       QStringLiteral(") AND estado <> 'NAO_ENVIADA' LOCK IN SHARE MODE)")),
        params);
    if (!stored && !stillNotSent.isEmpty() && claim.isHeld())
        throw CallSettledElsewhere(
            QStringLiteral("Uma chamada anterior deste registro, dada como não enviada, chegou ao serviço depois e "
                           "foi gravada; nada foi enviado de novo."),
            QStringLiteral("late answer under the claim of %1 %2").arg(targetName(claim.target())).arg(claim.key()));
    if (!stored)
        throw claimLost(claim, QStringLiteral("before the intent"));
    // The row as just written, without reading it back (the reference is unique per
    // kind). Its moment here is this console's clock; the row holds the server's, which
    // every later read gives.
    PendingCall call;
    call.id = *stored;
    call.kind = kind;
    call.reference = reference;
    call.company = item.company;
    call.note = item.note;
    call.summary = bounded(summary, 255);
    call.sent = sent;
    call.sent.document = bounded(sent.document, 20);
    call.longest = duration.longest();
    call.state = QStringLiteral("PENDENTE");
    call.createdAt = QDateTime::currentDateTime();
    call.console = bounded(m_origin.console, 100);
    call.user = bounded(m_origin.user, 60);
    return call;
}

std::optional<DuplicateCall> OutsideCalls::recordDone(const PendingCall& call, const QString& result)
{
    const qint64 changed = m_db.exec(
        QStringLiteral("UPDATE chamada_externa SET estado = 'FEITA', resolvida = NOW(6), resultado = :resultado"
                       " WHERE id = :id AND estado = 'PENDENTE'"),
        {{QStringLiteral(":resultado"), bounded(result, 255)}, {QStringLiteral(":id"), call.id}});
    if (changed == 1)
        return std::nullopt;
    // Not pending. Taken as not sent (its duration had passed) and the answer came after
    // all: the call was made, its rows are stored. Locked until the transaction ends, with
    // the item's later calls, so that a call being recorded meanwhile is either seen here
    // or sees this one made (recordIntent).
    // As stored: its moment by the server's clock, as the user reads it everywhere else.
    const std::vector<PendingCall> row =
        read(QStringLiteral("id = :id ORDER BY id FOR UPDATE"), {{QStringLiteral(":id"), call.id}});
    if (row.empty() || row.front().state != QLatin1String("NAO_ENVIADA"))
        throw CallSettledElsewhere(QStringLiteral("Outro console já registrou o resultado desta chamada (%1).")
                                       .arg(described(call)),
                                   QStringLiteral("call %1 no longer pending").arg(call.id));
    auto [condition, params] = sameItem(call);
    params.insert(params.end(), {{QStringLiteral(":tipo"), callKindCode(call.kind)}, {QStringLiteral(":id"), call.id}});
    std::vector<PendingCall> later = read(
        QStringLiteral("tipo = :tipo AND ") + condition +
            QStringLiteral(" AND id > :id AND estado IN ('PENDENTE', 'FEITA', 'DUPLICADA')"
                           " ORDER BY id LIMIT 1 FOR UPDATE"),
        params);
    if (later.empty()) {
        m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'FEITA', resolvida = NOW(6), resultado = :resultado"
                                 " WHERE id = :id AND estado = 'NAO_ENVIADA'"),
                  {{QStringLiteral(":resultado"), bounded(result + QStringLiteral(" (resposta tardia)"), 255)},
                   {QStringLiteral(":id"), call.id}});
        return std::nullopt;
    }
    m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'DUPLICADA', resolvida = NOW(6), resultado = :resultado,"
                             " duplicada_com = :outra WHERE id = :id AND estado = 'NAO_ENVIADA'"),
              {{QStringLiteral(":resultado"), bounded(result + QStringLiteral(" (resposta tardia; duplicada)"), 255)},
               {QStringLiteral(":outra"), later.front().id},
               {QStringLiteral(":id"), call.id}});
    DuplicateCall duplicate{row.front(), later.front()};
    duplicate.late.state = QStringLiteral("DUPLICADA");
    duplicate.late.duplicateOf = later.front().id;
    return duplicate;
}

void OutsideCalls::recordRefused(const PendingCall& call, const QString& reason)
{
    m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'RECUSADA', resolvida = NOW(6), resultado = :resultado"
                             " WHERE id = :id AND estado = 'PENDENTE'"),
              {{QStringLiteral(":resultado"), bounded(reason, 255)}, {QStringLiteral(":id"), call.id}});
}

void OutsideCalls::recordNotSent(const PendingCall& call, const QString& reason)
{
    m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'NAO_ENVIADA', resolvida = NOW(6), resultado = :resultado"
                             " WHERE id = :id AND estado = 'PENDENTE'"),
              {{QStringLiteral(":resultado"), bounded(reason, 255)}, {QStringLiteral(":id"), call.id}});
}

void OutsideCalls::settle(const Claim& claim, CallKind kind, const CallItem& item, const Lookup& lookup,
                          const CallDuration& duration)
{
    const std::vector<PendingCall> calls = unsettled(kind, item);
    if (calls.empty())
        return;  // nothing to decide; the intent that follows checks the claim itself
    // Only the holder of the item may decide that a call never arrived: the console
    // that made it could otherwise still be waiting for its answer.
    if (!claim.isHeld())
        throw claimLost(claim, QStringLiteral("before settling"));
    for (const PendingCall& call : calls) {
        const std::chrono::milliseconds longest = longestOf(call, duration);
        const qint64 longestUs = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
        const QString when = BrFormat::dateTime(call.createdAt);
        // The call's age by the server's clock, read before the lookup is asked: its "not
        // there" tells what the service held at some moment after this one, and the time
        // its answer took must not age the call past its duration.
        const std::optional<QSqlRecord> asked = firstOf(m_db.records(
            QStringLiteral("SELECT TIMESTAMPDIFF(MICROSECOND, criada, NOW(6)) FROM chamada_externa WHERE id = :id"),
            {{QStringLiteral(":id"), call.id}}));
        const qint64 ageUs = asked ? asked->value(0).toLongLong() : 0;
        Verdict verdict;
        try {
            verdict = lookup(call);
        } catch (const CallBlocked&) {
            throw;  // the lookup could tell, and names what blocks the call
        } catch (const Error& e) {
            // A console that settled it meanwhile (a late answer, or the other of two that
            // asked) is not a service that could not tell.
            const std::optional<QSqlRecord> now = firstOf(m_db.records(
                QStringLiteral("SELECT estado FROM chamada_externa WHERE id = :id"), {{QStringLiteral(":id"), call.id}}));
            if (now && now->value(0).toString() != QLatin1String("PENDENTE"))
                throw CallSettledElsewhere(settledElsewhereText.arg(described(call), call.summary, when),
                                           QStringLiteral("call %1 settled meanwhile: %2").arg(call.id).arg(e.detail()));
            QString cause = e.message().trimmed();
            if (!cause.endsWith(u'.'))
                cause += u'.';
            throw CallBlocked(QStringLiteral("Não foi possível saber se %1 (%2, de %3) chegou ao serviço: %4 Nada "
                                             "foi enviado de novo; confira no serviço antes de repetir.")
                                  .arg(described(call), call.summary, when, cause),
                              e.detail());
        }
        if (verdict != Verdict::NotSent)
            continue;
        // "Not there" is "not sent" only once the request can no longer arrive: by the
        // server's clock, which every console's intent was stamped with.
        if (ageUs >= longestUs) {
            const qint64 changed =
                m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'NAO_ENVIADA', resolvida = NOW(6),"
                                         " resultado = 'não encontrada na consulta ao serviço'"
                                         " WHERE id = :id AND estado = 'PENDENTE'"),
                          {{QStringLiteral(":id"), call.id}});
            if (changed == 1) {
                m_notSent.push_back({claim.target(), claim.key(), call.id});
                continue;
            }
        }
        const std::optional<QSqlRecord> now = firstOf(m_db.records(
            QStringLiteral("SELECT estado FROM chamada_externa WHERE id = :id"), {{QStringLiteral(":id"), call.id}}));
        if (!now || now->value(0).toString() != QLatin1String("PENDENTE"))
            continue;  // settled meanwhile: its answer came and was stored
        // In this console's time zone, whatever the server's.
        const QDateTime from = call.createdAt.addMSecs(longest.count());
        const QString fromText = from.date() == QDate::currentDate() ? from.toString(QStringLiteral("HH:mm:ss"))
                                                                     : BrFormat::dateTime(from);
        throw CallBlocked(QStringLiteral("A consulta ao serviço ainda não encontrou %1 (%2, de %3), mas o envio pode "
                                         "ainda estar em andamento: nada foi enviado de novo. Tente novamente a partir "
                                         "de %4.")
                              .arg(described(call), call.summary, when, fromText),
                          QStringLiteral("call %1 not found, younger than %2 ms").arg(call.id).arg(longest.count()));
    }
}

std::chrono::milliseconds OutsideCalls::longestOf(const PendingCall& call, const CallDuration& duration)
{
    // The sending console's duration, however this one is set: a console with a shorter
    // time-out or margin would otherwise take a call still in flight for one never sent.
    return std::max(call.longest.value_or(duration.unrecorded), duration.longest());
}

std::vector<PendingCall> OutsideCalls::unsettled(CallKind kind, const CallItem& item)
{
    if (item.note)
        return read(QStringLiteral("tipo = :tipo AND fk_nfse = :item AND estado = 'PENDENTE'"),
                    {{QStringLiteral(":tipo"), callKindCode(kind)}, {QStringLiteral(":item"), *item.note}});
    return read(QStringLiteral("tipo = :tipo AND fk_empresa = :item AND estado = 'PENDENTE'"),
                {{QStringLiteral(":tipo"), callKindCode(kind)}, {QStringLiteral(":item"), item.company.value_or(0)}});
}

std::vector<PendingCall> OutsideCalls::unsettled(CallKind kind)
{
    return read(QStringLiteral("tipo = :tipo AND estado = 'PENDENTE'"), {{QStringLiteral(":tipo"), callKindCode(kind)}});
}

std::vector<PendingCall> OutsideCalls::read(const QString& condition, const SqlParams& params)
{
    // Read once per item of a run: on the statement kept prepared.
    const std::vector<QSqlRecord> rows = m_db.records(
        QStringLiteral("SELECT ") + callColumns + QStringLiteral(" FROM chamada_externa WHERE ") + condition +
            (condition.contains(QLatin1String("ORDER BY")) ? QString() : QStringLiteral(" ORDER BY id")),
        params);
    std::vector<PendingCall> calls;
    calls.reserve(rows.size());
    for (const QSqlRecord& row : rows) {
        PendingCall call;
        call.id = row.value(0).toLongLong();
        call.kind = kindOf(row.value(1).toString());
        call.reference = row.value(2).toString();
        call.company = optionalKey(row.value(3));
        call.note = optionalKey(row.value(4));
        call.summary = row.value(5).toString();
        call.state = row.value(6).toString();
        // The row holds the moment in the server's time zone, which may not be this
        // console's: shown as the console's clock reads it. A moment beyond what the
        // server converts (NULL) is shown as stored.
        const QVariant instant = row.value(15);
        call.createdAt = instant.isNull() ? row.value(7).toDateTime()
                                          : QDateTime::fromMSecsSinceEpoch(std::llround(instant.toDouble() * 1000));
        call.console = row.value(8).toString();
        call.user = row.value(9).toString();
        if (!row.value(10).isNull())
            call.sent.amount = Money::fromWire(row.value(10).toString());
        call.sent.due = row.value(11).toDate();
        call.sent.document = row.value(12).toString();
        call.duplicateOf = optionalKey(row.value(13));
        if (!row.value(14).isNull())
            call.longest = std::chrono::milliseconds(row.value(14).toLongLong());
        calls.push_back(std::move(call));
    }
    return calls;
}
