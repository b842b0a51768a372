/*
 * Gives each test binary a schema of its own and each test a clean one. SetUpTestSuite names the
 * schema once per process, creates it over a schema-less admin connection and loads the schema
 * script into it. SetUp opens a fresh connection and empties the listed tables and counters.
 * TearDownTestSuite drops the schema and clears the name, so a later suite makes another. The
 * settings helpers all start from the same environment variables.
 */
#include "DbTest.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// An empty variable counts as unset, so CARVOMEL_TEST_DB_PORT="" still gives 3306.
QString env(const char* name, const QString& fallback = {})
{
    const char* value = std::getenv(name);
    return value && *value ? QString::fromUtf8(value) : fallback;
}

// The schema name that every settings call reads; empty means none exists in this process.
QString& schema()
{
    static QString name;
    return name;
}

// Only these tables are emptied before each test; any other table keeps its rows between tests.
const QStringList tables = {
    QStringLiteral("empresa"), QStringLiteral("usuarios"), QStringLiteral("boletobb"),
    QStringLiteral("efiboleto"), QStringLiteral("ControleVendas"), QStringLiteral("feriados"),
    QStringLiteral("reajuste_log"), QStringLiteral("certificado"), QStringLiteral("nfse_emitidas"),
    QStringLiteral("nfse_servicos_itens"), QStringLiteral("servicos_nfse"), QStringLiteral("transacao_marca"),
    QStringLiteral("chamada_externa"), QStringLiteral("rps_reservado")};

} // namespace

DbSettings DbTest::serverSettings()
{
    DbSettings s;
    s.host = env("CARVOMEL_TEST_DB_HOST", QStringLiteral("127.0.0.1"));
    s.port = env("CARVOMEL_TEST_DB_PORT", QStringLiteral("3306")).toInt();
    s.user = env("CARVOMEL_TEST_DB_USER", QStringLiteral("carvomel_test"));
    s.password = env("CARVOMEL_TEST_DB_PASSWORD");
    return s;
}

DbSettings DbTest::settingsThrough(int port)
{
    DbSettings s = settings();
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    // Cleared so that only host and port are left to reach the proxy.
    s.socket.clear();
    return s;
}

DbSettings DbTest::settings()
{
    DbSettings s = serverSettings();
    s.database = schema();
    return s;
}

std::string DbTest::databaseIniSection(const DbSettings& s)
{
    return "[Database]\nServer=" + s.host.toStdString() + "\nPort=" + std::to_string(s.port) +
           "\nSchema=" + s.database.toStdString() + "\nUser=" + s.user.toStdString() +
           "\nPassword=" + s.password.toStdString() + "\nSocket=" + s.socket.toStdString() + "\n";
}

QString DbTest::schemaName()
{
    return schema();
}

void DbTest::SetUpTestSuite()
{
    // The schema is made at most once until TearDownTestSuite clears the name.
    if (!schema().isEmpty())
        return;
    // The process id plus a draw below 100000 keeps parallel binaries apart: pid 4242 and a draw
    // of 123456789 give carvomel_t4242_56789.
    schema() = QStringLiteral("carvomel_t%1_%2").arg(::getpid()).arg(QRandomGenerator::global()->generate() % 100000);
    // The admin settings carry no schema, since the schema does not exist until this statement
    // runs.
    DbConnection admin(serverSettings());
    admin.exec(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci").arg(schema()));

    DbConnection db(settings());
    // CARVOMEL_SCHEMA_SQL, when set, replaces the script path compiled in.
    runScript(db, env("CARVOMEL_SCHEMA_SQL", QStringLiteral(CARVOMEL_SCHEMA_SQL)));
}

QString DbTest::upgradeScript()
{
    return QStringLiteral(CARVOMEL_UPGRADE_SQL);
}

void DbTest::ageOutsideCalls(DbConnection& db)
{
    db.exec(QStringLiteral("UPDATE chamada_externa SET criada = criada - INTERVAL 1 DAY WHERE estado = 'PENDENTE'"));
}

void DbTest::killSession(qint64 id)
{
    DbConnection admin(serverSettings());
    admin.exec(QStringLiteral("KILL CONNECTION :id"), {{QStringLiteral(":id"), id}});
    // KILL returns before the session is torn down; its named locks go before it leaves
    // the server's list.
    for (int i = 0; i < 500; ++i) {
        // Polls every 10 ms for at most 500 rounds, about 5 s, until the id leaves the process
        // list.
        if (admin.scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = :id"),
                         {{QStringLiteral(":id"), id}})
                .toInt() == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("session " + std::to_string(id) + " still on the server after KILL");
}

void DbTest::runScript(DbConnection& db, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    QString text = QString::fromUtf8(file.readAll());
    // Drops whole lines whose first non-blank text is "--"; a comment after code on the same line
    // stays.
    text.remove(QRegularExpression(QStringLiteral("^\\s*--[^\n]*$"), QRegularExpression::MultilineOption));
    // A statement ends at a semicolon followed by optional blanks and a newline. The text after
    // the last such break is the final piece, and blank pieces are skipped.
    for (const QString& statement : text.split(QRegularExpression(QStringLiteral(";\\s*\n"))))
        if (!statement.trimmed().isEmpty())
            db.exec(statement.trimmed());
}

void DbTest::TearDownTestSuite()
{
    if (schema().isEmpty())
        return;
    DbConnection admin(serverSettings());
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(schema()));
    schema().clear();
}

void DbTest::SetUp()
{
    m_db = std::make_unique<DbConnection>(settings());
    m_db->open();
    for (const QString& table : tables)
        m_db->exec(QStringLiteral("TRUNCATE TABLE `%1`").arg(table));
    m_db->exec(QStringLiteral("UPDATE numero_boleto_generator SET nboleto = 0"));
    m_db->exec(QStringLiteral("ALTER SEQUENCE seq_nfse RESTART WITH 1"));
}

QStringList DbTest::rows(const QString& sql, const SqlParams& params)
{
    QSqlQuery query = m_db->select(sql, params);
    QStringList out;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
        out << columns.join(u'|');
    }
    return out;
}

QStringList DbTest::rows(const RowSet& list, const QStringList& columns)
{
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QSqlRecord record = list.record(row);
        QStringList values;
        for (const QString& column : columns)
            values << (record.isNull(column) ? QStringLiteral("NULL") : record.value(column).toString());
        out << values.join(u'|');
    }
    return out;
}
