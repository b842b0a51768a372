/*
 * Opens a Firebird connection through Qt's QIBASE driver, with path and host from the
 * installation's Banco.ini and user and password from the installation settings, and runs
 * statements with named parameters on it. Each object registers its connection under its own name
 * and removes it when destroyed. run() checks parameters by DbConnection's rule, opens on first
 * use, then prepares, binds and executes, throwing DbError on any failure; nothing is retried.
 */
#include "connection/FireDacConnection.h"

#include "settings/InstallationSettings.h"

#include <QAtomicInteger>
#include <QDir>
#include <QSqlError>

namespace {

constexpr int firebirdPort = 3050;

QString nextName()
{
    // Shared by all objects and atomic, so names stay distinct across threads: the first is
    // "carvomel-fb-0".
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("carvomel-fb-%1").arg(counter.fetchAndAddRelaxed(1));
}

DbError firebirdError(const QString& context, const QSqlError& error)
{
    // The server's own text is preferred for the message; the detail keeps Qt's full text behind
    // the context.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return DbError(text.isEmpty() ? QStringLiteral("Falha no banco de dados Firebird.") : text,
                   QStringLiteral("%1: %2").arg(context, error.text()));
}

} // namespace

TModelConnectionsComponentsFireDac::TModelConnectionsComponentsFireDac(const InstallationSettings& settings)
    : m_name(nextName())
{
    // Banco.ini is the Firebird installation's own file, read here as the component did.
    const InstallationSettings banco =
        InstallationSettings::loadFile(QDir(settings.folder()).filePath(QStringLiteral("Banco.ini")));
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    db.setDatabaseName(banco.value(QStringLiteral("BD"), QStringLiteral("Path")));
    db.setHostName(banco.value(QStringLiteral("BD"), QStringLiteral("IP")));
    db.setPort(firebirdPort);
    db.setUserName(settings.firebirdUser());
    db.setPassword(settings.firebirdPassword());
}

TModelConnectionsComponentsFireDac::~TModelConnectionsComponentsFireDac()
{
    {
        auto db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

ConnectionPtr TModelConnectionsComponentsFireDac::New(const InstallationSettings& settings)
{
    return std::make_shared<TModelConnectionsComponentsFireDac>(settings);
}

QSqlDatabase TModelConnectionsComponentsFireDac::database() const
{
    // false: fetching the handle does not open it; run() opens it when needed.
    return QSqlDatabase::database(m_name, false);
}

QSqlQuery TModelConnectionsComponentsFireDac::run(const QString& sql, const SqlParams& params)
{
    DbConnection::checkParams(sql, params);
    auto db = database();
    if (!db.isOpen() && !db.open())
        throw firebirdError(QStringLiteral("open"), db.lastError());
    QSqlQuery query(db);
    // The error's context is the statement, whitespace collapsed and cut to 200 characters.
    if (!query.prepare(sql))
        throw firebirdError(sql.simplified().left(200), query.lastError());
    for (const auto& [name, value] : params)
        query.bindValue(name, value);
    if (!query.exec())
        throw firebirdError(sql.simplified().left(200), query.lastError());
    return query;
}

QSqlQuery TModelConnectionsComponentsFireDac::select(const QString& sql, const SqlParams& params)
{
    return run(sql, params);
}

qint64 TModelConnectionsComponentsFireDac::exec(const QString& sql, const SqlParams& params)
{
    return run(sql, params).numRowsAffected();
}
