#include "DbTest.h"
#include "TcpProxy.h"
#include "TestHelpers.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include "connection/RowSet.h"

#include <chrono>
#include <future>
#include <thread>

using DbConnectionTest = DbTest;

TEST_F(DbConnectionTest, BindsNamedParametersIncludingRepeatedNames)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES (:d, :n), (:d, CONCAT(:n, '!'))",
              {{":d", "2026/04/21"}, {":n", "Tiradentes"}});
    EXPECT_EQ(rows("SELECT data_feriado, descricao FROM feriados ORDER BY descricao"),
              QStringList({"2026-04-21|Tiradentes", "2026-04-21|Tiradentes!"}));
}

TEST_F(DbConnectionTest, RefusesUnknownAndMissingParameters)
{
    EXPECT_THROW(db().select("SELECT * FROM empresa WHERE cnpj = :cnpj", {{":cnpj", "1"}, {":extra", 2}}), DbError);
    EXPECT_THROW(db().select("SELECT * FROM empresa WHERE cnpj = :cnpj"), DbError);
    // A colon inside a quoted text is not a parameter.
    EXPECT_EQ(db().scalar("SELECT ':nada'").toString(), ":nada");
}

TEST_F(DbConnectionTest, TextIsBoundNeverSpliced)
{
    const QString hostile = "x' OR '1'='1";
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados WHERE descricao = :d", {{":d", hostile}}).toInt(), 0);
}

TEST_F(DbConnectionTest, DatesInEveryFormTheConsoleBindsStoreTheSameDay)
{
    for (const char* text : {"2026/04/01", "2026-04-01", "2026,04,01"})
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES (:d, :n)", {{":d", text}, {":n", text}});
    EXPECT_EQ(rows("SELECT DISTINCT data_feriado FROM feriados"), QStringList({"2026-04-01"}));
}

TEST_F(DbConnectionTest, DecimalsComeBackAsExactText)
{
    db().exec("INSERT INTO ControleVendas (cnpjcliente, valormes) VALUES ('1', :v)", {{":v", "19.99"}});
    EXPECT_EQ(db().scalar("SELECT valormes FROM ControleVendas").toString(), "19.9900");
}

// The driver's English ("Can't connect to server on '127.0.0.1' (115)", "Lost
// connection...") reached the user; the server's text now stays in the detail.
TEST_F(DbConnectionTest, DatabaseFailuresAreToldInPortugueseWithTheServersTextAsDetail)
{
    const int closedPort = testsupport::freeLoopbackPort();
    DbSettings unreachable = settings();
    unreachable.socket.clear();
    unreachable.host = "127.0.0.1";
    unreachable.port = closedPort;
    DbSettings wrongPassword = settings();
    wrongPassword.password += "x";
    DbSettings noSchema = settings();
    noSchema.database = "carvomel_esquema_inexistente";
    const qint64 holiday = db().insert("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");

    struct Case {
        const char* what;
        std::function<void()> action;
        QString message;
        QString serverText;  // a part of the server's text the detail keeps
    };
    const std::vector<Case> cases = {
        {"server not listening", [&] { DbConnection(unreachable).open(); },
         QString("Não foi possível conectar ao servidor do banco de dados (127.0.0.1:%1).").arg(closedPort),
         "Can't connect"},
        {"wrong password", [&] { DbConnection(wrongPassword).open(); },
         "O servidor do banco de dados recusou o usuário ou a senha configurados.", "Access denied"},
        {"unknown schema", [&] { DbConnection(noSchema).open(); },
         "O banco de dados configurado não existe no servidor.", "Unknown database"},
        {"missing table", [&] { db().exec("INSERT INTO tabela_que_nao_existe VALUES (1)"); },
         "A tabela tabela_que_nao_existe não existe no banco de dados; o banco precisa ser atualizado.",
         "doesn't exist"},
        {"duplicate key", [&] {
             db().exec("INSERT INTO feriados (codigo, data_feriado, descricao) VALUES (:c, '2026-01-01', 'b')",
                       {{":c", holiday}});
         },
         "Já existe um registro com esse valor no banco de dados.", "Duplicate entry"},
        {"any other refusal", [&] { db().exec("SELECT * FROM feriados WHERE"); },
         "O banco de dados recusou a operação (erro 1064).", "SQL syntax"},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << c.what << ": expected DbError";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
            EXPECT_TRUE(e.detail().contains(c.serverText)) << c.what << ": " << e.detail().toStdString();
        }
    }
}

TEST_F(DbConnectionTest, WhatATypedValueBreaksIsToldInPortugueseWithItsColumn)
{
    struct Case { const char* what; QString razao; std::string message; };
    const std::vector<Case> cases = {
        {"longer than the column", QString(51, u'X'), "O texto informado é longo demais para o campo razao."},
        {"a required column empty", QString(), "O campo razao é obrigatório."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::errorOf([&] {
                      db().exec("INSERT INTO empresa (cnpj, razao, endereco, bairro, cidade, uf, cep, data) VALUES "
                                "('1', :razao, 'R', 'B', 'C', 'PI', '64000000', '2026-01-01')",
                                {{":razao", c.razao.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(c.razao)}});
                  }),
                  c.message)
            << c.what;
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList());
}

TEST_F(DbConnectionTest, SelectIntoFetchesEveryRow)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) "
              "SELECT DATE_ADD('2020-01-01', INTERVAL seq DAY), 'x' FROM seq_1_to_999");
    RowSet model;
    db().selectInto(model, "SELECT * FROM feriados");
    EXPECT_EQ(model.rowCount(), 999);
}

// Grids read their rows from the client library unbuffered instead of through Qt's
// driver: every field and value must come out as the driver gives them, or a grid's
// formats, sums and marks would change with the way the rows were read.
TEST_F(DbConnectionTest, StreamedRowsMatchWhatTheDriverGivesForEveryType)
{
    db().exec("CREATE TEMPORARY TABLE tipos (t TINYINT, tu TINYINT UNSIGNED, s SMALLINT, i INT NOT NULL, "
              "iu INT UNSIGNED, b BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, m DECIMAL(15,2), dt DATE, "
              "ts DATETIME, tz TIMESTAMP NULL, hm TIME, y YEAR, c CHAR(1), v VARCHAR(300), vb VARCHAR(10) "
              "COLLATE utf8mb4_bin, lt LONGTEXT, bl BLOB, vbin VARBINARY(10), e ENUM('S','N'), j JSON)");
    const QString longText = QString(QStringLiteral("Ação ")).repeated(50);  // 350 bytes: past the first fetch buffer
    db().exec("INSERT INTO tipos VALUES (-1, 200, -3, 4, 4000000000, -7, 18000000000000000000, 0.1, 0.1, "
              "1234.56, '2026-03-15', '2026-03-15 09:30:12', '2026-03-15 09:30:12', '25:10:11', 2026, 'S', "
              ":longo, 'Bin', :longo, 'bl\\0b', 'vb', 'N', '{\"a\": 1}')",
              {{":longo", longText}});
    db().exec("INSERT INTO tipos (i, dt, ts, v) VALUES (0, '0000-00-00', '0000-00-00 00:00:00', 'curto')");
    // A row longer than the blocks rows are packed in.
    db().exec("INSERT INTO tipos (i, lt, bl) VALUES (-2147483648, :texto, '')", {{":texto", QString(300000, u'x')}});
    const QString sql = "SELECT tipos.*, NULL AS nada, COUNT(*) OVER () AS linhas, 1.5 AS literal FROM tipos "
                        "WHERE i <> :fora ORDER BY i DESC";
    const SqlParams params = {{":fora", 99}};

    RowData streamed = db().selectRows(sql, params);
    QSqlQuery query = db().select(sql, params);
    RowData driven = readAllRows(query);

    ASSERT_EQ(streamed.rowCount(), 3);
    ASSERT_EQ(streamed.rowCount(), driven.rowCount());
    ASSERT_EQ(streamed.columnCount(), driven.columnCount());
    for (int column = 0; column < driven.columnCount(); ++column) {
        const QSqlField a = streamed.fields().field(column), b = driven.fields().field(column);
        const std::string name = b.name().toStdString();
        EXPECT_EQ(a.name(), b.name());
        EXPECT_EQ(a.metaType(), b.metaType()) << name;
        EXPECT_EQ(a.length(), b.length()) << name;
        EXPECT_EQ(a.precision(), b.precision()) << name;
        EXPECT_EQ(a.requiredStatus(), b.requiredStatus()) << name;
        for (int row = 0; row < driven.rowCount(); ++row) {
            const QVariant x = streamed.value(row, column), y = driven.value(row, column);
            EXPECT_EQ(x.metaType(), y.metaType()) << name << " row " << row;
            EXPECT_EQ(x.isNull(), y.isNull()) << name << " row " << row;
            EXPECT_EQ(x, y) << name << " row " << row << ": " << x.toString().toStdString() << " / "
                            << y.toString().toStdString();
        }
    }
    EXPECT_EQ(streamed.value(0, streamed.fields().indexOf("v")).toString(), longText);
}

// A read of a grid repeated on a new connection when the old one was lost before it
// ran; inside a transaction it fails the transaction instead.
TEST_F(DbConnectionTest, AStreamedReadIsRepeatedOnlyOutsideATransaction)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a'), ('2026-12-25', 'b')");
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    conn.open();
    proxy.cutOn("SELECT descricao");
    RowSet model;
    conn.selectInto(model, "SELECT descricao FROM feriados ORDER BY descricao");
    EXPECT_EQ(proxy.cuts(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.value(1, 0).toString(), "b");

    Transaction transaction(conn);
    proxy.cutOn("SELECT descricao");
    EXPECT_EQ(testsupport::errorOf([&] { conn.selectInto(model, "SELECT descricao FROM feriados"); }),
              "A conexão com o banco de dados foi perdida no meio da operação; nada foi gravado. Tente novamente.");
    EXPECT_EQ(model.rowCount(), 2);  // a failed read leaves the rows as they were
}

TEST_F(DbConnectionTest, TransactionRollsBackWithoutCommit)
{
    {
        Transaction transaction(db());
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
    }
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 0);
    {
        Transaction transaction(db());
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
        transaction.commit();
    }
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 1);
}

using testsupport::errorOf;

namespace {


// Kills the connection as soon as the server shows it sleeping inside the statement;
// a kill while the statement is still being prepared would rightly be retried.
std::future<void> killWhileRunning(qint64 id)
{
    return std::async(std::launch::async, [id] {
        DbConnection admin(DbTest::serverSettings());
        for (int i = 0; i < 500; ++i) {
            const auto running = admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                              "WHERE ID = :id AND STATE = 'User sleep'",
                                              {{":id", id}});
            if (running.toInt() > 0) {
                admin.exec("KILL CONNECTION :id", {{":id", id}});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

} // namespace

// The statements a batch's per-item transaction writes with are prepared once on the
// connection; one lost between two transactions goes with it, and the next transaction
// begins on a new connection (the begin used to fail for good once the server had
// dropped an idle connection).
TEST_F(DbConnectionTest, TransactionsReuseTheirStatementsAndBeginAgainAfterALostConnection)
{
    const QString insert = "INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', :d)";
    const auto prepared = [&] {
        return db()
            .scalar("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                    "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'")
            .toInt();
    };
    const int before = prepared();
    for (const char* d : {"a", "b"}) {
        Transaction transaction(db());
        db().exec(insert, {{":d", d}});
        transaction.commit();
    }
    // The insert and the commit marker once each and the old markers' removal of the
    // first transaction; this count's own read was prepared by the first count.
    EXPECT_EQ(prepared() - before, 3);

    const qint64 lost = db().connectionId();
    DbTest::killSession(lost);
    {
        Transaction transaction(db());
        db().exec(insert, {{":d", "c"}});
        transaction.commit();
    }
    EXPECT_NE(db().connectionId(), lost);
    EXPECT_EQ(rows("SELECT descricao FROM feriados ORDER BY descricao"), QStringList({"a", "b", "c"}));
}

// The reads a run makes once per item (a claim, a company as stored, its pending calls)
// go out on a statement kept prepared: their values are copied out, so a later run of
// the same text with other values leaves an earlier answer as it was, and a connection
// the server closed meanwhile is opened anew.
TEST_F(DbConnectionTest, ScalarsAndShortReadsReuseTheirStatementsAndSurviveALostConnection)
{
    for (const char* d : {"a", "b", "c"})
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', :d)", {{":d", d}});
    const QString count = "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                          "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'";
    const QString named = "SELECT descricao FROM feriados WHERE descricao >= :d ORDER BY descricao";
    const int before = db().scalar(count).toInt();
    const std::vector<QSqlRecord> fromB = db().records(named, {{":d", "b"}});
    const std::vector<QSqlRecord> fromC = db().records(named, {{":d", "c"}});
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados WHERE descricao < :d", {{":d", "c"}}).toInt(), 2);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados WHERE descricao < :d", {{":d", "b"}}).toInt(), 1);
    // The two texts once each; the count's own text was prepared by its first read.
    EXPECT_EQ(db().scalar(count).toInt() - before, 2);
    ASSERT_EQ(fromB.size(), 2u);
    EXPECT_EQ(fromB[0].value(0).toString(), "b");
    EXPECT_EQ(fromB[1].value(0).toString(), "c");
    ASSERT_EQ(fromC.size(), 1u);
    EXPECT_EQ(fromC[0].value(0).toString(), "c");

    const qint64 lost = db().connectionId();
    DbTest::killSession(lost);
    EXPECT_EQ(db().records(named, {{":d", "a"}}).size(), 3u);
    EXPECT_NE(db().connectionId(), lost);
}

TEST_F(DbConnectionTest, StatementAfterAKilledConnectionRunsAgain)
{
    const qint64 before = db().connectionId();
    DbTest::killSession(before);
    // The statement never reached the server: safe to send again, also a write.
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
    EXPECT_NE(db().connectionId(), before);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 1);
}

// A write is prepared once and its statement sent again later; the server closed the
// connection in between (idle time-out, restart, kill). Sent on the dead connection it
// would have been reported as possibly written: it goes out on a new one, once.
TEST_F(DbConnectionTest, AReusedWriteAfterTheServerClosedTheConnectionRunsOnANewOne)
{
    const QString insert = "INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', :d)";
    db().exec(insert, {{":d", "a"}});
    const qint64 lost = db().connectionId();
    DbTest::killSession(lost);
    const qint64 codigo = db().insert(insert, {{":d", "b"}});
    EXPECT_NE(db().connectionId(), lost);
    EXPECT_EQ(rows("SELECT descricao FROM feriados ORDER BY descricao"), QStringList({"a", "b"}));
    EXPECT_EQ(db().scalar("SELECT descricao FROM feriados WHERE codigo = :c", {{":c", codigo}}).toString(), "b");
}

TEST_F(DbConnectionTest, ReadInterruptedMidwayIsRepeated)
{
    auto killer = killWhileRunning(db().connectionId());
    const QVariant value = db().scalar("SELECT 42 FROM (SELECT SLEEP(1)) AS pause");
    killer.get();
    EXPECT_EQ(value.toInt(), 42);
}

TEST_F(DbConnectionTest, WriteInterruptedMidwayIsReportedNotRepeated)
{
    auto killer = killWhileRunning(db().connectionId());
    EXPECT_THROW(db().exec("INSERT INTO feriados (data_feriado, descricao) SELECT '2026-01-01', 'a' FROM "
                           "(SELECT SLEEP(1)) AS pause"),
                 DbError);
    killer.get();
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 0);
}

TEST_F(DbConnectionTest, FailoverOffReportsTheLostConnection)
{
    db().setLocalFailover(false);
    DbTest::killSession(db().connectionId());
    EXPECT_THROW(db().scalar("SELECT 1"), DbError);
}

// Through a proxy that cuts the connection on a statement and then refuses new ones,
// as a server that went away: the reconnection fails too, and that used to replace
// the cause, so a write that may have run was reported as a mere connection failure.
TEST_F(DbConnectionTest, AWriteLostWithTheServerGoneStillSaysItMayHaveRun)
{
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    conn.open();
    proxy.cutOn("written-then-lost");  // the bound value travels with the execution
    proxy.refuseNewConnections(true);
    EXPECT_EQ(errorOf([&] {
                  conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', :d)",
                            {{":d", "written-then-lost"}});
              }),
              "A conexão com o banco de dados foi perdida durante a gravação; verifique se a alteração foi "
              "registrada.");
    EXPECT_EQ(proxy.cuts(), 1);
}

// A statement of an open transaction was sent again on a new connection, in
// autocommit, and the commit then "succeeded" with the earlier writes gone.
TEST_F(DbConnectionTest, ALostConnectionInsideATransactionFailsItAsAWhole)
{
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    const QString lost = "A conexão com o banco de dados foi perdida no meio da operação; nada foi gravado. "
                         "Tente novamente.";
    {
        Transaction transaction(conn);
        conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
        proxy.cutOn("UPDATE feriados");  // cut while the statement is prepared: it never ran
        EXPECT_EQ(errorOf([&] { conn.exec("UPDATE feriados SET descricao = 'b'"); }), lost.toStdString());
        // Nothing of the transaction may run afterwards, nor may it commit.
        EXPECT_EQ(errorOf([&] { conn.exec("UPDATE feriados SET descricao = 'c'"); }), lost.toStdString());
        EXPECT_EQ(errorOf([&] { transaction.commit(); }), lost.toStdString());
    }
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), 0);
    // Out of the transaction the connection works again.
    conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-02', 'd')");
    EXPECT_EQ(rows("SELECT descricao FROM feriados"), QStringList({"d"}));
}

// A COMMIT whose answer never came: the transaction may have landed or not, and the
// console used to say "nada foi gravado" either way (a landed readjustment was then
// run again). The marker written inside the transaction tells which.
TEST_F(DbConnectionTest, ALostCommitAnswerIsSettledByTheTransactionsMarker)
{
    const std::string notDone = "A conexão com o banco de dados foi perdida ao confirmar a gravação, e o banco de "
                                "dados não a concluiu: nada foi gravado. Tente novamente.";
    const std::string unknown = "A conexão com o banco de dados foi perdida ao confirmar a gravação e não foi "
                                "possível saber se ela foi concluída. Confira os dados antes de repetir a operação.";
    enum class Fault { AnswerLost, CutBefore, ServerKeepsSession, AnswerLostServerGone };
    struct Case {
        const char* name;
        Fault fault;
        std::string error;  // "(no error)": commit() returns as after any commit
        int rowsStored;
    };
    const std::vector<Case> cases = {
        {"answer lost", Fault::AnswerLost, "(no error)", 1},
        {"cut before the COMMIT", Fault::CutBefore, notDone, 0},
        // Without ending the old session the locking read would wait for it and give up.
        {"server still keeps the session", Fault::ServerKeepsSession, notDone, 0},
        {"answer lost, no new connection", Fault::AnswerLostServerGone, unknown, 1},
    };
    for (const Case& c : cases) {
        db().exec("DELETE FROM feriados");
        testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
        DbConnection conn(DbTest::settingsThrough(proxy.port()));
        std::string error;
        {
            Transaction transaction(conn);
            conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
            switch (c.fault) {
            case Fault::AnswerLost: proxy.swallowAnswerTo("COMMIT"); break;
            case Fault::CutBefore: proxy.cutOn("COMMIT"); break;
            case Fault::ServerKeepsSession: proxy.stallOn("COMMIT"); break;
            case Fault::AnswerLostServerGone:
                proxy.swallowAnswerTo("COMMIT");
                proxy.refuseNewConnections(true);
                break;
            }
            error = errorOf([&] { transaction.commit(); });
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(proxy.cuts(), 1) << c.name;
        EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), c.rowsStored) << c.name;
        if (c.fault != Fault::AnswerLostServerGone) {
            // The connection goes on; nothing of the transaction runs again.
            conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-02', 'b')");
            EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM feriados").toInt(), c.rowsStored + 1) << c.name;
        }
    }
}

// After a lost COMMIT answer the console ends its old session by id. After a restart of
// the server that id may be another console's session: only a session that still holds
// the old session's own lock is ended.
TEST_F(DbConnectionTest, OnlyTheConsolesOwnOldSessionIsEnded)
{
    DbConnection other(DbTest::settings());
    other.open();
    const DbConnection::Session theirs = other.session();
    ASSERT_EQ(theirs.id, other.connectionId());
    DbConnection mine(DbTest::settings());
    mine.open();
    const DbConnection::Session earlier = mine.session();
    mine.close();
    mine.open();
    EXPECT_NE(mine.session().token, earlier.token);

    // The id of the other console's session with this console's old token: left alone.
    EXPECT_FALSE(mine.endSession({theirs.id, earlier.token}));
    // This console's old session, gone already.
    EXPECT_FALSE(mine.endSession(earlier));
    EXPECT_EQ(other.scalar("SELECT 1").toInt(), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = :id", {{":id", theirs.id}}),
              QStringList({"1"}));
    // A session that is what it was: ended.
    EXPECT_TRUE(mine.endSession(theirs));
    other.setLocalFailover(false);
    EXPECT_THROW(other.scalar("SELECT 1"), DbError);
}

namespace {

// The rows the connection's own session has deleted and read so far (every way of
// reading a row: by key, next in an index, next in a table scan).
struct RowWork {
    qint64 deleted = 0;
    qint64 read = 0;
};

RowWork rowWork(DbConnection& conn)
{
    const std::vector<QSqlRecord> row = conn.records(QStringLiteral(
        "SELECT SUM(IF(VARIABLE_NAME = 'HANDLER_DELETE', VARIABLE_VALUE, 0)),"
        " SUM(IF(VARIABLE_NAME = 'HANDLER_DELETE', 0, VARIABLE_VALUE)) FROM information_schema.SESSION_STATUS"
        " WHERE VARIABLE_NAME IN ('HANDLER_DELETE', 'HANDLER_READ_FIRST', 'HANDLER_READ_KEY', 'HANDLER_READ_NEXT',"
        " 'HANDLER_READ_RND_NEXT')"));
    return {row.at(0).value(0).toLongLong(), row.at(0).value(1).toLongLong()};
}

} // namespace

// A day of markers used to go in one statement before the first transaction of a
// connection, in front of whatever the user had just asked for.
TEST_F(DbConnectionTest, OldMarkersGoABoundedBatchPerTransactionAndYoungOnesStay)
{
    constexpr qint64 step = DbConnection::markersPrunedPerStep;
    const qint64 old = 2 * step + step / 2;
    // The young markers come first in the key's order (after the commits' own, which
    // are hexadecimal): a scan of the table rather than of the moments would read them
    // all before the old.
    db().exec("INSERT INTO transacao_marca (token, criada) SELECT CONCAT('g', LPAD(seq, 6, '0')),"
              " NOW() - INTERVAL 23 HOUR FROM seq_1_to_300");
    db().exec("INSERT INTO transacao_marca (token, criada) VALUES ('now', NOW())");
    db().exec("INSERT INTO transacao_marca (token, criada) SELECT CONCAT('o', LPAD(seq, 6, '0')),"
              " NOW() - INTERVAL 1 DAY - INTERVAL seq SECOND FROM seq_1_to_" + QString::number(old));
    const auto count = [&](const char* prefix) {
        return db().scalar("SELECT COUNT(*) FROM transacao_marca WHERE token LIKE :p", {{":p", QString(prefix) + "%"}})
            .toLongLong();
    };
    DbConnection conn(DbTest::settings());
    conn.open();
    // What reading the counters reads itself.
    const qint64 firstCount = rowWork(conn).read;
    const qint64 counting = rowWork(conn).read - firstCount;
    std::vector<qint64> oldLeft;
    for (int transactionCount = 0; transactionCount < 4; ++transactionCount) {
        const RowWork before = rowWork(conn);
        {
            Transaction transaction(conn);
            // One pruning step: at most a batch removed, and read through the moments'
            // index: the batch and the entries of the batch before, which the server
            // may not have purged yet, never the whole table.
            const RowWork after = rowWork(conn);
            EXPECT_LE(after.deleted - before.deleted, step);
            EXPECT_LE(after.read - before.read - counting, 2 * step + 60) << "transaction " << transactionCount;
            conn.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'a')");
            transaction.commit();
        }
        oldLeft.push_back(count("o"));
        if (transactionCount == 0) {
            // The oldest first: those of the most seconds past the day.
            EXPECT_EQ(db().scalar("SELECT MAX(token) FROM transacao_marca WHERE token LIKE 'o%'").toString(),
                      QStringLiteral("o%1").arg(old - step, 6, 10, QLatin1Char('0')));
        }
    }
    EXPECT_EQ(oldLeft, std::vector<qint64>({old - step, old - 2 * step, 0, 0}));
    // Nothing younger than a day went at all.
    EXPECT_EQ(count("g"), 300);
    EXPECT_EQ(count("now"), 1);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM transacao_marca").toLongLong(), 300 + 1 + 4);  // and the commits' own
}

// A database made by an earlier schema gains the new tables, and a second run of the
// upgrade (every start runs it) changes nothing and fails on nothing.
TEST_F(DbConnectionTest, TheUpgradeBringsAnOlderDatabaseToTheSchemaAndRunsAgainCleanly)
{
    const QStringList added = {"transacao_marca", "chamada_externa"};
    const auto definitions = [&] {
        QStringList out;
        for (const QString& table : added)
            out << rows(QStringLiteral("SHOW CREATE TABLE `%1`").arg(table));
        return out;
    };
    const QStringList current = definitions();
    for (const QString& table : added)
        db().exec(QStringLiteral("DROP TABLE `%1`").arg(table));
    for (int run = 0; run < 2; ++run) {
        DbTest::runScript(db(), DbTest::upgradeScript());
        EXPECT_EQ(definitions(), current) << "run " << run;
    }
    // A table of calls from before their duration was kept gains the column.
    db().exec("ALTER TABLE chamada_externa DROP COLUMN duracao_maxima_ms");
    DbTest::runScript(db(), DbTest::upgradeScript());
    EXPECT_EQ(definitions(), current);
}

// Note ids come from seq_nfse. A cached block of ids is lost when the server restarts,
// and the server resumes where its table says: that is read here, as no test restarts
// the server. An older database gets the sequence without its cache from the upgrade,
// which may run any number of times.
TEST_F(DbConnectionTest, TheNoteSequenceResumesAtTheNextIdAfterARestart)
{
    const auto next = [&] { return db().scalar("SELECT NEXTVAL(seq_nfse)").toLongLong(); };
    const auto resumesAt = [&] { return db().scalar("SELECT next_not_cached_value FROM seq_nfse").toLongLong(); };
    const QStringList current = rows("SHOW CREATE SEQUENCE seq_nfse");
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(resumesAt(), 2);

    db().exec("DROP SEQUENCE seq_nfse");
    db().exec("CREATE SEQUENCE seq_nfse START WITH 1 INCREMENT BY 1");  // as older databases have it
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(resumesAt(), 1001);
    for (int run = 0; run < 2; ++run) {
        DbTest::runScript(db(), DbTest::upgradeScript());
        EXPECT_EQ(rows("SHOW CREATE SEQUENCE seq_nfse"), current) << "run " << run;
        const qint64 id = next();
        EXPECT_EQ(resumesAt(), id + 1) << "run " << run;
    }
}
