// The billing tests' fake EFI and bank servers as a program of its own, for trying the
// console's boleto runs by hand. One HTTPS server on 127.0.0.1, with a certificate
// authority made at start and removed at the end, answers as the tests' fakes do: the
// EFI token, charge, query, resend and cancel, the charge's PDF, the bank's token,
// registration (accepting every title with the codes the console computes) and query,
// and ViaCEP. It prints the lines of Carvomel.ini that point the console at it, logs
// each request on one line and runs until it gets SIGINT or SIGTERM. Built beside the
// tests, never installed.
#include "BillingAnswers.h"
#include "FakeHttpServer.h"
#include "StopSignals.h"
#include "TestCertificates.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

// A one-page PDF that says which charge it is, so a viewer shows something.
std::string chargePdf(const std::string& chargeId)
{
    const std::string text = "BT /F1 18 Tf 72 760 Td (Boleto EFI - cobranca " + chargeId + ") Tj ET";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
    };
    std::ostringstream pdf;
    pdf << "%PDF-1.4\n";
    std::vector<std::streamoff> offsets;
    int number = 1;
    for (const std::string& object : objects) {
        offsets.push_back(pdf.tellp());
        pdf << number++ << " 0 obj\n" << object << "\nendobj\n";
    }
    const std::streamoff xref = pdf.tellp();
    pdf << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (std::streamoff offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        pdf << line;
    }
    pdf << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    return pdf.str();
}

class FakeBilling {
public:
    explicit FakeBilling(const testsupport::TestCertificates& certificates)
        : m_server(testsupport::TlsFiles{certificates.serverCert(), certificates.serverKey(), {}})
    {
        m_server.setHandler([this](const RecordedRequest& r) {
            FakeResponse response = answer(r);
            std::lock_guard lock(m_logMutex);
            std::cout << r.method << ' ' << r.target << " -> " << response.status << std::endl;
            return response;
        });
    }

    std::string url() const { return m_server.baseUrl(); }
    size_t requestCount() const { return m_server.requestCount(); }

    // The PDF link of a charge. The console downloads the 67 characters from the 37th
    // of the link (after the API's download host) from [EFI] DownloadUrl, so the
    // charge's own path starts there.
    std::string pdfLink(int chargeId) const
    {
        std::string link = url() + "/download";
        link.resize(36, 'x');
        return link + "/boletos/" + std::to_string(chargeId) + ".pdf";
    }

private:
    FakeResponse answer(const RecordedRequest& r)
    {
        static const std::regex chargePath(R"(/v1/charge/(\d+))");
        static const std::regex resendPath(R"(/v1/charge/(\d+)/billet/resend)");
        static const std::regex cancelPath(R"(/v1/charge/(\d+)/cancel)");
        static const std::regex pdfPath(R"(.*/boletos/(\d+)\.pdf)");
        static const std::regex bankTitlePath(R"(/cobrancas/v2/boletos/\d+)");
        std::smatch match;

        if (r.path.rfind("/ws/", 0) == 0)
            return FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua Areolino de Abreu", )"
                                R"("bairro": "Centro", "localidade": "Teresina", "uf": "PI", "ibge": "2211001"})");
        if (r.method == "POST" && (r.path == "/v1/authorize" || r.path == "/oauth/token"))
            return FakeResponse(200, R"({"access_token": "tok", "token_type": "Bearer", "expires_in": 600})");

        std::lock_guard lock(m_mutex);
        if (r.method == "POST" && r.path == "/v1/charge/one-step") {
            const auto body = nlohmann::json::parse(r.body, nullptr, false);
            if (body.is_discarded())
                return FakeResponse(400, R"({"error": "corpo inválido"})");
            const int id = ++m_lastCharge;
            m_chargeStatus[id] = "waiting";
            const std::string due = body["payment"]["banking_billet"].value("expire_at", std::string());
            const std::string answer = testsupport::efiCharge(id, due, body["items"][0].value("value", 0LL),
                                                              url() + "/pagamento/" + std::to_string(id), pdfLink(id));
            m_charges.made(r.body, answer);
            return FakeResponse(200, answer);
        }
        if (r.method == "GET" && r.path == "/v1/charges") {
            const auto [status, answer] = m_charges.list(r.params);
            return FakeResponse(status, answer);
        }
        if (r.method == "POST" && std::regex_match(r.path, match, resendPath))
            return known(match) ? FakeResponse(200, R"({"code": 200})") : notFound();
        if (r.method == "PUT" && std::regex_match(r.path, match, cancelPath)) {
            if (!known(match))
                return notFound();
            m_chargeStatus[std::stoi(match[1])] = "canceled";
            return FakeResponse(200, R"({"code": 200})");
        }
        if (r.method == "GET" && std::regex_match(r.path, match, chargePath)) {
            if (!known(match))
                return notFound();
            return FakeResponse(200, nlohmann::json{{"code", 200},
                                                    {"data", {{"charge_id", std::stoi(match[1])},
                                                              {"status", m_chargeStatus[std::stoi(match[1])]}}}}
                                         .dump());
        }
        if (r.method == "GET" && std::regex_match(r.path, match, pdfPath))
            return FakeResponse(200, chargePdf(match[1]), "application/pdf");

        if (r.method == "POST" && r.path == "/cobrancas/v2/boletos") {
            try {
                return FakeResponse(201, testsupport::bankAccepts(r.body));
            } catch (const std::exception& e) {
                return FakeResponse(400, nlohmann::json{{"erros", {{{"codigo", "4874915"}, {"mensagem", e.what()}}}}}
                                             .dump());
            }
        }
        if (r.method == "GET" && std::regex_match(r.path, bankTitlePath))
            return FakeResponse(200, R"({"codigoEstadoTituloCobranca": 1, "valorPagoSacado": 0})");
        return FakeResponse(404, R"({"error": "rota desconhecida"})");
    }

    bool known(const std::smatch& match) const { return m_chargeStatus.count(std::stoi(match[1])) > 0; }
    static FakeResponse notFound()
    {
        return FakeResponse(404, R"({"code": 3500034, "error": "charge_not_found", )"
                                R"("error_description": "Cobrança não encontrada"})");
    }

    testsupport::FakeHttpServer m_server;
    std::mutex m_mutex, m_logMutex;
    int m_lastCharge = 5000;
    std::map<int, std::string> m_chargeStatus;
    testsupport::EfiChargeList m_charges;
};

} // namespace

int main()
{
    const sigset_t stop = testsupport::blockStopSignals();
    const testsupport::TestCertificates certificates;
    FakeBilling billing(certificates);
    const std::string url = billing.url();
    std::cout << "[EFI]\nApiUrl=" << url << "\nDownloadUrl=" << url << "\n[BoletoBB]\nOAuthUrl=" << url
              << "/oauth/token\nApiUrl=" << url << "\n[Lookups]\nViaCEP=" << url << "\n[Http]\nCaBundle="
              << certificates.caFile() << std::endl;
    testsupport::waitForStopSignal(stop);
    std::cout << billing.requestCount() << " pedidos recebidos" << std::endl;
    return 0;
}
