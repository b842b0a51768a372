/*
 * Registers and reads the webhook URL for a Pix key; both operations go through the same
 * key-checked request path.
 */
#include "Pix.h"

#include "PixApiJson.h"
#include "PixHttp.h"

namespace pix {

// Checks, token, certificate and developer key of both operations, in the PSPs' order.
std::string TWebHook::webHookUrl(const std::string& AChavePix)
{
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "ção" is five
    // bytes and three characters.
    size_t characters = 0;
    for (unsigned char c : AChavePix)
        characters += (c & 0xC0) != 0x80;
    if (characters > 77)
        throw Error("Chave pix: " + AChavePix + " inválida para configuração de WebHook.");
    return m_pix->startRequest("/webhook/" + encodePathSegment(AChavePix), {.developerKey = true});
}

void TWebHook::ConfigurarWebHook(const std::string& AChavePix, const std::string& AWebHookURL)
{
    std::string url = webHookUrl(AChavePix);
    json body;
    // The body carries only the URL, as {"webhookUrl": ...}.
    body["webhookUrl"] = AWebHookURL;
    m_pix->sendApi("PUT", url, false, body.dump());
}

void TWebHook::ConsultarWebHook(const std::string& AChavePix)
{
    std::string url = webHookUrl(AChavePix);
    json object = parseAnswer(m_pix->sendApi("GET", url, false, {}));
    // The three fields are overwritten only when the answer was parsed.
    m_chave = jsonText(object, "chave");
    m_webHookUrl = jsonText(object, "webhookUrl");
    m_criacao = jsonText(object, "criacao");
}

} // namespace pix
