#pragma once
// The console's MariaDB database through the statement helper: one DbConnection per
// object, opened by the first statement and kept, so the helper's reconnect policy
// (a read is repeated, a write that may have run is reported) holds here too. The
// settings are the data layer's own ([Database] of Carvomel.ini).
#include "connection/ConnectionBase.h"

#include <functional>

class TModelConnectionsComponentsUniDac : public ConnectionsComponentsBase {
public:
    explicit TModelConnectionsComponentsUniDac(const DbSettings& settings);
    // Connects with the first statement.
    static ConnectionPtr New(const DbSettings& settings);

    DbConnection& connection() { return FConnection; }

    // Runs store and then alsoStore on connection, which must be of this class, in one
    // transaction: a row and what must change with it are written together or not at all.
    static void storeTogether(iModelConnectionsComponents& connection, const std::function<void()>& store,
                              const std::function<void(iModelConnectionsComponents&)>& alsoStore);

protected:
    QSqlQuery select(const QString& sql, const SqlParams& params) override;
    qint64 exec(const QString& sql, const SqlParams& params) override;

private:
    DbConnection FConnection;
};
