/*
 * Holds a Pix client's state: PSP, environment, receiver CNPJ, key, txid and base addresses, plus
 * parts (token, software house, QR code and others) that reach back into it. Setters check their
 * input and, when something the access token depends on changes, call discardToken so the next
 * request gets a new token. Base addresses left empty are filled lazily from the presets for the
 * current PSP and environment, and they are cleared again when either changes; host-given
 * addresses stay. Defaults and presets can come from an INI section, and the properties are saved
 * to and loaded from name=value text in one fixed order.
 */
#include "Pix.h"

#include "CommonErrors.h"
#include "PixHttp.h"
#include "uLibUtils.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace pix {

namespace {

// Indexed by TPSP's numeric value, as the casts in FromIni and the PSP saved property assume, so
// the order must follow the enum's.
constexpr std::array pspNames = {"pspBancoDoBrasil", "pspGerenciaNet", "pspSantander",
                                 "pspSicoob", "pspBradesco", "pspOutros"};

// Steady-clock milliseconds cut to 32 bits, so the count wraps about every 49.7 days.
std::uint32_t systemTickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Number of UTF-8 characters: the key rules count characters, not bytes.
size_t characterCount(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

HttpError::HttpError(const std::string& message, std::string detail, long status, std::string body)
    : Error(message, std::move(detail)), m_status(status), m_body(std::move(body))
{
}

HttpError::~HttpError() = default;

// Santander has only a sandbox pair and pspOutros none, so preset() returns null for those until
// settings add them.
TPixSettings::TPixSettings()
{
    using enum TPSP;
    using enum TTipoAmbiente;
    presets[{pspBancoDoBrasil, taHomologacao}] = {"https://oauth.hm.bb.com.br/oauth/token", "https://api.hm.bb.com.br"};
    presets[{pspBancoDoBrasil, taProducao}] = {"https://oauth.bb.com.br/oauth/token", "https://api.bb.com.br"};
    presets[{pspGerenciaNet, taHomologacao}] = {"https://api-pix-h.gerencianet.com.br/oauth/token",
                                                "https://api-pix-h.gerencianet.com.br"};
    presets[{pspGerenciaNet, taProducao}] = {"https://api-pix.gerencianet.com.br/oauth/token",
                                             "https://api-pix.gerencianet.com.br"};
    presets[{pspSantander, taHomologacao}] = {"https://pix.santander.com.br/sandbox/oauth/token",
                                              "https://pix.santander.com.br"};
    presets[{pspSicoob, taHomologacao}] = {"https://sandbox.sicoob.com.br/cooperado/pix/token",
                                           "https://sandbox.sicoob.com.br"};
    presets[{pspSicoob, taProducao}] = {"https://api.sicoob.com.br/cooperado/pix/token", "https://api.sicoob.com.br"};
    presets[{pspBradesco, taHomologacao}] = {"https://qrpix-h.bradesco.com.br/auth/server/oauth/token",
                                             "https://qrpix-h.bradesco.com.br"};
    presets[{pspBradesco, taProducao}] = {"https://qrpix.bradesco.com.br/auth/server/oauth/token",
                                          "https://qrpix.bradesco.com.br"};
}

const TPixSettings::Preset* TPixSettings::preset(TPSP psp, TTipoAmbiente ambiente) const
{
    auto found = presets.find({psp, ambiente});
    // Null means no preset; callers then need a host-given address or they throw.
    return found == presets.end() ? nullptr : &found->second;
}

TPixSettings TPixSettings::FromIni(const std::string& path)
{
    TPixSettings settings;
    // An error raised while the file loads comes out as a pix error; defaults are kept for any key
    // the file lacks.
    const common::IniFile ini = detail::translatingCommonErrors([&] { return common::IniFile::load(path); });
    const std::string section = "Pix";
    settings.caBundle = ini.value(section, "CABundle", settings.caBundle);
    // std::stol skips leading spaces and stops at the first non-digit, so "30000ms" reads as
    // 30000. Only text with no leading number, or one out of range for long, throws.
    auto number = [&](const char* key, long fallback) {
        auto text = ini.find(section, key);
        if (!text)
            return fallback;
        try {
            return std::stol(*text);
        } catch (const std::exception&) {
            throw Error(std::string("Valor inválido na configuração do Pix: ") + key + ".");
        }
    };
    settings.connectTimeoutMs = number("ConnectTimeoutMs", settings.connectTimeoutMs);
    settings.timeoutMs = number("TimeoutMs", settings.timeoutMs);
    const long maxResponse = number("MaxResponseBytes", static_cast<long>(settings.maxResponseBytes));
    // The value is stored in an unsigned size_t, so zero and negatives are refused here instead of
    // wrapping to a huge limit.
    if (maxResponse <= 0)
        throw Error("Valor inválido na configuração do Pix: MaxResponseBytes.");
    settings.maxResponseBytes = static_cast<std::size_t>(maxResponse);
    // The loop stops before the last name, pspOutros, so no addresses are read for it.
    for (size_t psp = 0; psp + 1 < pspNames.size(); ++psp) {
        for (auto ambiente : {TTipoAmbiente::taProducao, TTipoAmbiente::taHomologacao}) {
            // Skipping the three letters "psp" gives keys such as "GerenciaNet.Producao.Token" and
            // "Sicoob.Homologacao.Api".
            std::string prefix = std::string(pspNames[psp] + 3) +
                                 (ambiente == TTipoAmbiente::taProducao ? ".Producao" : ".Homologacao");
            auto token = ini.find(section, prefix + ".Token");
            auto api = ini.find(section, prefix + ".Api");
            if (!token && !api)
                continue;
            // operator[] creates a missing pair, so a key for Santander production adds a preset.
            // A half the file does not give keeps its built-in value, or stays empty for a new
            // pair.
            auto& preset = settings.presets[{static_cast<TPSP>(psp), ambiente}];
            if (token)
                preset.tokenUrl = *token;
            if (api)
                preset.apiBase = *api;
        }
    }
    return settings;
}

// A changed client id invalidates the cached token; the same value leaves it alone.
void TSoftwareHouse::SetClient_Id(const std::string& value)
{
    if (value != m_clientId)
        m_pix->discardToken();
    m_clientId = value;
}

// Same rule as the client id: only an actual change drops the token.
void TSoftwareHouse::SetClient_Secret(const std::string& value)
{
    if (value != m_clientSecret)
        m_pix->discardToken();
    m_clientSecret = value;
}

// An explicitly set header wins. Otherwise the header is built each call from "id:secret" in
// Base64.
std::string TSoftwareHouse::Basic() const
{
    if (!m_basic.empty())
        return m_basic;
    TMemoryStream credentials(m_clientId + ":" + m_clientSecret);
    std::string encoded;
    // CR and LF are dropped so the header stays on one line even if the Base64 routine breaks its
    // output.
    for (char c : Base64FromStream(&credentials))
        if (c != '\r' && c != '\n')
            encoded += c;
    // Always the scheme first: Base64 text may happen to contain the letters "Basic".
    return "Basic " + encoded;
}

// The value is stored with exactly one "Basic " prefix: "abc" and "Basic abc" both become "Basic
// abc". An empty value clears it, so Basic() builds from the credentials again.
void TSoftwareHouse::SetBasic(const std::string& value)
{
    std::string stored;
    if (!value.empty())
        stored = value.starts_with("Basic ") ? value : "Basic " + value;
    // The comparison uses the normalised form, so "abc" after "Basic abc" keeps the token.
    if (stored != m_basic)
        m_pix->discardToken();
    m_basic = stored;
}

std::string TToken::URLToken() const
{
    return m_pix->tokenUrl();
}

// Uses the built-in presets and limits.
TPix::TPix() : TPix(TPixSettings{}) {}

// Parts built with this call back into it; TToken uses tokenUrl and TSoftwareHouse uses
// discardToken. m_tickCount holds the function itself, not a reading.
TPix::TPix(TPixSettings settings)
    : m_settings(std::move(settings)),
      m_tickCount(systemTickCount),
      m_calendario(std::make_unique<TCalendario>()),
      m_http(new TPixHTTP(m_settings)),
      m_devedor(std::make_unique<TDevedor>(this)),
      m_token(std::make_unique<TToken>(this)),
      m_softwareHouse(std::make_unique<TSoftwareHouse>(this)),
      m_qrCode(std::make_unique<TQrCode>()),
      m_loc(std::make_unique<TLoc>(this)),
      m_devolucao(std::make_unique<TDevolucao>()),
      m_webHook(std::make_unique<TWebHook>(this))
{
}

TPix::~TPix() = default;

// The HTTP layer gets the new settings first. Then preset-derived addresses and the token are
// dropped, so both are derived again from the new presets.
void TPix::SetSettings(const TPixSettings& settings)
{
    m_settings = settings;
    m_http->m_impl->apply(m_settings);
    presetsChanged();
    discardToken();
}

// An empty token with expiry 0 makes the next request fetch a fresh token.
void TPix::discardToken()
{
    m_token->m_accessToken.clear();
    m_token->m_expiresIn = 0;
}

// Addresses taken from the presets follow the PSP and environment; host-given ones stay.
void TPix::presetsChanged()
{
    if (m_baseURLApiIsPreset)
        m_baseURLApi.clear();
    if (m_baseURLTokenIsPreset)
        m_baseURLToken.clear();
    // With the flags reset, the next tokenUrl or BaseURLApi call takes the preset for the current
    // PSP and environment.
    m_baseURLApiIsPreset = m_baseURLTokenIsPreset = false;
}

// The receiver CNPJ must already be set. The txid is "FDEV", the 14 CNPJ digits, and value passed
// through StrZero to 8 characters.
void TPix::SetId(const std::string& value)
{
    if (m_cnpjRecebedor.empty())
        throw Error("CNPJ do Recebedor deve ter um valor.");
    // The stored CNPJ is rewritten to digits only as a side effect, even if a later check fails.
    m_cnpjRecebedor = ExDigits(m_cnpjRecebedor);
    if (m_cnpjRecebedor.size() != 14)
        throw Error("O CNPJ do Recebedor difere de 14 caracteres.");
    std::string candidate = "FDEV" + m_cnpjRecebedor + StrZero(value, 8, u'0');
    // The same id again returns before the digit checks.
    if (candidate == m_id && !m_id.empty())
        return;
    // An empty or digit-free value fails the first check; a value mixing digits and other
    // characters fails the second.
    if (ExDigits(value).empty())
        throw Error("Campo \"Id\" deve conter somente dígitos.");
    if (!IsDigitos(value))
        throw Error("Formato de númeração inválida para o campo \"Id\".");
    m_id = candidate;
}

// The checks follow the current key type, so SetTipoChavePIX must come before the key.
void TPix::SetChavePIX(const std::string& value)
{
    if (value == m_chavePIX)
        return;
    switch (m_tipoChavePIX) {
    case TTipoChavePIX::tcCPF_CNPJ: {
        // Length is counted in characters. An empty key passes; 11 characters are checked as a
        // CPF, 14 as a CNPJ, and any other length fails.
        size_t length = characterCount(value);
        if (length == 11 && !VerificaCPF(value))
            throw Error("Chave Pix CPF inválida.");
        if (length == 14 && !IsCNPJ(value))
            throw Error("Chave Pix CNPJ inválida.");
        if (length != 0 && length != 11 && length != 14)
            throw Error("Chave Pix CPF ou CNPJ inválida.");
        break;
    }
    case TTipoChavePIX::tcEmail:
        if (!IsValidEmail(value))
            throw Error("Chave Pix e-mail inválida.");
        break;
    case TTipoChavePIX::tcTelefone:
        // A phone key must be 11 characters, so a value already starting with "+55" (14
        // characters) is refused.
        if (characterCount(value) != 11)
            throw Error("Chave Pix Telefone inválida.");
        // The stored form differs from the input, so setting the same phone again repeats the
        // check and stores the same text.
        m_chavePIX = "+55" + value;
        return;
    // Random keys are stored without any check.
    case TTipoChavePIX::tcChaveAleatoria:
        break;
    }
    m_chavePIX = value;
}

void TPix::SetCNPJRecebedor(const std::string& value)
{
    // Empty is refused even when nothing is stored yet; the same value then returns without
    // checking again.
    if (value.empty())
        throw Error("CNPJ do Recebedor deve ter um valor.");
    if (value == m_cnpjRecebedor)
        return;
    if (!IsCNPJ(value))
        throw Error("CNPJ do Recebedor inválido.");
    m_cnpjRecebedor = value;
}

// Only an actual change drops the preset addresses and the token.
void TPix::SetTipoAmbiente(TTipoAmbiente value)
{
    if (value == m_tipoAmbiente)
        return;
    m_tipoAmbiente = value;
    presetsChanged();
    discardToken();
}

void TPix::SetPSP(TPSP value)
{
    // Preset addresses and the token are dropped only on a change. The profile below is written
    // again even for the same PSP, replacing host changes to those fields.
    if (value != m_psp) {
        presetsChanged();
        discardToken();
    }
    m_psp = value;
    using enum TPSP;
    // Each branch sets only some fields, and the rest keep earlier values. Santander leaves the
    // token's enviarEscopo, Sicoob leaves autenticarComCertificado, Bradesco leaves both plus
    // forcarParametroDeveloperURL, and pspOutros changes nothing.
    switch (value) {
    case pspBancoDoBrasil:
        m_nomePrefixo = "/pix";
        m_prefixoPixURL = true;
        m_versaoAPI = TVersionAPI::Pix_API_v1;
        m_forcarParametroDeveloperURL = true;
        m_autenticarComCertificado = false;
        m_token->m_tipoBody = TTipoBody::tbChaveValor;
        m_token->m_tipoGrantType = TTipoGrantType::gtBody;
        m_token->m_enviarEscopo = true;
        break;
    case pspGerenciaNet:
        // With the prefix off, m_nomePrefixo is not read by BaseURLApi, so it is left as it was.
        m_prefixoPixURL = false;
        m_versaoAPI = TVersionAPI::Pix_API_v2;
        m_forcarParametroDeveloperURL = false;
        m_autenticarComCertificado = true;
        m_token->m_tipoBody = TTipoBody::tbJSON;
        m_token->m_tipoGrantType = TTipoGrantType::gtBody;
        m_token->m_enviarEscopo = false;
        break;
    case pspSantander:
        m_nomePrefixo = "/api";
        m_prefixoPixURL = true;
        m_versaoAPI = TVersionAPI::Pix_API_v1;
        m_forcarParametroDeveloperURL = false;
        m_autenticarComCertificado = false;
        m_token->m_tipoBody = TTipoBody::tbChaveValor;
        m_token->m_tipoGrantType = TTipoGrantType::gtParam;
        break;
    case pspSicoob:
        m_nomePrefixo = "/pix/api";
        m_prefixoPixURL = true;
        m_versaoAPI = TVersionAPI::Pix_API_v2;
        m_forcarParametroDeveloperURL = false;
        m_token->m_tipoBody = TTipoBody::tbChaveValor;
        m_token->m_tipoGrantType = TTipoGrantType::gtBody;
        m_token->m_enviarEscopo = true;
        break;
    case pspBradesco:
        m_nomePrefixo = "/pix";
        m_prefixoPixURL = true;
        m_versaoAPI = TVersionAPI::Pix_API_v2;
        m_token->m_tipoBody = TTipoBody::tbChaveValor;
        m_token->m_tipoGrantType = TTipoGrantType::gtBody;
        break;
    case pspOutros:
        break;
    }
}

void TPix::SetBaseURLApi(const std::string& value)
{
    if (value != m_baseURLApi)
        discardToken();
    m_baseURLApi = value;
    m_baseURLApiIsPreset = false;
}

void TPix::SetBaseURLToken(const std::string& value)
{
    if (value != m_baseURLToken)
        discardToken();
    m_baseURLToken = value;
    m_baseURLTokenIsPreset = false;
}

std::string TPix::tokenUrl()
{
    // An empty address takes the preset and is marked as such, so a later PSP or environment
    // change clears it. pspOutros never uses presets, even when settings give one.
    if (m_baseURLToken.empty()) {
        if (const auto* preset = m_settings.preset(m_psp, m_tipoAmbiente); preset && m_psp != TPSP::pspOutros) {
            m_baseURLToken = preset->tokenUrl;
            m_baseURLTokenIsPreset = true;
        }
    }
    if (m_baseURLToken.empty())
        throw Error("URL do Token deve ser informada.");
    std::string url = m_baseURLToken;
    if (url.find("/token") == std::string::npos)
        url += "/token";
    // gtParam sends the grant type as a query parameter instead of in the body.
    if (m_token->m_tipoGrantType == TTipoGrantType::gtParam)
        url += "?grant_type=client_credentials";
    return url;
}

std::string TPix::BaseURLApi()
{
    // Filled from the preset the same way as tokenUrl, with the same flag so a PSP or environment
    // change clears it.
    if (m_baseURLApi.empty()) {
        if (const auto* preset = m_settings.preset(m_psp, m_tipoAmbiente); preset && m_psp != TPSP::pspOutros) {
            m_baseURLApi = preset->apiBase;
            m_baseURLApiIsPreset = true;
        }
    }
    if (m_baseURLApi.empty())
        throw Error("URL da API deve ser informada.");
    // Any version other than v1 gives "/v2".
    std::string version = m_versaoAPI == TVersionAPI::Pix_API_v1 ? "/v1" : "/v2";
    std::string url = m_baseURLApi;
    if (m_psp == TPSP::pspSicoob)
        url += "/cooperado";
    url += m_prefixoPixURL ? m_nomePrefixo + version : version;
    if (m_tipoAmbiente == TTipoAmbiente::taHomologacao && m_psp == TPSP::pspSantander)
        url += "/sandbox";
    return url;
}

// Saved settings ------------------------------------------------------------------------

// A saved txid and key were checked when first set; they load back as they were (the
// phone key already carries its "+55", the txid its prefix and CNPJ).
struct SavedSettingsAccess {
    // These bypass SetId and SetChavePIX, whose checks would refuse the stored forms. A
    // 14-character "+55" phone key fails the length check, and SetId would prefix the saved txid
    // again.
    static void setId(TPix& pix, const std::string& value) { pix.m_id = value; }
    static void setChavePIX(TPix& pix, const std::string& value) { pix.m_chavePIX = value; }
};

namespace {

// names.at throws std::out_of_range for an index past the table; this is not a pix error.
template <size_t N>
std::string enumName(const std::array<const char*, N>& names, size_t value)
{
    return names.at(value);
}

// The position in the table is the enum value, so each table must list names in the enum's order.
// An unknown name throws pix::Error naming the property.
template <typename E, size_t N>
E enumValue(const std::array<const char*, N>& names, const std::string& text, const std::string& property)
{
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<E>(i);
    throw Error("Valor inválido para a propriedade " + property + ": " + text + ".");
}

constexpr std::array tipoQrCodeNames = {"tqDinamico", "tqEstatico"};
constexpr std::array tipoChaveNames = {"tcCPF_CNPJ", "tcTelefone", "tcEmail", "tcChaveAleatoria"};
constexpr std::array tipoBodyNames = {"tbJSON", "tbChaveValor"};
constexpr std::array grantTypeNames = {"gtParam", "gtBody"};
constexpr std::array pessoaNames = {"pFisica", "pJuridica", "pOutras"};
constexpr std::array ambienteNames = {"taProducao", "taHomologacao"};
constexpr std::array versionNames = {"Pix_API_v1", "Pix_API_v2"};

std::string boolText(bool value)
{
    return value ? "True" : "False";
}

// Only the exact texts "True" and "False" are accepted; "true" or "1" throws.
bool boolValue(const std::string& text, const std::string& property)
{
    if (text == "True")
        return true;
    if (text == "False")
        return false;
    throw Error("Valor inválido para a propriedade " + property + ": " + text + ".");
}

// Line breaks and backslashes are escaped so that every value stays on its line.
std::string escape(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// This reverses escape: a backslash then n gives a line break, a backslash then r a carriage
// return, and two backslashes one. A backslash before any other character yields that character,
// and a final lone backslash is kept.
std::string unescape(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string currencyText(Currency value)
{
    // Four decimals are printed, then trailing zeros and a bare point are trimmed. 12.5000 gives
    // "12.5" and 0.0000 gives "0", which matches the "0" default. The point stops the loop from
    // eating the zeros of 10.
    std::string text = value.toFixed(4);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Pairs a getter, used when saving, with a setter, used when loading. A saved value equal to its
// default is left out of the text.
struct SavedProperty {
    const char* name;
    std::function<std::string(TPix&)> get;
    std::optional<std::string> defaultValue;  // none: always written
    std::function<void(TPix&, const std::string&)> set;
};

// Declaration order: loading applies them in this order whatever the text's order.
const std::vector<SavedProperty>& savedProperties()
{
    // Only SetPSP rewrites other properties; it resets the token, version and URL fields listed
    // before it, so its place in this list decides which saved values survive a load.
    static const std::vector<SavedProperty> properties = {
        {"Id", [](TPix& p) { return p.Id(); }, "", [](TPix& p, const std::string& v) { SavedSettingsAccess::setId(p, v); }},
        {"TipoQrCode", [](TPix& p) { return enumName(tipoQrCodeNames, size_t(p.TipoQrCode())); }, "tqEstatico",
         [](TPix& p, const std::string& v) { p.SetTipoQrCode(enumValue<TTipoQrCode>(tipoQrCodeNames, v, "TipoQrCode")); }},
        {"TipoChavePIX", [](TPix& p) { return enumName(tipoChaveNames, size_t(p.TipoChavePIX())); }, "tcCPF_CNPJ",
         [](TPix& p, const std::string& v) {
             p.SetTipoChavePIX(enumValue<TTipoChavePIX>(tipoChaveNames, v, "TipoChavePIX"));
         }},
        {"ChavePIX", [](TPix& p) { return p.ChavePIX(); }, "",
         [](TPix& p, const std::string& v) { SavedSettingsAccess::setChavePIX(p, v); }},
        {"Valor", [](TPix& p) { return currencyText(p.Valor()); }, "0",
         [](TPix& p, const std::string& v) { p.SetValor(Currency::fromText(v)); }},
        {"DescricaoPagamento", [](TPix& p) { return p.DescricaoPagamento(); }, "",
         [](TPix& p, const std::string& v) { p.SetDescricaoPagamento(v); }},
        {"Token.TipoBody", [](TPix& p) { return enumName(tipoBodyNames, size_t(p.Token().TipoBody())); },
         "tbChaveValor",
         [](TPix& p, const std::string& v) {
             p.Token().SetTipoBody(enumValue<TTipoBody>(tipoBodyNames, v, "Token.TipoBody"));
         }},
        {"Token.TipoGrantType", [](TPix& p) { return enumName(grantTypeNames, size_t(p.Token().TipoGrantType())); },
         "gtBody",
         [](TPix& p, const std::string& v) {
             p.Token().SetTipoGrantType(enumValue<TTipoGrantType>(grantTypeNames, v, "Token.TipoGrantType"));
         }},
        {"Token.EnviarEscopo", [](TPix& p) { return boolText(p.Token().EnviarEscopo()); }, "True",
         [](TPix& p, const std::string& v) { p.Token().SetEnviarEscopo(boolValue(v, "Token.EnviarEscopo")); }},
        {"Token.BasicOnHeader", [](TPix& p) { return boolText(p.Token().BasicOnHeader()); }, "True",
         [](TPix& p, const std::string& v) { p.Token().SetBasicOnHeader(boolValue(v, "Token.BasicOnHeader")); }},
        {"Devedor.Nome", [](TPix& p) { return p.Devedor().Nome(); }, "",
         [](TPix& p, const std::string& v) { p.Devedor().SetNome(v); }},
        {"Devedor.Documento", [](TPix& p) { return p.Devedor().Documento(); }, "",
         [](TPix& p, const std::string& v) { p.Devedor().SetDocumento(v); }},
        {"Devedor.Telefone", [](TPix& p) { return p.Devedor().Telefone(); }, "",
         [](TPix& p, const std::string& v) { p.Devedor().SetTelefone(v); }},
        {"Devedor.Email", [](TPix& p) { return p.Devedor().Email(); }, "",
         [](TPix& p, const std::string& v) { p.Devedor().SetEmail(v); }},
        {"Devedor.TipoInscricao", [](TPix& p) { return enumName(pessoaNames, size_t(p.Devedor().TipoInscricao())); },
         std::nullopt,
         [](TPix& p, const std::string& v) {
             p.Devedor().SetTipoInscricao(enumValue<TPessoa>(pessoaNames, v, "Devedor.TipoInscricao"));
         }},
        {"Devedor.Cidade", [](TPix& p) { return p.Devedor().Cidade(); }, "",
         [](TPix& p, const std::string& v) { p.Devedor().SetCidade(v); }},
        {"CNPJRecebedor", [](TPix& p) { return p.CNPJRecebedor(); }, "",
         [](TPix& p, const std::string& v) { p.SetCNPJRecebedor(v); }},
        {"ForcarParametroDeveloperURL", [](TPix& p) { return boolText(p.ForcarParametroDeveloperURL()); }, "True",
         [](TPix& p, const std::string& v) {
             p.SetForcarParametroDeveloperURL(boolValue(v, "ForcarParametroDeveloperURL"));
         }},
        {"TipoAmbiente", [](TPix& p) { return enumName(ambienteNames, size_t(p.TipoAmbiente())); }, "taHomologacao",
         [](TPix& p, const std::string& v) {
             p.SetTipoAmbiente(enumValue<TTipoAmbiente>(ambienteNames, v, "TipoAmbiente"));
         }},
        {"VersaoAPI", [](TPix& p) { return enumName(versionNames, size_t(p.VersaoAPI())); }, "Pix_API_v1",
         [](TPix& p, const std::string& v) { p.SetVersaoAPI(enumValue<TVersionAPI>(versionNames, v, "VersaoAPI")); }},
        {"PSP", [](TPix& p) { return enumName(pspNames, size_t(p.PSP())); }, "pspOutros",
         [](TPix& p, const std::string& v) { p.SetPSP(enumValue<TPSP>(pspNames, v, "PSP")); }},
        {"AutenticarComCertificado", [](TPix& p) { return boolText(p.AutenticarComCertificado()); }, "False",
         [](TPix& p, const std::string& v) {
             p.SetAutenticarComCertificado(boolValue(v, "AutenticarComCertificado"));
         }},
        {"PrefixoPixURL", [](TPix& p) { return boolText(p.PrefixoPixURL()); }, "True",
         [](TPix& p, const std::string& v) { p.SetPrefixoPixURL(boolValue(v, "PrefixoPixURL")); }},
        {"QrCode.QrCodeFromAPI", [](TPix& p) { return boolText(p.QrCode().QrCodeFromAPI()); }, "False",
         [](TPix& p, const std::string& v) { p.QrCode().SetQrCodeFromAPI(boolValue(v, "QrCode.QrCodeFromAPI")); }},
        {"SoftwareHouse.Client_Id", [](TPix& p) { return p.SoftwareHouse().Client_Id(); }, "",
         [](TPix& p, const std::string& v) { p.SoftwareHouse().SetClient_Id(v); }},
        {"SoftwareHouse.Client_Secret",
         [](TPix& p) {
             // An empty secret saves as empty, which equals the default and is omitted. Any other
             // secret goes through common::protectSecret and is reversed by unprotectSecret on
             // load.
             const std::string& secret = p.SoftwareHouse().Client_Secret();
             return secret.empty() ? secret : common::protectSecret(secret);
         },
         "",
         [](TPix& p, const std::string& v) { p.SoftwareHouse().SetClient_Secret(common::unprotectSecret(v)); }},
        {"SoftwareHouse.Certificado.Nome", [](TPix& p) { return p.SoftwareHouse().Certificado().Nome(); }, "",
         [](TPix& p, const std::string& v) { p.SoftwareHouse().Certificado().SetNome(v); }},
        {"SoftwareHouse.Certificado.Senha", [](TPix& p) { return p.SoftwareHouse().Certificado().Senha(); }, "",
         [](TPix& p, const std::string& v) { p.SoftwareHouse().Certificado().SetSenha(v); }},
    };
    return properties;
}

} // namespace

// Writes one name=value line per property, in declaration order. Devedor.TipoInscricao has no
// default, so it is written every time.
std::string TPix::SaveSettings() const
{
    auto& self = const_cast<TPix&>(*this);  // the getters of the parts are not const
    std::string text;
    // Errors from the shared helpers, such as protectSecret, come out as pix errors; any other
    // exception passes through unchanged.
    detail::translatingCommonErrors([&] {
        for (const auto& property : savedProperties()) {
            std::string value = property.get(self);
            if (!property.defaultValue || value != *property.defaultValue)
                text += std::string(property.name) + "=" + escape(value) + "\n";
        }
    });
    return text;
}

// Parsing happens in two passes. First every line is checked and collected, so an unknown name or
// a line without "=" throws before any property changes. Then the setters run in declaration
// order.
void TPix::LoadSettings(const std::string& text)
{
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // CRLF text loads like LF text, and blank lines are skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Only the first "=" splits the line, so a value may itself contain "=".
        size_t equals = line.find('=');
        std::string name = line.substr(0, equals);
        const auto& properties = savedProperties();
        bool known = std::any_of(properties.begin(), properties.end(),
                                 [&](const SavedProperty& p) { return name == p.name; });
        // For a line without "=", the whole line is reported as the name.
        if (equals == std::string::npos || !known)
            throw Error("Configuração do Pix desconhecida: " + name + ".");
        // A name that appears twice keeps its last value.
        values[name] = unescape(line.substr(equals + 1));
    }
    detail::translatingCommonErrors([&] {
        // Properties missing from the text keep their current values; defaults only matter when
        // saving. A setter that throws stops the loop, and the properties applied before it stay
        // changed.
        for (const auto& property : savedProperties())
            if (auto found = values.find(property.name); found != values.end())
                property.set(*this, found->second);
    });
}

} // namespace pix
