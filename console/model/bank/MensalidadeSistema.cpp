#include "bank/MensalidadeSistema.h"

#include "bank/BoletoBarcode.h"
#include "core/BrFormat.h"
#include "connection/DataSource.h"
#include "core/Errors.h"
#include "core/UserFiles.h"
#include "settings/InstallationSettings.h"
#include "connection/FireDacConnection.h"
#include "connection/UniDacConnection.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString section = QStringLiteral("BoletoBB");
const QString crlf = QStringLiteral("\r\n");

// How the bank is called: the console's [Http] settings, with the bank's own time-out.
common::HttpSettings bankHttp(const InstallationSettings& settings)
{
    common::HttpSettings http = settings.http();
    http.timeoutMs = settings.bankTimeoutMs();
    // The bank's answers are a few kilobytes: anything far larger is no answer of its own.
    http.maxResponseBytes = 1024 * 1024;
    return http;
}

// The two lines every title carries; the blanks around "DO" are no-break spaces, as
// the slip has always printed them.
const QStringList mensagem = {QStringLiteral("A ZANTOR SISTEMAS AGRADECE A PREFERENCIA "),
                              QStringLiteral("REFERENTE AO SUPORTE MENSAL E LOCAÇÃO\u00A0DO\u00A0SISTEMA")};

QString dateText(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString dateTimeText(const QDateTime& moment)
{
    return moment.isValid() ? moment.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) : QString();
}

// The console's general decimal text: decimal comma, no grouping, no fixed decimals.
QString generalDecimal(Money value)
{
    const std::int64_t cents = value.cents();
    const std::int64_t whole = (cents < 0 ? -cents : cents) / 100;
    const std::int64_t fraction = (cents < 0 ? -cents : cents) % 100;
    QString text = QString::number(whole);
    if (fraction != 0) {
        QString digits = QString::number(fraction).rightJustified(2, QLatin1Char('0'));
        if (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char(',') + digits;
    }
    return cents < 0 ? QLatin1Char('-') + text : text;
}

// A list of text lines as its text: every line ended by CR LF.
QString linesText(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + crlf;
    return text;
}

// Lines joined by CR LF: every line ended by one, the last by the caller's.
QString joined(const QStringList& lines)
{
    return lines.join(crlf);
}

// A file name from data: no folder separators, no characters other systems refuse,
// no leading dot, so the file stays inside its folder.
QString safeFileName(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("boleto") : out;
}

// What the bank wrote, on one line: a line break, NUL or any other control character
// in it becomes a blank, so no answer can end a line of the file or forge one.
QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return out;
}

void oneLine(QStringList& lines)
{
    for (QString& line : lines)
        line = oneLine(line);
}

// Every text of the answer as oneLine makes it; the file's own line breaks are added
// around them.
BoletoWsAnswer fileSafe(BoletoWsAnswer a)
{
    for (QString* text : {&a.codRetorno, &a.msgRetorno, &a.oriRetorno, &a.json, &a.header.versao,
                          &a.header.autenticacao, &a.header.usuarioServico, &a.header.usuario,
                          &a.header.sistemaOrigem, &a.header.agencia, &a.header.idOrigem, &a.header.idProcesso,
                          &a.dadosRet.excecao, &a.dadosRet.controleNegocial.oriRetorno,
                          &a.dadosRet.controleNegocial.nsu, &a.dadosRet.controleNegocial.codRetorno,
                          &a.dadosRet.controleNegocial.retorno, &a.dadosRet.comprovante.hora,
                          &a.dadosRet.idBoleto.codBarras, &a.dadosRet.idBoleto.linhaDig,
                          &a.dadosRet.idBoleto.nossoNum, &a.dadosRet.idBoleto.url,
                          &a.dadosRet.tituloRet.numeroDocumento, &a.dadosRet.tituloRet.carteira,
                          &a.dadosRet.tituloRet.nossoNumero, &a.dadosRet.tituloRet.seuNumero,
                          &a.dadosRet.tituloRet.especieDoc, &a.dadosRet.tituloRet.codBarras,
                          &a.dadosRet.tituloRet.linhaDig, &a.dadosRet.tituloRet.usoBanco, &a.dadosRet.tituloRet.emv})
        *text = oneLine(*text);
    for (BoletoRejection& r : a.listaRejeicao)
        for (QString* text : {&r.campo, &r.codigo, &r.versao, &r.mensagem, &r.ocorrencia, &r.valor})
            *text = oneLine(*text);
    oneLine(a.dadosRet.tituloRet.mensagem);
    oneLine(a.dadosRet.tituloRet.informativo);
    return a;
}

// Windows-1252 at 0x80 to 0x9F; every other byte is the Latin-1 character of its value.
const char16_t cp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The byte of c in Windows-1252, or 0 when it has none.
char cp1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (cp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    return 0;
}

}  // namespace

QByteArray windows1252(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (code <= 0xFFFF) {
            if (const char byte = cp1252Byte(char16_t(code)); byte != 0 || code == 0) {
                out += byte;
                continue;
            }
            // A letter with a mark the code page lacks keeps its letter ("ő" is "o").
            const QString folded = QString(QChar(char16_t(code))).normalized(QString::NormalizationForm_KD);
            QByteArray bytes;
            for (const QChar c : folded) {
                if (c.category() == QChar::Mark_NonSpacing)
                    continue;
                const char byte = cp1252Byte(c.unicode());
                if (byte == 0) {
                    bytes.clear();
                    break;
                }
                bytes += byte;
            }
            if (!bytes.isEmpty()) {
                out += bytes;
                continue;
            }
        }
        out += QStringLiteral("<U+%1>").arg(code, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    }
    return out;
}

QString retornoRegistroText(const std::vector<BoletoWsAnswer>& answers)
{
    QStringList entries;
    for (const BoletoWsAnswer& answer : answers) {
        const BoletoWsAnswer a = fileSafe(answer);
        entries << joined({"Cod_Retorno=" + a.codRetorno, "Msg_Retorno=" + a.msgRetorno, "Ori_Retorno=" + a.oriRetorno,
                           "HTTP_Result=" + QString::number(a.httpResultCode), "JSON=" + a.json});
        for (std::size_t n = 0; n < a.listaRejeicao.size(); ++n) {
            const BoletoRejection& r = a.listaRejeicao[n];
            entries << linesText({QStringLiteral("[Rejeicao%1]").arg(n), "Campo=" + r.campo, "Codigo=" + r.codigo,
                                  "Versao=" + r.versao, "Mensagem=" + r.mensagem, "Ocorrencia=" + r.ocorrencia,
                                  "Valor=" + r.valor});
        }
        const BoletoAnswerHeader& h = a.header;
        const BoletoReturnedData& d = a.dadosRet;
        const BoletoReturnedTitle& t = d.tituloRet;
        entries << linesText({QStringLiteral("HEADER"), "Versao=" + h.versao, "Autenticacao=" + h.autenticacao,
                              "Usuario_Servico=" + h.usuarioServico, "Usuario=" + h.usuario,
                              "Operacao=" + operationName(h.operacao), "Indice=" + QString::number(h.indice),
                              "Sistema_Origem=" + h.sistemaOrigem, "Agencia=" + h.agencia, "ID_Origem=" + h.idOrigem,
                              "Data_Hora=" + dateTimeText(h.dataHora), "ID_Processo=" + h.idProcesso,
                              QStringLiteral("DADOS"), "Excessao=" + d.excecao, QStringLiteral("CONTROLE_NEGOCIAL"),
                              "Origem_Retorno=" + d.controleNegocial.oriRetorno, "NSU=" + d.controleNegocial.nsu,
                              "Cod_Retorno=" + d.controleNegocial.codRetorno,
                              "Msg_Retorno=" + d.controleNegocial.retorno, QStringLiteral("COMPROVANTE"),
                              "Data=" + dateText(d.comprovante.data), "Hora=" + d.comprovante.hora,
                              QStringLiteral("ID_BOLETO"), "Codigo_Barras=" + d.idBoleto.codBarras,
                              "Linha_Digitavel=" + d.idBoleto.linhaDig, "Nosso_Numero=" + d.idBoleto.nossoNum,
                              "URL=" + d.idBoleto.url, QStringLiteral("CONSULTA_BOLETO"),
                              "Numero_Documento=" + t.numeroDocumento, "Data_Vencimento=" + dateText(t.vencimento),
                              "Valor=" + generalDecimal(t.valorDocumento), "qrCode=" + t.emv});
        entries << linesText({QStringLiteral("TITULO_RETORNO"), "vencimento_titulo=" + dateText(t.vencimento),
                              "tipo_carteira_titulo=" + t.carteira, "nosso_numero=" + t.nossoNumero,
                              "seu_numero=" + t.seuNumero, "especie=" + t.especieDoc, "codigo_barras=" + t.codBarras,
                              "numero_linha_digitavel=" + t.linhaDig, "local_pagamento=" + linesText(t.mensagem),
                              "data_processamento=" + dateText(t.dataProcessamento),
                              "data_emissao=" + dateText(t.dataDocumento), "uso_banco=" + t.usoBanco,
                              "valor_titulo=" + generalDecimal(t.valorDocumento),
                              "valor_desconto=" + generalDecimal(t.valorDesconto),
                              "valor_outra_deducao=" + generalDecimal(t.valorDespesaCobranca),
                              "valor_juro_multa=" + generalDecimal(t.valorMoraJuros),
                              "valor_outro_acrescimo=" + generalDecimal(t.valorOutrosCreditos),
                              "valor_total_cobrado=" + generalDecimal(t.valorPago)}) +
                       "texto_informacao_cliente_beneficiario=" + linesText(t.informativo);
    }
    QString text;
    for (const QString& entry : entries)
        text += entry + crlf;
    return text;
}

TModelMensalidadeSistema::TModelMensalidadeSistema(ConnectionPtr connection, ConnectionPtr queryEmpresa,
                                                   ConnectionPtr qryEmpresaOnline, InstallationSettings settings)
    : m_settings(std::move(settings)),
      FEntity(std::make_unique<TMensalidadeSistema>()),
      FConnection(std::move(connection)),
      FQueryEmpresa(std::move(queryEmpresa)),
      FQryEmpresaOnline(std::move(qryEmpresaOnline)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
}

TModelMensalidadeSistema::~TModelMensalidadeSistema() = default;

std::shared_ptr<TModelMensalidadeSistema::Service> TModelMensalidadeSistema::New(
    const InstallationSettings& settings)
{
    return New(TModelConnectionsComponentsUniDac::New(settings.database()),
               TModelConnectionsComponentsFireDac::New(settings),
               TModelConnectionsComponentsUniDac::New(settings.database()), settings);
}

std::shared_ptr<TModelMensalidadeSistema::Service> TModelMensalidadeSistema::New(ConnectionPtr connection,
                                                                                 ConnectionPtr queryEmpresa,
                                                                                 ConnectionPtr qryEmpresaOnline,
                                                                                 InstallationSettings settings)
{
    auto service = std::make_shared<TModelMensalidadeSistema>(std::move(connection), std::move(queryEmpresa),
                                                              std::move(qryEmpresaOnline), std::move(settings));
    service->FEntity->setParent(std::weak_ptr<Service>(service));
    return service;
}

void TModelMensalidadeSistema::setClock(Clock clock)
{
    m_clock = clock;
    FBoleto.setClock(std::move(clock));
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::Scope(const ResellerScope& aScope)
{
    m_scope = aScope;
    return *this;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::ConfiguraBoleto()
{
    const InstallationSettings& settings = m_settings;
    const auto v = [&](const char* key, const QString& fallback = {}) {
        return settings.value(section, QString::fromLatin1(key), fallback);
    };
    FBoleto.bankNumber = 1;
    FBoleto.tamanhoMaximoNossoNum = 7;

    BoletoBeneficiary& c = FBoleto.cedente;
    c.nome = v("Nome");
    c.cnpjCpf = v("CnpjCpf");
    c.convenio = v("Convenio");
    c.codigoCedente = c.convenio;
    c.agencia = v("Agencia");
    c.agenciaDigito = v("AgenciaDigito");
    c.conta = v("Conta");
    c.contaDigito = v("ContaDigito");
    c.logradouro = v("Logradouro");  // street and number in one text
    c.complemento = v("Complemento");
    c.bairro = v("Bairro");
    c.cidade = v("Cidade");
    c.cep = v("Cep");
    c.uf = v("Uf");
    c.telefone = v("Telefone");
    c.modalidade = QStringLiteral("19");

    BoletoWebService& ws = FBoleto.cedenteWS;
    ws.indicadorPix = true;
    ws.clientId = settings.secret(section, QStringLiteral("ClientId"));
    ws.clientSecret = settings.secret(section, QStringLiteral("ClientSecret"));
    ws.keyUser = settings.secret(section, QStringLiteral("DeveloperKey"));
    ws.scope = QStringLiteral("cobrancas.boletos-requisicao cobrancas.boletos-info");
    ws.oauthUrl = v("OAuthUrl", QStringLiteral("https://oauth.bb.com.br/oauth/token"));
    ws.apiUrl = v("ApiUrl", QStringLiteral("https://api.bb.com.br"));
    ws.variacaoCarteira = v("VariacaoCarteira", QStringLiteral("0"));
    // The codes of the bank's "title not found", comma separated; the bank's own by default.
    QStringList notFound;
    for (const QString& code : v("CodigosNaoEncontrado").split(u',', Qt::SkipEmptyParts))
        if (!code.trimmed().isEmpty())
            notFound << code.trimmed();
    ws.notFoundCodes = notFound.isEmpty() ? BoletoWebService().notFoundCodes : notFound;
    ws.http = bankHttp(settings);
    return *this;
}

CallDuration TModelMensalidadeSistema::registrationDuration()
{
    // After the intent EnviaBoleto asks for a token and then posts the title, each with
    // the bank's time-out.
    return CallDuration::of(2 * std::chrono::milliseconds(bankHttp(m_settings).timeoutMs), m_settings);
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::DataSet(TDataSource& aValue)
{
    FDataSource = &aValue;
    aValue.setDataSet(&FConnection->DataSet());
    return *this;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::Delete()
{
    if (m_scope.isMaster())
        FConnection->ExecSQL(QStringLiteral("DELETE FROM boletobb WHERE codigo = :codigo"), {FEntity->CODIGO()});
    else if (m_scope.isSet())
        FConnection->ExecSQL(QStringLiteral("DELETE FROM boletobb WHERE codigo = :codigo AND ") +
                                 m_scope.boletoCondition(QStringLiteral("boletobb.fk_cnpj")),
                             {FEntity->CODIGO(), m_scope.resellerCnpj()});
    return *this;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::PreencheBoleto()
{
    const TMensalidadeSistema& e = *FEntity;
    BoletoTitle& t = FBoleto.CriarTituloNaLista();
    t.numeroDocumento = e.NUMERODOCUMENTO();
    t.dataProcessamento = e.DATAPROCESSAMENTO();
    t.dataDocumento = e.DATADOCUMENTO();
    t.vencimento = e.VENCIMENTO();
    t.valorDocumento = e.VALORDOCUMENTO();
    t.especieDoc = e.ESPECIEDOC();
    t.especieMod = e.ESPECIEMOD();
    t.carteira = e.CARTEIRA();
    t.aceite = false;
    if (FBoleto.bankNumber == 1)
        t.nossoNumero = e.CARTEIRA() + e.NUMERODOCUMENTO();
    t.qrCodeEmv = e.QRCODEENV();
    // Before anything goes to the bank or onto a slip: a CNPJ with letters stops here
    // rather than reach the bank as the CPF its digits would make.
    t.sacado = {e.RAZAO(), BrFormat::payerDocument(e.ID_CNPJ()), e.ENDERECO(), e.NUMERO(), e.BAIRRO(),
                e.CIDADE(), e.UF(), e.CEP()};
    t.arquivoLogoEmp = QDir(m_settings.folder()).filePath(QStringLiteral("Img/Logo_Sistema 2.jpg"));
    t.valorDesconto = Money();
    t.valorAbatimento = Money();
    t.valorMoraJuros = Money::fromCents(200);
    t.codigoMoraJuros = CodigoMoraJuros::ValorMensal;
    t.percentualMulta = Money::fromCents(500);
    t.multaValorFixo = true;
    t.dataMoraJuros = e.VENCIMENTO().addDays(1);
    t.dataDesconto = t.dataAbatimento = t.dataProtesto = QDate();
    t.dataLimitePagto = e.VENCIMENTO().addDays(90);
    t.localPagamento.clear();
    t.mensagem = mensagem;
    return *this;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::EnviaBoleto()
{
    FBoleto.operation = BoletoOperation::Inclui;
    FRetornoFalha.clear();
    FRetornoFalhaDetalhe.clear();
    try {
        FBoleto.EnviarBoleto();
    } catch (const Error& e) {
        // What the bank did answer before the failure is what the staff need to see;
        // a file that cannot be written does not replace the failure itself, nor what
        // kind of failure it was (a title that never left is free again).
        writeRetorno();
        if (FRetornoFalha.isEmpty())
            throw;
        const QString message = withRetornoFalha(e.message());
        const QString detail = e.detail() + QStringLiteral("; ") + FRetornoFalhaDetalhe;
        if (dynamic_cast<const RequestNotSent*>(&e))
            throw RequestNotSent(message, detail);
        if (dynamic_cast<const HttpError*>(&e))
            throw HttpError(message, detail);
        throw Error(message, detail);
    }
    const auto& answers = FBoleto.answers();
    if (answers.empty())
        throw Error(QStringLiteral("Nenhum boleto novo para registrar no Banco do Brasil."));
    const BoletoWsAnswer last = answers.back();
    // The answer is examined whatever became of the file: a title the bank registered
    // is stored, and a refusal is told with the bank's own reason.
    writeRetorno();
    FHttpCode = last.httpResultCode;
    FQrCode = last.dadosRet.tituloRet.emv;
    if (FHttpCode == 200 || FHttpCode == 201)
        return *this;
    QString detail = QStringLiteral("HTTP %1").arg(FHttpCode);
    if (!FRetornoFalhaDetalhe.isEmpty())
        detail += QStringLiteral("; ") + FRetornoFalhaDetalhe;
    const std::size_t index = static_cast<std::size_t>(last.header.indice);
    const bool mayBeAtBank = index < FBoleto.titles().size() && FBoleto.titles()[index].mayBeAtBank;
    // The bank's own words, on one line and of a length a message box can show.
    const QString said = last.listaRejeicao.empty() ? QString() : oneLine(last.listaRejeicao.back().mensagem).left(500);
    if (mayBeAtBank) {
        QString text = QStringLiteral("O Banco do Brasil respondeu com erro (HTTP %1) ao registro do boleto %2")
                           .arg(FHttpCode)
                           .arg(last.dadosRet.tituloRet.numeroDocumento);
        if (!said.trimmed().isEmpty())
            text += QStringLiteral(": ") + said.trimmed();
        throw HttpError(withRetornoFalha(text.endsWith(u'.') ? text : text + u'.'), detail);
    }
    throw HttpError(withRetornoFalha(said), detail);
}

void TModelMensalidadeSistema::writeRetorno()
{
    try {
        RetornoBanco();
    } catch (const Error& e) {
        FRetornoFalha = e.message();
        FRetornoFalhaDetalhe = e.detail();
    }
}

QString TModelMensalidadeSistema::withRetornoFalha(const QString& message) const
{
    if (FRetornoFalha.isEmpty())
        return message;
    const QString said = message.trimmed();
    return (said.isEmpty() || said.endsWith(u'.') ? said : said + u'.') +
           (said.isEmpty() ? QString() : QStringLiteral(" ")) +
           QStringLiteral("O arquivo de retorno não foi gravado: ") + FRetornoFalha;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::InsertBoleto()
{
    const TMensalidadeSistema& e = *FEntity;
    const QDateTime now = m_clock();
    FConnection->Close()
        .SQLClear()
        .SQL("INSERT INTO boletobb")
        .SQL("  (numerodocumento, nossonumero, dataprocessamento, datadocumento, vencimento, valordocumento,")
        .SQL("   especiedoc, especiemod, carteira, qrcode_emv, valorpago, fk_cnpj, banco)")
        .SQL("VALUES")
        .SQL("  (:numerodocumento, :nossonumero, :dataprocessamento, :datadocumento, :vencimento, :valordocumento,")
        .SQL("   :especiedoc, :especiemod, :carteira, :qrcode_emv, :valorpago, :fk_cnpj, :banco)")
        .AddParam("numerodocumento", e.NUMERODOCUMENTO())
        .AddParam("nossonumero", e.NUMERODOCUMENTO())
        .AddParam("dataprocessamento", now)
        .AddParam("datadocumento", now)
        .AddParam("vencimento", BrFormat::dateSlashes(e.VENCIMENTO()))
        .AddParam("valordocumento", e.VALORDOCUMENTO().wire())
        .AddParam("especiedoc", e.ESPECIEDOC())
        .AddParam("especiemod", e.ESPECIEMOD())
        .AddParam("carteira", e.CARTEIRA())
        .AddParam("qrcode_emv", FQrCode)
        .AddParam("valorpago", Money().wire())
        .AddParam("fk_cnpj", e.ID_CNPJ())
        .AddParam("banco", e.BANCO())
        .ExecSQL();
    return *this;
}

TModelMensalidadeSistema::Service&
TModelMensalidadeSistema::InsertBoleto(const std::function<void(iModelConnectionsComponents&)>& alsoStore)
{
    TModelConnectionsComponentsUniDac::storeTogether(*FConnection, [this] { InsertBoleto(); }, alsoStore);
    return *this;
}

bool TModelMensalidadeSistema::storeFoundTitle(const std::function<void(iModelConnectionsComponents&)>& alsoStore)
{
    TMensalidadeSistema& e = *FEntity;
    const auto found = FBoleto.lookupTitle(e.NUMERODOCUMENTO(), e.CARTEIRA());
    if (!found)
        return false;
    // Stored only when the bank describes the very title that was sent: its number, its
    // amount and its due date. Anything else is another title, or ours changed: it is
    // shown to the user, never stored as ours.
    const QString ours = BoletoBarcode::numeroTituloCliente(
        FBoleto.cedente.convenio, FBoleto.bankNumber == 1 ? e.CARTEIRA() + e.NUMERODOCUMENTO() : e.NUMERODOCUMENTO());
    if (found->numeroTitulo != ours)
        throw TitleDiffers(QStringLiteral("A consulta do boleto %1 no Banco do Brasil devolveu outro título (número %2, e não "
                                   "%3); nada foi gravado.")
                        .arg(e.NUMERODOCUMENTO(), found->numeroTitulo.left(40), ours));
    if (!e.VENCIMENTO().isValid())
        throw TitleDiffers(QStringLiteral("O Banco do Brasil tem o boleto %1 com R$ %2 e vencimento %3, mas o registro "
                                          "deste boleto não guardou o valor e o vencimento enviados; nada foi gravado.")
                               .arg(e.NUMERODOCUMENTO(), BrFormat::money(found->valorDocumento),
                                    BrFormat::date(found->vencimento)));
    if (found->valorDocumento != e.VALORDOCUMENTO() || found->vencimento != e.VENCIMENTO())
        throw TitleDiffers(QStringLiteral("O Banco do Brasil tem o boleto %1 com R$ %2 e vencimento %3, mas o registro enviado "
                                   "foi de R$ %4 com vencimento %5; nada foi gravado.")
                        .arg(e.NUMERODOCUMENTO(), BrFormat::money(found->valorDocumento), BrFormat::date(found->vencimento),
                             BrFormat::money(e.VALORDOCUMENTO()), BrFormat::date(e.VENCIMENTO())));
    FQrCode = found->emv;
    InsertBoleto(alsoStore);
    // Printed and saved with the run's titles, as registered: never sent again.
    e.QRCODEENV(found->emv);
    PreencheBoleto();
    BoletoTitle& title = FBoleto.titles().back();
    title.registered = title.mayBeAtBank = true;
    return true;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::GetBoletoAberto()
{
    // The company row gives the names shown; the boleto itself must be in reach too.
    const QString scope = QStringLiteral(" AND ") + m_scope.condition(QStringLiteral("emp.cnpj_representante"));
    const QString bankScope = scope + QStringLiteral(" AND ") + m_scope.boletoCondition(QStringLiteral("b.fk_cnpj"));
    const QString efiScope = scope + QStringLiteral(" AND ") + m_scope.boletoCondition(QStringLiteral("efi.fk_cnpj"));
    // The older build's list has no boleto kind column.
    const bool withKind = m_settings.edition().openBoletosHaveKind;
    const QString bankKind = withKind ? QStringLiteral(", NULL AS tipoboleto") : QString();
    const QString efiKind = withKind ? QStringLiteral(", efi.tipoboleto") : QString();
    // Boletos name their company by CNPJ, which two companies of one reseller may share:
    // joined on the CNPJ, each boleto came once per company, under every company's name.
    // Each boleto belongs to one company: the one that made it while it still holds the
    // CNPJ (an EFI charge's fk_empresa, a registration's recorded call), else the
    // lowest code holding the CNPJ, active ones first.
    const QString byCnpj = QStringLiteral("(SELECT MIN(o.codigo) FROM empresa o WHERE o.cnpj = %1 AND o.ativo = 'S'), "
                                          "(SELECT MIN(o.codigo) FROM empresa o WHERE o.cnpj = %1)");
    const QString bankOwner =
        QStringLiteral("COALESCE((SELECT MIN(c.fk_empresa) FROM chamada_externa c JOIN empresa ce ON ce.codigo = "
                       "c.fk_empresa AND ce.cnpj = b.fk_cnpj WHERE c.tipo = 'BB_REGISTRO' AND c.referencia = "
                       "b.numerodocumento), ") +
        byCnpj.arg(QStringLiteral("b.fk_cnpj")) + u')';
    const QString efiOwner = QStringLiteral("COALESCE((SELECT ce.codigo FROM empresa ce WHERE ce.codigo = "
                                            "efi.fk_empresa AND ce.cnpj = efi.fk_cnpj), ") +
                             byCnpj.arg(QStringLiteral("efi.fk_cnpj")) + u')';
    // With a company given that holds the CNPJ, only its own boletos.
    const QString company = QStringLiteral(" AND (emp.codigo = :empresa OR NOT EXISTS (SELECT 1 FROM empresa x "
                                           "WHERE x.codigo = :empresa AND x.cnpj = :cnpj))");
    FConnection->Close()
        .SQLClear()
        .SQL("SELECT * FROM (")
        .SQL("  SELECT emp.fantasia, emp.razao, b.codigo, b.numerodocumento, b.nossonumero, b.dataprocessamento,")
        .SQL("         b.datadocumento, b.vencimento, b.valordocumento, b.especiedoc, b.especiemod, b.qrcode_emv,")
        .SQL("         b.carteira, b.valorpago, b.fk_cnpj, b.banco, NULL AS pdf" + bankKind)
        .SQL("  FROM boletobb b JOIN empresa emp ON emp.codigo = " + bankOwner)
        .SQL("  WHERE b.valorpago = 0 AND emp.ativo = 'S' AND b.fk_cnpj = :cnpj" + company + bankScope)
        .SQL("  UNION ALL")
        .SQL("  SELECT emp.fantasia, emp.razao, efi.codigo, efi.numero_cobranca, NULL, efi.dataprocessamento,")
        .SQL("         NULL, efi.vencimento, efi.total, NULL, NULL, efi.qrcode,")
        .SQL("         NULL, efi.valorpago, efi.fk_cnpj, efi.banco, efi.pdf" + efiKind)
        .SQL("  FROM efiboleto efi JOIN empresa emp ON emp.codigo = " + efiOwner)
        .SQL("  WHERE efi.valorpago = 0 AND emp.ativo = 'S' AND efi.fk_cnpj = :cnpj" + company + efiScope)
        .SQL(") abertos")
        // Numbers are compared as numbers: as text, 999 would come before 1000.
        .SQL("ORDER BY CAST(numerodocumento AS DECIMAL(30, 0)) DESC, numerodocumento DESC")
        .AddParam("cnpj", FEntity->ID_CNPJ())
        .AddParam("empresa", FEntity->ID_EMPRESA());
    if (m_scope.bindsReseller())
        FConnection->AddParam(ResellerScope::parameterName(), m_scope.resellerCnpj());
    FConnection->Open();
    return *this;
}

int TModelMensalidadeSistema::GeraNumeroBoleto()
{
    // One statement moves the counter, so consoles drawing at the same moment get
    // distinct numbers; LAST_INSERT_ID(expr) hands the new value to this connection.
    FConnection->ExecSQL(QStringLiteral("UPDATE numero_boleto_generator SET nboleto = LAST_INSERT_ID(nboleto + 1)"), {});
    const int number = FConnection->ExecSQLScalar(QStringLiteral("SELECT LAST_INSERT_ID()"), {}).toInt();
    if (number <= 0)
        throw DbError(QStringLiteral("Não foi possível obter o número do boleto."),
                      QStringLiteral("LAST_INSERT_ID() gave %1 (connection renewed between the statements?)").arg(number));
    FEntity->NUMERODOCUMENTO(QString::number(number));
    return number;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::GetEmpresaOnline()
{
    FQryEmpresaOnline->Close()
        .SQLClear()
        .SQL("SELECT cnpj, razao, endereco, cidade, bairro, cep, uf, vlmensal, vencimento")
        .SQL("FROM empresa emp")
        .SQL("WHERE emp.cnpj = :cnpj AND " + m_scope.condition(QStringLiteral("emp.cnpj_representante")))
        .AddParam("cnpj", FEntity->ID_CNPJ());
    if (m_scope.bindsReseller())
        FQryEmpresaOnline->AddParam(ResellerScope::parameterName(), m_scope.resellerCnpj());
    FQryEmpresaOnline->Open();
    return *this;
}

QString TModelMensalidadeSistema::GetCnpjEmpresa()
{
    FQueryEmpresa->Close().SQLClear().SQL("SELECT CNPJ FROM EMPRESA").Open();
    return FQueryEmpresa->FieldByName(QStringLiteral("CNPJ")).toString();
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::ImprimeBoleto()
{
    FBoleto.logoFolder = QDir(m_settings.folder()).filePath(QStringLiteral("boleto/logos"));
    FBoleto.operation = BoletoOperation::ConsultaDetalhe;
    FBoleto.print();
    return *this;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::GerarPDF()
{
    const QDir base(QDir(m_settings.folder()).filePath(QStringLiteral("boleto/gerados")));
    FBoleto.logoFolder = QDir(m_settings.folder()).filePath(QStringLiteral("boleto/logos"));
    const auto& titles = FBoleto.titles();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const BoletoTitle& title = titles[i];
        // Titles still waiting for the bank have no valid slip yet.
        if (!title.registered)
            continue;
        FEntity->RAZAO(title.sacado.nomeSacado).VENCIMENTO(title.vencimento);
        const QString dateFolder = title.vencimento.toString(QStringLiteral("dd.MM.yyyy"));
        // One level only: a missing base folder makes the write below fail with its error.
        if (base.exists() && !base.exists(dateFolder))
            base.mkdir(dateFolder);
        const QString fileName = safeFileName(title.sacado.nomeSacado + title.numeroDocumento) + QStringLiteral(".pdf");
        const QString path = QDir(base.filePath(dateFolder)).filePath(fileName);
        if (QFileInfo(path).absolutePath() != QFileInfo(base.filePath(dateFolder)).absoluteFilePath())
            throw Error(QStringLiteral("Nome de arquivo inválido para o boleto: \"%1\".").arg(fileName));
        FBoleto.writePdf(i, path);
    }
    return *this;
}

void TModelMensalidadeSistema::RetornoBanco()
{
    const auto& answers = FBoleto.answers();
    if (answers.empty())
        return;
    // The file has always been in the system's single-byte code page, Windows-1252.
    writeUserFile(QDir(m_settings.folder()).filePath(QStringLiteral("RetornoRegistro.txt")),
                  windows1252(retornoRegistroText(answers)));
}

bool TModelMensalidadeSistema::VerificaPagamento()
{
    FBoleto.operation = BoletoOperation::ConsultaDetalhe;
    FBoleto.EnviarBoleto();
    const auto& answers = FBoleto.answers();
    if (answers.empty())
        throw Error(QStringLiteral("O Banco do Brasil não respondeu à consulta do boleto."));
    const Money paid = answers.front().dadosRet.tituloRet.valorPago;
    if (paid.cents() == 0)
        return false;
    FConnection->ExecSQL(QStringLiteral("UPDATE boletobb SET valorpago = :valorpago WHERE numerodocumento = :numerodocumento"),
                         {paid.wire(), FEntity->NUMERODOCUMENTO()});
    return true;
}

bool TModelMensalidadeSistema::LastTitleMayBeAtBank()
{
    return !FBoleto.titles().empty() && FBoleto.titles().back().mayBeAtBank;
}

TModelMensalidadeSistema::Service& TModelMensalidadeSistema::ZerarListaBoletos()
{
    FBoleto.clearTitles();
    return *this;
}
