/*
 * Registers and queries titles over the bank's charges API and turns each HTTP answer into a
 * BoletoWsAnswer. Requests go out through RestRequest on an HttpClient that is created lazily,
 * with one bearer token per EnviarBoleto or lookupTitle call. EnviarBoleto sends every title of
 * the list to registerTitle or queryTitle, depending on operation, while lookupTitle queries a
 * single number outside the list. Answers are checked before use: nesting depth, required text
 * fields, amounts in whole cents, and a returned barcode recomputed with BoletoBarcode. The flags
 * registered and mayBeAtBank on each title record what the bank may already hold. Printing and PDF
 * output go to the renderer set from outside.
 */
#include "bank/BoletoComponent.h"

#include "bank/BoletoBarcode.h"
#include "core/BrFormat.h"
#include "core/Errors.h"
#include "lookups/RestRequest.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

// Passed to every RestRequest and recorded as oriRetorno in each answer.
const QString serviceName = QStringLiteral("Banco do Brasil");

using nlohmann::json;
using nlohmann::ordered_json;

QString bankDate(const QDate& date)
{
    // The bank's day.month.year format with dots. An invalid date gives an empty string.
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// A JSON number carrying the digits of a document, postal code or agreement.
std::int64_t number(const QString& text)
{
    // Any leading zeros are lost once the digits become a number ("0012" sends 12). Text with no
    // digits sends 0.
    const QString digits = BrFormat::digits(text);
    return digits.isEmpty() ? 0 : digits.toLongLong();
}

// Reais as the JSON number the API takes: cents divided once, no float arithmetic
// on the amount itself.
double reais(Money value)
{
    // 12345 cents gives 123.45. Only the conversion to double is floating point.
    return static_cast<double>(value.cents()) / 100.0;
}

// Kinds of document in the bank's numbering (FEBRABAN kinds).
int tipoTitulo(const QString& especie)
{
    // "DS" maps to 4, and every other kind, the empty one included, maps to 2.
    if (especie == QLatin1String("DS"))
        return 4;
    return 2;
}

[[noreturn]] void malformed(const QString& what, const RestResponse& response)
{
    // The first text is what the user reads. The second carries the status, URL and start of the
    // body for diagnosis.
    throw HttpError(QStringLiteral("Resposta inválida do Banco do Brasil: %1.").arg(what),
                    QStringLiteral("HTTP %1 from %2: %3").arg(response.status).arg(response.url, response.bodyStart()));
}

QString requiredText(const json& object, const char* key, const RestResponse& response)
{
    // The key must hold a JSON string. A number under that key is refused, unlike in looseText.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        malformed(QStringLiteral("falta o campo \"%1\"").arg(QLatin1String(key)), response);
    return QString::fromStdString(it->get<std::string>());
}

// What every answer of the bank records the same way: status, origin, raw body, the
// operation with its moment, and the title's document number.
BoletoWsAnswer answerFrame(const RestResponse& response, const QString& serviceName, BoletoOperation operation,
                           int index, const QDateTime& when, const QString& agencia, const BoletoTitle& title)
{
    BoletoWsAnswer answer;
    // codRetorno is the same HTTP status written as text. The serviceName parameter shadows the
    // file's constant, and every caller passes that constant.
    answer.httpResultCode = static_cast<int>(response.status);
    answer.codRetorno = QString::number(response.status);
    answer.oriRetorno = serviceName;
    answer.json = response.content();
    answer.header.operacao = operation;
    answer.header.indice = index;
    answer.header.dataHora = when;
    answer.header.agencia = agencia;
    answer.dadosRet.tituloRet.numeroDocumento = title.numeroDocumento;
    return answer;
}

// A code the bank sends as number or text; anything else reads as empty.
QString looseText(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    // An integer 123 reads as "123" and a float 1.5 as "1.5". Booleans, null, arrays and objects
    // read as empty.
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<std::int64_t>());
    if (it->is_number())
        return QString::number(it->get<double>());
    return {};
}

// {"erros":[{"codigo","versao","mensagem","ocorrencia"}]}; a body of another shape gives
// no rejection, and the caller words the failure itself.
std::vector<BoletoRejection> rejectionsOf(const std::string& body)
{
    std::vector<BoletoRejection> out;
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
    // object, so it yields no rejections.
    const json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object())
        return out;
    const auto list = parsed.find("erros");
    if (list == parsed.end() || !list->is_array())
        return out;
    // Entries that are not objects are skipped. Missing keys leave their fields empty.
    for (const json& item : *list) {
        if (!item.is_object())
            continue;
        BoletoRejection r;
        r.campo = looseText(item, "campo");
        r.codigo = looseText(item, "codigo");
        r.versao = looseText(item, "versao");
        r.mensagem = looseText(item, "mensagem");
        r.ocorrencia = looseText(item, "ocorrencia");
        r.valor = looseText(item, "valor");
        out.push_back(r);
    }
    return out;
}

// The bank's answers are small objects a few levels deep: anything nested deeper is
// no answer of the bank, refused before it is parsed.
constexpr int maxAnswerDepth = 16;

// The answer's body as a JSON object, its depth bounded before it is parsed.
json answerObject(const RestResponse& response)
{
    // Depth is checked on the raw body so that an overly nested body never reaches the parser.
    if (!response.nestsWithin(maxAnswerDepth))
        malformed(QStringLiteral("aninhamento excessivo"), response);
    json parsed = json::parse(response.body, nullptr, false);
    if (!parsed.is_object())
        malformed(QStringLiteral("não é um objeto JSON"), response);
    return parsed;
}

// The largest amount a boleto can carry: ten digits of cents in its barcode.
constexpr std::int64_t maxBoletoCents = 9'999'999'999;

// An amount of the bank's answer: a JSON number of whole cents within what a boleto can
// carry (zero only where allowed); anything else makes the answer unreadable.
Money amountOf(const json& object, const char* key, bool zeroAllowed, const RestResponse& response)
{
    const auto it = object.find(key);
    // A missing key or a non-number value, such as a string "12.34", makes the whole answer
    // unreadable.
    if (it == object.end() || !it->is_number())
        malformed(QStringLiteral("falta o campo \"%1\"").arg(QLatin1String(key)), response);
    const auto outOfRange = [&] {
        malformed(QStringLiteral("valor fora do intervalo em \"%1\" (%2)")
                      .arg(QLatin1String(key), QString::fromStdString(it->dump())),
                  response);
    };
    // Integers are whole reais: 12 gives 1200 cents, and the limit is 99999999 reais. Unsigned
    // values are compared as unsigned, because reading a huge one as signed could wrap.
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() > std::uint64_t(maxBoletoCents / 100)
                                     : it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > maxBoletoCents / 100)
            outOfRange();
        // 99999999 × 100 = 9999999900 cents, which fits int64 and the ten barcode digits.
        const std::int64_t cents = it->get<std::int64_t>() * 100;
        if (cents == 0 && !zeroAllowed)
            outOfRange();
        return Money::fromCents(cents);
    }
    const double reais = it->get<double>();
    if (!std::isfinite(reais) || reais < 0 || reais > double(maxBoletoCents) / 100)
        outOfRange();
    const double cents = reais * 100;
    // 12.34 × 100 may come out as 1233.9999999. It rounds to 1234 and passes, because it is within
    // 1e-6 of the whole number.
    const double whole = std::round(cents);
    // Whole cents only: 0.001 is no amount of a title, and rounding it would store one.
    if (std::abs(cents - whole) > 1e-6 || (whole == 0 && !zeroAllowed))
        outOfRange();
    return Money::fromCents(static_cast<std::int64_t>(whole));
}

// The bank's own "no such title": its 404 whose list of errors holds the one error of
// a title it does not have, one of the codes that mean it, with a message that says so
// however it is written ("Boleto não encontrado", "NAO ENCONTRADO", "Não Encontrada").
// Any other 404 (another error, several, none, a page of something on the way) cannot
// tell.
bool isTitleNotFound(const RestResponse& response, const QStringList& notFoundCodes)
{
    // A 404 counts as "not found" only when its depth is within bounds and it holds exactly one
    // error. That error's trimmed code must be in notFoundCodes, and its folded message must
    // contain "nao encontrad", which covers both "encontrado" and "encontrada".
    if (response.status != 404 || !response.nestsWithin(maxAnswerDepth))
        return false;
    const std::vector<BoletoRejection> errors = rejectionsOf(response.body);
    if (errors.size() != 1)
        return false;
    return notFoundCodes.contains(errors.front().codigo.trimmed()) &&
           BrFormat::folded(errors.front().mensagem).contains(QLatin1String("nao encontrad"));
}

// A Pix payload as the bank sends it: printable ASCII of bounded length.
QString emvOf(const json& object, const RestResponse& response)
{
    const auto qr = object.find("qrCode");
    // With no qrCode object the payload is empty rather than an error, since lookupTitle treats
    // Pix as optional.
    if (qr == object.end() || !qr->is_object())
        return {};
    const QString emv = looseText(*qr, "emv");
    // More than 1024 characters, or any character outside 0x20..0x7E (control characters or
    // non-ASCII), makes the answer malformed.
    if (emv.size() > 1024)
        malformed(QStringLiteral("código Pix longo demais"), response);
    for (const QChar c : emv)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            malformed(QStringLiteral("código Pix com caracteres inválidos"), response);
    return emv;
}

}  // namespace

Money dailyInterest(const BoletoTitle& title)
{
    // Only a monthly value is divided: 30.00 a month becomes 1.00 a day. A daily value and a
    // monthly percentage rate are returned as they are.
    if (title.codigoMoraJuros == CodigoMoraJuros::ValorMensal)
        return title.valorMoraJuros.scaled(1, 30);
    return title.valorMoraJuros;
}

QStringList slipInstructions(const BoletoTitle& title)
{
    QStringList lines;
    // Message lines are trimmed the same way registerTitle trims them before sending.
    for (const QString& line : title.mensagem)
        lines << line.trimmed();
    // A fixed fine prints "multa de R$ 2,00", and a percentage fine prints "multa de 2,00%", both
    // formatted from percentualMulta.
    const QString fine = title.multaValorFixo ? QStringLiteral("multa de R$ %1").arg(BrFormat::money(title.percentualMulta))
                                              : QStringLiteral("multa de %1%").arg(BrFormat::money(title.percentualMulta));
    const QString interest = title.codigoMoraJuros == CodigoMoraJuros::TaxaMensal
                                 ? QStringLiteral("juros de %1% ao mês").arg(BrFormat::money(title.valorMoraJuros))
                                 : QStringLiteral("juros de R$ %1 por dia de atraso").arg(BrFormat::money(dailyInterest(title)));
    lines << QStringLiteral("Após %1, %2 e %3.").arg(BrFormat::date(title.vencimento), fine, interest);
    // The "do not receive after" line appears only when a payment limit date is set.
    if (title.dataLimitePagto.isValid())
        lines << QStringLiteral("Não receber após %1.").arg(BrFormat::date(title.dataLimitePagto));
    return lines;
}

QString operationName(BoletoOperation operation)
{
    // A value outside the two enumerators gives an empty name.
    switch (operation) {
    case BoletoOperation::Inclui:
        return QStringLiteral("tpInclui");
    case BoletoOperation::ConsultaDetalhe:
        return QStringLiteral("tpConsultaDetalhe");
    }
    return {};
}

// By default the clock is local current time. setClock replaces it, and it stamps each answer's
// dataHora.
BoletoComponent::BoletoComponent() : m_clock([] { return QDateTime::currentDateTime(); }) {}

BoletoComponent::~BoletoComponent() = default;

BoletoTitle& BoletoComponent::CriarTituloNaLista()
{
    // The returned reference stays valid only until the list grows again or is cleared, because
    // vector storage may move.
    m_titles.emplace_back();
    return m_titles.back();
}

common::HttpClient& BoletoComponent::client()
{
    // The client is built once, and the settings are applied again on every call so that later
    // changes to cedenteWS.http take effect.
    if (!m_client)
        m_client = std::make_unique<common::HttpClient>(cedenteWS.http);
    else
        m_client->setSettings(cedenteWS.http);
    return *m_client;
}

QString BoletoComponent::complementOf(const BoletoTitle& title) const
{
    // The bank's number is preferred, otherwise the document number. The result is the 10-digit
    // complement of the title number.
    return title.nossoNumero.isEmpty() ? title.numeroDocumento : title.nossoNumero;
}

QString BoletoComponent::accessToken()
{
    // All three credentials must be set before any token request. The scope may be empty.
    if (cedenteWS.clientId.isEmpty() || cedenteWS.clientSecret.isEmpty() || cedenteWS.keyUser.isEmpty())
        throw HttpError(QStringLiteral("Credenciais da API do Banco do Brasil não configuradas."));
    const std::string form = common::formEncode(
        {{"grant_type", "client_credentials"}, {"scope", cedenteWS.scope.toStdString()}});
    const RestResponse response = RestRequest(client())
                                      .service(serviceName)
                                      .baseUrl(cedenteWS.oauthUrl)
                                      .basicAuth(cedenteWS.clientId, cedenteWS.clientSecret)
                                      .contentType(QStringLiteral("application/x-www-form-urlencoded"))
                                      .body(form)
                                      .post();
    // Any status other than 200 fails the whole operation, so no title is sent without a token.
    if (response.status != 200)
        throw HttpError(QStringLiteral("Falha na autenticação com o Banco do Brasil (HTTP %1).").arg(response.status),
                        QStringLiteral("token request to %1: %2").arg(response.url, response.bodyStart()));
    const json answer = response.jsonObject();
    return requiredText(answer, "access_token", response);
}

void BoletoComponent::EnviarBoleto()
{
    // An empty list throws before the previous answers are cleared, so they survive that call.
    if (m_titles.empty())
        throw Error(QStringLiteral("Nenhum título na lista de boletos."));
    m_answers.clear();
    // A token failure after the clear leaves answers() empty. An exception from any title stops
    // the loop, and the answers already gathered remain.
    const QString token = accessToken();
    for (std::size_t i = 0; i < m_titles.size(); ++i) {
        BoletoTitle& title = m_titles[i];
        if (operation == BoletoOperation::Inclui) {
            // Registered titles produce no answer. The index stored in each answer is the title's
            // position in the list, not in answers().
            if (!title.registered)
                m_answers.push_back(registerTitle(title, static_cast<int>(i), token));
        } else {
            m_answers.push_back(queryTitle(title, static_cast<int>(i), token));
        }
    }
}

BoletoWsAnswer BoletoComponent::registerTitle(BoletoTitle& title, int index, const QString& token)
{
    const QString complement = complementOf(title);
    // Throws ValidationError before anything is sent if the agreement or complement does not fit 7
    // or 10 digits.
    const QString numeroTitulo = BoletoBarcode::numeroTituloCliente(cedente.convenio, complement);
    const QString cnpjCpf = BrFormat::digits(title.sacado.cnpjCpf);

    ordered_json body;
    // These identifiers are sent as JSON numbers, so their leading zeros are dropped.
    body["numeroConvenio"] = number(cedente.convenio);
    body["numeroCarteira"] = number(title.carteira);
    body["numeroVariacaoCarteira"] = number(cedenteWS.variacaoCarteira);
    body["codigoModalidade"] = 1;
    body["dataEmissao"] = bankDate(title.dataDocumento).toStdString();
    body["dataVencimento"] = bankDate(title.vencimento).toStdString();
    body["valorOriginal"] = reais(title.valorDocumento);
    body["valorAbatimento"] = reais(title.valorAbatimento);
    body["codigoAceite"] = title.aceite ? "A" : "N";
    body["codigoTipoTitulo"] = tipoTitulo(title.especieDoc);
    body["descricaoTipoTitulo"] = title.especieDoc.toStdString();
    body["indicadorPermissaoRecebimentoParcial"] = "N";
    body["numeroTituloBeneficiario"] = title.numeroDocumento.toStdString();
    body["numeroTituloCliente"] = numeroTitulo.toStdString();
    // The API knows a daily interest value only; the slip prints the same value.
    const Money juros = dailyInterest(title);
    // A monthly rate goes out as tipo 2 with the percentage unchanged. Otherwise tipo 1 carries
    // the daily value, so 30.00 a month goes out as 1.00.
    if (title.codigoMoraJuros == CodigoMoraJuros::TaxaMensal)
        body["jurosMora"] = {{"tipo", 2}, {"porcentagem", reais(juros)}};
    else
        body["jurosMora"] = {{"tipo", 1}, {"valor", reais(juros)}};
    ordered_json multa;
    // A fixed fine is sent as tipo 1 under "valor", a percentage as tipo 2 under "porcentagem".
    // The fine starts on the interest date.
    multa["tipo"] = title.multaValorFixo ? 1 : 2;
    multa["data"] = bankDate(title.dataMoraJuros).toStdString();
    multa[title.multaValorFixo ? "valor" : "porcentagem"] = reais(title.percentualMulta);
    body["multa"] = multa;
    ordered_json pagador;
    // Eleven digits send tipo 1, and any other count sends 2.
    pagador["tipoInscricao"] = cnpjCpf.size() == 11 ? 1 : 2;
    pagador["numeroInscricao"] = number(cnpjCpf);
    pagador["nome"] = title.sacado.nomeSacado.toStdString();
    // "Rua A" with number "10" gives "Rua A, 10". An empty number adds nothing.
    pagador["endereco"] = (title.sacado.logradouro + (title.sacado.numero.isEmpty() ? QString() : ", " + title.sacado.numero))
                              .toStdString();
    pagador["cep"] = number(title.sacado.cep);
    pagador["cidade"] = title.sacado.cidade.toStdString();
    pagador["bairro"] = title.sacado.bairro.toStdString();
    pagador["uf"] = title.sacado.uf.toStdString();
    body["pagador"] = pagador;
    // The payment limit and the message lines the slip prints, so bank and slip agree.
    if (title.dataLimitePagto.isValid() && title.dataLimitePagto >= title.vencimento) {
        body["indicadorAceiteTituloVencido"] = "S";
        body["numeroDiasLimiteRecebimento"] = title.vencimento.daysTo(title.dataLimitePagto);
    }
    QStringList message;
    for (const QString& line : title.mensagem)
        message << line.trimmed();
    body["mensagemBloquetoOcorrencia"] = message.join(QLatin1Char(' ')).toStdString();
    body["indicadorPix"] = cedenteWS.indicadorPix ? "S" : "N";

    // The flag is set before sending, so a transport exception thrown by post leaves the title
    // marked as possibly held by the bank.
    title.mayBeAtBank = true;

    const RestResponse response = RestRequest(client())
                                      .service(serviceName)
                                      .baseUrl(cedenteWS.apiUrl)
                                      .resource(QStringLiteral("/cobrancas/v2/boletos?gw-dev-app-key=") +
                                                QString::fromStdString(common::urlEncode(cedenteWS.keyUser.toStdString())))
                                      .bearer(token)
                                      .accept(QStringLiteral("application/json"))
                                      .jsonBody(body)
                                      .sendsOnce()
                                      .post();

    BoletoWsAnswer answer =
        answerFrame(response, serviceName, BoletoOperation::Inclui, index, m_clock(), cedente.agencia, title);
    BoletoReturnedTitle& ret = answer.dadosRet.tituloRet;
    ret.seuNumero = title.numeroDocumento;
    ret.vencimento = title.vencimento;
    ret.carteira = title.carteira;
    ret.especieDoc = title.especieDoc;
    ret.dataProcessamento = title.dataProcessamento;
    ret.dataDocumento = title.dataDocumento;
    ret.valorDocumento = title.valorDocumento;
    ret.mensagem = title.mensagem;

    // Any status other than 200 or 201 is returned as an answer, not thrown. msgRetorno is the
    // message of the last rejection.
    if (response.status != 200 && response.status != 201) {
        if (response.nestsWithin(maxAnswerDepth))
            answer.listaRejeicao = rejectionsOf(response.body);
        if (!answer.listaRejeicao.empty())
            answer.msgRetorno = answer.listaRejeicao.back().mensagem;
        // Only the bank's refusal, a 4xx with its list of errors, says that no title of
        // that number exists. A 5xx (the bank may have registered it before failing) or
        // an answer of another shape cannot tell.
        title.mayBeAtBank = !(response.status >= 400 && response.status < 500 && !answer.listaRejeicao.empty());
        return answer;
    }

    // The answer is parked in m_answers while the body is read, because the next checks throw
    // HttpError through malformed. On success it is popped again, since EnviarBoleto pushes the
    // returned copy.
    m_answers.push_back(answer);  // kept for the return file should the body be unusable
    const json parsed = answerObject(response);
    const QString numero = requiredText(parsed, "numero", response);
    const QString linha = requiredText(parsed, "linhaDigitavel", response);
    const QString barras = requiredText(parsed, "codigoBarraNumerico", response);
    QString emv, url;
    // With Pix on, qrCode and its emv must be present. The url is optional.
    if (cedenteWS.indicadorPix) {
        const auto qr = parsed.find("qrCode");
        if (qr == parsed.end() || !qr->is_object())
            malformed(QStringLiteral("falta o campo \"qrCode\""), response);
        emv = requiredText(*qr, "emv", response);
        url = looseText(*qr, "url");
    }
    m_answers.pop_back();

    answer.dadosRet.idBoleto = {barras, linha, numero, url};
    ret.nossoNumero = numero;
    ret.codBarras = barras;
    ret.linhaDig = linha;
    ret.emv = emv;
    // A slip that differs from what the bank registered would be paid to nothing or
    // to the wrong title: a mismatch is an error, never a silently different slip.
    const BoletoBarcode::Codes own =
        BoletoBarcode::compute(cedente.convenio, complement, title.carteira, title.valorDocumento, title.vencimento);
    if (BrFormat::digits(barras) != own.barcode || BrFormat::digits(linha) != BrFormat::digits(own.typeableLine)) {
        // The answer is recorded before throwing. registered stays false and mayBeAtBank stays
        // true, so the number is neither printed nor reused.
        m_answers.push_back(answer);
        throw HttpError(QStringLiteral("O código de barras devolvido pelo Banco do Brasil para o boleto %1 não confere "
                                       "com o calculado.")
                            .arg(title.numeroDocumento),
                        QStringLiteral("bank %1 / %2, computed %3 / %4").arg(barras, linha, own.barcode, own.typeableLine));
    }
    // Only digits are kept, the same form in which the title record holds its codes.
    title.codBarras = BrFormat::digits(barras);
    title.linhaDigitavel = BrFormat::digits(linha);
    title.registered = true;
    title.qrCodeEmv = emv;
    return answer;
}

RestResponse BoletoComponent::titleQuery(const QString& numeroTitulo, const QString& token)
{
    // The agreement goes in the query string as a number (leading zeros dropped), and the
    // application key is URL-encoded.
    return RestRequest(client())
        .service(serviceName)
        .baseUrl(cedenteWS.apiUrl)
        .resource(QStringLiteral("/cobrancas/v2/boletos/%1?numeroConvenio=%2&gw-dev-app-key=%3")
                      .arg(numeroTitulo, QString::number(number(cedente.convenio)),
                           QString::fromStdString(common::urlEncode(cedenteWS.keyUser.toStdString()))))
        .bearer(token)
        .accept(QStringLiteral("application/json"))
        .get();
}

BoletoWsAnswer BoletoComponent::queryTitle(const BoletoTitle& title, int index, const QString& token)
{
    // queryTitle throws ValidationError for an agreement or complement that does not fit, before
    // any request.
    const QString numeroTitulo = BoletoBarcode::numeroTituloCliente(cedente.convenio, complementOf(title));
    const RestResponse response = titleQuery(numeroTitulo, token);

    BoletoWsAnswer answer =
        answerFrame(response, serviceName, BoletoOperation::ConsultaDetalhe, index, m_clock(), cedente.agencia, title);
    BoletoReturnedTitle& ret = answer.dadosRet.tituloRet;
    ret.vencimento = title.vencimento;
    ret.valorDocumento = title.valorDocumento;
    // Any status other than 200 throws with the bank's last message or a generic text. The answer
    // built so far is discarded, while earlier answers in m_answers are kept.
    if (response.status != 200) {
        answer.listaRejeicao = rejectionsOf(response.body);
        throw HttpError(answer.listaRejeicao.empty()
                            ? QStringLiteral("O Banco do Brasil recusou a consulta do boleto (HTTP %1).").arg(response.status)
                            : answer.listaRejeicao.back().mensagem,
                        QStringLiteral("HTTP %1 from %2").arg(response.status).arg(response.url));
    }
    const json parsed = answerObject(response);
    // Zero is allowed here because an unpaid title reports zero paid.
    ret.valorPago = amountOf(parsed, "valorPagoSacado", true, response);
    ret.nossoNumero = numeroTitulo;
    return answer;
}

std::optional<BoletoFoundTitle> BoletoComponent::lookupTitle(const QString& numeroDocumento, const QString& carteira)
{
    BoletoTitle title;
    title.numeroDocumento = numeroDocumento;
    title.carteira = carteira;
    // Example: portfolio "17" and document "12345" give complement "1712345", padded to
    // "0001712345" inside the 20-digit number.
    if (bankNumber == 1)
        title.nossoNumero = carteira + numeroDocumento;
    const QString numeroTitulo = BoletoBarcode::numeroTituloCliente(cedente.convenio, complementOf(title));
    // A new token is requested on every lookup, separate from any EnviarBoleto call.
    const RestResponse response = titleQuery(numeroTitulo, accessToken());
    if (isTitleNotFound(response, cedenteWS.notFoundCodes))
        return std::nullopt;
    if (response.status != 200) {
        // The user reads the status and the bank's own message; the body, which may be
        // anything on the way, goes to the log, cut.
        const std::vector<BoletoRejection> errors =
            response.nestsWithin(maxAnswerDepth) ? rejectionsOf(response.body) : std::vector<BoletoRejection>();
        const QString detail =
            QStringLiteral("HTTP %1 from %2: %3").arg(response.status).arg(response.url, response.bodyStart());
        // The log line is cut to 400 characters. The user's message carries only the status and
        // the bank's last message.
        qWarning("Banco do Brasil: %s", qUtf8Printable(BrFormat::shownLine(detail, 400)));
        const QString said = errors.empty() ? QString() : BrFormat::shownLine(errors.back().mensagem);
        QString text = QStringLiteral("O Banco do Brasil respondeu à consulta do boleto %1 com o status HTTP %2")
                           .arg(numeroDocumento)
                           .arg(response.status);
        if (!said.isEmpty())
            text += QStringLiteral(": ") + said;
        // A final period is added unless the bank's message already ends with one.
        throw HttpError(text.endsWith(u'.') ? text : text + u'.', detail);
    }
    const json parsed = answerObject(response);
    BoletoFoundTitle found;
    found.numeroTitulo = requiredText(parsed, "numeroTituloCliente", response);
    const QString due = requiredText(parsed, "dataVencimentoTituloCobranca", response);
    // A due date outside the day.month.year pattern parses as invalid and makes the answer
    // malformed.
    found.vencimento = QDate::fromString(due, QStringLiteral("dd.MM.yyyy"));
    if (!found.vencimento.isValid())
        malformed(QStringLiteral("data de vencimento inválida"), response);
    // Zero is refused here: a registered title must have a positive value.
    found.valorDocumento = amountOf(parsed, "valorOriginalTituloCobranca", false, response);
    found.emv = emvOf(parsed, response);
    return found;
}

void BoletoComponent::print() const
{
    // An empty list is refused before the renderer is checked.
    if (m_titles.empty())
        throw Error(QStringLiteral("Nenhum título na lista de boletos."));
    if (!m_renderer)
        throw Error(QStringLiteral("Nenhuma impressora disponível para os boletos."));
    // The bank logo path is logoFolder plus "/001.png". An empty logoFolder gives "/001.png".
    m_renderer->print(cedente, m_titles, logoFolder + QStringLiteral("/001.png"));
}

void BoletoComponent::writePdf(std::size_t index, const QString& path) const
{
    if (!m_renderer)
        throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(path),
                    QStringLiteral("no boleto renderer"));
    // at() throws std::out_of_range for an index past the list, not Error.
    m_renderer->writePdf(cedente, m_titles.at(index), logoFolder + QStringLiteral("/001.png"), path);
}
