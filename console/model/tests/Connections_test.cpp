/*
 * Checks the UniDac connection's chained statement API against a MySQL test schema: building SQL
 * line by line, named parameters, moving the cursor, the bound RowSet, separate connections, and
 * what happens when a killed connection interrupts a read or a write. killWhileWaitingForLock uses
 * a second admin connection holding a named lock, so the statement under test waits on the server
 * until it is killed. The FireDac (Firebird) connection is checked only for its defaults and its
 * failure on the first open.
 */
#include "connection/FireDacConnection.h"
#include "connection/UniDacConnection.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

#include <QDate>
#include "connection/RowSet.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

class ConnectionsTest : public DbTest {
protected:
    // Each call opens its own connection; the two-object test relies on that.
    ConnectionPtr connection() { return TModelConnectionsComponentsUniDac::New(DbTest::settings()); }

    void addHoliday(const QString& date, const QString& name)
    {
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES (:d, :n)", {{":d", date}, {":n", name}});
    }
};

// Holds a named lock, so the statement under test (which asks for it) waits on the
// server until its connection is killed (only once it waits: a kill while it is
// being prepared would rightly be retried); then lets the lock go so that a repeated
// statement passes. The statement has reached the server when it is killed, and no
// timing decides the outcome. Returns once the lock is held.
std::future<void> killWhileWaitingForLock(qint64 id, const QString& lock)
{
    // The caller waits on this promise, so the statement under test is sent only after the lock is
    // already held and must wait for it.
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    auto done = std::async(std::launch::async, [id, lock, held = std::move(held)]() mutable {
        DbConnection admin(DbTest::serverSettings());
        admin.scalar("SELECT GET_LOCK(:lock, 10)", {{":lock", lock}});
        held.set_value();
        // Polls about every 10 ms, up to 3000 times (roughly 30 s, the GET_LOCK timeout used
        // below), until the target shows the 'User lock' state.
        for (int i = 0; i < 3000; ++i) {
            const auto waiting = admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                              "WHERE ID = :id AND STATE = 'User lock'",
                                              {{":id", id}});
            if (waiting.toInt() > 0) {
                admin.exec("KILL CONNECTION :id", {{":id", id}});
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The lock is released even if no kill happened, so a retried read can get the lock and
        // return.
        admin.scalar("SELECT RELEASE_LOCK(:lock)", {{":lock", lock}});
    });
    isHeld.wait();
    return done;
}

// GET_LOCK names are shared across the whole server; the schema prefix keeps test schemas on one
// server apart.
QString lockName()
{
    return DbTest::schemaName() + "_lock";
}

} // namespace

TEST_F(ConnectionsTest, ChainedStatementOpensOnTheFirstRowAndWalksTheResult)
{
    addHoliday("2026-01-01", "Ano Novo");
    addHoliday("2026-04-21", "Tiradentes");
    addHoliday("2026-12-25", "Natal");
    auto c = connection();
    // Each SQL call adds a line, joined with \n as SQLText shows, and Open leaves the cursor on
    // the first row.
    c->Close()
        .SQLClear()
        .SQL("SELECT descricao FROM feriados")
        .SQL("WHERE data_feriado >= :desde ORDER BY data_feriado")
        .AddParam("desde", "2026/04/01")
        .Open();
    EXPECT_EQ(c->SQLText(), "SELECT descricao FROM feriados\nWHERE data_feriado >= :desde ORDER BY data_feriado");
    EXPECT_EQ(c->RecordCount(), 2);
    EXPECT_EQ(c->FieldByName("descricao").toString(), "Tiradentes");
    EXPECT_EQ(c->Next().FieldByName("descricao").toString(), "Natal");
    // At the end the cursor stays on the last row.
    EXPECT_EQ(c->Next().FieldByName("descricao").toString(), "Natal");
    EXPECT_EQ(c->First().FieldByName("descricao").toString(), "Tiradentes");
    EXPECT_EQ(c->Last().FieldByName("descricao").toString(), "Natal");
    // An unknown column name is a DbError, not an empty value.
    EXPECT_THROW(c->FieldByName("nao_existe"), DbError);
}

TEST_F(ConnectionsTest, ParametersMustOccurInTheStatement)
{
    auto c = connection();
    // "outro" does not occur in the statement, so both Open and ExecSQL refuse it.
    c->Close().SQLClear().SQL("SELECT * FROM feriados WHERE descricao = :descricao").AddParam("descricao", "x");
    c->AddParam("outro", 1);
    EXPECT_THROW(c->Open(), DbError);
    EXPECT_THROW(c->ExecSQL(), DbError);
    // The list form: as many values as distinct parameters.
    EXPECT_THROW(c->ExecSQL("DELETE FROM feriados WHERE codigo = :codigo", {1, 2}), DbError);
}

TEST_F(ConnectionsTest, AnUnfilledDateIsStoredAsNull)
{
    fixtures::insertCompany(db(), {.vencimento = "2026-03-10"});
    auto c = connection();
    // A default-constructed QDate is bound as NULL.
    c->Close()
        .SQLClear()
        .SQL("UPDATE empresa SET vencimento = :vencimento")
        .AddParam("vencimento", QDate())
        .ExecSQL();
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"NULL"}));
}

TEST_F(ConnectionsTest, DataSetShowsWhatTheQueryHoldsNowAndAfterItsNextStatement)
{
    addHoliday("2026-01-01", "Ano Novo");
    addHoliday("2026-12-25", "Natal");
    auto c = connection();
    // The reference stays valid across Close and Open and always shows the query's current result.
    RowSet& bound = c->DataSet();
    c->Close().SQLClear().SQL("SELECT descricao FROM feriados ORDER BY descricao").Open();
    ASSERT_EQ(bound.rowCount(), 2);
    EXPECT_EQ(bound.index(1, 0).data().toString(), "Natal");

    // The direct statement leaves the query and its result alone.
    EXPECT_EQ(c->ExecSQL("DELETE FROM feriados WHERE descricao = :d", {"Natal"}).toInt(), 1);
    EXPECT_EQ(bound.rowCount(), 2);

    // Close empties the bound RowSet.
    c->Close();
    EXPECT_EQ(bound.rowCount(), 0);
    c->SQLClear().SQL("SELECT descricao FROM feriados").Open();
    EXPECT_EQ(bound.rowCount(), 1);
    EXPECT_EQ(c->ExecSQLScalar("SELECT COUNT(*) FROM feriados WHERE descricao LIKE :p", {"Ano%"}).toInt(), 1);
}

TEST_F(ConnectionsTest, TwoObjectsHaveTwoConnectionsAndSeeEachOthersChanges)
{
    auto first = connection();
    auto second = connection();
    // Different CONNECTION_ID values show that two objects have two server sessions.
    first->Close().SQLClear().SQL("SELECT CONNECTION_ID() AS id").Open();
    second->Close().SQLClear().SQL("SELECT CONNECTION_ID() AS id").Open();
    EXPECT_NE(first->FieldByName("id"), second->FieldByName("id"));

    first->Close()
        .SQLClear()
        .SQL("INSERT INTO feriados (data_feriado, descricao) VALUES (:d, :n)")
        .AddParam("d", "2026/11/15")
        .AddParam("n", "República")
        .ExecSQL();
    second->Close().SQLClear().SQL("SELECT data_feriado, descricao FROM feriados").Open();
    EXPECT_EQ(second->RecordCount(), 1);
    EXPECT_EQ(second->FieldByName("descricao").toString(), "República");
}

TEST_F(ConnectionsTest, SettingsComeFromTheInstallationFile)
{
    // No explicit settings are given: the database name comes from the home's installation file
    // and must equal the test schema.
    ModelTestHome home;
    auto c = TModelConnectionsComponentsUniDac::New(home.settings().database());
    c->Close().SQLClear().SQL("SELECT DATABASE() AS db").Open();
    EXPECT_EQ(c->FieldByName("db").toString(), DbTest::schemaName());
}

TEST_F(ConnectionsTest, ReadInterruptedByAKilledConnectionIsRunAgain)
{
    auto c = TModelConnectionsComponentsUniDac::New(DbTest::settings());
    auto& unidac = static_cast<TModelConnectionsComponentsUniDac&>(*c);
    // The connection id is taken before Open, because the killer must know which session to watch.
    auto killer = killWhileWaitingForLock(unidac.connection().connectionId(), lockName());
    c->Close()
        .SQLClear()
        .SQL("SELECT 42 AS answer FROM (SELECT GET_LOCK(:lock, 30)) AS pause")
        .AddParam("lock", lockName())
        .Open();
    // By the time the killer finishes, the read was killed and run again after the lock was
    // released, so the row is there.
    killer.get();
    EXPECT_EQ(c->FieldByName("answer").toInt(), 42);
}

TEST_F(ConnectionsTest, WriteInterruptedByAKilledConnectionIsReportedAndNotRepeated)
{
    auto c = TModelConnectionsComponentsUniDac::New(DbTest::settings());
    auto& unidac = static_cast<TModelConnectionsComponentsUniDac&>(*c);
    auto killer = killWhileWaitingForLock(unidac.connection().connectionId(), lockName());
    // The interrupted INSERT must throw, and the count below shows it was not repeated.
    EXPECT_THROW(c->Close()
                     .SQLClear()
                     .SQL("INSERT INTO feriados (data_feriado, descricao)")
                     .SQL("SELECT :d, 'x' FROM (SELECT GET_LOCK(:lock, 30)) AS pause")
                     .AddParam("d", "2026/01/01")
                     .AddParam("lock", lockName())
                     .ExecSQL(),
                 DbError);
    killer.get();
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 0);
    // The object reconnected and goes on working.
    c->Close().SQLClear().SQL("SELECT 1 AS one").Open();
    EXPECT_EQ(c->FieldByName("one").toInt(), 1);
}

// No Banco.ini gives an empty path and host. The user SYSDBA and port 3050 are the defaults either
// way. Construction never connects, and the first Open throws DbError.
TEST(FirebirdConnection, IsBuiltWithoutAServerAndFailsOnItsFirstOpen)
{
    struct Case {
        const char* name;
        std::string bancoIni;  // empty: no Banco.ini at all
        QString path, host;
    };
    const std::vector<Case> cases = {
        {"no Banco.ini", "", "", ""},
        {"server that does not answer", "[BD]\nPath=/dados/empresa.fdb\nIP=127.0.0.1\n", "/dados/empresa.fdb",
         "127.0.0.1"},
    };
    for (const auto& c : cases) {
        ModelTestHome home;
        if (!c.bancoIni.empty())
            home.dir().write("Banco.ini", c.bancoIni);
        ConnectionPtr firebird;
        ASSERT_NO_THROW(firebird = TModelConnectionsComponentsFireDac::New(home.settings())) << c.name;
        auto& fb = static_cast<TModelConnectionsComponentsFireDac&>(*firebird);
        EXPECT_EQ(fb.database().userName(), "SYSDBA") << c.name;
        EXPECT_EQ(fb.database().port(), 3050) << c.name;
        EXPECT_EQ(fb.database().databaseName(), c.path) << c.name;
        EXPECT_EQ(fb.database().hostName(), c.host) << c.name;
        EXPECT_FALSE(fb.database().isOpen()) << c.name;
        EXPECT_THROW(firebird->Close().SQLClear().SQL("SELECT CNPJ FROM EMPRESA").Open(), DbError) << c.name;
    }
}
