// The operations of TPix on the PSP: the token, the request frame every operation
// follows, charges and locations, received payments and refunds.
#include "Pix.h"

#include "PixApiJson.h"
#include "PixHost.h"
#include "PixHttp.h"
#include "uLibUtils.h"

#include <charconv>
#include <cstdio>

namespace pix {

namespace {

const std::string developerKeyMessage =
    "Não foi informada a chave de aplicação do Desenvolvedor.\r\"developer_application_key\"";

// The amount text of the bodies: two decimals, the rest cut off (not rounded).
std::string amountText(Currency value)
{
    // Units are the Currency's raw scaled integer, and Currency::scale / 100 of them make one
    // cent, so the division drops any finer digits instead of rounding. With a scale of 10000 as
    // an example, 123456 units give 1234 cents and "12.34", and -123456 gives "-12.34".
    std::int64_t units = value.units();
    bool negative = units < 0;
    // The magnitude is taken in unsigned arithmetic, so even the most negative int64 value negates
    // without overflow.
    std::uint64_t cents = (negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units)) /
                          static_cast<std::uint64_t>(Currency::scale / 100);
    char decimals[3];
    // Three bytes hold the two digits and the terminator; cents % 100 is below 100, so "%02u"
    // always fits, padding 5 cents to "05".
    std::snprintf(decimals, sizeof decimals, "%02u", static_cast<unsigned>(cents % 100));
    // Sign, whole part and padded cents are joined, so zero gives "0.00" and a single cent gives
    // "0.01".
    return (negative ? "-" : "") + std::to_string(cents / 100) + "." + decimals;
}

std::string dateText(std::chrono::year_month_day date)
{
    return DateToStrSQLite(date);
}

// An empty ID is rejected before any body is built or sent.
void requireId(const std::string& id)
{
    if (id.empty())
        throw Error("Campo do ID deve ser informado na transação.");
}

// Fills a refund part from one refund object, whether it comes from a charge's payment list, a
// refund creation or a refund query. "horario" may be absent. Its "liquidacao" is read only when
// the caller asks for it and the answer holds it, so a creation answer never sets the settlement
// time.
void readRefund(const json& refund, TDevolucao& devolucao, bool readLiquidacao)
{
    devolucao.SetRtrId(jsonText(refund, "rtrId"));
    devolucao.SetValor(jsonAmount(refund, "valor"));
    if (refund.contains("horario")) {
        const json& horario = jsonObject(refund, "horario");
        devolucao.Horario().SetSolicitacao(jsonText(horario, "solicitacao"));
        if (readLiquidacao && horario.contains("liquidacao"))
            devolucao.Horario().SetLiquidacao(jsonText(horario, "liquidacao"));
    }
    devolucao.SetStatus(jsonText(refund, "status"));
}

} // namespace

// Reuses the stored token while it is younger than its lifetime, and otherwise asks for a new one.
// With expires_in 3600, a token 3599 seconds old is kept and one 3600 seconds old is replaced. An
// expires_in of zero or less always forces a new token.
void TPix::tokenStep()
{
    if (!m_token->m_accessToken.empty()) {
        // Unsigned subtraction: a wrap of the 32-bit counter between the readings is harmless.
        std::uint32_t ageSeconds = (m_tickCount() - m_token->m_instanteGeradoToken) / 1000;
        // The age is truncated to whole seconds before the comparison, and the signed lifetime is
        // converted only after it is known to be positive.
        if (m_token->m_expiresIn > 0 && static_cast<std::uint32_t>(m_token->m_expiresIn) > ageSeconds)
            return;
    }
    ReceberToken();
}

// The error is raised only when both Nome and Senha are empty. If only one is set, both are still
// handed to the HTTP client.
void TPix::certificateStep()
{
    const TCertificado& certificado = m_softwareHouse->Certificado();
    if (certificado.Nome().empty() && certificado.Senha().empty())
        throw Error("Para autenticação com certicado informar as credenciais.");
    // Nome goes to the client as the certificate file and Senha as the key file.
    m_http->SetCertFile(certificado.Nome());
    m_http->SetKeyFile(certificado.Senha());
}

// Returns the developer-key query suffix, or an empty string when ForcarParametroDeveloperURL is
// off. When it is on, an empty key is an error rather than an empty parameter.
std::string TPix::developerKeyQuery() const
{
    if (!m_forcarParametroDeveloperURL)
        return {};
    const std::string& key = m_softwareHouse->developer_application_key();
    if (key.empty())
        throw Error(developerKeyMessage);
    return "?gw-dev-app-key=" + encodeQueryValue(key);
}

// Sends one API call with the current bearer token. It does not check expiry, so callers go
// through startRequest first. The charset flag only selects between the two JSON Content-Type
// values.
std::string TPix::sendApi(const std::string& method, const std::string& url, bool charset, const std::string& body)
{
    common::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = {
        {"Accept", "*/*"},
        {"Content-Type", charset ? "application/json; charset=UTF-8" : "application/json"},
        {"Accept-Encoding", "deflate, br"},
        {"Connection", "keep-alive"},
        {"cache-control", "no-cache"},
        {"Authorization", "Bearer " + m_token->m_accessToken},
    };
    return m_http->m_impl->send(request);
}

// Builds the URL every operation uses, and the order of steps matters. The token is refreshed
// first, so the afterToken hook and the check both run only after any token request. The
// certificate step runs only when the caller asks for it and certificate authentication is on. The
// developer-key suffix is appended after the path.
std::string TPix::startRequest(const std::string& path, const RequestStart& start)
{
    tokenStep();
    if (start.afterToken)
        start.afterToken();
    // The base URL is read after the hook, so a hook that rejects the PSP ends the call before it.
    const std::string base = BaseURLApi();
    if (start.certificate && m_autenticarComCertificado)
        certificateStep();
    const std::string key = start.developerKey ? developerKeyQuery() : std::string();
    if (start.check)
        start.check();
    return base + path + key;
}

// Asks the PSP for a new access token and stores it in m_token. The body is either a JSON object
// or form lines joined with '&'. Only Santander and Sicoob put the client credentials in the form,
// while the Authorization header always carries the software house's Basic value.
void TPix::ReceberToken()
{
    if (m_autenticarComCertificado)
        certificateStep();
    const TToken& token = *m_token;
    // m_tipoBody decides both the body shape and the Content-Type header below.
    const bool jsonBody = token.m_tipoBody == TTipoBody::tbJSON;

    std::vector<std::string> lines;
    if (!jsonBody) {
        if (m_psp == TPSP::pspSantander || m_psp == TPSP::pspSicoob) {
            lines.push_back("client_id=" + m_softwareHouse->Client_Id());
            lines.push_back("client_secret=" + m_softwareHouse->Client_Secret());
        }
        lines.push_back("Content-Type=application/x-www-form-urlencoded");
        // grant_type goes in the body only for gtBody, and the JSON body is the grant_type object
        // or otherwise stays empty.
        if (token.m_tipoGrantType == TTipoGrantType::gtBody)
            lines.push_back("grant_type=client_credentials");
        if (token.m_enviarEscopo)
            lines.push_back("scope=cob.read cob.write pix.read pix.write");
    } else if (token.m_tipoGrantType == TTipoGrantType::gtBody) {
        lines.push_back("{\"grant_type\": \"client_credentials\"}");
    }
    // GerenciaNet takes its form lines as they stand; a JSON body is never form-encoded.
    const bool formEncode = !jsonBody && m_psp != TPSP::pspGerenciaNet;
    std::string body;
    for (const auto& line : lines) {
        if (!body.empty())
            body += '&';
        // Each line is encoded on its own, so the '&' separators are never encoded.
        body += formEncode ? encodeFormLine(line) : line;
    }

    common::HttpRequest request;
    request.method = "POST";
    request.url = tokenUrl();
    request.body = body;
    request.headers = {
        {"Accept", "*/*"},
        {"Content-Type", jsonBody ? "application/json; charset=UTF-8" : "application/x-www-form-urlencoded; charset=UTF-8"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Connection", "keep-alive"},
        {"cache-control", "no-cache"},
        {"Authorization", m_softwareHouse->Basic()},
    };
    std::string answer = m_http->m_impl->send(request);
    // The stamp is taken once the answer has arrived, and tokenStep measures the token's age from
    // it.
    std::uint32_t stamp = m_tickCount();

    // Read whole before storing: a token is never left half replaced.
    json object = parseAnswer(answer);
    std::string accessToken = jsonText(object, "access_token");
    std::string tokenType = jsonText(object, "token_type");
    std::int32_t expiresIn = jsonInteger(object, "expires_in");
    // When the scope was sent, the stored scope is kept and the answer's "scope" is not read, so
    // it need not be present.
    std::string scope = token.m_enviarEscopo ? m_token->m_scope : jsonText(object, "scope");
    m_token->m_accessToken = accessToken;
    m_token->m_tokenType = tokenType;
    m_token->m_expiresIn = expiresIn;
    m_token->m_scope = scope;
    m_token->m_instanteGeradoToken = stamp;
}

// Creates or overwrites the charge whose txid is m_id with a PUT, then copies the answer back into
// the fields. The expiration sent is 3600 seconds.
void TPix::CriarCob()
{
    const std::string url =
        startRequest("/cob/" + encodePathSegment(m_id), {.developerKey = true, .check = [this] { requireId(m_id); }});

    json body;
    body["calendario"] = json{{"expiracao", 3600}};
    const TDevedor& devedor = *m_devedor;
    // The payer object is sent only when both document and name are set. A TipoInscricao that is
    // neither pFisica nor pJuridica sends the name without a document.
    if (!devedor.Documento().empty() && !devedor.Nome().empty()) {
        json payer;
        if (devedor.TipoInscricao() == TPessoa::pFisica)
            payer["cpf"] = devedor.Documento();
        else if (devedor.TipoInscricao() == TPessoa::pJuridica)
            payer["cnpj"] = devedor.Documento();
        payer["nome"] = devedor.Nome();
        body["devedor"] = payer;
    }
    body["valor"] = json{{"original", amountText(m_valor)}};
    body["chave"] = m_chavePIX;
    body["solicitacaoPagador"] = m_descricaoPagamento;

    std::string answer = sendApi("PUT", url, false, body.dump());
    m_retorno = answer;
    json object = parseAnswer(answer);
    m_location = jsonText(object, "location");
    m_status = jsonText(object, "status");
    // The description the PSP echoes back replaces the local one.
    m_descricaoPagamento = optionalText(object, "solicitacaoPagador");
    m_revisao = jsonInteger(object, "revisao");
    // "calendario" and "loc" are optional. When absent, the existing parts are left as they are,
    // so CriarCobranca resets m_loc beforehand.
    if (object.contains("calendario")) {
        const json& calendario = jsonObject(object, "calendario");
        m_calendario->SetCriacao(jsonText(calendario, "criacao"));
        m_calendario->SetExpiracao(jsonInteger(calendario, "expiracao"));
    }
    if (object.contains("loc")) {
        const json& loc = jsonObject(object, "loc");
        m_loc->SetId(jsonInteger(loc, "id"));
        m_loc->SetLocation(jsonText(loc, "location"));
        m_loc->SetTipoCob(jsonText(loc, "tipoCob"));
    }
}

// No certificate step in the revision and the query of a charge: they reuse what the
// creation's step left on the client (as a TLS layer keeps it), so a changed Certificado
// takes effect with the next creation.
void TPix::RevisarCob()
{
    // The ID check runs after the token step, so an empty m_id is reported only after any token
    // request.
    const std::string url = startRequest("/cob/" + encodePathSegment(m_id),
                                         {.certificate = false, .developerKey = true, .check = [this] { requireId(m_id); }});

    json body;
    body["status"] = m_status;
    // A revision sends an expiration of 36000 seconds, unlike the creation's 3600.
    body["calendario"] = json{{"expiracao", 36000}};
    json payer;
    // Unlike the creation, the payer is always sent. Any TipoInscricao other than pJuridica is
    // labelled "cpf", even with an empty document.
    payer[m_devedor->TipoInscricao() == TPessoa::pJuridica ? "cnpj" : "cpf"] = m_devedor->Documento();
    payer["nome"] = m_devedor->Nome();
    body["devedor"] = payer;
    body["valor"] = json{{"original", amountText(m_valor)}};
    body["chave"] = m_chavePIX;
    body["solicitacaoPagador"] = m_descricaoPagamento;

    std::string answer = sendApi("PATCH", url, true, body.dump());
    m_retorno = answer;
    json object = parseAnswer(answer);
    m_location = jsonText(object, "location");
    m_status = jsonText(object, "status");
    m_descricaoPagamento = optionalText(object, "solicitacaoPagador");
    m_revisao = jsonInteger(object, "revisao");
}

// Reads a charge back by m_id and copies the answer into the fields. It fires OnStatusCobConcluida
// when the status is CONCLUIDA.
void TPix::ConsultarCob()
{
    const std::string url = startRequest("/cob/" + encodePathSegment(m_id),
                                         {.certificate = false, .developerKey = true, .check = [this] { requireId(m_id); }});

    std::string answer;
    try {
        answer = sendApi("GET", url, true, {});
    } catch (const HttpError& e) {
        // The host's user has been told; the silent abort only ends the host's action.
        std::string first = e.Status() == 400 ? "Não há informações para os dados informados." : "";
        HostMessageBox(first + "\r" + e.what(), TMsgDlgType::mtError);
        throw Abort();
    }
    m_retorno = answer;
    json object = parseAnswer(answer);
    if (object.contains("devedor")) {
        const json& devedor = jsonObject(object, "devedor");
        m_devedor->SetNome(jsonText(devedor, "nome"));
        if (devedor.contains("cpf"))
            m_devedor->SetDocumento(jsonText(devedor, "cpf"));
        if (devedor.contains("cnpj"))
            m_devedor->SetDocumento(jsonText(devedor, "cnpj"));
    }
    // "valor" must be present, as must "chave", "location" and "status", unlike the optional parts
    // around them.
    m_valor = jsonAmount(jsonObject(object, "valor"), "original");
    m_chavePIX = jsonText(object, "chave");
    m_location = jsonText(object, "location");
    m_status = jsonText(object, "status");
    m_descricaoPagamento = optionalText(object, "solicitacaoPagador");
    m_revisao = jsonInteger(object, "revisao");
    if (object.contains("loc")) {
        const json& loc = jsonObject(object, "loc");
        m_loc->SetId(jsonInteger(loc, "id"));
        m_loc->SetLocation(jsonText(loc, "location"));
        m_loc->SetTipoCob(jsonText(loc, "tipoCob"));
    }
    if (object.contains("pix")) {
        // Each payment and each refund overwrites the same fields and the single m_devolucao, so
        // the last entry of each list is what remains. A payment also replaces m_id and m_valor,
        // the charge's own values.
        for (const json& payment : jsonArray(object, "pix")) {
            requireObject(payment, "pix");
            m_id = optionalText(payment, "txid");
            m_endToEndId = jsonText(payment, "endToEndId");
            m_valor = jsonAmount(payment, "valor");
            if (payment.contains("chave"))
                m_chavePIX = jsonText(payment, "chave");
            if (payment.contains("devolucoes")) {
                for (const json& refund : jsonArray(payment, "devolucoes")) {
                    requireObject(refund, "devolucoes");
                    m_devolucao->SetId(jsonText(refund, "id"));
                    readRefund(refund, *m_devolucao, true);
                }
            }
        }
    }
    std::string status = m_status;
    // The comparison uses a copy trimmed of blanks and line breaks, while the event receives
    // m_status untrimmed.
    status.erase(0, status.find_first_not_of(" \t\r\n"));
    status.erase(status.find_last_not_of(" \t\r\n") + 1);
    if (status == "CONCLUIDA" && OnStatusCobConcluida)
        OnStatusCobConcluida(m_id, m_status);
}

// A fresh QR part keeps only the host's choice of picture source, so nothing of an
// earlier charge can reach the payer.
static void resetQrCode(TQrCode& qrCode)
{
    bool fromApi = qrCode.QrCodeFromAPI();
    qrCode = TQrCode();
    qrCode.SetQrCodeFromAPI(fromApi);
}

// A static QR code is built from the local fields only, with no API call. A dynamic one first
// creates the charge, then either takes the payload and picture from the location endpoint or
// builds the QR from the returned location.
void TPix::CriarCobranca()
{
    resetQrCode(*m_qrCode);
    m_qrCodeLocationPng.clear();
    if (m_tipoQrCode == TTipoQrCode::tqEstatico) {
        m_qrCode->SetPixKey(m_chavePIX);
        m_qrCode->SetTxId("***");
        // The static path keeps amount and description in the QR. The dynamic path leaves them
        // out, since the location carries them.
        m_qrCode->SetAmount(m_valor);
        m_qrCode->SetDescription(m_descricaoPagamento);
        m_qrCode->SetMerchantName(m_devedor->Nome());
        m_qrCode->SetMerchantCity(m_devedor->Cidade());
        m_qrCode->SetUniquePayment(true);
        return;
    }
    // A creation answer without "loc" must not leave the location of an earlier charge.
    m_location.clear();
    *m_loc = TLoc(this);
    CriarCob();
    if (m_qrCode->QrCodeFromAPI()) {
        // m_loc's Id is converted to text for the location endpoint. An answer without "loc"
        // leaves the fresh TLoc, and that fails there unless its Id is positive.
        GerarQRCodeLocation(std::to_string(m_loc->Id()));
        return;
    }
    m_qrCode->SetLocation(m_location);
    m_qrCode->SetTxId("***");
    m_qrCode->SetMerchantName(m_devedor->Nome());
    m_qrCode->SetMerchantCity(m_devedor->Cidade());
    m_qrCode->SetUniquePayment(true);
}

// The QR is rebuilt only for an exact "ATIVA" status, with no trimming, unlike the CONCLUIDA test.
// For any other status the previous QR and picture stay.
void TPix::ConsultarCobranca()
{
    ConsultarCob();
    if (m_status != "ATIVA")
        return;
    resetQrCode(*m_qrCode);
    m_qrCodeLocationPng.clear();
    m_qrCode->SetLocation(m_location);
    m_qrCode->SetTxId("***");
    m_qrCode->SetMerchantName(m_devedor->Nome());
    m_qrCode->SetMerchantCity(m_devedor->Cidade());
    m_qrCode->SetUniquePayment(true);
}

void TPix::GerarQRCodeLocation(const std::string& ALoc_Id)
{
    std::int64_t id = 0;
    // The whole text must be a decimal integer above zero. "12a", "", "-5" and "0" all end at the
    // error, while "007" passes and is still sent as "007" in the path.
    auto [end, error] = std::from_chars(ALoc_Id.data(), ALoc_Id.data() + ALoc_Id.size(), id);
    if (error != std::errc() || end != ALoc_Id.data() + ALoc_Id.size())
        id = 0;
    if (id <= 0)
        throw Error("Location Id não definido para gerar o QR Code.");
    // Passing {} leaves every RequestStart field at its default.
    const std::string url = startRequest("/loc/" + encodePathSegment(ALoc_Id) + "/qrcode", {});
    json object = parseAnswer(sendApi("GET", url, true, {}));
    m_qrCode->SetPayLoad(jsonText(object, "qrcode"));
    if (object.contains("imagemQrcode")) {
        std::string image = jsonText(object, "imagemQrcode");
        const std::string prefix = "data:image/png;base64,";
        // The data-URI prefix is removed only when present, so bare base64 is decoded as it
        // stands.
        if (image.starts_with(prefix))
            image.erase(0, prefix.size());
        m_qrCodeLocationPng = StreamFromBase64(image)->Bytes();
    }
}

// Copies each payment of a received-payments list into the fields, but only the keys each payment
// holds. A missing key keeps the value from an earlier payment or from before the call. An answer
// without "pix" changes nothing.
void TPix::readPixList(const std::string& answer)
{
    json object = parseAnswer(answer);
    if (!object.contains("pix"))
        return;
    for (const json& payment : jsonArray(object, "pix")) {
        requireObject(payment, "pix");
        if (payment.contains("txid"))
            m_id = jsonText(payment, "txid");
        if (payment.contains("endToEndId"))
            m_endToEndId = jsonText(payment, "endToEndId");
        if (payment.contains("valor"))
            m_valor = jsonAmount(payment, "valor");
        if (payment.contains("chave"))
            m_chavePIX = jsonText(payment, "chave");
        if (payment.contains("devolucoes")) {
            for (const json& refund : jsonArray(payment, "devolucoes")) {
                requireObject(refund, "devolucoes");
                m_devolucao->SetId(jsonText(refund, "id"));
                readRefund(refund, *m_devolucao, true);
            }
        }
    }
}

void TPix::ConsultarPIXRecebidos(std::chrono::year_month_day ADataInicial, std::chrono::year_month_day ADataFinal)
{
    ConsultarPIXRecebidos({}, ADataInicial, ADataFinal);
}

void TPix::ConsultarPIXRecebidos(const std::string& AId, std::chrono::year_month_day ADataInicial,
                                 std::chrono::year_month_day ADataFinal)
{
    // The period ends at the last moment of its last day, so that day's payments are listed.
    // Banco do Brasil takes its developer key in this query whatever ForcarParametroDeveloperURL says.
    std::string path;
    if (m_psp == TPSP::pspBancoDoBrasil) {
        // The date range is sent in a fixed -03:00 offset, with hundredths of a second.
        path = "/?gw-dev-app-key=" + encodeQueryValue(m_softwareHouse->developer_application_key()) +
               "&inicio=" + dateText(ADataInicial) + "T00:00:00.00-03:00" +
               "&fim=" + dateText(ADataFinal) + "T23:59:59.99-03:00";
    } else {
        // For the other PSPs the range is in UTC with milliseconds. The txid filter is added only
        // when an ID is given, and Banco do Brasil never receives it.
        path = "/pix?inicio=" + dateText(ADataInicial) + "T00:00:00.000Z" +
               "&fim=" + dateText(ADataFinal) + "T23:59:59.999Z";
        if (!AId.empty())
            path += "&txId=" + encodeQueryValue(AId);
    }
    // The Banco do Brasil key is already in the path, so a forced developer key from startRequest
    // would be appended after this query.
    const std::string url = startRequest(path, {});
    readPixList(sendApi("GET", url, true, {}));
}

void TPix::ConsultarPIX(const std::string& AEndToEndId)
{
    std::string path = "/pix/" + encodePathSegment(AEndToEndId);
    if (m_psp == TPSP::pspBancoDoBrasil)
        path += "/?gw-dev-app-key=" + encodeQueryValue(m_softwareHouse->developer_application_key());
    // The Santander refusal sits in the afterToken hook, so it happens after any token request but
    // before the base URL is read.
    const std::string url = startRequest(path, {.afterToken = [this] {
                                                    if (m_psp == TPSP::pspSantander)
                                                        throw Error("EndPoint não disponivel para o Banco Santander na API v1.1");
                                                }});
    json object = parseAnswer(sendApi("GET", url, true, {}));
    // A payment without a charge has no txid, and the Pix API makes the key optional too.
    m_id = optionalText(object, "txid");
    m_chavePIX = optionalText(object, "chave");
    // "valor" must be present, while the txid and key are read as optional.
    m_valor = jsonAmount(object, "valor");
}

// Only GerenciaNet looks up the payment first, which loads its txid into m_id. Every other PSP
// uses m_id as it stands, so the caller must already have set it.
void TPix::DevolucaoPIX(const std::string& AEndToEndId, Currency AValor)
{
    if (m_psp == TPSP::pspGerenciaNet)
        ConsultarPIX(AEndToEndId);
    const std::string id = m_id;  // the refund's answer overwrites m_id
    DevolucaoPIX(AEndToEndId, id, AValor);
}

// AId is placed in the refund path as it stands, without the check that the charge operations
// apply. The answer replaces m_id with the refund's own id.
void TPix::DevolucaoPIX(const std::string& AEndToEndId, const std::string& AId, Currency AValor)
{
    const std::string url =
        startRequest("/pix/" + encodePathSegment(AEndToEndId) + "/devolucao/" + encodePathSegment(AId), {});
    // One blank after the colon, as the PSPs have always been sent it.
    std::string body = "{\"valor\": \"" + amountText(AValor) + "\"}";
    json object = parseAnswer(sendApi("PUT", url, true, body));
    m_id = jsonText(object, "id");
    m_devolucao->SetId(m_id);
    readRefund(object, *m_devolucao, false);
}

// Reads a refund by payment and refund ID. It also reads the settlement time, which the creation
// answer does not give.
void TPix::ConsultarDevolucaoPIX(const std::string& AEndToEndId, const std::string& AId)
{
    const std::string url =
        startRequest("/pix/" + encodePathSegment(AEndToEndId) + "/devolucao/" + encodePathSegment(AId), {});
    json object = parseAnswer(sendApi("GET", url, true, {}));
    m_id = jsonText(object, "id");
    m_devolucao->SetId(m_id);
    readRefund(object, *m_devolucao, true);
}

} // namespace pix
