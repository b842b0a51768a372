/*
 * Looks up a company by CNPJ at one of two web services and copies the answer into the object's
 * person, alongside thin forwards to the ModelUtils text helpers. Both lookups follow one path:
 * the typed text is reduced to 14 digits, and a GET goes out with the installation's HTTP
 * settings. A non-200 status or a malformed answer raises. Fields are filled on a copy of the
 * person, which replaces it only at the end, and m_response keeps the last answer even when a
 * later step throws.
 */
#include "lookups/Utils.h"

#include "core/Errors.h"
#include "settings/InstallationSettings.h"
#include "lookups/TextChecks.h"

#include <QRegularExpression>

namespace {

const QString receitaWs = QStringLiteral("ReceitaWS");
const QString brasilApi = QStringLiteral("Brasil API");
// This is the default for the BrasilAPI text fields that are missing, null or blank.
const QString notInformed = QStringLiteral("NAO INFORMADO");

// The digits of a CNPJ typed with or without its punctuation; anything else raises,
// so a typed text never reaches a request path as anything but 14 digits.
QString cnpjDigits(const QString& typed)
{
    QString digits = typed;
    // Dots, slashes and hyphens may sit anywhere, so both "NN.NNN.NNN/NNNN-NN" and the bare 14
    // digits pass, while letters or blanks still fail.
    digits.remove(QRegularExpression(QStringLiteral("[./-]")));
    static const QRegularExpression fourteen(QStringLiteral("^[0-9]{14}$"));
    if (!fourteen.match(digits).hasMatch())
        throw ValidationError(QStringLiteral("CNPJ inválido: %1").arg(typed));
    return digits;
}

// A JSON value as text: null is empty, a number its text; objects and arrays are no
// answer of these services and raise.
QString jsonText(const nlohmann::json& value, const char* key, const RestResponse& response)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // dump gives the JSON spelling, so 42 becomes "42" and true becomes "true".
    if (value.is_number() || value.is_boolean())
        return QString::fromStdString(value.dump());
    throw HttpError(QStringLiteral("Resposta inválida de %1.").arg(response.service),
                    QStringLiteral("%1: key %2 is not a text").arg(response.url, QString::fromLatin1(key)));
}

} // namespace

// The URLs, the placeholder e-mail and the HTTP settings are copied into members here, and the
// person starts from the installation's fallbacks.
TModelUtils::TModelUtils(iController* aParent, const InstallationSettings& settings)
    : FParent(aParent), FPessoa(settings.personFallbacks()), m_postalCodes(settings),
      m_receitaWsUrl(settings.receitaWsUrl()), m_brasilApiUrl(settings.brasilApiUrl()),
      m_placeholderEmail(settings.placeholderEmail()), m_http(settings.http())
{
}

UtilsPtr TModelUtils::New(iController* aParent, const InstallationSettings& settings)
{
    return std::make_shared<TModelUtils>(aParent, settings);
}

// Each of these members forwards to the ModelUtils function of the same name, so the object
// behaves exactly as those functions do.
QString TModelUtils::FormatWithLeftZero(const QString& Number, int aLenght)
{
    return ModelUtils::FormatWithLeftZero(Number, aLenght);
}

bool TModelUtils::IsFileInUse(const QString& FileName)
{
    return ModelUtils::IsFileInUse(FileName);
}

bool TModelUtils::IsValidEmail(const QString& Email)
{
    return ModelUtils::IsValidEmail(Email);
}

QString TModelUtils::CleanInvalidCharacters(const QString& Text)
{
    return ModelUtils::CleanInvalidCharacters(Text);
}

QString TModelUtils::ConvertDate(const QString& Date)
{
    return ModelUtils::ConvertDate(Date);
}

bool TModelUtils::IsValidPhoneNumber(QString& Number)
{
    return ModelUtils::IsValidPhoneNumber(Number);
}

iUtils& TModelUtils::SearchCnpj(const QString& aValue)
{
    // A malformed CNPJ throws here, before any request, so m_response keeps the previous answer.
    const QString cnpj = cnpjDigits(aValue);
    nlohmann::ordered_json body;
    // The body carries the text as typed, punctuation included, while the path uses only the
    // digits.
    body["cnpj *"] = aValue.toStdString();
    m_response = RestRequest(m_http)
                     .service(receitaWs)
                     .baseUrl(m_receitaWsUrl)
                     .resource(QStringLiteral("/v1/cnpj/") + cnpj)
                     .jsonBody(body)
                     .get();
    // m_response is already stored, so Response() still shows the refused answer after this throw.
    if (m_response.status != 200)
        throw HttpError(QStringLiteral("Erro ao consultar CNPJ na ReceitaWS. Status: %1").arg(m_response.status),
                        QStringLiteral("%1: %2").arg(m_response.url, m_response.bodyStart()));
    const nlohmann::json json = m_response.jsonObject();
    // The service reports its own failures with status 200 and no company keys.
    const auto status = json.find("status");
    // Only an explicit "ERROR" status counts as a failure here. Its message, when present, goes
    // into the error text.
    if (status != json.end() && *status == "ERROR") {
        const auto message = json.find("message");
        throw HttpError(QStringLiteral("Erro ao consultar CNPJ na ReceitaWS: %1")
                            .arg(message == json.end() ? QString() : jsonText(*message, "message", m_response)),
                        m_response.bodyStart());
    }

    // Each index here is the one the setter chain below reads from values, so reordering keys
    // means reordering that chain. All eleven keys must be present, though a null value gives an
    // empty text.
    static const char* const keys[] = {"nome",   "fantasia", "logradouro", "numero", "bairro",     "municipio",
                                       "uf",     "cep",      "email",      "complemento", "telefone"};
    QString values[std::size(keys)];
    for (size_t i = 0; i < std::size(keys); ++i) {
        const auto it = json.find(keys[i]);
        if (it == json.end())
            throw HttpError(QStringLiteral("Resposta inválida de %1.").arg(receitaWs),
                            QStringLiteral("%1: key %2 missing: %3")
                                .arg(m_response.url, QString::fromLatin1(keys[i]), m_response.bodyStart()));
        values[i] = jsonText(*it, keys[i], m_response);
    }
    // Filled apart and taken whole, so a refused value leaves the previous company intact.
    TPessoa pessoa = FPessoa;
    pessoa.Nome(values[0])
        .Fantasia(values[1])
        .Logradouro(values[2])
        .Numero(values[3])
        .Bairro(values[4])
        .Municipio(values[5])
        .UF(values[6])
        .Cep(values[7], m_postalCodes)
        .Email(values[8])
        .Complemento(values[9])
        .TELEFONE(values[10]);
    FPessoa = pessoa;
    // Returning the object lets a caller chain Pessoa() straight after the lookup.
    return *this;
}

iUtils& TModelUtils::SearchCnpjApiBR(const QString& aValue)
{
    const QString cnpj = cnpjDigits(aValue);
    m_response = RestRequest(m_http)
                     .service(brasilApi)
                     .baseUrl(m_brasilApiUrl)
                     .resource(QStringLiteral("/api/cnpj/v1/") + cnpj)
                     .contentType(QStringLiteral("application/json"))
                     .get();
    if (m_response.status != 200)
        throw HttpError(QStringLiteral("Erro ao consultar CNPJ na Brasil API. Status: %1").arg(m_response.status),
                        QStringLiteral("%1: %2").arg(m_response.url, m_response.bodyStart()));
    const nlohmann::json json = m_response.jsonObject();
    // Only razao_social is required. Every other field may be missing and falls back to a default
    // below.
    if (!json.contains("razao_social"))
        throw HttpError(QStringLiteral("Resposta inválida de %1.").arg(brasilApi),
                        QStringLiteral("%1: key razao_social missing: %2").arg(m_response.url, m_response.bodyStart()));

    // Missing, null or blank: the default; otherwise the value without outer blanks.
    const auto read = [&](const char* key, const QString& fallback) {
        const auto it = json.find(key);
        const QString value = it == json.end() ? QString() : jsonText(*it, key, m_response).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    const QString tipo = read("descricao_tipo_de_logradouro", {});
    const QString rua = read("logradouro", {});
    // Street type and name are joined and then trimmed, so a name "X" without a type gives "X"
    // rather than " X". When both are empty, the not-informed text is used.
    const QString logradouro = tipo.isEmpty() && rua.isEmpty() ? notInformed : (tipo + u' ' + rua).trimmed();

    TPessoa pessoa = FPessoa;
    // Each field has its own default: "S/N" for the number, the installation's placeholder for the
    // e-mail, eleven zeros for the phone and seven for the municipality code. The postal code
    // defaults to empty, and a present one loses its hyphen, so "01234-567" becomes "01234567".
    pessoa.Nome(read("razao_social", notInformed))
        .Fantasia(read("nome_fantasia", notInformed))
        .Logradouro(logradouro)
        .Numero(read("numero", QStringLiteral("S/N")))
        .Bairro(read("bairro", notInformed))
        .Municipio(read("municipio", notInformed))
        .UF(read("uf", notInformed))
        .Cep(read("cep", {}).remove(u'-'), m_postalCodes)
        .Complemento(read("complemento", notInformed))
        .Email(read("email", m_placeholderEmail))
        .TELEFONE(read("ddd_telefone_1", QStringLiteral("00000000000")))
        .CODIBGE(read("codigo_municipio_ibge", QStringLiteral("0000000")));
    // A throw anywhere above leaves FPessoa as it was.
    FPessoa = pessoa;
    return *this;
}
