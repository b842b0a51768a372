/*
 * Wraps one DbConnection built from the settings and passes every select and exec to it unchanged.
 * storeTogether puts two writes under one transaction on that connection. New hands the object out
 * as a shared ConnectionPtr.
 */
#include "connection/UniDacConnection.h"

TModelConnectionsComponentsUniDac::TModelConnectionsComponentsUniDac(const DbSettings& settings)
    : FConnection(settings)
{
}

ConnectionPtr TModelConnectionsComponentsUniDac::New(const DbSettings& settings)
{
    return std::make_shared<TModelConnectionsComponentsUniDac>(settings);
}

QSqlQuery TModelConnectionsComponentsUniDac::select(const QString& sql, const SqlParams& params)
{
    return FConnection.select(sql, params);
}

qint64 TModelConnectionsComponentsUniDac::exec(const QString& sql, const SqlParams& params)
{
    return FConnection.exec(sql, params);
}

void TModelConnectionsComponentsUniDac::storeTogether(iModelConnectionsComponents& connection,
                                                      const std::function<void()>& store,
                                                      const std::function<void(iModelConnectionsComponents&)>& alsoStore)
{
    // The cast yields null for any other implementation of the interface, and then DbError is
    // raised before any statement runs, so nothing is written.
    auto* mariaDb = dynamic_cast<TModelConnectionsComponentsUniDac*>(&connection);
    if (!mariaDb)
        throw DbError(QStringLiteral("O registro não pode ser gravado nesta conexão."),
                      QStringLiteral("a row with companion statements needs the MariaDB connection class"));
    // store runs first and alsoStore second, and commit is reached only when both return without
    // raising.
    Transaction transaction(mariaDb->connection());
    store();
    alsoStore(connection);
    transaction.commit();
}
