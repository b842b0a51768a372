/*
 * Keeps a statement's lines and named parameters, hands them to the subclass's select or exec, and
 * copies an opened result into a RowSet read through a row cursor. SQL and AddParam build the
 * statement until SQLClear; Open replaces the rows and puts the cursor on the first; Next, Last
 * and First move it and FieldByName reads from it. The list forms of ExecSQL and ExecSQLScalar
 * leave the stored lines, parameters and rows untouched.
 */
#include "connection/ConnectionBase.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

iModelConnectionsComponents& ConnectionsComponentsBase::Close()
{
    m_model.clear();
    m_row = 0;
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::SQLClear()
{
    m_lines.clear();
    m_params.clear();
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::SQL(const QString& line)
{
    m_lines << line;
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::AddParam(const QString& name, const QVariant& value)
{
    // A name given twice keeps one entry with the last value: AddParam("id", 1) then
    // AddParam(":id", 2) binds :id to 2.
    const QString key = name.startsWith(u':') ? name : u':' + name;
    for (auto& [given, old] : m_params) {
        if (given == key) {
            old = bindable(value);
            return *this;
        }
    }
    m_params.emplace_back(key, bindable(value));
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::Open()
{
    // Grids, counts and cursor moves need every row, not the first batch; the rows
    // are kept apart from the connection, which may close or change under them.
    QSqlQuery query = select(SQLText(), m_params);
    m_model.assign(readAllRows(query));
    m_row = 0;
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::ExecSQL()
{
    exec(SQLText(), m_params);
    return *this;
}

QVariant ConnectionsComponentsBase::ExecSQL(const QString& sql, const QVariantList& params)
{
    return exec(sql, positionalParams(sql, params));
}

QVariant ConnectionsComponentsBase::ExecSQLScalar(const QString& sql, const QVariantList& params)
{
    QSqlQuery query = select(sql, positionalParams(sql, params));
    // A result without rows gives an invalid QVariant.
    return query.next() ? query.value(0) : QVariant();
}

QVariant ConnectionsComponentsBase::FieldByName(const QString& name)
{
    const QSqlRecord record = m_model.record();
    const int column = record.indexOf(name);
    if (column < 0)
        throw DbError(QStringLiteral("Campo '%1' não encontrado.").arg(name), SQLText().simplified().left(200));
    // Past the last row, as on an empty result, the value is null but typed as the column, so
    // readers still see the field's type.
    if (m_row >= m_model.rowCount())
        return QVariant(record.field(column).metaType());
    return m_model.value(m_row, column);
}

iModelConnectionsComponents& ConnectionsComponentsBase::Next()
{
    // At the last row the cursor stays there, as a dataset at its end does.
    if (m_row + 1 < m_model.rowCount())
        ++m_row;
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::Last()
{
    // An empty result leaves the cursor at 0, where FieldByName gives a null value.
    m_row = m_model.rowCount() > 0 ? m_model.rowCount() - 1 : 0;
    return *this;
}

iModelConnectionsComponents& ConnectionsComponentsBase::First()
{
    m_row = 0;
    return *this;
}

SqlParams ConnectionsComponentsBase::positionalParams(const QString& sql, const QVariantList& values)
{
    QStringList names = DbConnection::placeholderNames(sql);
    // A name repeated in the statement counts once and values pair with names in order of first
    // occurrence: "a = :x OR b = :x OR c = :y" takes two values, for :x and :y.
    names.removeDuplicates();
    if (names.size() != values.size())
        throw DbError(QStringLiteral("A instrução tem %1 parâmetro(s) e foram dados %2.")
                          .arg(names.size())
                          .arg(values.size()),
                      sql.simplified().left(200));
    SqlParams params;
    for (qsizetype i = 0; i < names.size(); ++i)
        params.emplace_back(names[i], bindable(values[i]));
    return params;
}

QVariant ConnectionsComponentsBase::bindable(const QVariant& value)
{
    const int type = value.metaType().id();
    if ((type == QMetaType::QDate && !value.toDate().isValid()) ||
        (type == QMetaType::QDateTime && !value.toDateTime().isValid()))
        return QVariant(QMetaType::fromType<QString>());
    return value;
}
