#pragma once
// The billing tests' shared ground: one fake server playing EFI, the bank, ViaCEP and
// the token endpoints (it records every request), an installation pointing at it, the
// controller facade, a recording desktop opener and a recording slip renderer.
#include "bank/MensalidadeSistema.h"
#include "controller/Controller.h"
#include "core/DocumentOpener.h"
#include "core/Errors.h"
#include "outside/OutsideCalls.h"
#include "rules/BillingCompany.h"

#include "BillingAnswers.h"
#include "DbTest.h"
#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "ModelTestHome.h"

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <QSqlRecord>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace billingtest {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

// What the desktop was asked to open.
class RecordingOpener : public DocumentOpener {
public:
    void openDocument(const QUrl& url) override { opened << url.toString(); }
    QStringList opened;
};

// Draws nothing: records what would be printed and writes a placeholder file.
class RecordingRenderer : public BoletoRenderer {
public:
    void print(const BoletoBeneficiary&, const std::vector<BoletoTitle>& titles, const QString&) override
    {
        QStringList numbers;
        for (const BoletoTitle& t : titles)
            numbers << t.numeroDocumento;
        printed << numbers.join(',');
    }
    void writePdf(const BoletoBeneficiary&, const BoletoTitle& title, const QString&, const QString& path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Error("cannot write " + path);
        file.write("%PDF-");
        written << title.numeroDocumento;
    }
    QStringList printed, written;
};

inline std::string efiCharge(int chargeId, const std::string& due, int total)
{
    const std::string id = std::to_string(chargeId);
    return testsupport::efiCharge(chargeId, due, total, "https://pay.exemplo.com.br/" + id,
                                  "https://download.exemplo.com.br/" + id + ".pdf");
}

using testsupport::bankAccepts;

class BillingTest : public DbTest {
protected:
    BillingTest()
        : m_home({{"EFI/ApiUrl", m_server.baseUrl()},
                  {"EFI/ClientId", "id"},
                  {"EFI/ClientSecret", "secret"},
                  {"Lookups/ViaCEP", m_server.baseUrl()},
                  {"BoletoBB/OAuthUrl", m_server.baseUrl() + "/oauth/token"},
                  {"BoletoBB/ApiUrl", m_server.baseUrl()},
                  {"BoletoBB/ClientId", "client-id"},
                  {"BoletoBB/ClientSecret", "client-secret"},
                  {"BoletoBB/DeveloperKey", "devkey"},
                  {"BoletoBB/Convenio", "1234567"},
                  {"BoletoBB/Nome", "ZANTOR SISTEMAS LTDA"}})
    {
        m_server.setHandler([this](const RecordedRequest& r) {
            if (m_onRequest)
                m_onRequest(r);
            if (r.path.rfind("/ws/", 0) == 0)
                return FakeResponse(200, R"({"cep": "64000-100"})");
            if (r.path == "/v1/authorize" || r.path == "/oauth/token") {
                FakeResponse token(200, R"({"access_token": "tok"})");
                if (m_beforeToken) {
                    m_beforeToken();
                    // On a connection the client does not keep: what follows connects anew.
                    token.withHeader("Connection", "close");
                }
                return token;
            }
            {
                std::lock_guard lock(m_mutex);
                if (const auto route = m_routes.find(r.method + " " + r.path); route != m_routes.end())
                    return route->second;
            }
            if (r.path == "/cobrancas/v2/boletos") {
                holdIfAsked();
                std::lock_guard lock(m_mutex);
                FakeResponse answer(201, bankAccepts(r.body));
                if (!m_bankAnswers.empty()) {
                    answer = m_bankAnswers.front();
                    m_bankAnswers.pop_front();
                    if (answer.status == 0)  // scripted "accept"
                        answer = FakeResponse(201, bankAccepts(r.body));
                }
                // A scripted 201, a lost answer (a stall) and a 5xx (the bank failed after
                // registering) leave the title at the bank.
                if (answer.status == 200 || answer.status == 201 || answer.status >= 500 || answer.delay.count() > 0)
                    m_bankTitles.registered(r.body);
                return answer;
            }
            if (r.method == "GET" && r.path.rfind("/cobrancas/v2/boletos/", 0) == 0) {
                const auto [status, body] = m_bankTitles.query(r.path, r.params);
                return FakeResponse(status, body);
            }
            if (r.path == "/v1/charge/one-step") {
                // A slow EFI: the charge exists only once it is done. Meanwhile the
                // other requests are answered (a lookup finds nothing yet).
                holdIfAsked();
                if (m_chargeDelay.count() > 0)
                    std::this_thread::sleep_for(m_chargeDelay);
                std::lock_guard count(m_countMutex);
                ++m_chargeCount;
                if (m_failCharge == m_chargeCount)
                    return FakeResponse(500, R"({"error": "indisponivel"})");
                const auto body = nlohmann::json::parse(r.body);
                const std::string due = body.at("payment").at("banking_billet").at("expire_at");
                const std::string answer = efiCharge(5000 + m_chargeCount, due, body.at("items").at(0).at("value"));
                m_charges.made(r.body, answer);
                // Made, and its answer lost on the way back.
                if (m_loseAnswer == m_chargeCount)
                    return FakeResponse(502, "<html>Bad Gateway</html>");
                return FakeResponse(200, answer);
            }
            if (r.method == "GET" && r.path == "/v1/charges") {
                const auto [status, answer] = m_charges.list(r.params);
                return FakeResponse(status, answer);
            }
            if (r.method == "GET" && r.path.rfind("/v1/charge/", 0) == 0) {
                const auto [status, answer] = m_charges.detail(std::atoll(r.path.c_str() + 11));
                return FakeResponse(status, answer);
            }
            if (r.path.find("/billet/resend") != std::string::npos)
                return FakeResponse(200, R"({"code": 200})");
            return FakeResponse(404, "{}");
        });
    }

    void SetUp() override
    {
        DbTest::SetUp();
        DocumentOpener::setApplicationOpener(&m_opener);
        m_controller = TController::New(m_home.settings());
        m_controller->MensalidadeSistema()->setRenderer(m_renderer);
        // As the master representative: a service nobody scoped reaches no boleto.
        m_controller->MensalidadeSistema()->Scope({master, master});
        static_cast<TModelMensalidadeSistema&>(*m_controller->MensalidadeSistema())
            .setClock([] { return QDateTime(QDate(2026, 1, 5), QTime(10, 0)); });
    }
    void TearDown() override
    {
        releaseCalls();
        DocumentOpener::setApplicationOpener(nullptr);
    }
    // A request still under way (a charge slower than the client's time-out) ends before
    // the members its handler uses go.
    ~BillingTest() override { m_server.stop(); }

    // A customer as the billing tests bill it: the address, e-mail and phone that the
    // charge bodies carry, due on 31/01/2026.
    int insertCompany(const QString& cnpj, const QString& razao, const QString& selecao = "N",
                      const QString& owner = master, const QString& vlmensal = "150.50")
    {
        return fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .numero = "10", .cep = "64000100",
                                              .email = "a@b.com.br", .fone = "86999123456", .data = "2020-01-01",
                                              .vencimento = "2026-01-31", .selecao = selecao, .vlmensal = vlmensal,
                                              .reseller = owner});
    }

    QSqlRecord record(int codigo)
    {
        QSqlQuery q = db().select("SELECT * FROM empresa WHERE codigo = :c", {{":c", codigo}});
        q.next();
        return q.record();
    }
    CompanyRow row(int codigo) { return CompanyRow::fromRecord(record(codigo)); }

    std::vector<RecordedRequest> requestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const auto& r : m_server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    ResellerScope scope(const QString& who = master) const { return {who, master}; }

    // Waits (bounded) for what another process or thread is to bring about.
    static bool eventually(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(20000);
        while (!done() && !deadline.hasExpired())
            QThread::msleep(10);
        return done();
    }

    // The database session holding the company's claim (the server's named lock, as
    // OutsideCalls names it); 0 when nobody holds it.
    qint64 claimHolder(int codigo)
    {
        return db().scalar("SELECT IS_USED_LOCK(CONCAT('carvomel.', LEFT(MD5(DATABASE()), 16), '.empresa.', :codigo))",
                           {{":codigo", codigo}})
            .toLongLong();
    }

    // The one recorded call in that state, as a user reads it named; id 0 when none.
    PendingCall storedCall(CallKind kind, const QString& state)
    {
        QSqlQuery q = db().select("SELECT id, referencia, resumo, criada FROM chamada_externa WHERE estado = :estado",
                                  {{":estado", state}});
        PendingCall found;
        found.kind = kind;
        if (q.next()) {
            found.id = q.value(0).toLongLong();
            found.reference = q.value(1).toString();
            found.summary = q.value(2).toString();
            found.createdAt = q.value(3).toDateTime();
        }
        return found;
    }

    // The text a console blocked by a call still in flight reads: the call as stored,
    // and the moment its duration (longestMs) ends.
    std::string stillInFlight(CallKind kind, qint64 longestMs)
    {
        const QStringList call = rows(
            "SELECT referencia, resumo, DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s'),"
            " DATE_FORMAT(criada + INTERVAL :longest MICROSECOND,"
            "  IF(DATE(criada + INTERVAL :longest MICROSECOND) = CURDATE(), '%H:%i:%s', '%d/%m/%Y %H:%i:%s'))"
            " FROM chamada_externa WHERE estado = 'PENDENTE'",
            {{":longest", longestMs * 1000}});
        if (call.size() != 1)
            return "(pending calls: " + call.join(", ").toStdString() + ")";
        const QStringList f = call[0].split('|');
        return QStringLiteral("A consulta ao serviço ainda não encontrou %1 (%2, de %3), mas o envio pode ainda estar "
                              "em andamento: nada foi enviado de novo. Tente novamente a partir de %4.")
            .arg(describeCall(kind, f[0]), f[1], f[2], f[3])
            .toStdString();
    }

    testsupport::FakeHttpServer m_server;
    ModelTestHome m_home;
    RecordingOpener m_opener;
    std::shared_ptr<RecordingRenderer> m_renderer = std::make_shared<RecordingRenderer>();
    ControllerPtr m_controller;
    std::mutex m_mutex;
    std::deque<FakeResponse> m_bankAnswers;
    testsupport::BankTitles m_bankTitles;  // what the bank's query by number finds
    std::map<std::string, FakeResponse> m_routes;  // "METHOD /path": answers before the defaults
    int m_chargeCount = 0;
    int m_failCharge = 0;
    int m_loseAnswer = 0;  // the charge of that count is made but answered 502
    std::chrono::milliseconds m_chargeDelay{0};  // how long EFI takes to make a charge
    // Runs on the fake's thread as each request comes, before it is answered.
    std::function<void(const RecordedRequest&)> m_onRequest;
    // EFI and the bank take the next this many charges or registrations and make them
    // only at releaseCalls(): a request still in flight while its console dies or loses
    // its claim.
    void holdCalls(int count)
    {
        std::lock_guard lock(m_holdMutex);
        m_holdCalls = count;
        m_releaseHeld = false;
    }
    void releaseCalls()
    {
        std::lock_guard lock(m_holdMutex);
        m_releaseHeld = true;
        m_held.notify_all();
    }
    void holdIfAsked()
    {
        std::unique_lock lock(m_holdMutex);
        if (m_holdCalls == 0)
            return;
        --m_holdCalls;
        m_held.wait_for(lock, std::chrono::seconds(30), [this] { return m_releaseHeld; });
    }
    // Called as a token is asked for (EFI's or the bank's), before it is given; the token
    // then comes on a connection that is not kept, so the next request connects anew.
    std::function<void()> m_beforeToken;
    std::mutex m_countMutex;
    testsupport::EfiChargeList m_charges;
    std::mutex m_holdMutex;
    std::condition_variable m_held;
    int m_holdCalls = 0;
    bool m_releaseHeld = false;
};

} // namespace billingtest
