/*
 * Builds the SQL conditions of a reseller scope and binds its one parameter; restrict and
 * restrictBoletos append a condition and then call bind, so the master adds nothing at all and an
 * unset scope appends AND FALSE without any parameter.
 */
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
    if (!bindsReseller())
        return;
    // One statement may carry both conditions; the name is given once.
    for (const auto& [name, value] : params)
        if (name == parameterName())
            return;
    params.emplace_back(parameterName(), m_reseller);
}

void ResellerScope::restrict(QString& sql, SqlParams& params, const QString& column) const
{
    if (isMaster())
        return;
    sql += QStringLiteral(" AND ") + condition(column);
    bind(params);
}

QString ResellerScope::boletoCondition(const QString& fkCnpjColumn) const
{
    if (isMaster())
        return QStringLiteral("TRUE");
    if (!isSet())
        return QStringLiteral("FALSE");
    // <=> is MySQL's null-safe equality, so NOT (x <=> :representante) also holds for a company
    // whose reseller is NULL, counting it as someone else's; %1 appears twice, so the column text
    // goes into both subqueries.
    return QStringLiteral("(EXISTS (SELECT 1 FROM empresa scope_own WHERE scope_own.cnpj = %1 AND "
                          "scope_own.cnpj_representante = %2) AND NOT EXISTS (SELECT 1 FROM empresa scope_other "
                          "WHERE scope_other.cnpj = %1 AND NOT (scope_other.cnpj_representante <=> %2)))")
        .arg(fkCnpjColumn, parameterName());
}

void ResellerScope::restrictBoletos(QString& sql, SqlParams& params, const QString& fkCnpjColumn) const
{
    if (isMaster())
        return;
    sql += QStringLiteral(" AND ") + boletoCondition(fkCnpjColumn);
    bind(params);
}
