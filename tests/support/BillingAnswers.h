#pragma once
// The answers the fake EFI and bank servers give the billing code: an EFI charge made,
// and the bank's acceptance of a title registration carrying the barcode and typeable
// line our own computation gives (the console refuses a registration whose codes
// differ), and EFI's charge list. Shared by the billing tests and tools/fake_billing; needs carvomel_model.
#include "bank/BoletoBarcode.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QString>

#include <cmath>
#include <map>
#include <mutex>
#include <ranges>
#include <utility>
#include <vector>
#include <string>

namespace testsupport {

// The answer to POST /v1/charge/one-step for charge chargeId, due on due (YYYY-MM-DD),
// of total cents, with its payment link and PDF link.
inline std::string efiCharge(int chargeId, const std::string& due, long long total, const std::string& link,
                             const std::string& pdf)
{
    return nlohmann::json{{"code", 200},
                          {"data",
                           {{"barcode", "36490.00019"},
                            {"pix", {{"qrcode", "00020101PIX"}, {"qrcode_image", "data:image/svg"}}},
                            {"link", link},
                            {"pdf", {{"charge", pdf}}},
                            {"expire_at", due},
                            {"charge_id", chargeId},
                            {"status", "waiting"},
                            {"total", total}}}}
        .dump();
}

// EFI's memory of the charges it made, for its charge list (GET /v1/charges) filtered
// by our reference (custom_id) and the payer's document, and for each charge's own
// detail (GET /v1/charge/<id>), as a lost answer is settled. A listed charge carries
// what EFI's list gives (number, status, total, reference and payment details), not its
// payer; the detail carries the payer too. Safe to use from the fake server's threads.
class EfiChargeList {
public:
    // Remembers the charge the one-step answer (efiCharge) made for the request body.
    void made(const std::string& requestBody, const std::string& answer)
    {
        const auto request = nlohmann::json::parse(requestBody);
        const auto data = nlohmann::json::parse(answer).at("data");
        nlohmann::json charge = {{"charge_id", data.at("charge_id")},
                                 {"status", data.at("status")},
                                 {"total", data.at("total")},
                                 {"custom_id", nullptr},
                                 {"payment", {{"banking_billet", {{"barcode", data.at("barcode")},
                                                                  {"pix", data.at("pix")},
                                                                  {"link", data.at("link")},
                                                                  {"pdf", data.at("pdf")},
                                                                  {"expire_at", data.at("expire_at")}}}}}};
        if (request.contains("metadata") && request.at("metadata").contains("custom_id"))
            charge["custom_id"] = request.at("metadata").at("custom_id");
        const auto& customer = request.at("payment").at("banking_billet").at("customer");
        const std::string document = customer.contains("cpf") ? customer.at("cpf").get<std::string>()
                                                              : customer.at("juridical_person").at("cnpj").get<std::string>();
        std::lock_guard lock(m_mutex);
        m_charges.push_back({document, charge, customer});
    }

    // The answer to GET /v1/charges with these query parameters: charge_type, begin_date
    // and end_date are required; custom_id and customer_document filter; limit (default
    // 100) and page (from 1) choose the page.
    std::pair<int, std::string> list(const std::multimap<std::string, std::string>& params) const
    {
        const auto value = [&](const std::string& name) {
            const auto found = params.find(name);
            return found == params.end() ? std::string() : found->second;
        };
        if (value("charge_type") != "billet" || value("begin_date").size() != 10 || value("end_date").size() != 10)
            return {400, R"({"code": 3500010, "error": "validation_error"})"};
        nlohmann::json data = nlohmann::json::array();
        const std::size_t limit = value("limit").empty() ? 100 : std::stoul(value("limit"));
        const std::size_t page = value("page").empty() ? 1 : std::stoul(value("page"));
        std::size_t skip = (page - 1) * limit;
        std::lock_guard lock(m_mutex);
        for (const Made& made : m_charges) {
            const std::string customId = value("custom_id");
            if (!customId.empty() && made.charge.at("custom_id") != customId)
                continue;
            if (!value("customer_document").empty() && made.document != value("customer_document"))
                continue;
            if (skip > 0) {
                --skip;
                continue;
            }
            if (data.size() < limit)
                data.push_back(made.charge);
        }
        return {200, nlohmann::json{{"code", 200}, {"data", data}}.dump()};
    }

    // The answer to GET /v1/charge/<chargeId>: the charge with its payer, or EFI's own
    // "not found".
    std::pair<int, std::string> detail(long long chargeId) const
    {
        // The latest charge of that number: a test that starts its fake's count again
        // makes it anew.
        std::lock_guard lock(m_mutex);
        for (const Made& made : std::ranges::reverse_view(m_charges))
            if (made.charge.at("charge_id") == chargeId) {
                nlohmann::json data = made.charge;
                data["customer"] = made.customer;
                return {200, nlohmann::json{{"code", 200}, {"data", data}}.dump()};
            }
        return {404, R"({"code": 3500034, "error": "charge_not_found", "error_description": "Cobrança não encontrada"})"};
    }

private:
    struct Made {
        std::string document;     // the payer's, as sent
        nlohmann::json charge;    // as the list gives it
        nlohmann::json customer;  // as sent, which the detail gives back
    };
    mutable std::mutex m_mutex;
    std::vector<Made> m_charges;
};

// The answer to POST /cobrancas/v2/boletos with body: the title accepted.
inline std::string bankAccepts(const std::string& body)
{
    const auto request = nlohmann::json::parse(body);
    const std::string numero = request.at("numeroTituloCliente");
    const QString convenio =
        QStringLiteral("%1").arg(request.at("numeroConvenio").get<long long>(), 7, 10, QLatin1Char('0'));
    const QString carteira = QString::number(request.at("numeroCarteira").get<long long>());
    const QDate vencimento =
        QDate::fromString(QString::fromStdString(request.at("dataVencimento").get<std::string>()), "dd.MM.yyyy");
    const auto codes = BoletoBarcode::compute(convenio, QString::fromStdString(numero.substr(10)), carteira,
                                              Money::fromCents(std::llround(request.at("valorOriginal").get<double>() * 100)),
                                              vencimento);
    QString line = codes.typeableLine;
    line.remove('.').remove(' ');
    return nlohmann::json{{"numero", numero},
                          {"linhaDigitavel", line.toStdString()},
                          {"codigoBarraNumerico", codes.barcode.toStdString()},
                          {"qrCode", {{"url", "qr"}, {"txId", "T"}, {"emv", "00020101EMV"}}}}
        .dump();
}

// The bank's memory of the titles it registered, for its query of one title by its
// 20-digit number (GET /cobrancas/v2/boletos/{numeroTituloCliente}?numeroConvenio=...),
// as a lost registration answer is settled. Safe to use from the fake server's threads.
class BankTitles {
public:
    // Remembers the title a registration request (POST /cobrancas/v2/boletos) made.
    void registered(const std::string& requestBody)
    {
        const auto request = nlohmann::json::parse(requestBody);
        std::lock_guard lock(m_mutex);
        m_titles[request.at("numeroTituloCliente").get<std::string>()] = request;
    }

    // The answer to the query of the title at path, with its query parameters: the
    // title as registered, or the bank's own "not found".
    std::pair<int, std::string> query(const std::string& path, const std::multimap<std::string, std::string>& params) const
    {
        const std::string prefix = "/cobrancas/v2/boletos/";
        const auto convenio = params.find("numeroConvenio");
        if (path.rfind(prefix, 0) != 0 || convenio == params.end() || params.find("gw-dev-app-key") == params.end())
            return {400, R"({"erros":[{"codigo":"4678420","versao":"1","mensagem":"Requisição inválida.","ocorrencia":"1"}]})"};
        std::lock_guard lock(m_mutex);
        const auto title = m_titles.find(path.substr(prefix.size()));
        if (title == m_titles.end() || std::to_string(title->second.at("numeroConvenio").get<long long>()) != convenio->second)
            return {404, R"({"erros":[{"codigo":"4874915","versao":"1","mensagem":"Boleto não encontrado.","ocorrencia":"1"}]})"};
        const nlohmann::json& t = title->second;
        return {200, nlohmann::json{{"numeroTituloCliente", title->first},
                                    {"codigoEstadoTituloCobranca", 1},
                                    {"dataVencimentoTituloCobranca", t.at("dataVencimento")},
                                    {"valorOriginalTituloCobranca", t.at("valorOriginal")},
                                    {"valorPagoSacado", 0},
                                    {"qrCode", {{"url", "qr"}, {"txId", "T"}, {"emv", "00020101EMV"}}}}
                         .dump()};
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_titles.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, nlohmann::json> m_titles;
};

} // namespace testsupport
