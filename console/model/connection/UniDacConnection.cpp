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
