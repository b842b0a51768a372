#pragma once
// A read whose rows are copied into RowData as the server sends them. Qt's MySQL driver
// keeps the whole result in the client library before the first row is handed out, so
// a grid that owns its rows would hold every row twice while it fills; here the
// statement runs on the same connection (the driver's own handle) through the client
// library's prepared statements without that buffer, and each row is packed straight
// from the library's fetch buffers. Values come out as the driver gives them (its
// types, high-precision decimal text, UTF-8 text, invalid dates for zero dates).
#include "connection/RowSet.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include <optional>
#include <vector>

struct StatementFailure {
    bool prepared = false;  // false: the statement never reached the point of running
    QSqlError error;
};

// Runs sql (UTF-8, '?' placeholders, one value per placeholder in order) on db, which
// must be an open QMYSQL connection, and appends every row to rows. Returns the
// failure, if any; rows then hold what came before it.
std::optional<StatementFailure> streamRows(const QSqlDatabase& db, const QByteArray& sql,
                                        const std::vector<QVariant>& values, RowData& rows);
