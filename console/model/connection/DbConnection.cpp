#include "connection/DbConnection.h"

#include <QAtomicInteger>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <mysql.h>
#include <poll.h>

#include <algorithm>

namespace {

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("carvomel-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Client and server codes of a connection that is gone: CR_SERVER_GONE_ERROR,
// CR_SERVER_LOST, ER_CONNECTION_KILLED, ER_CLIENT_INTERACTION_TIMEOUT, CR_CONN_HOST_ERROR.
bool isConnectionLost(const QSqlError& error)
{
    static const QSet<QString> codes = {QStringLiteral("2006"), QStringLiteral("2013"),
                                        QStringLiteral("1927"), QStringLiteral("4031"),
                                        QStringLiteral("2003"), QStringLiteral("2055")};
    return codes.contains(error.nativeErrorCode());
}

DbError transactionLost(const QString& detail)
{
    return DbError(QStringLiteral("A conexão com o banco de dados foi perdida no meio da operação; nada foi "
                                  "gravado. Tente novamente."),
                   detail);
}

// The client library's handle of an open MariaDB connection; nullptr for another driver.
MYSQL* mysqlOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (handle.metaType() != QMetaType::fromType<MYSQL*>())
        return nullptr;
    return *static_cast<MYSQL* const*>(handle.constData());
}

// Whether the server has written to or closed a connection that has no statement out.
// The protocol is question and answer, so anything to read now (an error sent before a
// close, the close itself) means the server has let the connection go.
bool idleConnectionLost(const QSqlDatabase& db)
{
    if (db.driver()->handle().metaType() != QMetaType::fromType<MYSQL*>())
        return false;
    MYSQL* mysql = mysqlOf(db);
    if (!mysql)
        return true;
    pollfd socket{static_cast<int>(mysql_get_socket(mysql)), POLLIN | POLLPRI | POLLRDHUP, 0};
    if (socket.fd < 0)
        return true;
    return ::poll(&socket, 1, 0) != 0;
}

// CR_CONNECTION_ERROR (socket), CR_CONN_HOST_ERROR, CR_UNKNOWN_HOST, CR_SSL_CONNECTION_ERROR.
bool cannotConnect(const QSqlError& error)
{
    static const QSet<QString> codes = {QStringLiteral("2002"), QStringLiteral("2003"), QStringLiteral("2005"),
                                        QStringLiteral("2026")};
    return codes.contains(error.nativeErrorCode());
}

// The user reads every failure of the database in Portuguese; the server's own text
// (English, whatever the user's language) goes to the detail. What the user typed can
// break two rules of a table: a text longer than its column (ER_DATA_TOO_LONG) and a
// required column left empty (ER_BAD_NULL_ERROR); those name the column.
QString userText(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    static const QRegularExpression quotedName(QStringLiteral("'([^']+)'"));
    QString name = quotedName.match(text).captured(1);
    const int code = error.nativeErrorCode().toInt();
    switch (code) {
    case 1406:
        if (!name.isEmpty())
            return QStringLiteral("O texto informado é longo demais para o campo %1.").arg(name);
        break;
    case 1048:
        if (!name.isEmpty())
            return QStringLiteral("O campo %1 é obrigatório.").arg(name);
        break;
    case 1040:
        return QStringLiteral("O servidor do banco de dados não aceita mais conexões no momento. Tente novamente "
                              "em instantes.");
    case 1044:
    case 1045:
    case 1698:
        return QStringLiteral("O servidor do banco de dados recusou o usuário ou a senha configurados.");
    case 1049:
        return QStringLiteral("O banco de dados configurado não existe no servidor.");
    case 2006:
    case 2013:
    case 2055:
    case 1927:
    case 4031:
        return QStringLiteral("A conexão com o banco de dados foi perdida.");
    case 1644:
        // ER_SIGNAL_EXCEPTION: a trigger's or procedure's own message, written for users.
        if (!text.isEmpty())
            return text;
        break;
    case 1205:
        return QStringLiteral("O registro está em uso em outro console; tente novamente em instantes.");
    case 1213:
        return QStringLiteral("A operação colidiu com outra no banco de dados e não foi gravada. Tente novamente.");
    case 1062:
        return QStringLiteral("Já existe um registro com esse valor no banco de dados.");
    case 1451:
        return QStringLiteral("O registro não pode ser excluído: outros registros dependem dele.");
    case 1452:
        return QStringLiteral("O registro referenciado não existe no banco de dados.");
    case 1146:
        if (!name.isEmpty()) {
            name = name.mid(name.lastIndexOf(u'.') + 1);
            return QStringLiteral("A tabela %1 não existe no banco de dados; o banco precisa ser atualizado.")
                .arg(name);
        }
        break;
    case 1054:
        if (!name.isEmpty())
            return QStringLiteral("A coluna %1 não existe no banco de dados; o banco precisa ser atualizado.")
                .arg(name);
        break;
    default:
        if (cannotConnect(error))
            return QStringLiteral("Não foi possível conectar ao servidor do banco de dados.");
        break;
    }
    if (code > 0)
        return QStringLiteral("O banco de dados recusou a operação (erro %1).").arg(code);
    return QStringLiteral("Falha na operação com o banco de dados.");
}

DbError dbError(const QString& what, const QSqlError& error)
{
    return DbError(userText(error),
                   QStringLiteral("%1 [%2]: %3").arg(what, error.nativeErrorCode(), error.text()));
}

const QString insertMarker = QStringLiteral("INSERT INTO transacao_marca (token) VALUES (:token)");

// 32 hex digits, unique to one transaction or session.
QString newMarker()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// Server-wide, within its 64 characters.
QString sessionLockName(const QString& token)
{
    return QStringLiteral("carvomel.sessao.") + token;
}

DbError commitNotDone(const QString& detail)
{
    return DbError(QStringLiteral("A conexão com o banco de dados foi perdida ao confirmar a gravação, e o banco de "
                                  "dados não a concluiu: nada foi gravado. Tente novamente."),
                   detail);
}

DbError commitUnknown(const QString& detail)
{
    return DbError(QStringLiteral("A conexão com o banco de dados foi perdida ao confirmar a gravação e não foi "
                                  "possível saber se ela foi concluída. Confira os dados antes de repetir a operação."),
                   detail);
}

struct Placeholder {
    qsizetype at;
    qsizetype length;
};

// Placeholders (":name") outside quoted text and comments, in order of appearance.
std::vector<Placeholder> placeholderSpans(const QString& sql)
{
    std::vector<Placeholder> found;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            if (c == u'\\' && quote != u'`')
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
        } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
            while (i < sql.size() && sql[i] != u'\n')
                ++i;
        } else if (c == u':' && i + 1 < sql.size() && (sql[i + 1].isLetter() || sql[i + 1] == u'_') &&
                   (i == 0 || sql[i - 1] != u':')) {
            qsizetype end = i + 1;
            while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == u'_'))
                ++end;
            found.push_back({i, end - i});
            i = end - 1;
        }
    }
    return found;
}

QStringList placeholders(const QString& sql)
{
    QStringList names;
    for (const Placeholder& p : placeholderSpans(sql))
        names << sql.mid(p.at, p.length);
    return names;
}

// The statement with "?" in place of each placeholder and the values in their order,
// as the client library takes them (a repeated name gives its value again).
struct Positional {
    QByteArray sql;
    std::vector<QVariant> values;
};

QString withColon(const QString& name)
{
    return name.startsWith(u':') ? name : u':' + name;
}

// The names were checked against the statement before (checkParams).
Positional positional(const QString& sql, const SqlParams& params)
{
    Positional out;
    QString text;
    qsizetype from = 0;
    for (const Placeholder& p : placeholderSpans(sql)) {
        text += QStringView(sql).mid(from, p.at - from);
        text += u'?';
        const QStringView name = QStringView(sql).mid(p.at, p.length);
        for (const auto& [given, value] : params)
            if (withColon(given) == name) {
                out.values.push_back(value);
                break;
            }
        from = p.at + p.length;
    }
    text += QStringView(sql).mid(from);
    out.sql = text.toUtf8();
    return out;
}

// A given parameter name, with or without its colon, against a placeholder (":name").
bool isNameOf(const QString& given, const QString& placeholder)
{
    const QStringView bare = given.startsWith(u':') ? QStringView(given).mid(1) : QStringView(given);
    return QStringView(placeholder).mid(1) == bare;
}

// Every placeholder of the statement has a value and every value a placeholder.
void checkParamsAgainst(const QString& sql, const QStringList& used, const SqlParams& params)
{
    // Most statements are given one value per placeholder in the placeholders' order:
    // checked in one pass, as each of a run's inserts is.
    if (params.size() == std::size_t(used.size()) &&
        std::equal(params.begin(), params.end(), used.begin(),
                   [](const auto& given, const QString& placeholder) { return isNameOf(given.first, placeholder); }))
        return;
    for (const auto& [name, value] : params)
        if (std::none_of(used.begin(), used.end(), [&](const QString& p) { return isNameOf(name, p); }))
            throw DbError(QStringLiteral("Parâmetro %1 não encontrado na instrução.").arg(withColon(name)), sql);
    for (const QString& placeholder : used)
        if (std::none_of(params.begin(), params.end(), [&](const auto& given) { return isNameOf(given.first, placeholder); }))
            throw DbError(QStringLiteral("Parâmetro %1 sem valor.").arg(placeholder), sql);
}

bool isRead(const QString& sql)
{
    // Asked for every statement: read without copies while the head is ASCII, where
    // comparing without case is what upper-casing was; any other head as before.
    const QStringView head = QStringView(sql).trimmed().left(8);
    if (std::all_of(head.begin(), head.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        for (const QLatin1StringView word : {QLatin1StringView("SELECT"), QLatin1StringView("SHOW"),
                                             QLatin1StringView("WITH"), QLatin1StringView("DESCRIBE")})
            if (head.startsWith(word, Qt::CaseInsensitive))
                return true;
        return false;
    }
    const QString upper = head.toString().toUpper();
    return upper.startsWith(QStringLiteral("SELECT")) || upper.startsWith(QStringLiteral("SHOW")) ||
           upper.startsWith(QStringLiteral("WITH")) || upper.startsWith(QStringLiteral("DESCRIBE"));
}

} // namespace

DbConnection::DbConnection() : m_name(nextConnectionName())
{
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_name);
    db.setNumericalPrecisionPolicy(QSql::HighPrecision);
}

DbConnection::DbConnection(const DbSettings& settings) : DbConnection()
{
    setSettings(settings);
}

DbConnection::~DbConnection()
{
    dropPreparedStatements();
    {
        auto db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

void DbConnection::setSettings(const DbSettings& settings)
{
    close();
    m_settings = settings;
    auto db = database();
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10");
    if (!settings.socket.isEmpty())
        options += QStringLiteral(";UNIX_SOCKET=") + settings.socket;
    db.setConnectOptions(options);
}

QSqlDatabase DbConnection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

void DbConnection::open()
{
    auto db = database();
    if (db.isOpen())
        return;
    if (!db.open()) {
        const QSqlError error = db.lastError();
        const DbError failure = dbError(QStringLiteral("open"), error);
        if (!cannotConnect(error))
            throw failure;
        // Which server could not be reached is what the user needs to fix the settings.
        const QString where = m_settings.socket.isEmpty()
                                  ? QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port)
                                  : m_settings.socket;
        throw DbError(QStringLiteral("Não foi possível conectar ao servidor do banco de dados (%1).").arg(where),
                      failure.detail());
    }
    ++m_opened;
    // The session's own lock, by which a later endSession() knows it; its name is the
    // token's hex digits, written into the statement.
    m_sessionToken = newMarker();
    QSqlQuery names(db);
    if (!names.exec(QStringLiteral("SET NAMES utf8mb4, @carvomel_sessao = GET_LOCK('%1', 0)")
                        .arg(sessionLockName(m_sessionToken))))
        throw dbError(QStringLiteral("SET NAMES"), names.lastError());
}

DbConnection::Session DbConnection::session() const
{
    return {sessionId(), m_sessionToken};
}

bool DbConnection::endSession(const Session& old)
{
    if (old.id <= 0 || old.token.isEmpty())
        return false;
    // The id holds the token's lock only while that very session lives; ids come back
    // only after a restart of the server, which would end this connection too before
    // the KILL below could reach another session under the same id.
    const QVariant holder = scalar(QStringLiteral("SELECT IS_USED_LOCK(:lock)"),
                                   {{QStringLiteral(":lock"), sessionLockName(old.token)}});
    if (holder.isNull() || holder.toLongLong() != old.id)
        return false;
    QSqlQuery kill(database());
    if (!kill.prepare(QStringLiteral("KILL ?")))
        throw dbError(QStringLiteral("KILL"), kill.lastError());
    kill.addBindValue(old.id);
    if (!kill.exec()) {
        if (kill.lastError().nativeErrorCode() == QLatin1String("1094"))
            return false;  // ended meanwhile
        throw dbError(QStringLiteral("KILL"), kill.lastError());
    }
    return true;
}

void DbConnection::close()
{
    // The server's statements go with the connection; none may outlive it in Qt either.
    dropPreparedStatements();
    auto db = database();
    if (db.isOpen())
        db.close();
}

bool DbConnection::isOpen() const
{
    return database().isOpen();
}

void DbConnection::checkTransaction() const
{
    // A connection opened after the transaction began is not the transaction's: what
    // runs on it would stand on its own, in autocommit.
    if (m_transaction && (*m_transaction != m_opened || !isOpen()))
        throw transactionLost(QStringLiteral("the connection of the open transaction was lost"));
}

void DbConnection::reconnect()
{
    close();
    open();
}

QString DbConnection::likeLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'!' || c == u'%' || c == u'_')
            out += u'!';
        out += c;
    }
    return out;
}

QStringList DbConnection::placeholderNames(const QString& sql)
{
    return placeholders(sql);
}

void DbConnection::checkParams(const QString& sql, const SqlParams& params)
{
    checkParamsAgainst(sql, placeholders(sql), params);
}

const QStringList& DbConnection::placeholdersOf(const QString& sql)
{
    auto found = m_placeholders.constFind(sql);
    if (found == m_placeholders.cend()) {
        // Statements are texts of the code, but some carry a scope or a list.
        constexpr qsizetype maxRemembered = 64;
        if (m_placeholders.size() >= maxRemembered)
            m_placeholders.clear();
        found = m_placeholders.insert(sql, placeholders(sql));
    }
    return *found;
}

void DbConnection::run(const QString& sql, const SqlParams& params, Kind kind, const Attempt& attempt)
{
    checkParamsAgainst(sql, placeholdersOf(sql), params);
    if (m_transaction)
        checkTransaction();
    else
        open();
    for (int tries = 0;; ++tries) {
        const std::optional<StatementFailure> failure = attempt();
        if (!failure)
            return;
        const QSqlError& error = failure->error;
        // Only a statement that never reached the server, or a read, is safe to repeat.
        const bool repeatable = !failure->prepared || kind == Kind::Read;
        if (m_transaction && isConnectionLost(error)) {
            // The server dropped the transaction with the connection. Closed here, the
            // connection opens anew for what comes after the guard, never within it.
            close();
            throw transactionLost(QStringLiteral("[%1] %2").arg(error.nativeErrorCode(), error.text()));
        }
        if (tries == 0 && m_localFailover && isConnectionLost(error)) {
            const QString lost = QStringLiteral("[%1] %2").arg(error.nativeErrorCode(), error.text());
            const QString writeLost = QStringLiteral("A conexão com o banco de dados foi perdida durante a gravação; "
                                                     "verifique se a alteração foi registrada.");
            try {
                reconnect();
            } catch (const DbError& e) {
                // Giving up: what the user must know first is what happened to the
                // statement; the failed reconnection comes with it.
                if (!repeatable)
                    throw DbError(writeLost, lost + QStringLiteral("; reconnecting: ") + e.detail());
                throw DbError(e.message(), e.detail() + QStringLiteral("; after the connection was lost: ") + lost);
            }
            if (repeatable)
                continue;
            throw DbError(writeLost, lost);
        }
        throw dbError(sql.simplified().left(200), error);
    }
}

QSqlQuery DbConnection::run(const QString& sql, const SqlParams& params, Kind kind)
{
    QSqlQuery result;
    run(sql, params, kind, [&]() -> std::optional<StatementFailure> {
        QSqlQuery query(database());
        query.setNumericalPrecisionPolicy(QSql::HighPrecision);
        const bool prepared = query.prepare(sql);
        if (prepared) {
            for (const auto& [name, value] : params)
                query.bindValue(withColon(name), value);
            if (query.exec()) {
                result = std::move(query);
                return std::nullopt;
            }
        }
        return StatementFailure{prepared, query.lastError()};
    });
    return result;
}

void DbConnection::dropPreparedStatements()
{
    m_prepared.clear();
    m_shapes.clear();
}

QSqlQuery& DbConnection::runPrepared(const QString& sql, const SqlParams& params, Kind kind)
{
    // Sent without a prepare, a statement prepared earlier could no longer show that a
    // lost connection never had it: a connection the server has let go of is opened
    // anew first, and the statement prepared on the new one.
    if (!m_transaction && m_localFailover && m_prepared.contains(sql) && idleConnectionLost(database()))
        reconnect();
    QSqlQuery* result = nullptr;
    run(sql, params, kind, [&]() -> std::optional<StatementFailure> {
        auto found = m_prepared.find(sql);
        if (found == m_prepared.end()) {
            // Statements are texts of the code, but some carry a scope or a list: keep
            // the server's count of prepared statements bounded.
            constexpr qsizetype maxPrepared = 32;
            if (m_prepared.size() >= maxPrepared)
                dropPreparedStatements();
            QSqlQuery query(database());
            query.setNumericalPrecisionPolicy(QSql::HighPrecision);
            if (!query.prepare(sql))
                return StatementFailure{false, query.lastError()};
            found = m_prepared.insert(sql, std::move(query));
        }
        for (const auto& [name, value] : params)
            found->bindValue(withColon(name), value);
        if (!found->exec())
            return StatementFailure{true, found->lastError()};
        result = &*found;
        return std::nullopt;
    });
    return *result;
}

QSqlQuery DbConnection::select(const QString& sql, const SqlParams& params)
{
    return run(sql, params, isRead(sql) ? Kind::Read : Kind::Write);
}

qint64 DbConnection::exec(const QString& sql, const SqlParams& params)
{
    if (!isRead(sql))
        return runPrepared(sql, params).numRowsAffected();
    QSqlQuery query = run(sql, params, Kind::Read);
    return query.numRowsAffected();
}

qint64 DbConnection::insert(const QString& sql, const SqlParams& params)
{
    if (const std::optional<qint64> id = insertIfAny(sql, params))
        return *id;
    throw DbError(QStringLiteral("O banco de dados não informou o código do registro gravado."),
                  sql.simplified().left(200));
}

std::optional<qint64> DbConnection::insertIfAny(const QString& sql, const SqlParams& params)
{
    const QSqlQuery& query = runPrepared(sql, params);
    if (query.numRowsAffected() < 1)
        return std::nullopt;
    const QVariant id = query.lastInsertId();
    if (!id.isValid() || id.toLongLong() <= 0)
        throw DbError(QStringLiteral("O banco de dados não informou o código do registro gravado."),
                      sql.simplified().left(200));
    return id.toLongLong();
}

QVariant DbConnection::scalar(const QString& sql, const SqlParams& params)
{
    // The value is copied out and the result let go before returning, so the statement
    // is kept prepared: a claim, a key or a lock asked for each item of a run costs one
    // round trip instead of a prepare, an execution and a close.
    QSqlQuery& query = runPrepared(sql, params, isRead(sql) ? Kind::Read : Kind::Write);
    QVariant value = query.next() ? query.value(0) : QVariant();
    query.finish();
    return value;
}

std::vector<QSqlRecord> DbConnection::records(const QString& sql, const SqlParams& params)
{
    QSqlQuery& query = runPrepared(sql, params, isRead(sql) ? Kind::Read : Kind::Write);
    auto shape = m_shapes.find(sql);
    if (shape == m_shapes.end())
        shape = m_shapes.insert(sql, query.record());  // before the first row: the fields alone
    std::vector<QSqlRecord> rows;
    while (query.next()) {
        QSqlRecord& row = rows.emplace_back(*shape);
        for (int i = 0; i < row.count(); ++i)
            row.setValue(i, query.value(i));
    }
    query.finish();
    return rows;
}

void DbConnection::selectInto(RowSet& model, const QString& sql, const SqlParams& params)
{
    model.assign(selectRows(sql, params));
}

RowData DbConnection::selectRows(const QString& sql, const SqlParams& params)
{
    // The rows go straight from the server into the RowData, without the driver's copy
    // of the whole result in between.
    const Positional statement = positional(sql, params);
    RowData rows;
    run(sql, params, isRead(sql) ? Kind::Read : Kind::Write, [&] {
        rows = RowData();  // a repeat starts over
        return streamRows(database(), statement.sql, statement.values, rows);
    });
    return rows;
}

RowData readAllRows(QSqlQuery& query)
{
    RowData rows;
    const QSqlRecord fields = query.record();
    const int count = fields.count();
    for (int column = 0; column < count; ++column)
        rows.addField(fields.field(column));
    if (query.size() > 0)
        rows.reserve(query.size());
    while (query.next()) {
        for (int column = 0; column < count; ++column)
            rows.append(column, query.value(column));
        rows.nextRow();
    }
    if (query.lastError().isValid())
        throw dbError(query.lastQuery().simplified().left(200), query.lastError());
    return rows;
}

qint64 DbConnection::connectionId()
{
    return scalar(QStringLiteral("SELECT CONNECTION_ID()")).toLongLong();
}

qint64 DbConnection::sessionId() const
{
    MYSQL* mysql = isOpen() ? mysqlOf(database()) : nullptr;
    return mysql ? static_cast<qint64>(mysql_thread_id(mysql)) : 0;
}

void DbConnection::pruneMarkersWhenDue()
{
    // A marker is read only right after its own COMMIT: a day is ample. The oldest go a
    // batch at a time, one batch before each transaction, so that no transaction waits
    // for more than one batch however many markers piled up meanwhile (a whole day's
    // at once could take most of a second); once a batch comes back short, everything
    // old is gone and the next pruning is an hour away.
    constexpr qint64 pruneEveryMs = 3600 * 1000;
    if (m_markersPruned.isValid() && m_markersPruned.elapsed() < pruneEveryMs)
        return;
    static const QString prune =
        QStringLiteral("DELETE FROM transacao_marca WHERE criada < NOW() - INTERVAL 1 DAY ORDER BY criada LIMIT %1")
            .arg(markersPrunedPerStep);
    if (exec(prune) < markersPrunedPerStep)
        m_markersPruned.start();
}

void DbConnection::settleLostCommit(const QString& marker, const Session& oldSession, const QSqlError& lost)
{
    const QString detail = QStringLiteral("COMMIT [%1] %2").arg(lost.nativeErrorCode(), lost.text());
    close();
    try {
        open();
    } catch (const DbError& e) {
        throw commitUnknown(detail + QStringLiteral("; reconnecting: ") + e.detail());
    }
    try {
        // A server that has not noticed the loss keeps the old session and its open
        // transaction; ending it lets the locking read below wait only for its rollback
        // (or for a COMMIT that got there first). Only that session: its id may name
        // another console's session after a restart of the server.
        endSession(oldSession);
    } catch (const DbError& e) {
        throw commitUnknown(detail + QStringLiteral("; ending the old session: ") + e.detail());
    }
    QVariant found;
    try {
        // The locking read waits while the old transaction still holds the marker's
        // row; a bounded wait, past which the outcome stays unknown.
        found = scalar(QStringLiteral("SET STATEMENT innodb_lock_wait_timeout = 20 FOR "
                                      "SELECT COUNT(*) FROM transacao_marca WHERE token = :token FOR UPDATE"),
                       {{QStringLiteral(":token"), marker}});
    } catch (const DbError& e) {
        throw commitUnknown(detail + QStringLiteral("; reading the marker: ") + e.detail());
    }
    if (found.toLongLong() == 0)
        throw commitNotDone(detail + QStringLiteral("; the marker is not there"));
}

Transaction::Transaction(DbConnection& connection) : m_connection(connection)
{
    m_connection.open();
    m_connection.pruneMarkersWhenDue();
    if (!m_connection.database().transaction()) {
        const QSqlError error = m_connection.database().lastError();
        // Nothing of the transaction has run: a connection lost while idle is opened
        // again and the transaction begins on the new one.
        if (!m_connection.localFailover() || !isConnectionLost(error))
            throw dbError(QStringLiteral("START TRANSACTION"), error);
        m_connection.reconnect();
        if (!m_connection.database().transaction())
            throw dbError(QStringLiteral("START TRANSACTION"), m_connection.database().lastError());
    }
    m_connection.m_transaction = m_connection.m_opened;
}

Transaction::~Transaction()
{
    const bool same = m_connection.m_transaction == m_connection.m_opened;
    m_connection.m_transaction.reset();
    if (!m_done && same)
        m_connection.database().rollback();
}

void Transaction::commit()
{
    m_connection.checkTransaction();
    const QString marker = newMarker();
    m_connection.exec(insertMarker, {{QStringLiteral(":token"), marker}});
    const DbConnection::Session session = m_connection.session();
    if (!m_connection.database().commit()) {
        const QSqlError error = m_connection.database().lastError();
        if (!isConnectionLost(error))
            throw dbError(QStringLiteral("COMMIT"), error);
        // Sent and unanswered: whatever the server made of it, there is nothing left
        // to roll back, and the answer is what the marker says.
        m_connection.m_transaction.reset();
        m_done = true;
        m_connection.settleLostCommit(marker, session, error);
        return;
    }
    m_connection.m_transaction.reset();
    m_done = true;
}
