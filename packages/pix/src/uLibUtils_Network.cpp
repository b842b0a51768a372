// HTTP GET into a stream and the postal-code lookup of the utility unit.
#include "uLibUtils.h"

#include "CommonErrors.h"
#include "Utf16.h"

#include "common/HttpClient.h"
#include "common/IniFile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace pix {

namespace {

// Guards the shared settings. GetUtilSettings returns a copy, so no caller holds a reference while
// SetUtilSettings replaces the settings.
std::mutex settingsMutex;

TUtilSettings& settings()
{
    static TUtilSettings current;
    return current;
}

// Takes a fresh snapshot for each request, so settings changed mid-request do not affect it.
common::HttpSettings httpSettings()
{
    const auto s = GetUtilSettings();
    common::HttpSettings http;
    http.caBundle = s.caBundle;
    http.connectTimeoutMs = s.connectTimeoutMs;
    http.timeoutMs = s.timeoutMs;
    return http;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Query-string values: "+" is a blank, %XX a byte.
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // A '%' needs two hex characters after it to be decoded. Otherwise it is copied as-is,
            // so "%zz" stays "%zz".
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Answers that are not UTF-8 are read as Latin-1, the service's older encoding.
std::string asUtf8(const std::string& bytes)
{
    // Bytes that come through the UTF-16 round trip unchanged are returned as given. Otherwise
    // each byte becomes the code point with the same value.
    if (detail::toUtf8(detail::toUtf16(bytes)) == bytes)
        return bytes;
    std::u16string wide;
    for (unsigned char c : bytes)
        wide += static_cast<char16_t>(c);
    return detail::toUtf8(wide);
}

} // namespace

// Missing keys keep the defaults of a fresh TUtilSettings. A numeric key that is present must be a
// whole positive integer: "30s", "0" and "-5" all throw, naming the key.
TUtilSettings TUtilSettings::FromIni(const std::string& path)
{
    const common::IniFile ini = detail::translatingCommonErrors([&] { return common::IniFile::load(path); });
    const std::string section = "PixUtils";
    TUtilSettings settings;
    settings.cepServiceUrl = ini.value(section, "CepService", settings.cepServiceUrl);
    settings.qrChartUrlTemplate = ini.value(section, "QrChartUrlTemplate", settings.qrChartUrlTemplate);
    settings.caBundle = ini.value(section, "CABundle", settings.caBundle);
    auto number = [&](const char* key, long fallback) {
        const auto text = ini.find(section, key);
        if (!text)
            return fallback;
        size_t used = 0;
        long value = 0;
        try {
            // stol throws when there are no digits or the value is out of range. Both cases end in
            // used = 0 and the same error.
            value = std::stol(*text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != text->size() || value <= 0)
            throw Error(std::string("Valor inválido na configuração dos utilitários: ") + key + ".");
        return value;
    };
    settings.connectTimeoutMs = number("ConnectTimeoutMs", settings.connectTimeoutMs);
    settings.timeoutMs = number("TimeoutMs", settings.timeoutMs);
    settings.maxZipBytes = static_cast<std::uint64_t>(number("MaxZipBytes", static_cast<long>(settings.maxZipBytes)));
    settings.maxZipRatio = static_cast<std::uint32_t>(number("MaxZipRatio", settings.maxZipRatio));
    settings.maxPngPixels = static_cast<std::uint64_t>(number("MaxPngPixels", static_cast<long>(settings.maxPngPixels)));
    return settings;
}

void SetUtilSettings(const TUtilSettings& newSettings)
{
    std::lock_guard lock(settingsMutex);
    settings() = newSettings;
}

TUtilSettings GetUtilSettings()
{
    std::lock_guard lock(settingsMutex);
    return settings();
}

void WinInet_HttpGet(const std::string& Url, TStream& Stream)
{
    // The stream is emptied before the request, so every failure path leaves it empty. On success
    // the body sits from position 0 and the position ends after it.
    Stream.SetSize(0);
    Stream.SetPosition(0);
    try {
        common::HttpClient client(httpSettings());
        common::HttpRequest request;
        request.url = Url;
        request.followRedirects = true;  // the client keeps redirects within http and https
        request.headers.emplace_back("Cache-Control", "no-cache");
        const auto response = client.send(request);
        // An error page is no answer: the caller sees an empty stream, as for no connection.
        if (!response.isSuccess())
            return;
        Stream.Write(response.body.data(), response.body.size());
    } catch (const common::Error&) {
        // Failures are silent by contract; the empty stream tells the caller.
        Stream.SetSize(0);
    }
}

// Only runs when the box is checked and the address is blank, so an address that is already filled
// in is never overwritten. The outputs are assigned only after the whole answer has been parsed,
// so an exception leaves them untouched.
void BuscaCEPNet(const TCheckBox& aCheckBox, const std::string& aTFieldCEP, std::string& aTFieldEndereco,
                 std::string& aTFieldBairro, std::string& aTFieldCidade, std::string& aTFieldUf)
{
    if (!aCheckBox.Checked() || !detail::trim(detail::toUtf16(aTFieldEndereco)).empty())
        return;
    std::map<std::string, std::string> values;
    try {
        common::HttpClient client(httpSettings());
        common::HttpRequest request;
        request.url = GetUtilSettings().cepServiceUrl + "/web_cep.php?cep=" + common::urlEncode(aTFieldCEP) +
                      "&formato=query_string";
        const auto response = client.send(request);
        if (!response.isSuccess())
            throw common::Error("Ocorreu um erro na conexão.", "HTTP " + std::to_string(response.status));
        // Split into pairs first and decode each name and value afterwards, so an
        // encoded "&" or "=" inside a street name stays part of it.
        const std::string& body = response.body;
        size_t from = 0;
        // Using <= also visits the empty piece after a trailing '&'. Setting from = end + 1 past
        // the last pair ends the loop.
        while (from <= body.size()) {
            size_t end = body.find('&', from);
            if (end == std::string::npos)
                end = body.size();
            const std::string pair = body.substr(from, end - from);
            const size_t eq = pair.find('=');
            if (eq != std::string::npos) {
                const std::string name = upper(percentDecode(pair.substr(0, eq)));
                // Names are uppercased for lookup. emplace keeps the first value when a name is
                // repeated.
                values.emplace(name, asUtf8(percentDecode(pair.substr(eq + 1))));
            }
            from = end + 1;
        }
    } catch (const common::Error& e) {
        // Connection and HTTP failures reach the caller as this unit's Error, carrying the detail
        // when there is one and the message otherwise.
        throw Error("Ocorreu um erro na conexão.", e.detail().empty() ? e.what() : e.detail());
    }
    auto value = [&](const char* name) {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    };
    // Missing names read as empty strings, so an answer without address parts still leaves a
    // single blank here.
    aTFieldEndereco = value("TIPO_LOGRADOURO") + " " + value("LOGRADOURO");
    aTFieldBairro = value("BAIRRO");
    aTFieldCidade = value("CIDADE");
    aTFieldUf = value("UF");
}

} // namespace pix
