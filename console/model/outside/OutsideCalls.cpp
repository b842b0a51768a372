#include "outside/OutsideCalls.h"

#include "core/BrFormat.h"

#include <QCoreApplication>
#include <QSysInfo>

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

} // namespace

std::optional<Claim> Claim::take(DbConnection& db, Target target, qint64 key)
{
    // No wait: a console that finds the item taken goes on with the next one.
    const QVariant got = db.scalar(QStringLiteral("SELECT GET_LOCK(") + lockName + QStringLiteral(", 0)"),
                                   lockParams(target, key));
    if (got.toInt() != 1)
        return std::nullopt;
    return Claim(db, target, key);
}

Claim::Claim(Claim&& other) noexcept : m_db(other.m_db), m_target(other.m_target), m_key(other.m_key)
{
    other.m_db = nullptr;
}

Claim::~Claim()
{
    if (!m_db)
        return;
    try {
        m_db->scalar(QStringLiteral("SELECT RELEASE_LOCK(") + lockName + u')', lockParams(m_target, m_key));
    } catch (const DbError&) {
        // Not released here, released by the server with the session that holds it;
        // a destructor has no one to tell.
    }
}

bool Claim::isHeld() const
{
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
                                       const CallItem& item, const QString& summary, const SentFacts& sent)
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
                                 {QStringLiteral(":console"), bounded(m_origin.console, 100)},
                                 {QStringLiteral(":usuario"), bounded(m_origin.user, 60)}});
    const std::optional<qint64> stored = m_db.insertIfAny(
        QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, valor, vencimento,"
                       " documento, console, usuario) SELECT :tipo, :referencia, :empresa, :nfse, :resumo, :valor,"
                       " :vencimento, :documento, :console, :usuario FROM DUAL"
                       " WHERE IS_USED_LOCK(") +
            lockName + QStringLiteral(") = CONNECTION_ID()"),
        params);
    if (!stored)
        throw ClaimLost(QStringLiteral("Outro console assumiu este registro; nada foi enviado."),
                        QStringLiteral("claim of %1 %2 lost before the intent")
                            .arg(targetName(claim.target()))
                            .arg(claim.key()));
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
    call.state = QStringLiteral("PENDENTE");
    call.createdAt = QDateTime::currentDateTime();
    call.console = bounded(m_origin.console, 100);
    call.user = bounded(m_origin.user, 60);
    return call;
}

void OutsideCalls::recordDone(const PendingCall& call, const QString& result)
{
    const qint64 changed = m_db.exec(
        QStringLiteral("UPDATE chamada_externa SET estado = 'FEITA', resolvida = NOW(), resultado = :resultado"
                       " WHERE id = :id AND estado = 'PENDENTE'"),
        {{QStringLiteral(":resultado"), bounded(result, 255)}, {QStringLiteral(":id"), call.id}});
    if (changed != 1)
        throw ClaimLost(QStringLiteral("Outro console já registrou o resultado desta chamada (%1).")
                            .arg(describeCall(call.kind, call.reference)),
                        QStringLiteral("call %1 no longer pending").arg(call.id));
}

void OutsideCalls::recordRefused(const PendingCall& call, const QString& reason)
{
    m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'RECUSADA', resolvida = NOW(), resultado = :resultado"
                             " WHERE id = :id AND estado = 'PENDENTE'"),
              {{QStringLiteral(":resultado"), bounded(reason, 255)}, {QStringLiteral(":id"), call.id}});
}

void OutsideCalls::settle(const Claim& claim, CallKind kind, const CallItem& item, const Lookup& lookup)
{
    const std::vector<PendingCall> calls = unsettled(kind, item);
    if (calls.empty())
        return;  // nothing to decide; the intent that follows checks the claim itself
    // Only the holder of the item may decide that a call never arrived: the console
    // that made it could otherwise still be waiting for its answer.
    if (!claim.isHeld())
        throw ClaimLost(QStringLiteral("Outro console assumiu este registro; nada foi enviado."),
                        QStringLiteral("claim of %1 %2 lost before settling")
                            .arg(targetName(claim.target()))
                            .arg(claim.key()));
    for (const PendingCall& call : calls) {
        Verdict verdict;
        try {
            verdict = lookup(call);
        } catch (const CallBlocked&) {
            throw;  // the lookup could tell, and names what blocks the call
        } catch (const Error& e) {
            QString cause = e.message().trimmed();
            if (!cause.endsWith(u'.'))
                cause += u'.';
            throw CallBlocked(QStringLiteral("Não foi possível saber se %1 (%2, de %3) chegou ao serviço: %4 Nada "
                                             "foi enviado de novo; confira no serviço antes de repetir.")
                                  .arg(describeCall(call.kind, call.reference), call.summary,
                                       BrFormat::dateTime(call.createdAt), cause),
                              e.detail());
        }
        if (verdict == Verdict::NotSent)
            m_db.exec(QStringLiteral("UPDATE chamada_externa SET estado = 'NAO_ENVIADA', resolvida = NOW(),"
                                     " resultado = 'não encontrada na consulta ao serviço'"
                                     " WHERE id = :id AND estado = 'PENDENTE'"),
                      {{QStringLiteral(":id"), call.id}});
    }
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
        QStringLiteral("SELECT id, tipo, referencia, fk_empresa, fk_nfse, resumo, estado, criada, console, usuario,"
                       " valor, vencimento, documento FROM chamada_externa WHERE ") +
            condition + QStringLiteral(" ORDER BY id"),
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
        call.createdAt = row.value(7).toDateTime();
        call.console = row.value(8).toString();
        call.user = row.value(9).toString();
        if (!row.value(10).isNull())
            call.sent.amount = Money::fromWire(row.value(10).toString());
        call.sent.due = row.value(11).toDate();
        call.sent.document = row.value(12).toString();
        calls.push_back(std::move(call));
    }
    return calls;
}
