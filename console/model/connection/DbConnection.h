#pragma once
// A MariaDB connection and the one statement helper of the console. Statements take
// named parameters (":name"); every given name must occur in the text and every
// placeholder in the text must be given (a name may occur more than once). Any
// failure throws DbError with the driver's text as detail.
//
// Lost connection: the connection is opened again and the statement run once more
// when it is a read, or when it failed before reaching the server (at prepare time).
// A write that may have run is reported, never run twice. Inside a Transaction nothing
// is repeated: the server dropped the transaction with the connection, so its
// statements and its commit fail until the guard ends.
//
// Writes reuse the statement the server prepared for the same text on this connection,
// so a batch prepares its statements once. A failed prepare is what proved that a write
// never reached the server: before a reused statement goes out, the connection is
// checked, and one that the server has closed meanwhile is opened anew and the
// statement prepared on it. A reused statement lost on its way is reported as any write.
//
// A COMMIT whose answer was lost may have landed or not. Each transaction writes a
// marker row (a random token in `transacao_marca`) just before its COMMIT; after a lost
// answer the connection is opened again, the old session ended if the server still
// keeps it, and the marker read with a locking read, which waits for the old
// transaction's end. Markers older than a day are removed a bounded batch at a time
// before a transaction begins, until none is left, then again an hour later.
#include "connection/RowSet.h"
#include "connection/StreamedRows.h"
#include "core/Errors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct DbSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3306;
    QString database;
    QString user;
    QString password;
    QString socket;  // used instead of host and port when set
};

using SqlParams = std::vector<std::pair<QString, QVariant>>;

class DbConnection {
public:
    DbConnection();
    explicit DbConnection(const DbSettings& settings);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    void setSettings(const DbSettings& settings);  // closes an open connection
    const DbSettings& settings() const { return m_settings; }

    void open();  // throws DbError
    void close();
    bool isOpen() const;
    // The reconnect-and-repeat of a lost connection; on by default.
    void setLocalFailover(bool on) { m_localFailover = on; }
    bool localFailover() const { return m_localFailover; }

    // A read: returns the executed query, positioned before its first row.
    QSqlQuery select(const QString& sql, const SqlParams& params = {});
    // A write: returns the number of rows affected.
    qint64 exec(const QString& sql, const SqlParams& params = {});
    // An INSERT: returns the key the server gave the new row, read from the insert
    // itself (a later SELECT LAST_INSERT_ID() may run on a new connection and give 0).
    qint64 insert(const QString& sql, const SqlParams& params = {});
    // An INSERT that may add no row (INSERT ... SELECT ... WHERE): the new row's key, or
    // nothing when it added none.
    std::optional<qint64> insertIfAny(const QString& sql, const SqlParams& params = {});
    // First column of the first row; an invalid QVariant when there is no row.
    QVariant scalar(const QString& sql, const SqlParams& params = {});
    // Every row of a short read (a row or a few), copied out before returning, so that
    // its statement stays prepared as scalar()'s does: for the reads made once per item
    // of a run.
    std::vector<QSqlRecord> records(const QString& sql, const SqlParams& params = {});
    // Runs a read and keeps every row of it in model; on a failure the model keeps
    // what it held.
    void selectInto(RowSet& model, const QString& sql, const SqlParams& params = {});
    // Every row of a read, held apart from the connection.
    RowData selectRows(const QString& sql, const SqlParams& params = {});

    QSqlDatabase database() const;
    // How many times this object has opened its connection. A server session, and the
    // named locks it took, belong to one opening: a later number means that session is
    // gone (the connection was lost and opened anew).
    quint64 openings() const { return m_opened; }
    // The server's id of this connection (CONNECTION_ID()), for tests and diagnostics.
    qint64 connectionId();

    // The server session this object has open: its id, and the token of a named lock the
    // session takes when it opens and holds until it ends. An id alone may belong to
    // another console's session once the server restarted; id and token together name
    // this session only.
    struct Session {
        qint64 id = 0;
        QString token;
    };
    Session session() const;
    // Ends (KILL) an earlier session of this console, and only while the server still
    // has it: its id holds its token's lock. Returns whether it ended it; a session
    // already gone, or an id now someone else's, is left alone. For a COMMIT whose
    // answer was lost, whose old session may still hold the transaction.
    bool endSession(const Session& old);

    // Raises DbError unless every given name occurs in sql and every placeholder is given.
    static void checkParams(const QString& sql, const SqlParams& params);
    // Placeholder names (":name") of sql in order of appearance, repeats included.
    static QStringList placeholderNames(const QString& sql);
    // Typed text as a LIKE operand matched literally: '!', '%' and '_' are escaped with
    // '!', so the statement says "LIKE :x ESCAPE '!'". A backslash would depend on the
    // server's NO_BACKSLASH_ESCAPES mode.
    static QString likeLiteral(const QString& text);

    // The most commit markers one pruning removes, before one transaction.
    static constexpr qint64 markersPrunedPerStep = 500;

private:
    enum class Kind { Read, Write };
    // One try of the statement: nothing when it ran, else what failed.
    using Attempt = std::function<std::optional<StatementFailure>()>;
    // The statement's checks, then attempt, repeated once on a new connection when the
    // connection was lost and repeating is safe; throws DbError for any other failure.
    void run(const QString& sql, const SqlParams& params, Kind kind, const Attempt& attempt);
    QSqlQuery run(const QString& sql, const SqlParams& params, Kind kind);
    // The statement prepared for its text on this connection (prepared now when there is
    // none yet); for callers that keep nothing of the query past their own call.
    QSqlQuery& runPrepared(const QString& sql, const SqlParams& params, Kind kind = Kind::Write);
    void dropPreparedStatements();
    // The statement's placeholders in order, remembered per statement text.
    const QStringList& placeholdersOf(const QString& sql);
    void reconnect();

    void checkTransaction() const;
    // The server's id of the open session, from the client library (no round trip);
    // 0 when there is none.
    qint64 sessionId() const;
    // After a COMMIT whose answer was lost: returns when the marker shows that the
    // transaction landed; otherwise throws DbError saying that it did not, or that it
    // cannot be told.
    void settleLostCommit(const QString& marker, const Session& oldSession, const QSqlError& lost);
    // Removes a batch of old markers when due: before every transaction while old ones
    // are left, then an hour later (per connection object).
    void pruneMarkersWhenDue();

    friend class Transaction;
    QString m_name;
    DbSettings m_settings;
    bool m_localFailover = true;
    quint64 m_opened = 0;                 // how many times the connection was opened
    QString m_sessionToken;               // of the session opened m_opened-th
    std::optional<quint64> m_transaction;  // m_opened when the open transaction began
    QHash<QString, QSqlQuery> m_prepared;   // of the connection opened m_opened-th
    // The fields of a kept read's rows, made once: the driver builds them anew, names,
    // types and all, each time a record is asked of it.
    QHash<QString, QSqlRecord> m_shapes;
    QHash<QString, QStringList> m_placeholders;  // each statement's, read once
    QElapsedTimer m_markersPruned;                // invalid until the first pruning
};

// Reads every remaining row of an executed query; throws DbError when the read fails.
RowData readAllRows(QSqlQuery& query);

// Writes that belong together: commit() at the end; the destructor rolls back when
// commit() was not reached. commit() raises when the connection was lost meanwhile;
// when only the COMMIT's answer was lost it returns normally if the transaction landed
// and raises a DbError that says whether it did not or cannot be told.
class Transaction {
public:
    explicit Transaction(DbConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    DbConnection& m_connection;
    bool m_done = false;
};
