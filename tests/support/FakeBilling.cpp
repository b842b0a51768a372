/*
 * Answers every request of the fake billing server from one handler, matching method and path in a
 * fixed order. Stateless routes (address lookup, tokens) come first. Then, under m_mutex, come the
 * charge routes, which keep each charge's state in m_chargeStatus and its request and answer in
 * m_charges. Last come the bank's registration and query through m_bankTitles. A made charge is
 * recorded in both charge stores, so later list, detail, resend and cancel requests find it;
 * anything unmatched gets a 404.
 */
#include "FakeBilling.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// A one-page PDF that says which charge it is, so a viewer shows something.
std::string chargePdf(const std::string& chargeId)
{
    // The /Length written below must be the exact byte count of this content stream.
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
        // Each object's byte offset is kept for the cross-reference table, which readers use to
        // locate objects.
        offsets.push_back(pdf.tellp());
        pdf << number++ << " 0 obj\n" << object << "\nendobj\n";
    }
    const std::streamoff xref = pdf.tellp();
    // Entry 0 is the fixed head of the free list, so with five objects the table and /Size both
    // count 6.
    pdf << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (std::streamoff offset : offsets) {
        char line[21];
        // Every entry must be exactly 20 bytes: ten digits, space, five digits, space, n, space,
        // newline. The array holds those 20 plus the terminator.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        pdf << line;
    }
    pdf << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    return pdf.str();
}

FakeResponse chargeNotFound()
{
    return FakeResponse(404, R"({"code": 3500034, "error": "charge_not_found", )"
                            R"("error_description": "Cobrança não encontrada"})");
}

} // namespace

FakeBilling::FakeBilling(const TestCertificates& certificates, std::ostream& log)
    : m_server(TlsFiles{certificates.serverCert(), certificates.serverKey(), {}}), m_log(log)
{
    // The server runs handlers on several threads, so each log line is written under m_logMutex,
    // e.g. "GET /v1/charge/5001 -> 200".
    m_server.setHandler([this](const RecordedRequest& r) {
        FakeResponse response = answer(r);
        std::lock_guard lock(m_logMutex);
        m_log << r.method << ' ' << r.target << " -> " << response.status << std::endl;
        return response;
    });
}

std::string FakeBilling::pdfLink(int chargeId) const
{
    std::string link = url() + "/download";
    link.resize(36, 'x');
    return link + "/boletos/" + std::to_string(chargeId) + ".pdf";
}

namespace {

// The number in a path that is exactly prefix, digits, suffix (the prefix anywhere when
// anyStart): "" when it is not.
std::string numberIn(std::string_view path, std::string_view prefix, std::string_view suffix, bool anyStart = false)
{
    // "/v1/charge/5001/cancel" with prefix "/v1/charge/" and suffix "/cancel" gives "5001". An
    // empty suffix always matches, and then "/v1/charge/5001/cancel" fails the digit test.
    if (!path.ends_with(suffix))
        return {};
    path.remove_suffix(suffix.size());
    const auto at = anyStart ? path.rfind(prefix) : (path.starts_with(prefix) ? 0 : std::string_view::npos);
    if (at == std::string_view::npos)
        return {};
    const auto digits = path.substr(at + prefix.size());
    // At most nine digits are taken, so std::stoi in answer cannot overflow an int.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return {};
    return std::string(digits);
}

} // namespace

FakeResponse FakeBilling::answer(const RecordedRequest& r)
{
    static const std::string bankTitlePrefix = "/cobrancas/v2/boletos/";
    std::string number;

    // These routes keep no state, so they are answered before m_mutex is taken.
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
        // m_lastCharge starts at 5000, so the first charge made is 5001.
        const int id = ++m_lastCharge;
        m_chargeStatus[id] = "waiting";
        const std::string due = body["payment"]["banking_billet"].value("expire_at", std::string());
        const std::string answer =
            efiCharge(id, due, body["items"][0].value("value", 0LL), url() + "/pagamento/" + std::to_string(id), pdfLink(id));
        // m_charges keeps the request and the answer so the list and detail routes can replay this
        // charge.
        m_charges.made(r.body, answer);
        return FakeResponse(200, answer);
    }
    if (r.method == "GET" && r.path == "/v1/charges") {
        const auto [status, answer] = m_charges.list(r.params);
        return FakeResponse(status, answer);
    }
    if (r.method == "POST" && !(number = numberIn(r.path, "/v1/charge/", "/billet/resend")).empty())
        return known(std::stoi(number)) ? FakeResponse(200, R"({"code": 200})") : chargeNotFound();
    if (r.method == "PUT" && !(number = numberIn(r.path, "/v1/charge/", "/cancel")).empty()) {
        if (!known(std::stoi(number)))
            return chargeNotFound();
        // Cancelling again still answers 200 and keeps the state "canceled".
        m_chargeStatus[std::stoi(number)] = "canceled";
        return FakeResponse(200, R"({"code": 200})");
    }
    if (r.method == "GET" && !(number = numberIn(r.path, "/v1/charge/", "")).empty()) {
        if (!known(std::stoi(number)))
            return chargeNotFound();
        // The charge as made, in the state it has since reached.
        auto data = nlohmann::json::parse(m_charges.detail(std::stoi(number)).second).at("data");
        // The status comes from m_chargeStatus: "waiting" when made, "canceled" after a cancel.
        data["status"] = m_chargeStatus[std::stoi(number)];
        return FakeResponse(200, nlohmann::json{{"code", 200}, {"data", data}}.dump());
    }
    // The prefix may sit anywhere, which matches the tail of pdfLink's link; the number is not
    // checked against made charges.
    if (r.method == "GET" && !(number = numberIn(r.path, "/boletos/", ".pdf", true)).empty())
        return FakeResponse(200, chargePdf(number), "application/pdf");

    if (r.method == "POST" && r.path == "/cobrancas/v2/boletos") {
        try {
            // The response is built before registering, so if bankAccepts throws, nothing is
            // registered and the answer is a 400 carrying the exception's message.
            FakeResponse accepted(201, bankAccepts(r.body));
            m_bankTitles.registered(r.body);
            return accepted;
        } catch (const std::exception& e) {
            return FakeResponse(400, nlohmann::json{{"erros", {{{"codigo", "4678420"}, {"mensagem", e.what()}}}}}.dump());
        }
    }
    // Each title as it was registered, or the bank's own "not found".
    if (r.method == "GET" && r.path.rfind(bankTitlePrefix, 0) == 0) {
        const auto [status, body] = m_bankTitles.query(r.path, r.params);
        return FakeResponse(status, body);
    }
    return FakeResponse(404, R"({"error": "rota desconhecida"})");
}

} // namespace testsupport
