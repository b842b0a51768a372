#pragma once
// What the two connection classes share: the statement lines, the parameters, the
// result model with its cursor. Subclasses run the statements on their connection.
#include "connection/DbConnection.h"
#include "connection/ConnectionInterfaces.h"

#include "connection/RowSet.h"

class ConnectionsComponentsBase : public iModelConnectionsComponents {
public:
    iModelConnectionsComponents& Close() override;
    RowSet& DataSet() override { return m_model; }
    iModelConnectionsComponents& SQLClear() override;
    iModelConnectionsComponents& SQL(const QString& line) override;
    iModelConnectionsComponents& AddParam(const QString& name, const QVariant& value) override;
    iModelConnectionsComponents& Open() override;
    iModelConnectionsComponents& ExecSQL() override;
    QVariant ExecSQL(const QString& sql, const QVariantList& params) override;
    QVariant ExecSQLScalar(const QString& sql, const QVariantList& params) override;
    int RecordCount() override { return m_model.rowCount(); }
    QVariant FieldByName(const QString& name) override;
    iModelConnectionsComponents& Next() override;
    iModelConnectionsComponents& Last() override;
    iModelConnectionsComponents& First() override;
    QString SQLText() override { return m_lines.join(u'\n'); }

    // The list form's values paired with the statement's parameter names.
    static SqlParams positionalParams(const QString& sql, const QVariantList& values);
    // NULL for an invalid date, so an unfilled date never reaches a column as a zero date.
    static QVariant bindable(const QVariant& value);

protected:
    virtual QSqlQuery select(const QString& sql, const SqlParams& params) = 0;
    virtual qint64 exec(const QString& sql, const SqlParams& params) = 0;

private:
    QStringList m_lines;
    SqlParams m_params;
    RowSet m_model;
    int m_row = 0;
};
