#include "bank/MensalidadeSistema.h"
#include "bank/BoletoBarcode.h"
#include "BoletoPrinter.h"

#include "connection/DataSource.h"
#include "DbTest.h"
#include "FakeHttpServer.h"
#include "FullDisk.h"
#include "Fixtures.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include "connection/RowSet.h"
#include <QSqlRecord>

#include <deque>
#include <map>
#include <filesystem>

using fixtures::insertBankBoleto;
using fixtures::insertCompany;
using fixtures::insertEfiCharge;
using fixtures::master;
using fixtures::r1;
using fixtures::r2;
using testsupport::errorOf;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

const QDateTime moment(QDate(2026, 3, 1), QTime(14, 30, 5));
const std::string emv = "00020101021226870014br.gov.bcb.pix2565qrcodepix.bb.com.br/pix/v2/cobv/abc5204000053039865802BR"
                        "5914ZANTOR SISTEMAS6008TERESINA62070503***6304ABCD";

// What the bank answers to a registration of the title of this document number.
std::string accepted(const std::string& numeroTitulo, const std::string& barras, const std::string& linha)
{
    return nlohmann::json{{"numero", numeroTitulo},
                          {"numeroCarteira", 17},
                          {"numeroVariacaoCarteira", 35},
                          {"codigoCliente", 704950},
                          {"linhaDigitavel", linha},
                          {"codigoBarraNumerico", barras},
                          {"numeroContratoCobranca", 19581316},
                          {"beneficiario", {{"agencia", 3064}, {"contaCorrente", 12345}}},
                          {"qrCode", {{"url", "qrcodepix.bb.com.br/pix/v2/cobv/abc"}, {"txId", "BOLETO1234"}, {"emv", emv}}}}
        .dump();
}

const std::string barras1234 = "00199138100000149900000001234567000017123417";

// The acceptance of the title of that number, due then, of 149,90, with our own codes.
std::string acceptedFor(int numero, const QDate& due)
{
    const auto codes = BoletoBarcode::compute("1234567", "17" + QString::number(numero), "17",
                                              Money::fromCents(14990), due);
    return accepted(BoletoBarcode::numeroTituloCliente("1234567", "17" + QString::number(numero)).toStdString(),
                    codes.barcode.toStdString(), QString(codes.typeableLine).remove('.').remove(' ').toStdString());
}
const std::string linha1234 = "00190000090123456700400171234172913810000014990";

class MensalidadeSistemaTest : public DbTest {
protected:
    MensalidadeSistemaTest() : m_home(bankKeys()) {}

    // The installation's keys for the fake bank, with these on top.
    std::map<std::string, std::string> bankKeys(const std::map<std::string, std::string>& more = {}) const
    {
        std::map<std::string, std::string> keys = {{"BoletoBB/OAuthUrl", m_bank.baseUrl() + "/oauth/token"},
                                                   {"BoletoBB/ApiUrl", m_bank.baseUrl()},
                                                   {"BoletoBB/ClientId", "client-id"},
                                                   {"BoletoBB/ClientSecret", "client-secret"},
                                                   {"BoletoBB/DeveloperKey", "d27b97790fffab601369e17d80050056b9a1a5b0"},
                                                   {"BoletoBB/Convenio", "1234567"},
                                                   {"BoletoBB/VariacaoCarteira", "35"},
                                                   {"BoletoBB/Nome", "ZANTOR SISTEMAS LTDA"},
                                                   {"BoletoBB/CnpjCpf", "11222333000181"},
                                                   {"BoletoBB/Agencia", "3064"},
                                                   {"BoletoBB/Conta", "12345"}};
        for (const auto& [key, value] : more)
            keys[key] = value;
        return keys;
    }

    void SetUp() override
    {
        DbTest::SetUp();
        m_bank.setHandler([this](const RecordedRequest& r) {
            if (r.path == "/oauth/token")
                return FakeResponse(200, R"({"access_token":"tok-1","token_type":"Bearer","expires_in":600})");
            std::lock_guard lock(m_answersMutex);
            if (m_answers.empty())
                return FakeResponse(500, "no answer scripted");
            FakeResponse answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
        m_service = TModelMensalidadeSistema::New(m_home.settings());
        m_service->setRenderer(std::make_shared<QtBoletoRenderer>(QtBoletoRenderer::Preview()));
        impl().setClock([] { return moment; });
        // As the master representative, who reaches every boleto.
        m_service->Scope({master, master});
    }

    TModelMensalidadeSistema& impl() { return static_cast<TModelMensalidadeSistema&>(*m_service); }

    void answer(FakeResponse response)
    {
        std::lock_guard lock(m_answersMutex);
        m_answers.push_back(std::move(response));
    }

    // The entity as the window fills it for one boleto of a run.
    void fill(int numero, const QDate& due)
    {
        m_service->This()
            .NUMERODOCUMENTO(QString::number(numero))
            .DATAPROCESSAMENTO(moment.date())
            .DATADOCUMENTO(moment.date())
            .VENCIMENTO(due)
            .VALORDOCUMENTO(Money::fromCents(14990))
            .ESPECIEDOC("DS")
            .ESPECIEMOD("R$")
            .CARTEIRA("17")
            .QRCODEENV("")
            .ID_CNPJ("12345678000190")
            .RAZAO("Farmácia Boa Vida")
            .ENDERECO("Rua Sete")
            .NUMERO("120")
            .BAIRRO("Centro")
            .CIDADE("Teresina")
            .UF("PI")
            .CEP("64000100")
            .BANCO("BANCO DO BRASIL");
    }

    QString retornoRegistro() const
    {
        QFile file(QDir(QString::fromStdString(m_home.dir().path().string())).filePath("RetornoRegistro.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return "(no file)";
        return QString::fromLatin1(file.readAll());
    }

    RowSet& m_dataSetModel()
    {
        m_service->DataSet(m_dataSource);
        return static_cast<RowSet&>(*m_dataSource.dataSet());
    }

    FakeHttpServer m_bank;
    ModelTestHome m_home;
    std::mutex m_answersMutex;
    std::deque<FakeResponse> m_answers;
    std::shared_ptr<iMensalidadeSistema<TMensalidadeSistema>> m_service;
    TDataSource m_dataSource;
};

const QString crlf = "\r\n";

}  // namespace

TEST_F(MensalidadeSistemaTest, RegistersTheTitleWithTokenAndDeveloperKeyAndTheWholeBody)
{
    answer(FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234)));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto();

    const auto requests = m_bank.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& token = requests[0];
    EXPECT_EQ(token.method + " " + token.target, "POST /oauth/token");
    EXPECT_EQ(token.header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token.body, "grant_type=client_credentials&scope=cobrancas.boletos-requisicao%20cobrancas.boletos-info");

    const RecordedRequest& reg = requests[1];
    EXPECT_EQ(reg.method + " " + reg.target,
              "POST /cobrancas/v2/boletos?gw-dev-app-key=d27b97790fffab601369e17d80050056b9a1a5b0");
    EXPECT_EQ(reg.header("Authorization"), "Bearer tok-1");
    // Interest from the day after the due date, a fixed fine of 5.00, the monthly
    // 2.00 of interest as its daily share; the nosso número is portfolio + number.
    const auto expected = nlohmann::json::parse(R"({
        "numeroConvenio": 1234567, "numeroCarteira": 17, "numeroVariacaoCarteira": 35, "codigoModalidade": 1,
        "dataEmissao": "01.03.2026", "dataVencimento": "10.03.2026", "valorOriginal": 149.9, "valorAbatimento": 0,
        "codigoAceite": "N", "codigoTipoTitulo": 4, "descricaoTipoTitulo": "DS",
        "indicadorPermissaoRecebimentoParcial": "N", "numeroTituloBeneficiario": "1234",
        "numeroTituloCliente": "00012345670000171234",
        "jurosMora": {"tipo": 1, "valor": 0.07},
        "multa": {"tipo": 1, "data": "11.03.2026", "valor": 5.0},
        "pagador": {"tipoInscricao": 2, "numeroInscricao": 12345678000190, "nome": "Farmácia Boa Vida",
                    "endereco": "Rua Sete, 120", "cep": 64000100, "cidade": "Teresina", "bairro": "Centro", "uf": "PI"},
        "indicadorAceiteTituloVencido": "S", "numeroDiasLimiteRecebimento": 90,
        "mensagemBloquetoOcorrencia": "A ZANTOR SISTEMAS AGRADECE A PREFERENCIA REFERENTE AO SUPORTE MENSAL E LOCAÇÃO DO SISTEMA",
        "indicadorPix": "S"})");
    EXPECT_EQ(nlohmann::json::parse(reg.body), expected);

    EXPECT_EQ(impl().httpCode(), 201);
    EXPECT_EQ(impl().qrCode().toStdString(), emv);
}

TEST_F(MensalidadeSistemaTest, FillsTheTitleWithTheFixedChargesAndDates)
{
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto();
    const BoletoTitle& t = impl().component().titles().back();
    EXPECT_EQ(t.nossoNumero, "171234");
    EXPECT_EQ(t.dataMoraJuros, QDate(2026, 3, 11));
    EXPECT_EQ(t.dataLimitePagto, QDate(2026, 6, 8));
    EXPECT_EQ(t.valorMoraJuros, Money::fromCents(200));
    EXPECT_EQ(t.codigoMoraJuros, CodigoMoraJuros::ValorMensal);
    EXPECT_EQ(t.percentualMulta, Money::fromCents(500));
    EXPECT_TRUE(t.multaValorFixo);
    EXPECT_EQ(t.mensagem, QStringList({"A ZANTOR SISTEMAS AGRADECE A PREFERENCIA ",
                                       QString::fromUtf8("REFERENTE AO SUPORTE MENSAL E LOCAÇÃO\u00A0DO\u00A0SISTEMA")}));
}

TEST_F(MensalidadeSistemaTest, AcceptedRegistrationIsStoredAndWrittenToTheReturnFile)
{
    const std::string body = accepted("00012345670000171234", barras1234, linha1234);
    answer(FakeResponse(201, body));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto().InsertBoleto();

    EXPECT_EQ(rows("SELECT numerodocumento, nossonumero, dataprocessamento, datadocumento, vencimento, valordocumento, "
                   "especiedoc, especiemod, carteira, qrcode_emv, valorpago, fk_cnpj, banco FROM boletobb"),
              QStringList({"1234|1234|2026-03-01T14:30:05.000|2026-03-01T14:30:05.000|2026-03-10|149.90|DS|R$|17|" +
                           QString::fromStdString(emv) + "|0.00|12345678000190|BANCO DO BRASIL"}));

    const QStringList expected = {
        "Cod_Retorno=201", "Msg_Retorno=", "Ori_Retorno=Banco do Brasil", "HTTP_Result=201",
        "JSON=" + QString::fromStdString(body),
        "HEADER", "Versao=", "Autenticacao=", "Usuario_Servico=", "Usuario=", "Operacao=tpInclui", "Indice=0",
        "Sistema_Origem=", "Agencia=3064", "ID_Origem=", "Data_Hora=01/03/2026 14:30:05", "ID_Processo=", "DADOS",
        "Excessao=", "CONTROLE_NEGOCIAL", "Origem_Retorno=", "NSU=", "Cod_Retorno=", "Msg_Retorno=", "COMPROVANTE",
        "Data=", "Hora=", "ID_BOLETO", "Codigo_Barras=" + QString::fromStdString(barras1234),
        "Linha_Digitavel=" + QString::fromStdString(linha1234), "Nosso_Numero=00012345670000171234",
        "URL=qrcodepix.bb.com.br/pix/v2/cobv/abc", "CONSULTA_BOLETO", "Numero_Documento=1234",
        "Data_Vencimento=10/03/2026", "Valor=149,9", "qrCode=" + QString::fromStdString(emv), "",
        "TITULO_RETORNO", "vencimento_titulo=10/03/2026", "tipo_carteira_titulo=17",
        "nosso_numero=00012345670000171234", "seu_numero=1234", "especie=DS",
        "codigo_barras=" + QString::fromStdString(barras1234),
        "numero_linha_digitavel=" + QString::fromStdString(linha1234),
        "local_pagamento=A ZANTOR SISTEMAS AGRADECE A PREFERENCIA ",
        QString::fromUtf8("REFERENTE AO SUPORTE MENSAL E LOCAÇÃO\u00A0DO\u00A0SISTEMA"), "",
        "data_processamento=01/03/2026", "data_emissao=01/03/2026", "uso_banco=", "valor_titulo=149,9",
        "valor_desconto=0", "valor_outra_deducao=0", "valor_juro_multa=0", "valor_outro_acrescimo=0",
        "valor_total_cobrado=0", "texto_informacao_cliente_beneficiario=", ""};
    EXPECT_EQ(retornoRegistro().toStdString(), expected.join(crlf).toStdString());
    // No credential of the bank API reaches the file.
    for (const char* secret : {"client-secret", "tok-1", "d27b97790fffab601369e17d80050056b9a1a5b0"})
        EXPECT_FALSE(retornoRegistro().contains(secret)) << secret;
}

TEST_F(MensalidadeSistemaTest, RefusedRegistrationRaisesTheLastRejectionAfterWritingTheFile)
{
    answer(FakeResponse(400, R"({"erros":[
        {"codigo":"4874915","versao":"1","mensagem":"Nosso número já incluído anteriormente.","ocorrencia":"CA4874915"},
        {"codigo":5,"versao":"1","mensagem":"Data de vencimento inválida.","ocorrencia":"CA5"}]})"));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto();
    EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto(); }), "Data de vencimento inválida.");

    const QString file = retornoRegistro();
    EXPECT_TRUE(file.startsWith("Cod_Retorno=400\r\nMsg_Retorno=Data de vencimento inválida.\r\n")) << file.toStdString();
    const QStringList rejections = {"[Rejeicao0]", "Campo=", "Codigo=4874915", "Versao=1",
                                    "Mensagem=Nosso número já incluído anteriormente.", "Ocorrencia=CA4874915",
                                    "Valor=", "", "[Rejeicao1]", "Campo=", "Codigo=5", "Versao=1",
                                    "Mensagem=Data de vencimento inválida.", "Ocorrencia=CA5", "Valor=", "", "HEADER"};
    EXPECT_TRUE(file.contains(rejections.join(crlf))) << file.toStdString();
    EXPECT_EQ(impl().httpCode(), 400);
    EXPECT_EQ(impl().component().titles().size(), 1u);
}

// Only the bank's refusal (a 4xx with its list of errors) says the title does not
// exist. A 5xx, or an answer of another shape, may follow a registration the bank made:
// the title may be at the bank and its number stays taken. Before, a 504 read as "O
// Banco do Brasil recusou o boleto" and pressing again registered a second title.
TEST_F(MensalidadeSistemaTest, OnlyTheBanksRefusalSaysTheTitleIsNotThere)
{
    const std::string unavailable = R"({"erros":[{"codigo":"500","mensagem":"Serviço indisponível."}]})";
    struct Case { int status; std::string body; std::string error; bool mayBeAtBank; };
    const std::vector<Case> cases = {
        {400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})", "Pagador inválido.", false},
        {422, R"({"erros":[{"codigo":"2","mensagem":"Vencimento inválido."}]})", "Vencimento inválido.", false},
        {400, "<html>Bad Request</html>", "O Banco do Brasil respondeu com erro (HTTP 400) ao registro do boleto 1234.",
         true},
        {400, R"({"erros":[]})", "O Banco do Brasil respondeu com erro (HTTP 400) ao registro do boleto 1234.", true},
        {500, R"({"erros":[]})", "O Banco do Brasil respondeu com erro (HTTP 500) ao registro do boleto 1234.", true},
        {502, "<html>Bad Gateway</html>", "O Banco do Brasil respondeu com erro (HTTP 502) ao registro do boleto 1234.",
         true},
        {503, unavailable, "O Banco do Brasil respondeu com erro (HTTP 503) ao registro do boleto 1234: Serviço indisponível.",
         true},
        {504, "", "O Banco do Brasil respondeu com erro (HTTP 504) ao registro do boleto 1234.", true},
        {202, "{}", "O Banco do Brasil respondeu com erro (HTTP 202) ao registro do boleto 1234.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        m_service->ZerarListaBoletos();
        answer(FakeResponse(c.status, c.body));
        fill(1234, QDate(2026, 3, 10));
        m_service->ConfiguraBoleto().PreencheBoleto();
        EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto(); }), c.error);
        EXPECT_EQ(m_service->LastTitleMayBeAtBank(), c.mayBeAtBank);
        EXPECT_TRUE(retornoRegistro().contains(QString::fromStdString("HTTP_Result=" + std::to_string(c.status))));
    }
}

TEST_F(MensalidadeSistemaTest, FailuresWithoutRejectionsOrTokenAreClearErrors)
{
    struct Case { int status; std::string body; std::string error; };
    const std::vector<Case> cases = {
        {201, R"({"numero":"00012345670000171234"})", "Resposta inválida do Banco do Brasil: falta o campo \"linhaDigitavel\"."},
        {201, "[1,2]", "Resposta inválida do Banco do Brasil: não é um objeto JSON."},
        {201, std::string(100000, '[') + std::string(100000, ']'), "Resposta inválida do Banco do Brasil: aninhamento excessivo."},
    };
    for (const auto& c : cases) {
        m_service->ZerarListaBoletos();
        answer(FakeResponse(c.status, c.body));
        fill(1234, QDate(2026, 3, 10));
        m_service->ConfiguraBoleto().PreencheBoleto();
        EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto(); }), c.error) << c.body.substr(0, 40);
        EXPECT_TRUE(retornoRegistro().contains(QString::fromStdString("JSON=" + c.body))) << c.body.substr(0, 40);
        EXPECT_TRUE(m_service->LastTitleMayBeAtBank());
    }

    m_bank.setHandler([](const RecordedRequest&) { return FakeResponse(401, R"({"error":"invalid_client"})"); });
    m_bank.clearRequests();
    EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto(); }), "Falha na autenticação com o Banco do Brasil (HTTP 401).");
    EXPECT_EQ(m_bank.requestCount(), 1u);
}

TEST_F(MensalidadeSistemaTest, ASecondRegistrationSendsOnlyItsOwnTitleAndReplacesTheFile)
{
    answer(FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234)));
    answer(FakeResponse(201, acceptedFor(1235, QDate(2026, 4, 10))));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto();
    fill(1235, QDate(2026, 4, 10));
    m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto();

    const auto requests = m_bank.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(requests[3].body).at("numeroTituloCliente"), "00012345670000171235");
    const QString file = retornoRegistro();
    EXPECT_TRUE(file.contains("Numero_Documento=1235")) << file.toStdString();
    EXPECT_FALSE(file.contains("Numero_Documento=1234")) << file.toStdString();
    EXPECT_EQ(file.count("TITULO_RETORNO"), 1);
}

// What the bank wrote cannot end a line of the file: a message carrying CR LF and NUL
// used to plant a line "Cod_Retorno=999". Characters the file's code page has are
// written in it ("€" is 0x80), others readably.
TEST_F(MensalidadeSistemaTest, TheReturnFileKeepsEachOfTheBanksTextsOnItsOwnLine)
{
    answer(FakeResponse(400, nlohmann::json{{"erros", {{{"codigo", "1\r\nCod_Retorno=999"},
                                                        {"mensagem", std::string("Pagador\r\nCod_Retorno=999\n\x01") +
                                                                         std::string(1, '\0') + "inválido: € ő →"}}}}}
                                .dump()));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto();
    // On screen too on one line.
    EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto(); }), "Pagador  Cod_Retorno=999   inválido: € ő →");

    QFile file(QDir(QString::fromStdString(m_home.dir().path().string())).filePath("RetornoRegistro.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    QList<QByteArray> codes;
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << line.toStdString();
        EXPECT_EQ(line.count('\r'), line.isEmpty() ? 0 : 1) << line.toStdString();
        if (line.startsWith("Cod_Retorno="))
            codes << line;
    }
    EXPECT_EQ(codes, QList<QByteArray>({"Cod_Retorno=400\r", "Cod_Retorno=\r"}));
    EXPECT_FALSE(bytes.contains('\0'));
    EXPECT_FALSE(bytes.contains('\x01'));
    EXPECT_TRUE(bytes.contains("Codigo=1  Cod_Retorno=999\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("Mensagem=Pagador  Cod_Retorno=999   inv\xE1lido: \x80 o <U+2192>\r\n"))
        << bytes.toStdString();
}

TEST(RetornoRegistroEncoding, WritesWindows1252AndReadableStandIns)
{
    struct Case { QString text; QByteArray bytes; };
    const std::vector<Case> cases = {
        {"Cobrança", "Cobran\xE7" "a"},
        {"€ 10 – “x” … Š", "\x80 10 \x96 \x93x\x94 \x85 \x8A"},
        {"Ő ő ﬁ", "O o fi"},
        {"→ 😀", "<U+2192> <U+1F600>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows1252(c.text), c.bytes) << c.text.toStdString();
}

// The bank's answer does not depend on the file: a title registered while the file
// cannot be written is accepted and stored (before, the run said it "ficou sem
// confirmação do banco"), and a refusal keeps the bank's reason first (before, "Não
// foi possível gravar o arquivo..." replaced it), the file's failure after it.
TEST_F(MensalidadeSistemaTest, AnUnwritableReturnFileHidesNothingTheBankAnswered)
{
    const auto path = m_home.dir().path() / "RetornoRegistro.txt";
    std::filesystem::create_directories(path / "x");  // a folder where the file should be
    const QString notWritten = "Não foi possível gravar o arquivo \"" + QString::fromStdString(path.string()) +
                               "\": já existe uma pasta com esse nome.";

    answer(FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234)));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto();
    EXPECT_EQ(errorOf([&] { m_service->EnviaBoleto().InsertBoleto(); }), "(no error)");
    EXPECT_EQ(rows("SELECT numerodocumento, qrcode_emv FROM boletobb"), QStringList({"1234|" + QString::fromStdString(emv)}));
    EXPECT_EQ(m_service->RetornoFalha(), notWritten);

    m_service->ZerarListaBoletos();
    answer(FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})"));
    fill(1235, QDate(2026, 4, 10));
    m_service->PreencheBoleto();
    try {
        m_service->EnviaBoleto();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Pagador inválido. O arquivo de retorno não foi gravado: " + notWritten);
    }
    EXPECT_FALSE(m_service->LastTitleMayBeAtBank());
}

// On a full disk the return file ended at 0 bytes after a 201 and after a 400, in place
// of the previous one, and nobody was told: QSaveFile's commit() said yes to a small
// file whose last flush failed. The previous file stays and the failure names the file.
TEST_F(MensalidadeSistemaTest, AReturnFileOnAFullDiskKeepsThePreviousOneAndIsTold)
{
    testsupport::FullDisk disk(m_home.dir().path());
    m_home.dir().write("RetornoRegistro.txt", "Cod_Retorno=201\r\n");
    const QString notWritten = "Não foi possível gravar o arquivo \"" +
                               QString::fromStdString(m_home.dir().file("RetornoRegistro.txt")) + "\": " +
                               QString::fromStdString(disk.reason()) + ".";
    disk.fill();
    struct Case {
        const char* name;
        FakeResponse answer;
        QString error, retornoFalha;
    };
    const std::vector<Case> cases = {
        // Stored beside the title, which the run names in its notices.
        {"201", FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234)), "(no error)", notWritten},
        {"400", FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})"),
         "Pagador inválido. O arquivo de retorno não foi gravado: " + notWritten, notWritten},
    };
    for (const Case& c : cases) {
        m_service->ZerarListaBoletos();
        answer(c.answer);
        fill(1234, QDate(2026, 3, 10));
        m_service->ConfiguraBoleto().PreencheBoleto();
        EXPECT_EQ(QString::fromStdString(errorOf([&] { m_service->EnviaBoleto(); })), c.error) << c.name;
        EXPECT_EQ(m_service->RetornoFalha(), c.retornoFalha) << c.name;
        EXPECT_EQ(m_home.dir().read("RetornoRegistro.txt"), "Cod_Retorno=201\r\n") << c.name;
    }
}

TEST_F(MensalidadeSistemaTest, OpenBoletoListMergesUnpaidBankAndEfiRowsOfAnActiveCompany)
{
    insertCompany(db(), {.cnpj = "12345678000190"});
    insertCompany(db(), {.cnpj = "55666777000188", .ativo = "N"});
    insertBankBoleto(db(), {.numero = "999", .cnpj = "12345678000190"});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    insertBankBoleto(db(), {.numero = "998", .valorpago = "149.90", .cnpj = "12345678000190"});
    insertEfiCharge(db(), {.numero = 5000, .cnpj = "12345678000190"});
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190", .valorpago = "99.00"});
    insertBankBoleto(db(), {.numero = "1001", .cnpj = "55666777000188"});

    m_service->This().ID_CNPJ("12345678000190");
    m_service->GetBoletoAberto();
    RowSet& model = m_dataSetModel();
    QStringList columns;
    for (int i = 0; i < model.record().count(); ++i)
        columns << model.record().fieldName(i);
    EXPECT_EQ(columns.join(',').toStdString(),
              "fantasia,razao,codigo,numerodocumento,nossonumero,dataprocessamento,datadocumento,vencimento,"
              "valordocumento,especiedoc,especiemod,qrcode_emv,carteira,valorpago,fk_cnpj,banco,pdf,tipoboleto");
    QStringList numbers;
    for (int row = 0; row < model.rowCount(); ++row)
        numbers << model.data(model.index(row, 3)).toString() + "/" + model.data(model.index(row, 15)).toString();
    // Ordered as numbers: 1000 comes before 999.
    EXPECT_EQ(numbers, QStringList({"5000/EFI", "1000/BANCO DO BRASIL", "999/BANCO DO BRASIL"}));

    m_service->This().ID_CNPJ("55666777000188");
    m_service->GetBoletoAberto();
    EXPECT_EQ(m_dataSetModel().rowCount(), 0);
}

// Two companies of one reseller with one CNPJ: the list joined the companies by CNPJ,
// so each boleto came once per company (6 rows for 3 boletos) and the newer company
// showed the older one's boletos. Each boleto shows once, under the company it belongs
// to: its charge's company, its registration's, else the oldest holder of the CNPJ.
TEST_F(MensalidadeSistemaTest, EachOpenBoletoShowsOnceUnderItsOwnCompany)
{
    const int farma = insertCompany(db(), {.cnpj = "12345678000190", .razao = "FARMA UM"});
    const int outra = insertCompany(db(), {.cnpj = "12345678000190", .razao = "FARMA UM FILIAL"});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});  // made before calls were recorded
    insertBankBoleto(db(), {.numero = "1001", .cnpj = "12345678000190"});
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, console, usuario)"
              " VALUES ('BB_REGISTRO', '1001', :e, 'R$ 150,50', 'FEITA', 'caixa', 'ana')", {{":e", outra}});
    insertEfiCharge(db(), {.numero = 5000, .cnpj = "12345678000190"});
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    db().exec("UPDATE efiboleto SET fk_empresa = :e WHERE numero_cobranca = 5001", {{":e", outra}});

    const auto listed = [&](int company) {
        m_service->This().ID_CNPJ("12345678000190").ID_EMPRESA(company);
        m_service->GetBoletoAberto();
        return rows(m_dataSetModel(), {"numerodocumento", "razao"});
    };
    EXPECT_EQ(listed(farma), QStringList({"5000|FARMA UM", "1000|FARMA UM"}));
    EXPECT_EQ(listed(outra), QStringList({"5001|FARMA UM FILIAL", "1001|FARMA UM FILIAL"}));
    // Without a company (a run's or a search's list): every boleto of the CNPJ, once.
    EXPECT_EQ(listed(0), QStringList({"5001|FARMA UM FILIAL", "5000|FARMA UM", "1001|FARMA UM FILIAL",
                                      "1000|FARMA UM"}));
    // A company code left from another CNPJ hides nothing.
    const int other = insertCompany(db(), {.cnpj = "55666777000188"});
    EXPECT_EQ(listed(other).size(), 4);
    // Setting the CNPJ forgets the code.
    m_service->This().ID_EMPRESA(farma).ID_CNPJ("12345678000190");
    EXPECT_EQ(m_service->This().ID_EMPRESA(), 0);
}

TEST_F(MensalidadeSistemaTest, ScopeKeepsOtherResellersBoletosOutOfReach)
{
    insertCompany(db(), {.cnpj = "12345678000190", .reseller = r1});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    const int codigo = db().scalar("SELECT codigo FROM boletobb").toInt();

    m_service->Scope({r2, master});
    m_service->This().ID_CNPJ("12345678000190").CODIGO(codigo);
    m_service->GetBoletoAberto();
    EXPECT_EQ(m_dataSetModel().rowCount(), 0);
    m_service->Delete();
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"1000"}));

    m_service->Scope({r1, master});
    m_service->GetBoletoAberto();
    EXPECT_EQ(m_dataSetModel().rowCount(), 1);
    m_service->Delete();
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList());
}

// A service nobody scoped (the list opened before the login) used to reach every
// boleto; it reaches none, and deletes none.
TEST_F(MensalidadeSistemaTest, AServiceNobodyScopedReachesNoBoleto)
{
    insertCompany(db(), {.cnpj = "12345678000190", .reseller = ""});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    auto unscoped = TModelMensalidadeSistema::New(m_home.settings());
    TDataSource source;
    unscoped->DataSet(source);
    unscoped->This().ID_CNPJ("12345678000190").CODIGO(db().scalar("SELECT codigo FROM boletobb").toInt());
    unscoped->GetBoletoAberto();
    EXPECT_EQ(source.dataSet()->rowCount(), 0);
    unscoped->Delete();
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"1000"}));
}

TEST_F(MensalidadeSistemaTest, DeleteRemovesOnlyTheRowOfItsCode)
{
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    insertBankBoleto(db(), {.numero = "1001", .cnpj = "12345678000190"});
    m_service->This().CODIGO(db().scalar("SELECT codigo FROM boletobb WHERE numerodocumento = '1000'").toInt());
    m_service->Delete();
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"1001"}));
    EXPECT_EQ(m_bank.requestCount(), 0u);
}

TEST_F(MensalidadeSistemaTest, DrawingANumberMovesTheCounterAndGivesItsNewValue)
{
    db().exec("UPDATE numero_boleto_generator SET nboleto = 999");
    EXPECT_EQ(m_service->GeraNumeroBoleto(), 1000);
    EXPECT_EQ(m_service->This().NUMERODOCUMENTO(), "1000");
    EXPECT_EQ(m_service->GeraNumeroBoleto(), 1001);
    EXPECT_EQ(rows("SELECT nboleto FROM numero_boleto_generator"), QStringList({"1001"}));
}

TEST_F(MensalidadeSistemaTest, PdfFilesGoToTheFolderOfEachDueDate)
{
    const auto base = m_home.dir().path() / "boleto" / "gerados";
    std::filesystem::create_directories(base);
    const std::vector<QDate> dues = {QDate(2026, 1, 10), QDate(2026, 2, 10), QDate(2026, 3, 10)};
    for (int i = 0; i < 3; ++i)
        answer(FakeResponse(201, acceptedFor(1230 + i, dues[i])));
    for (int i = 0; i < 3; ++i) {
        fill(1230 + i, dues[i]);
        m_service->This().RAZAO(i == 2 ? "Boa/../Vida" : "Boa Vida");
        m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto();
    }
    m_service->GerarPDF();

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
        if (entry.is_regular_file() && entry.file_size() > 0)
            files.push_back(entry.path().lexically_relative(base).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"10.01.2026/Boa Vida1230.pdf", "10.02.2026/Boa Vida1231.pdf",
                                               "10.03.2026/Boa_.._Vida1232.pdf"}));
    EXPECT_EQ(m_service->This().VENCIMENTO(), QDate(2026, 3, 10));
}

TEST_F(MensalidadeSistemaTest, PdfWithoutTheBaseFolderFailsWithTheFileName)
{
    answer(FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234)));
    fill(1234, QDate(2026, 3, 10));
    m_service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto();
    const QString path = QDir(QString::fromStdString(m_home.dir().path().string()))
                             .filePath("boleto/gerados/10.03.2026/Farmácia Boa Vida1234.pdf");
    EXPECT_EQ(errorOf([&] { m_service->GerarPDF(); }),
              "Não foi possível gravar o arquivo \"" + path.toStdString() + "\": pasta não encontrada.");
}

TEST_F(MensalidadeSistemaTest, PrintingDrawsEveryTitleThroughTheHandler)
{
    EXPECT_EQ(errorOf([&] { m_service->ImprimeBoleto(); }), "Nenhum título na lista de boletos.");

    testsupport::TempDir dir;
    int shown = 0;
    m_service->setRenderer(std::make_shared<QtBoletoRenderer>([&](const std::function<void(QPagedPaintDevice&)>& paint) {
        QPdfWriter writer(QString::fromStdString(dir.file("preview.pdf")));
        paint(writer);
        ++shown;
    }));
    fill(1234, QDate(2026, 3, 10));
    m_service->This().QRCODEENV(QString::fromStdString(emv));
    m_service->ConfiguraBoleto().PreencheBoleto();
    fill(1235, QDate(2026, 4, 10));
    m_service->PreencheBoleto().ImprimeBoleto();
    EXPECT_EQ(shown, 1);
    const std::string pdf = dir.read("preview.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
    EXPECT_EQ(m_bank.requestCount(), 0u);
}

TEST_F(MensalidadeSistemaTest, PaymentCheckRecordsThePaidValue)
{
    insertBankBoleto(db(), {.numero = "1234", .cnpj = "12345678000190"});
    struct Case { std::string paid; bool result; QString stored; };
    const std::vector<Case> cases = {{"0", false, "0.00"}, {"149.9", true, "149.90"}};
    for (const auto& c : cases) {
        m_bank.clearRequests();
        answer(FakeResponse(200, R"({"codigoEstadoTituloCobranca":6,"valorPagoSacado":)" + c.paid + "}"));
        m_service->ZerarListaBoletos();
        fill(1234, QDate(2026, 3, 10));
        m_service->ConfiguraBoleto().PreencheBoleto();
        EXPECT_EQ(m_service->VerificaPagamento(), c.result) << c.paid;
        EXPECT_EQ(rows("SELECT valorpago FROM boletobb"), QStringList({c.stored})) << c.paid;
        EXPECT_EQ(m_bank.lastRequest().method + " " + m_bank.lastRequest().target,
                  "GET /cobrancas/v2/boletos/00012345670000171234?numeroConvenio=1234567"
                  "&gw-dev-app-key=d27b97790fffab601369e17d80050056b9a1a5b0");
    }
}

// A registration whose answer was lost is settled by the bank's query of the title by
// its number: only the bank's own "no such title" lets a number be registered anew; a 404
// of another error or from anything else on the way, an error or an odd answer says
// nothing. A title found is stored only when it is the one sent: its number, amount and
// due date; a difference is told naming both, and an amount out of range is an
// unreadable answer. Before, any 404 with an error list read as "not there", and the
// bank's amount and due date (even -150,50 or 999,99 due a year later) were stored.
TEST_F(MensalidadeSistemaTest, AFoundTitleIsStoredOnlyWhenItIsTheOneSentAndOnlyTheBanksNotFoundMeansNotThere)
{
    insertCompany(db(), {.cnpj = "12345678000190", .razao = "Farmácia Boa Vida"});
    const auto title = [](const std::string& numero, const std::string& due, const nlohmann::json& amount) {
        return nlohmann::json{{"numeroTituloCliente", numero},
                              {"codigoEstadoTituloCobranca", 1},
                              {"dataVencimentoTituloCobranca", due},
                              {"valorOriginalTituloCobranca", amount},
                              {"valorPagoSacado", 0},
                              {"qrCode", {{"emv", emv}}}}
            .dump();
    };
    const std::string ours = "00012345670000171234";
    const std::string notFound = R"({"erros":[{"codigo":"4874915","versao":"1","mensagem":"Boleto não encontrado."}]})";
    const std::string invalid = R"({"erros":[{"codigo":"4678420","versao":"1","mensagem":"Requisição inválida."}]})";
    const std::string outOfRange = "Resposta inválida do Banco do Brasil: valor fora do intervalo em "
                                   "\"valorOriginalTituloCobranca\" ";
    struct Case {
        const char* name;
        FakeResponse query;
        std::string result;  // "found", "not there" or the error
    };
    const std::vector<Case> cases = {
        {"found", FakeResponse(200, title(ours, "10.03.2026", 149.9)), "found"},
        {"the bank's not found", FakeResponse(404, notFound), "not there"},
        {"a 404 of something else", FakeResponse(404, "<html>Not Found</html>", "text/html"),
         "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404."},
        {"a 404 with another error", FakeResponse(404, invalid),
         "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404: Requisição inválida."},
        {"a 404 with not found among others",
         FakeResponse(404, R"({"erros":[{"codigo":"4874915","mensagem":"Boleto não encontrado."},)"
                           R"({"codigo":"4678420","mensagem":"Requisição inválida."}]})"),
         "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404: Requisição inválida."},
        {"a 404 with the code and another text",
         FakeResponse(404, R"({"erros":[{"codigo":"4874915","mensagem":"Convênio bloqueado."}]})"),
         "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404: Convênio bloqueado."},
        {"a 404 with an empty list", FakeResponse(404, R"({"erros":[]})"),
         "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404."},
        {"unavailable", FakeResponse(503, "{}"), "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 503."},
        {"no due date", FakeResponse(200, R"({"numeroTituloCliente":"00012345670000171234","valorOriginalTituloCobranca": 149.9})"),
         "Resposta inválida do Banco do Brasil: falta o campo \"dataVencimentoTituloCobranca\"."},
        {"no number", FakeResponse(200, R"({"dataVencimentoTituloCobranca":"10.03.2026","valorOriginalTituloCobranca": 149.9})"),
         "Resposta inválida do Banco do Brasil: falta o campo \"numeroTituloCliente\"."},
        {"another title", FakeResponse(200, title("00012345670000179999", "10.03.2026", 149.9)),
         "A consulta do boleto 1234 no Banco do Brasil devolveu outro título (número 00012345670000179999, e não "
         "00012345670000171234); nada foi gravado."},
        {"another amount and due date", FakeResponse(200, title(ours, "28.02.2027", 999.99)),
         "O Banco do Brasil tem o boleto 1234 com R$ 999,99 e vencimento 28/02/2027, mas o registro enviado foi de "
         "R$ 149,90 com vencimento 10/03/2026; nada foi gravado."},
        {"negative", FakeResponse(200, title(ours, "10.03.2026", -149.9)), outOfRange + "(-149.9)."},
        {"a tenth of a cent", FakeResponse(200, title(ours, "10.03.2026", 0.001)), outOfRange + "(0.001)."},
        {"zero", FakeResponse(200, title(ours, "10.03.2026", 0)), outOfRange + "(0)."},
        {"1e308", FakeResponse(200, title(ours, "10.03.2026", 1e308)), outOfRange + "(1e+308)."},
        {"2^64-1", FakeResponse(200, title(ours, "10.03.2026", std::uint64_t(18446744073709551615ull))),
         outOfRange + "(18446744073709551615)."},
        {"nested deep", FakeResponse(200, "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
         "Resposta inválida do Banco do Brasil: aninhamento excessivo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("DELETE FROM boletobb");
        m_bank.clearRequests();
        answer(c.query);
        fill(1234, QDate(2026, 3, 10));  // what was sent: 149,90 due 10/03/2026
        m_service->ConfiguraBoleto();
        std::string result;
        const std::string error = errorOf([&] {
            result = m_service->storeFoundTitle([](iModelConnectionsComponents&) {}) ? "found" : "not there";
        });
        EXPECT_EQ(error == "(no error)" ? result : error, c.result);
        EXPECT_EQ(rows("SELECT numerodocumento, nossonumero, vencimento, valordocumento, especiedoc, especiemod, "
                       "carteira, qrcode_emv, valorpago, fk_cnpj, banco FROM boletobb"),
                  c.result == "found" ? QStringList({"1234|1234|2026-03-10|149.90|DS|R$|17|" + QString::fromStdString(emv) +
                                                     "|0.00|12345678000190|BANCO DO BRASIL"})
                                      : QStringList());
        EXPECT_EQ(m_bank.lastRequest().method + " " + m_bank.lastRequest().target,
                  "GET /cobrancas/v2/boletos/00012345670000171234?numeroConvenio=1234567"
                  "&gw-dev-app-key=d27b97790fffab601369e17d80050056b9a1a5b0");
    }
    // An answer far larger than any of the bank's is cut before it is kept.
    answer(FakeResponse(200, std::string(2 * 1024 * 1024, ' ') + title(ours, "10.03.2026", 149.9)));
    const std::string huge = errorOf([&] { m_service->storeFoundTitle([](iModelConnectionsComponents&) {}); });
    EXPECT_NE(huge.find("resposta maior que o limite de 1048576 bytes"), std::string::npos) << huge;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb"), QStringList({"0"}));
}

// The bank's "no such title" is the one error of its 404 with a code that means it and a
// message that says so, whatever the message's accents and case; the codes are a
// setting, [BoletoBB] CodigosNaoEncontrado, the bank's 4874915 when none is given.
// Before, only "não encontrad" as written counted, and a bank that wrote "nao
// encontrado" left its company blocked for good.
TEST_F(MensalidadeSistemaTest, TheBanksNotFoundIsReadWhateverItsAccentsAndCaseWithTheCodesSet)
{
    insertCompany(db(), {.cnpj = "12345678000190", .razao = "Farmácia Boa Vida"});
    struct Case {
        const char* name;
        const char* codes;  // [BoletoBB] CodigosNaoEncontrado; nullptr: not in the file
        const char* codigo;
        const char* mensagem;
        bool notFound;
    };
    const std::vector<Case> cases = {
        {"as the bank writes it", nullptr, "4874915", "Boleto não encontrado.", true},
        {"without accents", nullptr, "4874915", "Boleto nao encontrado", true},
        {"in capitals", nullptr, "4874915", "NÃO ENCONTRADO", true},
        {"feminine, each word capitalised", nullptr, "4874915", "Não Encontrada", true},
        {"its accent a combining mark", nullptr, "4874915", "Titulo na\u0303o encontrado", true},
        {"the code as a number", nullptr, "4874915", "nao encontrado", true},
        {"the setting empty", "", "4874915", "Não encontrado", true},
        {"another code", nullptr, "4874916", "Boleto não encontrado.", false},
        {"another code named in the setting", " 4874916 , 4874915,", "4874916", "Título nao encontrado", true},
        {"the bank's code left out of the setting", "4874916", "4874915", "Boleto não encontrado.", false},
        {"a code of the setting with another message", "4874916", "4874916", "Convênio bloqueado.", false},
        {"found, not \"not found\"", nullptr, "4874915", "Boleto encontrado.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelTestHome home(c.codes ? bankKeys({{"BoletoBB/CodigosNaoEncontrado", c.codes}}) : bankKeys());
        const auto service = TModelMensalidadeSistema::New(home.settings());
        service->Scope({master, master});
        nlohmann::json error = {{"codigo", c.codigo}, {"versao", "1"}, {"mensagem", c.mensagem}};
        if (std::string(c.name) == "the code as a number")
            error["codigo"] = std::stoll(c.codigo);
        answer(FakeResponse(404, nlohmann::json{{"erros", {error}}}.dump()));
        service->This().NUMERODOCUMENTO("1234").CARTEIRA("17").VENCIMENTO(QDate(2026, 3, 10));
        service->ConfiguraBoleto();
        std::string result;
        const std::string thrown = errorOf([&] {
            result = service->storeFoundTitle([](iModelConnectionsComponents&) {}) ? "found" : "not there";
        });
        EXPECT_EQ(thrown == "(no error)" ? result : thrown,
                  c.notFound ? std::string("not there")
                             : "O Banco do Brasil respondeu à consulta do boleto 1234 com o status HTTP 404: " +
                                   std::string(c.mensagem));
    }
}

TEST(MensalidadeSistemaEntity, GoesBackToItsServiceOnlyWhileItLives)
{
    std::weak_ptr<iMensalidadeSistema<TMensalidadeSistema>> weak;
    TMensalidadeSistema* entity = nullptr;
    {
        auto service = TModelMensalidadeSistema::New(nullptr, nullptr, nullptr, InstallationSettings());
        weak = service;
        entity = &service->This();
        EXPECT_EQ(&entity->NUMERODOCUMENTO("7").eEnd(), service.get());
        TMensalidadeSistema orphan(weak);
        service.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(errorOf([&] { orphan.eEnd(); }), "O serviço de boletos não está mais disponível.");
    }
}

TEST(MensalidadeSistemaTls, TalksToTheBankOnlyOverAVerifiedConnection)
{
    testsupport::TestCertificates certificates;
    FakeHttpServer trusted({certificates.serverCert(), certificates.serverKey(), ""});
    FakeHttpServer stranger({certificates.strangerCert(), certificates.strangerKey(), ""});
    for (FakeHttpServer* bank : {&trusted, &stranger})
        bank->setHandler([](const RecordedRequest& r) {
            if (r.path == "/oauth/token")
                return FakeResponse(200, R"({"access_token":"tok-1"})");
            return FakeResponse(201, accepted("00012345670000171234", barras1234, linha1234));
        });

    struct Case { FakeHttpServer* bank; bool accepted; };
    for (const Case& c : {Case{&trusted, true}, Case{&stranger, false}}) {
        ModelTestHome home({{"Http/CaBundle", certificates.caFile()},
                            {"BoletoBB/OAuthUrl", c.bank->baseUrl() + "/oauth/token"},
                            {"BoletoBB/ApiUrl", c.bank->baseUrl()},
                            {"BoletoBB/ClientId", "client-id"},
                            {"BoletoBB/ClientSecret", "client-secret"},
                            {"BoletoBB/DeveloperKey", "devkey"},
                            {"BoletoBB/Convenio", "1234567"}});
        auto service = TModelMensalidadeSistema::New(nullptr, nullptr, nullptr, home.settings());
        service->This().NUMERODOCUMENTO("1234").CARTEIRA("17").VENCIMENTO(QDate(2026, 3, 10)).ID_CNPJ("12345678000190");
        service->This().VALORDOCUMENTO(Money::fromCents(14990));
        service->ConfiguraBoleto().PreencheBoleto();
        const std::string error = errorOf([&] { service->EnviaBoleto(); });
        if (c.accepted)
            EXPECT_EQ(error, "(no error)");
        else
            EXPECT_EQ(error.rfind("Banco do Brasil: ", 0), 0u) << error;
        EXPECT_EQ(c.bank->requestCount(), c.accepted ? 2u : 0u);
    }
}
