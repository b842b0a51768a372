#include "core/ResellerScope.h"

QString ResellerScope::condition(const QString& column) const
{
    if (isMaster())
        return QStringLiteral("TRUE");
    if (!isSet())
        return QStringLiteral("FALSE");
    return column + QStringLiteral(" = ") + parameterName();
}

void ResellerScope::bind(SqlParams& params) const
{
    if (bindsReseller())
        params.emplace_back(parameterName(), m_reseller);
}

void ResellerScope::restrict(QString& sql, SqlParams& params, const QString& column) const
{
    if (isMaster())
        return;
    sql += QStringLiteral(" AND ") + condition(column);
    bind(params);
}
