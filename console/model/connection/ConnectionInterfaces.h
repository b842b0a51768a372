#pragma once
// The one way the data layer talks to a database: an object that owns one connection
// and one query. A statement is built line by line, its named parameters added, then
// opened or executed; operations without a value return the object so calls chain.
// Nothing is caught: failures raise DbError (ConversionError for a bad field read).
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class RowSet;

class iModelConnectionsComponents {
public:
    virtual ~iModelConnectionsComponents() = default;

    virtual iModelConnectionsComponents& Close() = 0;
    // The query's result as a model: a grid bound to it shows what the query holds now
    // and after every later Open or Close of this object.
    virtual RowSet& DataSet() = 0;
    virtual iModelConnectionsComponents& SQLClear() = 0;
    virtual iModelConnectionsComponents& SQL(const QString& line) = 0;
    // The name must occur in the statement as ":name" (the colon may be given or not);
    // Open and ExecSQL raise otherwise. An invalid QDate or QDateTime binds NULL.
    virtual iModelConnectionsComponents& AddParam(const QString& name, const QVariant& value) = 0;
    virtual iModelConnectionsComponents& Open() = 0;
    virtual iModelConnectionsComponents& ExecSQL() = 0;
    // Runs sql directly on the connection, binding the values to its parameters in the
    // order of their first occurrence; the query's text and result stay as they are.
    // Returns the number of rows affected.
    virtual QVariant ExecSQL(const QString& sql, const QVariantList& params) = 0;
    // First column of the first row (an invalid QVariant when there is none).
    virtual QVariant ExecSQLScalar(const QString& sql, const QVariantList& params) = 0;
    virtual int RecordCount() = 0;
    // Value of the current row's field; a name absent from the result raises, a
    // result without rows gives a null value.
    virtual QVariant FieldByName(const QString& name) = 0;
    virtual iModelConnectionsComponents& Next() = 0;
    virtual iModelConnectionsComponents& Last() = 0;
    virtual iModelConnectionsComponents& First() = 0;
    virtual QString SQLText() = 0;
};

using ConnectionPtr = std::shared_ptr<iModelConnectionsComponents>;
