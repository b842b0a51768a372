#include "rules/Holidays.h"

#include "DbTest.h"
#include "FakeHttpServer.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

namespace {

using testsupport::FakeResponse;

class HolidaysTest : public DbTest {
protected:
    common::HttpSettings http() const
    {
        common::HttpSettings s;
        s.connectTimeoutMs = 2000;
        s.timeoutMs = 3000;
        return s;
    }
    HolidayDownloadResult download(const std::string& baseUrl)
    {
        return HolidayDownload(QString::fromStdString(baseUrl), http()).run(db());
    }
    QStringList stored() { return rows("SELECT data_feriado, descricao FROM feriados ORDER BY codigo"); }
    int serverYear() { return db().scalar("SELECT YEAR(NOW())").toInt(); }
};

TEST_F(HolidaysTest, InsertsTheDatesTheTableLacksForTheServersYear)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-04-21', 'Tiradentes (antigo)')");
    const std::string longName(120, 'x');
    testsupport::FakeHttpServer server;
    server.enqueue(FakeResponse(200, R"([
        {"date":"2026-01-01","name":"Confraternização mundial","type":"national"},
        {"date":"2026-04-21","name":"Tiradentes","type":"national"},
        {"date":"2026-11-20","name":")" + longName + R"("},
        {"date":"2026-01-01","name":"Repetido"}])"));
    const HolidayDownloadResult result = download(server.baseUrl());

    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().target, "/api/feriados/v1/" + std::to_string(serverYear()));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.inserted, 2);
    EXPECT_EQ(stored(), QStringList({"2026-04-21|Tiradentes (antigo)", "2026-01-01|Confraternização mundial",
                                     "2026-11-20|" + QString(100, u'x')}));

    // Once every date is there a second download inserts nothing.
    server.enqueue(FakeResponse(200, R"([{"date":"2026-11-20","name":"Outro"}])"));
    EXPECT_EQ(download(server.baseUrl()).inserted, 0);
    EXPECT_EQ(stored().size(), 3);
}

TEST_F(HolidaysTest, EndsQuietlyAtTheFirstFailureKeepingWhatItInserted)
{
    struct Case {
        const char* name;
        FakeResponse answer;
        QStringList rows;
    };
    const std::vector<Case> cases = {
        {"other status", FakeResponse(404, R"([{"date":"2026-01-01","name":"A"}])"), {}},
        {"object instead of array", FakeResponse(200, R"({"date":"2026-01-01","name":"A"})"), {}},
        {"no JSON", FakeResponse(200, "<html>erro</html>", "text/html"), {}},
        {"element without name",
         FakeResponse(200, R"([{"date":"2026-01-01","name":"A"},{"date":"2026-02-02"},{"date":"2026-03-03","name":"C"}])"),
         {"2026-01-01|A"}},
        {"name of the wrong type", FakeResponse(200, R"([{"date":"2026-01-01","name":7}])"), {}},
        {"element that is no object", FakeResponse(200, R"(["2026-01-01"])"), {}},
        {"impossible date", FakeResponse(200, R"([{"date":"2026-02-30","name":"B"},{"date":"2026-03-03","name":"C"}])"),
         {}},
        {"date in another form", FakeResponse(200, R"([{"date":"03/03/2026","name":"C"}])"), {}},
    };
    for (const auto& c : cases) {
        db().exec("DELETE FROM feriados");
        testsupport::FakeHttpServer server;
        server.enqueue(c.answer);
        const HolidayDownloadResult result = download(server.baseUrl());
        EXPECT_NE(result.failure, "") << c.name;
        EXPECT_EQ(stored(), c.rows) << c.name;
    }
}

TEST_F(HolidaysTest, AnUnreachableServiceIsNoError)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    HolidayDownloadResult result;
    EXPECT_NO_THROW(result = download(url));
    EXPECT_EQ(result.inserted, 0);
    EXPECT_NE(result.failure, "");
}

TEST_F(HolidaysTest, CutsNamesByCharactersNotBytes)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x89");  // one character, two UTF-16 units
    EXPECT_EQ(HolidayDownload::firstCharacters("Natal", 100), "Natal");
    EXPECT_EQ(HolidayDownload::firstCharacters("Ação", 2), "Aç");
    EXPECT_EQ(HolidayDownload::firstCharacters(emoji + emoji + "x", 2), emoji + emoji);
    EXPECT_EQ(HolidayDownload::firstCharacters("", 3), "");
}

TEST_F(HolidaysTest, RegisterSavesChangesAndDeletes)
{
    const int codigo = HolidayRegister::save(db(), {std::nullopt, QDate(2026, 12, 25), "Natal"});
    HolidayRegister::save(db(), {std::nullopt, QDate(2026, 1, 1), "Ano Novo"});
    HolidayRegister::save(db(), {codigo, QDate(2026, 12, 24), "Véspera"});
    EXPECT_EQ(stored(), QStringList({"2026-12-24|Véspera", "2026-01-01|Ano Novo"}));

    EXPECT_EQ(testsupport::errorOf([&] { HolidayRegister::save(db(), {std::nullopt, QDate(), "Sem data"}); }),
              "O campo Data Feriado deve ser preenchido.");
    EXPECT_EQ(testsupport::errorOf([&] { HolidayRegister::save(db(), {codigo, QDate(2026, 1, 2), "  "}); }),
              "O campo Descrição deve ser preenchido.");
    EXPECT_EQ(testsupport::errorOf([&] { HolidayRegister::remove(db(), std::nullopt); }),
              "Não é possível excluir: não há registro selecionado.");

    HolidayRegister::remove(db(), codigo);
    EXPECT_EQ(stored(), QStringList({"2026-01-01|Ano Novo"}));
}

} // namespace
