#include "DbTest.h"
#include "TestHelpers.h"

#include "outside/OutsideCalls.h"

#include <atomic>
#include <barrier>
#include <thread>

using testsupport::errorOf;

namespace {

class OutsideCallsTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        calls.emplace(db(), CallOrigin{"console-a", "ana"});
    }

    QStringList stored()
    {
        return rows("SELECT tipo, referencia, COALESCE(fk_empresa, '-'), COALESCE(fk_nfse, '-'), resumo, estado,"
                    " console, usuario, COALESCE(resultado, '-') FROM chamada_externa ORDER BY id");
    }

    void killConnection(qint64 id)
    {
        DbConnection admin(DbTest::serverSettings());
        admin.exec("KILL :id", {{":id", id}});
    }

    std::optional<OutsideCalls> calls;
};

// Both consoles ask for the same company at the same moment: the server's lock lets
// exactly one go on, every time.
TEST_F(OutsideCallsTest, OfTwoConsolesRacingForOneItemExactlyOneWins)
{
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> winners{0};
        std::barrier start(2);
        std::barrier done(2);
        const auto console = [&] {
            DbConnection conn(DbTest::settings());
            conn.open();
            start.arrive_and_wait();
            const auto claim = Claim::take(conn, Claim::Target::Company, 42);
            if (claim)
                ++winners;
            done.arrive_and_wait();  // the winner holds it until both have tried
        };
        std::thread a(console);
        std::thread b(console);
        a.join();
        b.join();
        EXPECT_EQ(winners.load(), 1) << "round " << round;
    }
}

TEST_F(OutsideCallsTest, AClaimIsFreedWhenReleasedOrWhenItsSessionEnds)
{
    DbConnection a(DbTest::settings());
    DbConnection b(DbTest::settings());
    {
        auto claim = Claim::take(a, Claim::Target::Note, 7);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(Claim::take(b, Claim::Target::Note, 7));
        // Another item, and the same key of another kind of item, are free.
        EXPECT_TRUE(Claim::take(b, Claim::Target::Note, 8));
        EXPECT_TRUE(Claim::take(b, Claim::Target::Company, 7));
    }
    auto claim = Claim::take(b, Claim::Target::Note, 7);
    ASSERT_TRUE(claim);
    // A console that dies (here: its session ended) lets the item go, and once its
    // connection is opened again it knows it no longer holds it.
    killConnection(b.connectionId());
    EXPECT_TRUE(Claim::take(a, Claim::Target::Note, 7));
    EXPECT_FALSE(claim->isHeld());
}

TEST_F(OutsideCallsTest, TheIntentIsRecordedOnlyWhileTheClaimHolds)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 5);
    ASSERT_TRUE(claim);
    const PendingCall call =
        calls->recordIntent(*claim, CallKind::EfiCharge, "crv-5-a1", {5, std::nullopt}, "R$ 150,00 vence 10/01/2027");
    EXPECT_EQ(call.state, "PENDENTE");
    EXPECT_EQ(call.reference, "crv-5-a1");
    EXPECT_EQ(stored(), QStringList({"EFI_COBRANCA|crv-5-a1|5|-|R$ 150,00 vence 10/01/2027|PENDENTE|console-a|ana|-"}));

    // The session that held the claim ended: a new one must not record in its name.
    killConnection(db().connectionId());
    EXPECT_EQ(errorOf([&] {
                  calls->recordIntent(*claim, CallKind::EfiCharge, "crv-5-a2", {5, std::nullopt}, "x");
              }),
              "Outro console assumiu este registro; nada foi enviado.");
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(OutsideCallsTest, TheResultIsStoredOnceAndWithTheRowsOfItsTransaction)
{
    auto claim = Claim::take(db(), Claim::Target::Note, 3);
    ASSERT_TRUE(claim);
    const PendingCall call = calls->recordIntent(*claim, CallKind::NfseIssue, "202600001", {9, 3}, "RPS 202600001");
    {
        Transaction transaction(db());
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'resultado')");
        calls->recordDone(call, "nota 77");
        transaction.commit();
    }
    // A second store of the same answer (another console settled it meanwhile) fails
    // and takes its rows with it.
    {
        Transaction transaction(db());
        db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-02', 'de novo')");
        EXPECT_EQ(errorOf([&] { calls->recordDone(call, "nota 77"); }),
                  "Outro console já registrou o resultado de a emissão do RPS 202600001.");
    }
    EXPECT_EQ(rows("SELECT descricao FROM feriados"), QStringList({"resultado"}));
    EXPECT_EQ(stored(), QStringList({"NFSE_EMISSAO|202600001|9|3|RPS 202600001|FEITA|console-a|ana|nota 77"}));
    EXPECT_TRUE(calls->unsettled(CallKind::NfseIssue).empty());
}

// An unanswered call blocks its item until the service's own lookup says what became of
// it: found (stored as if answered), not there (the item is free), or no answer (the
// item stays blocked and the message names the call to check).
TEST_F(OutsideCallsTest, UnansweredCallsAreSettledByTheLookupBeforeAnythingIsSentAgain)
{
    enum class Lookup { Found, NotThere, Fails };
    struct Case {
        const char* name;
        Lookup lookup;
        std::string error;
        QString state;
    };
    const std::vector<Case> cases = {
        {"found", Lookup::Found, "(no error)", "FEITA"},
        {"not there", Lookup::NotThere, "(no error)", "NAO_ENVIADA"},
        {"lookup fails", Lookup::Fails,
         "Não foi possível saber se a cobrança EFI crv-1 (R$ 10,00, de 17/12/2026 10:00:00) chegou ao serviço: "
         "Falha na consulta. Nada foi enviado de novo; confira no serviço antes de repetir.",
         "PENDENTE"},
    };
    for (const Case& c : cases) {
        db().exec("DELETE FROM chamada_externa");
        // One unanswered call of this company, one of another company, one answered.
        db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, criada, console, usuario)"
                  " VALUES ('EFI_COBRANCA', 'crv-1', 1, 'R$ 10,00', 'PENDENTE', '2026-12-17 10:00:00', 'b', 'bia'),"
                  " ('EFI_COBRANCA', 'crv-2', 2, 'R$ 20,00', 'PENDENTE', '2026-12-17 10:00:00', 'b', 'bia'),"
                  " ('EFI_COBRANCA', 'crv-0', 1, 'R$ 10,00', 'FEITA', '2026-12-16 10:00:00', 'b', 'bia')");
        auto claim = Claim::take(db(), Claim::Target::Company, 1);
        ASSERT_TRUE(claim);
        QStringList asked;
        const std::string error = errorOf([&] {
            calls->settle(*claim, CallKind::EfiCharge, {1, std::nullopt}, [&](const PendingCall& call) {
                asked << call.reference;
                switch (c.lookup) {
                case Lookup::Found: {
                    Transaction transaction(db());
                    calls->recordDone(call, "cobrança 901");
                    transaction.commit();
                    return OutsideCalls::Verdict::Recorded;
                }
                case Lookup::NotThere: return OutsideCalls::Verdict::NotSent;
                case Lookup::Fails: throw HttpError("Falha na consulta", "status 503");
                }
                return OutsideCalls::Verdict::NotSent;
            });
        });
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(asked, QStringList({"crv-1"})) << c.name;
        EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa ORDER BY id"),
                  QStringList({"crv-1|" + c.state, "crv-2|PENDENTE", "crv-0|FEITA"}))
            << c.name;
        const auto left = calls->unsettled(CallKind::EfiCharge, {1, std::nullopt});
        EXPECT_EQ(left.size(), c.lookup == Lookup::Fails ? 1u : 0u) << c.name;
        EXPECT_EQ(calls->unsettled(CallKind::EfiCharge).size(), left.size() + 1) << c.name;
    }
}

TEST_F(OutsideCallsTest, ARefusedCallLeavesNothingToSettle)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 4);
    ASSERT_TRUE(claim);
    const PendingCall call = calls->recordIntent(*claim, CallKind::BankRegistration, "000123", {4, std::nullopt}, "nº 123");
    calls->recordRefused(call, "título recusado: CEP inválido");
    EXPECT_EQ(stored(), QStringList({"BB_REGISTRO|000123|4|-|nº 123|RECUSADA|console-a|ana|título recusado: CEP inválido"}));
    EXPECT_TRUE(calls->unsettled(CallKind::BankRegistration, {4, std::nullopt}).empty());
}

} // namespace
