/*
 * Looks up Brazilian postal codes over HTTP. It checks the code's form first, then sends one GET
 * through the lookup's own client, checks the status and the JSON shape, and maps the answer's
 * fields into one PostalAddress. The result is an empty vector for a malformed or unknown code and
 * holds exactly one address when one is found.
 */
#include "lookups/PostalCodeLookup.h"

#include "settings/InstallationSettings.h"
#include "lookups/RestRequest.h"

#include <QRegularExpression>

namespace {

// Passed as the request's service name, so it appears in every error text from this lookup.
const QString serviceName = QStringLiteral("ViaCEP");

// A JSON null, a missing key or a number read as text.
QString text(const nlohmann::json& object, const char* key)
{
    // find is used instead of operator[], so a missing key is never inserted into the object.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    // A number is dumped as JSON text, so an ibge of 2211001 becomes "2211001"; a boolean becomes
    // "true" or "false".
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

} // namespace

// The client is created once here and reused by every findByCep call.
PostalCodeLookup::PostalCodeLookup(QString baseUrl, common::HttpSettings http)
    : m_baseUrl(std::move(baseUrl)), m_client(std::make_unique<common::HttpClient>(std::move(http)))
{
}

PostalCodeLookup::PostalCodeLookup(const InstallationSettings& settings)
    : PostalCodeLookup(settings.viaCepUrl(), settings.http())
{
}

std::vector<PostalAddress> PostalCodeLookup::findByCep(const QString& cep)
{
    // The pattern is compiled once and anchored. "64000-000" or a code of seven digits returns
    // empty without sending a request.
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    if (!eightDigits.match(cep).hasMatch())
        return {};

    const RestResponse response = RestRequest(*m_client)
                                      .service(serviceName)
                                      .baseUrl(m_baseUrl)
                                      .resource(QStringLiteral("/ws/%1/json/").arg(cep))
                                      .accept(QStringLiteral("application/json"))
                                      .get();
    // Any status other than 200 raises, with the address and the start of the body as details.
    if (response.status != 200)
        throw HttpError(QStringLiteral("Erro ao consultar o CEP %1. Status: %2").arg(cep).arg(response.status),
                        QStringLiteral("%1: %2").arg(response.url, response.bodyStart()));
    // jsonObject raises when the body is not a JSON object, so the key checks below only ever see
    // an object.
    const nlohmann::json json = response.jsonObject();
    // The service answers an unknown CEP with {"erro": true} (older: "true").
    if (json.contains("erro"))
        return {};
    // An object with neither "erro" nor "cep" is treated as an invalid answer, not as an unknown
    // code.
    if (!json.contains("cep"))
        throw HttpError(QStringLiteral("Resposta inválida de %1.").arg(serviceName),
                        QStringLiteral("%1: %2").arg(response.url, response.bodyStart()));
    return {PostalAddress{text(json, "cep"), text(json, "logradouro"), text(json, "complemento"),
                          text(json, "bairro"), text(json, "localidade"), text(json, "uf"), text(json, "ibge")}};
}
