#include "DbTest.h"
#include "TestHelpers.h"

#include "outside/OutsideCalls.h"
#include "settings/InstallationSettings.h"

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
    killSession(b.connectionId());
    EXPECT_TRUE(Claim::take(a, Claim::Target::Note, 7));
    EXPECT_FALSE(claim->isHeld());
}

TEST_F(OutsideCallsTest, TheIntentIsRecordedOnlyWhileTheClaimHolds)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 5);
    ASSERT_TRUE(claim);
    const PendingCall call =
        calls->recordIntent(*claim, CallKind::EfiCharge, "crv-5-a1", {5, std::nullopt}, "R$ 150,00 vence 10/01/2027",
                            CallDuration{});
    EXPECT_EQ(call.state, "PENDENTE");
    EXPECT_EQ(call.reference, "crv-5-a1");
    EXPECT_EQ(stored(), QStringList({"EFI_COBRANCA|crv-5-a1|5|-|R$ 150,00 vence 10/01/2027|PENDENTE|console-a|ana|-"}));

    // The session that held the claim ended: a new one must not record in its name, and
    // the user is told what happened, not that another console took the item.
    killSession(db().connectionId());
    EXPECT_EQ(errorOf([&] {
                  calls->recordIntent(*claim, CallKind::EfiCharge, "crv-5-a2", {5, std::nullopt}, "x", CallDuration{});
              }),
              "A conexão com o banco de dados foi perdida e, com ela, a reserva deste registro por este console; "
              "nada foi enviado. Tente novamente.");
    EXPECT_EQ(stored().size(), 1);

    // Taken by another console while this session lives, it is said so.
    auto mine = Claim::take(db(), Claim::Target::Company, 6);
    ASSERT_TRUE(mine);
    db().scalar("SELECT RELEASE_LOCK(CONCAT('carvomel.', LEFT(MD5(DATABASE()), 16), '.empresa.6'))");
    DbConnection other(DbTest::settings());
    const auto theirs = Claim::take(other, Claim::Target::Company, 6);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(errorOf([&] {
                  calls->recordIntent(*mine, CallKind::EfiCharge, "crv-6-a1", {6, std::nullopt}, "x", CallDuration{});
              }),
              "Outro console assumiu este registro; nada foi enviado.");
}

// A claim lost with its connection knows it without asking the server, and never ends a
// claim of the same item that the session opened since has taken: that one still keeps
// other consoles out.
TEST_F(OutsideCallsTest, AClaimLostWithItsConnectionLeavesTheClaimTakenSinceInPlace)
{
    DbConnection a(DbTest::settings());
    DbConnection b(DbTest::settings());
    std::optional<Claim> first = Claim::take(a, Claim::Target::Company, 11);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->lostWithConnection());
    killSession(a.connectionId());
    // The next statement finds the connection gone and opens it anew.
    std::optional<Claim> second = Claim::take(a, Claim::Target::Company, 11);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->lostWithConnection());
    EXPECT_FALSE(first->isHeld());
    EXPECT_TRUE(second->isHeld());
    first.reset();
    EXPECT_TRUE(second->isHeld());
    EXPECT_FALSE(Claim::take(b, Claim::Target::Company, 11));
    second.reset();
    EXPECT_TRUE(Claim::take(b, Claim::Target::Company, 11));
}

TEST_F(OutsideCallsTest, TheResultIsStoredOnceAndWithTheRowsOfItsTransaction)
{
    auto claim = Claim::take(db(), Claim::Target::Note, 3);
    ASSERT_TRUE(claim);
    const PendingCall call =
        calls->recordIntent(*claim, CallKind::NfseIssue, "202600001", {9, 3}, "RPS 202600001", CallDuration{});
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
                  "Outro console já registrou o resultado desta chamada (a emissão do RPS 202600001).");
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
         "Não foi possível saber se a cobrança EFI crv-1 (R$ 10,00, de 17/01/2026 10:00:00) chegou ao serviço: "
         "Falha na consulta. Nada foi enviado de novo; confira no serviço antes de repetir.",
         "PENDENTE"},
    };
    for (const Case& c : cases) {
        db().exec("DELETE FROM chamada_externa");
        // One unanswered call of this company, one of another company, one answered.
        db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, criada, console, usuario)"
                  " VALUES ('EFI_COBRANCA', 'crv-1', 1, 'R$ 10,00', 'PENDENTE', '2026-01-17 10:00:00', 'b', 'bia'),"
                  " ('EFI_COBRANCA', 'crv-2', 2, 'R$ 20,00', 'PENDENTE', '2026-01-17 10:00:00', 'b', 'bia'),"
                  " ('EFI_COBRANCA', 'crv-0', 1, 'R$ 10,00', 'FEITA', '2026-01-16 10:00:00', 'b', 'bia')");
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

// Refused by the service, or never sent at all (the connection was refused): nothing
// was made outside, nothing is left to settle.
TEST_F(OutsideCallsTest, ARefusedOrNeverSentCallLeavesNothingToSettle)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 4);
    ASSERT_TRUE(claim);
    const PendingCall refused =
        calls->recordIntent(*claim, CallKind::BankRegistration, "000123", {4, std::nullopt}, "nº 123", CallDuration{});
    calls->recordRefused(refused, "título recusado: CEP inválido");
    const PendingCall notSent =
        calls->recordIntent(*claim, CallKind::BankRegistration, "000124", {4, std::nullopt}, "nº 124", CallDuration{});
    calls->recordNotSent(notSent, "Não foi possível conectar a 127.0.0.1: conexão recusada.");
    EXPECT_EQ(stored(), QStringList({"BB_REGISTRO|000123|4|-|nº 123|RECUSADA|console-a|ana|título recusado: CEP inválido",
                                     "BB_REGISTRO|000124|4|-|nº 124|NAO_ENVIADA|console-a|ana|Não foi possível conectar "
                                     "a 127.0.0.1: conexão recusada."}));
    EXPECT_TRUE(calls->unsettled(CallKind::BankRegistration, {4, std::nullopt}).empty());
}

// A request may still be on its way when the console that sent it lost its claim (its
// session cut while the service was still working): "not there" frees the item only once
// the intent is older, by the server's clock, than the call's time-out and margin, as the
// console that sent it computed them, or the settling console's own where that is longer.
// A call stored before its duration was kept takes the longest the settling console allows.
// Before, a console with a shorter time-out took a call still in flight for one never sent.
TEST_F(OutsideCallsTest, NotThereSettlesACallOnlyOnceItCanNoLongerArrive)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        int ageMs;                            // of the intent, by the server's clock
        std::optional<CallDuration> sender;   // stored with the intent; none: recorded before it was kept
        CallDuration settler;
        milliseconds longest;                 // what the call is given
        bool settled;
    };
    const CallDuration slow{milliseconds(20000), milliseconds(2000)};
    const CallDuration quick{milliseconds(1000), milliseconds(0)};
    CallDuration quickWithLongTimeouts = quick;
    quickWithLongTimeouts.unrecorded = milliseconds(400000);
    const std::vector<Case> cases = {
        {"younger than the time-out", 0, slow, slow, milliseconds(22000), false},
        {"past the time-out, within the margin", 21000, slow, slow, milliseconds(22000), false},
        {"past time-out and margin", 22500, slow, slow, milliseconds(22000), true},
        {"past the settler's duration, not the sender's", 5000, slow, quick, milliseconds(22000), false},
        {"past the sender's duration, not the settler's", 5000, quick, slow, milliseconds(22000), false},
        {"past both", 22500, quick, slow, milliseconds(22000), true},
        {"no duration stored: the settler's longest", 399000, std::nullopt, quickWithLongTimeouts,
         milliseconds(400000), false},
        {"no duration stored, past the settler's longest", 401000, std::nullopt, quickWithLongTimeouts,
         milliseconds(400000), true},
        {"no duration stored nor given: the longest default", 400000, std::nullopt, {}, milliseconds(420000), false},
        {"past the longest default", 421000, std::nullopt, {}, milliseconds(420000), true},
    };
    for (const Case& c : cases) {
        db().exec("DELETE FROM chamada_externa");
        auto claim = Claim::take(db(), Claim::Target::Company, 1);
        ASSERT_TRUE(claim);
        calls->recordIntent(*claim, CallKind::BankRegistration, "000777", {1, std::nullopt}, "R$ 150,50",
                            c.sender.value_or(CallDuration{}));
        if (!c.sender)
            db().exec("UPDATE chamada_externa SET duracao_maxima_ms = NULL");
        db().exec("UPDATE chamada_externa SET criada = NOW(6) - INTERVAL :age MICROSECOND", {{":age", c.ageMs * 1000LL}});
        const QStringList intent =
            rows("SELECT DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s'),"
                 " criada + INTERVAL :longest MICROSECOND, DATE(NOW()) = DATE(criada + INTERVAL :longest MICROSECOND)"
                 " FROM chamada_externa",
                 {{":longest", static_cast<qint64>(c.longest.count()) * 1000}})
                .front()
                .split(u'|');
        const QDateTime from = QDateTime::fromString(intent[1], Qt::ISODateWithMs);
        const QString fromText = intent[2] == "1" ? from.toString("HH:mm:ss") : from.toString("dd/MM/yyyy HH:mm:ss");
        int asked = 0;
        const std::string error = errorOf([&] {
            calls->settle(
                *claim, CallKind::BankRegistration, {1, std::nullopt},
                [&](const PendingCall&) {
                    ++asked;
                    return OutsideCalls::Verdict::NotSent;
                },
                c.settler);
        });
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(error, c.settled ? "(no error)"
                                   : ("A consulta ao serviço ainda não encontrou o registro do boleto 000777 no banco "
                                      "(R$ 150,50, de " +
                                      intent[0] +
                                      "), mas o envio pode ainda estar em andamento: nada foi enviado de novo. Tente "
                                      "novamente a partir de " +
                                      fromText + ".")
                                         .toStdString())
            << c.name;
        EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({c.settled ? "NAO_ENVIADA" : "PENDENTE"}))
            << c.name;
    }
}

// The lookup's "not there" tells what the service held when it was asked: the call's
// age is taken then, by the server's clock, not when the answer came. Here the answer
// takes the call past its duration (the server's clock moves 2 s while it is asked).
// Before, the age was read after the answer and the call was taken as never sent.
TEST_F(OutsideCallsTest, ALookupIsAgedWhenItWasAskedNotWhenItsAnswerCame)
{
    using std::chrono::milliseconds;
    auto claim = Claim::take(db(), Claim::Target::Company, 3);
    ASSERT_TRUE(claim);
    const CallDuration duration{milliseconds(8000), milliseconds(2000)};
    calls->recordIntent(*claim, CallKind::EfiCharge, "crv-3-a", {3, std::nullopt}, "R$ 10,00", duration);
    db().exec("UPDATE chamada_externa SET criada = NOW(6) - INTERVAL 9 SECOND");
    const auto slowNotThere = [&](const PendingCall&) {
        db().exec("UPDATE chamada_externa SET criada = criada - INTERVAL 2 SECOND");
        return OutsideCalls::Verdict::NotSent;
    };
    const std::string error =
        errorOf([&] { calls->settle(*claim, CallKind::EfiCharge, {3, std::nullopt}, slowNotThere, duration); });
    const std::string blocked = "A consulta ao serviço ainda não encontrou a cobrança EFI crv-3-a (R$ 10,00, de ";
    EXPECT_EQ(error.substr(0, blocked.size()), blocked) << error;
    EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"PENDENTE"}));

    // Asked past its duration, "not there" settles it.
    calls->settle(
        *claim, CallKind::EfiCharge, {3, std::nullopt}, [](const PendingCall&) { return OutsideCalls::Verdict::NotSent; },
        duration);
    EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"NAO_ENVIADA"}));
}

// The server's time zone may not be the console's: the moments of a blocked call (its
// intent, and from when it can be settled) are shown as the console's clock reads them.
// Before, they were the server's local time, hours off the console's clock.
TEST_F(OutsideCallsTest, TheMomentsOfABlockedCallAreShownInTheConsolesTimeZone)
{
    using std::chrono::milliseconds;
    const QDateTime now = QDateTime::currentDateTime();
    const int serverOffset = now.offsetFromUtc() + 3 * 3600;
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(serverOffset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                             .arg(std::abs(serverOffset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(serverOffset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    db().exec("SET time_zone = :zone", {{":zone", zone}});
    struct ZoneBack {
        DbConnection& db;
        ~ZoneBack() { db.exec("SET time_zone = @@global.time_zone"); }
    } zoneBack{db()};

    auto claim = Claim::take(db(), Claim::Target::Company, 4);
    ASSERT_TRUE(claim);
    const CallDuration sender{milliseconds(20000), milliseconds(2000)};
    calls->recordIntent(*claim, CallKind::EfiCharge, "crv-4-a", {4, std::nullopt}, "R$ 10,00", sender);
    // The intent 5 s ago, written as the server's zone holds it.
    const QDateTime intent = now.addSecs(-5).addMSecs(-now.time().msec());
    db().exec("UPDATE chamada_externa SET criada = :criada",
              {{":criada", intent.toOffsetFromUtc(serverOffset).toString("yyyy-MM-dd HH:mm:ss")}});
    const QDateTime from = intent.addMSecs(22000);
    const QString fromText =
        from.date() == QDate::currentDate() ? from.toString("HH:mm:ss") : from.toString("dd/MM/yyyy HH:mm:ss");
    const std::string error = errorOf([&] {
        calls->settle(
            *claim, CallKind::EfiCharge, {4, std::nullopt},
            [](const PendingCall&) { return OutsideCalls::Verdict::NotSent; }, {milliseconds(1000), milliseconds(0)});
    });
    EXPECT_EQ(error, ("A consulta ao serviço ainda não encontrou a cobrança EFI crv-4-a (R$ 10,00, de " +
                      intent.toString("dd/MM/yyyy HH:mm:ss") +
                      "), mas o envio pode ainda estar em andamento: nada foi enviado de novo. Tente novamente a "
                      "partir de " +
                      fromText + ".")
                         .toStdString());
    EXPECT_EQ(calls->unsettled(CallKind::EfiCharge).at(0).createdAt, intent);
}

// The duration stored is the sending console's: its time-out and its margin.
TEST_F(OutsideCallsTest, TheIntentKeepsTheSendersDuration)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 2);
    ASSERT_TRUE(claim);
    const PendingCall call = calls->recordIntent(*claim, CallKind::EfiCharge, "crv-2-a", {2, std::nullopt}, "R$ 1,00",
                                                 {std::chrono::milliseconds(20000), std::chrono::milliseconds(1500)});
    EXPECT_EQ(call.longest, std::chrono::milliseconds(21500));
    EXPECT_EQ(rows("SELECT duracao_maxima_ms FROM chamada_externa"), QStringList({"21500"}));
    EXPECT_EQ(calls->unsettled(CallKind::EfiCharge).at(0).longest, std::chrono::milliseconds(21500));
}

// The margin is the installation's; a call stored without its duration takes the longest
// time-out of any call the installation makes (as set or by default), with the margin.
TEST_F(OutsideCallsTest, TheMarginAndTheLongestOfACallAreSettingsOfTheInstallation)
{
    using std::chrono::milliseconds;
    struct Case {
        std::string ini;
        milliseconds longest;
        milliseconds unrecorded;
    };
    const std::vector<Case> cases = {
        {"", milliseconds(20000) + CallDuration::defaultMargin, milliseconds(120000) + CallDuration::defaultMargin},
        {"[Http]\nCallMarginMs=1500\n", milliseconds(21500), milliseconds(121500)},
        {"[Http]\nCallMarginMs=0\n[NFSe]\nTimeOutMs=5000\n", milliseconds(20000), milliseconds(60000)},
        {"[Http]\nCallMarginMs=1000\n[BoletoBB]\nTimeoutMs=200000\n", milliseconds(21000), milliseconds(401000)},
        {"[Http]\nCallMarginMs=0\nTimeoutMs=500000\n", milliseconds(20000), milliseconds(500000)},
    };
    for (const Case& c : cases) {
        const CallDuration duration =
            CallDuration::of(milliseconds(20000), InstallationSettings(common::IniFile::parse(c.ini)));
        EXPECT_EQ(duration.longest(), c.longest) << c.ini;
        EXPECT_EQ(duration.unrecorded, c.unrecorded) << c.ini;
    }
}

// The answer of a call that was taken as not sent comes after all: its rows are stored.
// When a second call was made for the item meanwhile, both stay and both are named.
TEST_F(OutsideCallsTest, ALateAnswerIsStoredAndADuplicateIsRecordedAndNamed)
{
    for (const bool secondCall : {false, true}) {
        db().exec("DELETE FROM chamada_externa");
        db().exec("DELETE FROM feriados");
        // Console A sent the charge and lost its session; its request is slow.
        DbConnection a(DbTest::settings());
        OutsideCalls callsOfA(a, CallOrigin{"console-a", "ana"});
        PendingCall late;
        {
            auto claim = Claim::take(a, Claim::Target::Company, 6);
            ASSERT_TRUE(claim);
            late = callsOfA.recordIntent(*claim, CallKind::EfiCharge, "crv-6-a", {6, std::nullopt}, "R$ 99,90",
                                         CallDuration{});
        }
        // The user reads the moment the row holds, not A's clock at the intent.
        db().exec("UPDATE chamada_externa SET criada = '2026-01-05 08:00:00'");
        // Console B finds nothing past the call's duration, and (maybe) charges again.
        OutsideCalls callsOfB(db(), CallOrigin{"console-b", "bia"});
        {
            auto claim = Claim::take(db(), Claim::Target::Company, 6);
            ASSERT_TRUE(claim);
            callsOfB.settle(*claim, CallKind::EfiCharge, {6, std::nullopt},
                            [](const PendingCall&) { return OutsideCalls::Verdict::NotSent; });
            if (secondCall)
                callsOfB.recordIntent(*claim, CallKind::EfiCharge, "crv-6-b", {6, std::nullopt}, "R$ 99,90",
                                      CallDuration{});
        }
        db().exec("UPDATE chamada_externa SET criada = '2026-01-05 08:20:00' WHERE referencia = 'crv-6-b'");
        // A's answer arrives.
        std::optional<DuplicateCall> duplicate;
        {
            Transaction transaction(a);
            a.exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-05', 'cobrança 5001')");
            duplicate = callsOfA.recordDone(late, "cobrança 5001");
            transaction.commit();
        }
        EXPECT_EQ(rows("SELECT descricao FROM feriados"), QStringList({"cobrança 5001"})) << secondCall;
        if (!secondCall) {
            EXPECT_FALSE(duplicate);
            EXPECT_EQ(rows("SELECT referencia, estado, resultado, COALESCE(duplicada_com, '-') FROM chamada_externa"),
                      QStringList({"crv-6-a|FEITA|cobrança 5001 (resposta tardia)|-"}));
            continue;
        }
        ASSERT_TRUE(duplicate);
        const QString other = rows("SELECT id FROM chamada_externa WHERE referencia = 'crv-6-b'").front();
        EXPECT_EQ(rows("SELECT referencia, estado, resultado, COALESCE(duplicada_com, '-') FROM chamada_externa"
                       " ORDER BY id"),
                  QStringList({"crv-6-a|DUPLICADA|cobrança 5001 (resposta tardia; duplicada)|" + other,
                               "crv-6-b|PENDENTE|NULL|-"}));
        EXPECT_EQ(duplicate->late.state, "DUPLICADA");
        EXPECT_EQ(duplicate->other.reference, "crv-6-b");
        EXPECT_EQ(duplicate->text(),
                  "A resposta da cobrança EFI crv-6-a (R$ 99,90, de 05/01/2026 08:00:00) chegou depois que a chamada "
                  "foi considerada não enviada, e uma nova chamada, a cobrança EFI crv-6-b (R$ 99,90, de 05/01/2026 "
                  "08:20:00), foi feita em seu lugar: as duas foram enviadas ao serviço e as duas ficam gravadas. "
                  "Confira no serviço e cancele a que sobra.");
    }
}

// A console settled a call as not sent; before its new intent, the late answer of that
// call was stored by the console that made it: nothing is sent again.
TEST_F(OutsideCallsTest, AnIntentIsRefusedWhenACallSettledAsNotSentCameLate)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 8);
    ASSERT_TRUE(claim);
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, criada, console, usuario)"
              " VALUES ('BB_REGISTRO', '000300', 8, 'R$ 10,00', '2026-01-05 08:00:00', 'a', 'ana')");
    const PendingCall earlier = calls->unsettled(CallKind::BankRegistration).front();
    calls->settle(*claim, CallKind::BankRegistration, {8, std::nullopt},
                  [](const PendingCall&) { return OutsideCalls::Verdict::NotSent; });
    {
        DbConnection a(DbTest::settings());
        Transaction transaction(a);
        EXPECT_FALSE(OutsideCalls(a, CallOrigin{"a", "ana"}).recordDone(earlier, "boleto 000300 registrado"));
        transaction.commit();
    }
    EXPECT_EQ(errorOf([&] {
                  calls->recordIntent(*claim, CallKind::BankRegistration, "000301", {8, std::nullopt}, "R$ 10,00",
                                      CallDuration{});
              }),
              "Uma chamada anterior deste registro, dada como não enviada, chegou ao serviço depois e foi gravada; nada "
              "foi enviado de novo.");
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa"), QStringList({"000300|FEITA"}));
}

// Two consoles look the same call up (one of them through a claim it lost without
// knowing): the one that comes second is told that the other settled it, not that the
// service could not tell.
TEST_F(OutsideCallsTest, TheSecondOfTwoConsolesSettlingOneCallIsToldTheOtherDid)
{
    auto claim = Claim::take(db(), Claim::Target::Company, 3);
    ASSERT_TRUE(claim);
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, criada, console, usuario)"
              " VALUES ('NFSE_EMISSAO', '202600009', 3, 'NFS-e de Alfa, R$ 165,00', '2026-01-05 08:00:00', 'a', 'ana')");
    const std::string error = errorOf([&] {
        calls->settle(*claim, CallKind::NfseIssue, {3, std::nullopt}, [&](const PendingCall& call) {
            {
                DbConnection other(DbTest::settings());
                Transaction transaction(other);
                OutsideCalls(other, CallOrigin{"b", "bia"}).recordDone(call, "NFS-e 1007 encontrada na consulta");
                transaction.commit();
            }
            Transaction transaction(db());
            calls->recordDone(call, "NFS-e 1007 encontrada na consulta");
            transaction.commit();
            return OutsideCalls::Verdict::Recorded;
        });
    });
    EXPECT_EQ(error, "Outro console já resolveu a emissão do RPS 202600009 (NFS-e de Alfa, R$ 165,00, de 05/01/2026 "
                     "08:00:00) enquanto este o consultava no serviço; nada foi enviado de novo por este console.");
    EXPECT_EQ(rows("SELECT estado, resultado FROM chamada_externa"),
              QStringList({"FEITA|NFS-e 1007 encontrada na consulta"}));
}

} // namespace
