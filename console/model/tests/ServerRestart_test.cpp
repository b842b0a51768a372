// The console after the server dropped its connections (a restart, a kill, an idle
// time-out): every connection it holds (the window's, the accessors', the EFI and bank
// services') serves the user's next action at the first try, and a claim that went
// with a lost session is known as such: the run takes the company again instead of
// telling of another console.
#include "rules/CompanyList.h"
#include "rules/CompanyRecord.h"
#include "rules/EfiBoletoRuns.h"
#include "rules/PendingCharges.h"

#include "BillingFixture.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include <atomic>

using testsupport::errorOf;

using namespace billingtest;

namespace {

class ServerRestartTest : public BillingTest {
protected:
    // Ends every session on the test schema but the test's own, as a restart of the
    // server does to the console's.
    void dropConsoleSessions()
    {
        const QStringList ids = rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                                     "ID <> CONNECTION_ID()");
        ASSERT_FALSE(ids.isEmpty());
        for (const QString& id : ids)
            killSession(id.toLongLong());
    }

    std::vector<CompanyRow> list(const std::vector<int>& codes)
    {
        std::vector<CompanyRow> out;
        for (const int codigo : codes)
            out.push_back(row(codigo));
        return out;
    }
};

TEST_F(ServerRestartTest, TheFirstActionAfterTheConsolesConnectionsWereDroppedWorks)
{
    struct Case {
        const char* name;
        // The action, and what it must leave, as one line.
        std::function<std::string(DbConnection& window, const std::vector<int>& codes)> act;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another marked EFI run",
         [&](DbConnection& window, const std::vector<int>& codes) {
             db().exec("UPDATE empresa SET selecao = 'S' WHERE codigo = :c", {{":c", codes[2]}});
             EfiBoletoRuns runs(*m_controller->BoletoEFI(), window, scope());
             const std::string error = errorOf([&] { runs.runMarked(list(codes)); });
             return error + " | " + runs.report().text().toStdString() + " | " +
                    rows("SELECT COUNT(*) FROM efiboleto").join(',').toStdString();
         },
         "(no error) | Boleto(s) gerado(s) com sucesso | 3"},
        {"an open-company EFI run",
         [&](DbConnection& window, const std::vector<int>& codes) {
             EfiBoletoRuns runs(*m_controller->BoletoEFI(), window, scope());
             QString due = "28/02/2026";
             int made = 0;
             const std::string error = errorOf([&] {
                 made = runs.runOpenCompany(CompanyRecord::stored(window, codes[2]), 1, EfiBoletoRuns::licenca, due);
             });
             return error + " | " + std::to_string(made);
         },
         "(no error) | 1"},
        {"a search",
         [&](DbConnection& window, const std::vector<int>&) {
             RowSet found;
             const Statement statement = CompanyList::listStatement({}, scope());
             const std::string error = errorOf([&] { window.selectInto(found, statement.sql, statement.params); });
             return error + " | " + std::to_string(found.rowCount());
         },
         "(no error) | 3"},
        {"a save",
         [&](DbConnection& window, const std::vector<int>& codes) {
             const std::string error = errorOf([&] {
                 CompanyForm form = CompanyRecord::stored(window, codes[1]);
                 form.razao = "B FARMACIA NOVA";
                 CompanyRecord::save(form, *m_controller->EmpresaOnline(), window, scope(), QDate(2026, 1, 5),
                                     m_home.settings());
             });
             return error + " | " +
                    rows("SELECT razao FROM empresa WHERE codigo = :c", {{":c", codes[1]}}).join(',').toStdString();
         },
         "(no error) | B FARMACIA NOVA"},
        {"opening a company",
         [&](DbConnection& window, const std::vector<int>& codes) {
             QString notice;
             const std::string error = errorOf([&] {
                 const CompanyForm form = CompanyRecord::stored(window, codes[0]);
                 m_controller->ControleVendas()->Get(form.cnpj);
                 m_controller->MensalidadeSistema()->This().ID_CNPJ(form.cnpj).ID_EMPRESA(codes[0]);
                 m_controller->MensalidadeSistema()->GetBoletoAberto();
                 m_controller->BoletoEFI()->DAO()->Get(codes[0]);
                 notice = PendingCharges::companyNotice(window, codes[0]);
             });
             return error + " | " + notice.toStdString();
         },
         "(no error) | "},
        {"a mark",
         [&](DbConnection& window, const std::vector<int>& codes) {
             const std::string error = errorOf([&] { CompanyList::toggleMark(window, scope(), codes[0], "N"); });
             return error + " | " +
                    rows("SELECT selecao FROM empresa WHERE codigo = :c", {{":c", codes[0]}}).join(',').toStdString();
         },
         "(no error) | S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"empresa", "efiboleto", "chamada_externa", "ControleVendas"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        const std::vector<int> codes = {insertCompany("11111111000111", "A FARMACIA", "S"),
                                        insertCompany("22222222000122", "B FARMACIA", "S"),
                                        insertCompany("33333333000133", "C FARMACIA", "N")};
        // The console as a user leaves it: a marked run billed A and B, A was opened in
        // the record and B saved, so the window's connection, the accessors' and the
        // services' are all open.
        m_controller = TController::New(m_home.settings());
        DbConnection window(DbTest::settings());
        {
            EfiBoletoRuns runs(*m_controller->BoletoEFI(), window, scope());
            ASSERT_EQ(runs.runMarked(list(codes)), 2);
        }
        ASSERT_EQ(cases[4].act(window, codes), "(no error) | ");
        CompanyRecord::save(CompanyRecord::stored(window, codes[1]), *m_controller->EmpresaOnline(), window, scope(),
                            QDate(2026, 1, 5), m_home.settings());

        dropConsoleSessions();
        EXPECT_EQ(c.act(window, codes), c.expected);
    }
}

// The window's session ends while a marked run bills a company: after the company was
// claimed and before its charge was recorded. The claim went with the session; nobody
// else took the company, so the run claims it again on the new connection, reads it
// again and bills it once, and the user is not told of a console that does not exist.
TEST_F(ServerRestartTest, ARunTakesAgainTheClaimItLostWithItsConnection)
{
    const std::vector<int> codes = {insertCompany("11111111000111", "A FARMACIA", "S"),
                                    insertCompany("22222222000122", "B FARMACIA", "S")};
    DbConnection window(DbTest::settings());
    const qint64 windowSession = window.connectionId();
    std::atomic<bool> dropped{false};
    m_onRequest = [&](const RecordedRequest& r) {
        // The charge's token is asked for right before its intent is recorded.
        if (r.path == "/v1/authorize" && !dropped.exchange(true)) {
            killSession(windowSession);
        }
    };
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), window, scope());
    const std::string error = errorOf([&] { runs.runMarked(list(codes)); });
    m_onRequest = nullptr;
    EXPECT_TRUE(dropped);
    EXPECT_EQ(error, "(no error)");
    EXPECT_EQ(runs.report().text(), "Boleto(s) gerado(s) com sucesso");
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 2u);
    EXPECT_EQ(rows("SELECT fk_empresa, estado FROM chamada_externa ORDER BY fk_empresa"),
              QStringList({QString("%1|FEITA").arg(codes[0]), QString("%1|FEITA").arg(codes[1])}));
    EXPECT_EQ(rows("SELECT selecao, boletosabertos FROM empresa ORDER BY codigo"), QStringList({"N|1", "N|1"}));
}

} // namespace
