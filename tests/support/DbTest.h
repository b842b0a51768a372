#pragma once
// Tests against the real MariaDB that scripts/test.sh starts. Each test binary
// creates its own schema from db/schema.sql (so ctest -j is safe) and drops it at
// the end; each test starts with empty tables and the boleto counter at 0.
// A missing server is a failure, never a skip.
#include "connection/DbConnection.h"
#include "connection/RowSet.h"

#include <gtest/gtest.h>

#include <memory>

class DbTest : public ::testing::Test {
public:
    // Settings of the test schema, for objects that open connections of their own.
    static DbSettings settings();
    // The test schema through a TCP proxy on 127.0.0.1:port in front of the server.
    static DbSettings settingsThrough(int port);
    // Settings of the server without a schema (administration, KILL CONNECTION).
    static DbSettings serverSettings();
    static QString schemaName();
    // The [Database] section of Carvomel.ini that points the data layer's own
    // connections at the test schema (or through a proxy, given its settings).
    static std::string databaseIniSection(const DbSettings& s = settings());
    // Runs a file of statements (db/schema.sql, db/upgrade.sql) on db, one at a time.
    static void runScript(DbConnection& db, const QString& path);
    static QString upgradeScript();  // db/upgrade.sql
    // Makes every pending outside call (chamada_externa) a day older by the server's
    // clock: past any call's longest duration, so a lookup's "not there" settles it as
    // not sent, as it would once the call can no longer arrive.
    static void ageOutsideCalls(DbConnection& db);
    // Ends a server session as a console's death or a cut would, and returns once it is
    // gone, with its named locks (claims) released.
    static void killSession(qint64 id);

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // An open connection on the test schema, fresh for each test.
    DbConnection& db() { return *m_db; }
    // Every row of a statement as text (nulls as "NULL"), columns joined with '|'.
    QStringList rows(const QString& sql, const SqlParams& params = {});
    // The rows a list holds, as rows() gives them, of the named columns only.
    static QStringList rows(const RowSet& list, const QStringList& columns);

private:
    std::unique_ptr<DbConnection> m_db;
};
