/*
 * Runs the NFS-e component end to end against a FakeNfseCity. The fake records every message it
 * receives (operation, schema and signature checks, the HTTP request) and answers with scripted
 * replies queued through enqueue or enqueueQuery. One signing certificate is written per suite
 * into a temporary folder. Each test gets a fresh component aimed at its own fake city, builds a
 * note with fill, and calls Emitir, CancelarNFSe, ConsultarNFSePorRps or LoadFromString. It then
 * checks the result in acbr.WebService and the exact message the city got, with signatures
 * blanked. Separate suites cover the TLS client certificate, decimal rounding and installation
 * settings.
 */
#include "NFSeComponent.h"
#include "NFSeSettings.h"

#include "CertificateStore.h"

#include "FakeNfseCity.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using testsupport::CityMessage;
using testsupport::CityReply;
using testsupport::FakeNfseCity;

// gtest picks up this overload when an EXPECT_EQ on Erros fails, so the report shows each code,
// description and correction instead of raw bytes.
void PrintTo(const TNFSeEventoErro& e, std::ostream* os)
{
    *os << "{" << e.Codigo.toStdString() << ", " << e.Descricao.toStdString() << ", " << e.Correcao.toStdString() << "}";
}

namespace {

// The same serial and password are used to write the suite's P12 and in configure, so the
// component selects exactly that certificate.
const QString serial = QStringLiteral("1A2B3C4D5E6F");
const QString password = QStringLiteral("s3nh@ Forte");

QString schemaFolder()
{
    // The schemas are looked up beside the test binary; configure and the TLS test both point
    // PathSchemas here.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Schemas");
}

// The message as the city got it, without its signature (whose value changes with the
// key made for each run), for comparing whole.
std::string withoutSignature(std::string message)
{
    // The opening tag is matched literally, xmldsig namespace declaration included; a Signature
    // written any other way is left in place.
    const std::string open = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
    const std::string close = "</Signature>";
    // Each signature up to its closing tag becomes "<Signature/>". The search resumes one past the
    // replacement, which no longer matches open, so a message with two signatures gets both
    // replaced and the loop ends.
    for (auto start = message.find(open); start != std::string::npos; start = message.find(open, start + 1)) {
        const auto end = message.find(close, start);
        // An unterminated signature stops the loop and the rest of the text is returned unchanged.
        if (end == std::string::npos)
            break;
        message.replace(start, end + close.size() - start, "<Signature/>");
    }
    return message;
}

class NfseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allocated once for the whole suite because SetUpTestSuite is static. The last two
        // numbers are day offsets of validity around now: the certificate began a day ago and
        // lasts a year.
        s_store = new testsupport::TempDir;
        testsupport::writeSigningP12(s_store->file("emissor.pfx"), password.toStdString(),
                                     {serial.toStdString(), "EMPRESA EMISSORA TESTE:12345678000195", -1, 365});
    }
    static void TearDownTestSuite()
    {
        delete s_store;
        s_store = nullptr;
    }

    // gtest builds the fixture anew for each test, so every test has its own fake city and
    // component, configured for that city's URL before the body runs.
    void SetUp() override { configure(acbr, city.url()); }

    // Static so tests that build extra components apply the same settings. The issuer CNPJ is
    // given with punctuation, and the expected messages carry only its digits. Production points
    // at a port where nothing listens, so a request the city receives came through the
    // homologation URL.
    static void configure(TACBrNFSeX& component, const std::string& url)
    {
        auto& c = component.Configuracoes;
        c.Geral.CodigoMunicipio = 2211001;
        c.Geral.Emitente.CNPJ = "12.345.678/0001-95";
        c.Geral.Emitente.InscMun = "123456";
        c.WebServices.Ambiente = Environment::taHomologacao;
        c.WebServices.UrlHomologacao = QString::fromStdString(url);
        c.WebServices.UrlProducao = QStringLiteral("http://127.0.0.1:9/nunca");
        c.Certificados.NumeroSerie = serial;
        c.Certificados.Senha = password;
        c.Certificados.Pasta = QString::fromStdString(s_store->path().string());
        c.Arquivos.PathSchemas = schemaFolder();
    }

    // A note as the service fills it for a batch row.
    static void fill(TNFSe& n, Money value)
    {
        // This number is also passed to Emitir as the batch number, which yields NumeroLote
        // 2405101430000 and the Ids "lote…" and "rps…".
        n.IdentificacaoRps.Numero = "2405101430000";
        n.IdentificacaoRps.Serie = "1";
        n.DataEmissao = QDateTime(QDate(2024, 5, 10), QTime(14, 30));
        n.Competencia = n.DataEmissao;
        n.OptanteSimplesNacional = YesNo::snSim;
        n.RegimeEspecialTributacao = SpecialTaxRegime::retMicroempresarioEmpresaPP;
        n.IncentivadorCultural = YesNo::snNao;
        n.Servico.ItemListaServico = "01.07";
        n.Servico.CodigoTributacaoMunicipio = "010701";
        n.Servico.CodigoCnae = "620910000";
        n.Servico.CodigoPais = 1058;
        n.Servico.CodigoMunicipio = "2211001";
        n.Servico.MunicipioIncidencia = 2211001;
        // With the default 9999 cents (99.99) at rate "5", the ISS is 4.9995, which the message
        // carries as 5.00.
        n.Servico.Valores.ValorServicos = value;
        n.Servico.Valores.BaseCalculo = value;
        n.Servico.Valores.Aliquota = "5";
        // The CR LF pair checks line breaks: the message carries the CR as &#13; and reading it
        // back restores both characters.
        n.Servico.Discriminacao = "SUPORTE TÉCNICO\r\nMANUTENÇÃO";
        n.Prestador.IdentificacaoPrestador.CpfCnpj = "12345678000195";
        n.Prestador.IdentificacaoPrestador.InscricaoMunicipal = "123456";
        // Punctuated customer document and CEP, with & < > in the name, check that the message
        // carries digits only and escaped text.
        n.Tomador.IdentificacaoTomador.CpfCnpj = "98.765.432/0001-10";
        n.Tomador.RazaoSocial = "Padaria & Confeitaria <Pão Doce> Ltda";
        n.Tomador.Endereco.Endereco = "Av. Frei Serafim";
        n.Tomador.Endereco.Numero = "2280";
        n.Tomador.Endereco.Bairro = "Centro";
        n.Tomador.Endereco.CodigoMunicipio = "2211001";
        n.Tomador.Endereco.xMunicipio = "Teresina";
        n.Tomador.Endereco.UF = "PI";
        n.Tomador.Endereco.CEP = "64.000-020";
        n.Tomador.Contato.Email = "contato@padaria.com.br";
        n.Tomador.Contato.Telefone = "(86) 3222-1111";
    }

    // Clearing first leaves exactly one note, so Items(0) is always this one. The returned
    // reference points into the list and holds only until the next Clear.
    TNFSe& newNote(Money value = Money::fromCents(9999))
    {
        acbr.NotasFiscais.Clear();
        TNFSe& n = acbr.NotasFiscais.New();
        fill(n, value);
        return n;
    }

    // A pointer because it must outlive every fixture instance and is freed only in
    // TearDownTestSuite.
    static testsupport::TempDir* s_store;
    FakeNfseCity city;
    TACBrNFSeX acbr;
};

testsupport::TempDir* NfseTest::s_store = nullptr;

} // namespace

TEST_F(NfseTest, IssuesASignedSchemaValidBatchOfOneRpsAndReadsTheNote)
{
    newNote();
    // With no reply queued, the fake city authorises: protocol PROT plus the batch number, note
    // 1001, verification code CV1001 and the provider's name.
    acbr.Emitir("2405101430000");

    const auto& r = acbr.WebService.Emite;
    EXPECT_TRUE(r.Sucesso) << r.MotivoFalha.toStdString();
    EXPECT_EQ(r.Falha, FailureKind::None);
    EXPECT_EQ(r.Protocolo, "PROT2405101430000");
    EXPECT_EQ(r.NumeroLote, "2405101430000");
    EXPECT_TRUE(r.Erros.empty());
    const TNFSe& n = acbr.NotasFiscais.Items(0);
    EXPECT_EQ(n.Numero, "1001");
    EXPECT_EQ(n.CodigoVerificacao, "CV1001");
    EXPECT_EQ(n.Prestador.RazaoSocial, "EMPRESA EMISSORA TESTE LTDA");

    const auto got = city.lastReceived();
    EXPECT_EQ(got.operation, "RecepcionarLoteRpsSincrono");
    EXPECT_TRUE(got.schemaValid) << got.schemaErrors;
    EXPECT_TRUE(got.signaturesValid) << got.signatureError;
    // Exactly one signature, on InfDeclaracaoPrestacaoServico; the batch itself is not signed.
    EXPECT_EQ(got.signatures, 1);
    EXPECT_EQ(got.signerSerial, serial.toStdString());
    EXPECT_EQ(got.request.method, "POST");
    // SOAP 1.1 over POST: a text/xml UTF-8 body and an empty quoted SOAPAction.
    EXPECT_EQ(got.request.path, "/notafiscal-abrasfv203-ws/NotaFiscalSoap");
    EXPECT_EQ(got.request.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(got.request.header("SOAPAction"), "\"\"");
    // The whole message: issuer and customer documents and CEP as digits, the ISS of
    // 99.99 at 5% (4.9995) rounded half away from zero, every text escaped.
    EXPECT_EQ(withoutSignature(got.message),
              "<EnviarLoteRpsSincronoEnvio><LoteRps Id=\"lote2405101430000\" versao=\"2.03\">"
              "<NumeroLote>2405101430000</NumeroLote><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj>"
              "<InscricaoMunicipal>123456</InscricaoMunicipal><QuantidadeRps>1</QuantidadeRps><ListaRps><Rps>"
              "<InfDeclaracaoPrestacaoServico Id=\"rps2405101430000\"><Rps><IdentificacaoRps>"
              "<Numero>2405101430000</Numero><Serie>1</Serie><Tipo>1</Tipo></IdentificacaoRps>"
              "<DataEmissao>2024-05-10</DataEmissao><Status>1</Status></Rps><Competencia>2024-05-10</Competencia>"
              "<Servico><Valores><ValorServicos>99.99</ValorServicos><ValorIss>5.00</ValorIss>"
              "<Aliquota>5.00</Aliquota></Valores><IssRetido>2</IssRetido><ItemListaServico>01.07</ItemListaServico>"
              "<CodigoCnae>620910000</CodigoCnae><CodigoTributacaoMunicipio>010701</CodigoTributacaoMunicipio>"
              "<Discriminacao>SUPORTE TÉCNICO&#13;\nMANUTENÇÃO</Discriminacao><CodigoMunicipio>2211001</CodigoMunicipio>"
              "<CodigoPais>1058</CodigoPais><ExigibilidadeISS>1</ExigibilidadeISS>"
              "<MunicipioIncidencia>2211001</MunicipioIncidencia></Servico><Prestador><CpfCnpj>"
              "<Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>123456</InscricaoMunicipal></Prestador>"
              "<Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>98765432000110</Cnpj></CpfCnpj></IdentificacaoTomador>"
              "<RazaoSocial>Padaria &amp; Confeitaria &lt;Pão Doce&gt; Ltda</RazaoSocial><Endereco>"
              "<Endereco>Av. Frei Serafim</Endereco><Numero>2280</Numero><Bairro>Centro</Bairro>"
              "<CodigoMunicipio>2211001</CodigoMunicipio><Uf>PI</Uf><Cep>64000020</Cep></Endereco><Contato>"
              "<Telefone>(86) 3222-1111</Telefone><Email>contato@padaria.com.br</Email></Contato></Tomador>"
              "<RegimeEspecialTributacao>6</RegimeEspecialTributacao><OptanteSimplesNacional>1</OptanteSimplesNacional>"
              "<IncentivoFiscal>2</IncentivoFiscal></InfDeclaracaoPrestacaoServico><Signature/></Rps></ListaRps>"
              "</LoteRps></EnviarLoteRpsSincronoEnvio>");
    // The stored forms: the city's CompNfse as sent, and the signed Rps.
    EXPECT_TRUE(n.XmlNfse.startsWith("<CompNfse><Nfse versao=\"2.03\"><InfNfse Id=\"nfse1001\">")) << n.XmlNfse.toStdString();
    // The signed Rps is stored with its signature as the last child of Rps, after the declaration
    // it covers.
    EXPECT_TRUE(n.XmlRps.startsWith("<Rps><InfDeclaracaoPrestacaoServico Id=\"rps2405101430000\">"));
    EXPECT_TRUE(n.XmlRps.endsWith("</Signature></Rps>"));
}

TEST_F(NfseTest, ReadsEveryKindOfAnswerIntoItsResult)
{
    struct Case {
        const char* name;
        CityReply reply;
        std::vector<TNFSeEventoErro> errors;
        FailureKind failure;
        // EXPECT_EQ below compares the whole text.
        QString reason;  // whole text, or its start when it ends with "…"
    };
    // When the city sends its own messages, Falha stays None and MotivoFalha stays empty, and the
    // messages land in Erros. Only a rejection with no message, a SOAP fault, unparsable text or
    // an HTTP error becomes an Answer failure with a reason.
    const std::vector<Case> cases = {
        {"rejected without messages", CityReply::rejected({}), {}, FailureKind::Answer,
         "A prefeitura não enviou a nota nem o motivo da rejeição."},
        {"rejected with one message", CityReply::rejected({{"E160", "CNPJ do tomador inválido", "Informe o CNPJ"}}),
         {{"E160", "CNPJ do tomador inválido", "Informe o CNPJ"}}, FailureKind::None, ""},
        {"rejected with several messages",
         CityReply::rejected({{"E10", "RPS já informado", ""}, {"E4", "Competência inválida", "Use o mês atual"}}),
         {{"E10", "RPS já informado", ""}, {"E4", "Competência inválida", "Use o mês atual"}}, FailureKind::None, ""},
        {"rejected lote", {CityReply::Kind::RejectedLote, {{"L1", "Lote com erro", ""}}},
         {{"L1", "Lote com erro", ""}}, FailureKind::None, ""},
        {"soap fault", CityReply::of(CityReply::Kind::SoapFault), {}, FailureKind::Answer,
         "A prefeitura respondeu com uma falha SOAP: Erro interno no servidor da prefeitura (soap:Server)"},
        {"garbage", CityReply::of(CityReply::Kind::Garbage), {}, FailureKind::Answer,
         "A resposta da prefeitura não é um XML válido (HTTP 200)"},
        // What the city answered is said, with its own messages; its page is never shown.
        {"http error", {CityReply::Kind::HttpError, {}, 502}, {}, FailureKind::Answer,
         "A prefeitura respondeu com o status HTTP 502"},
        {"http error with the city's messages", {CityReply::Kind::HttpError, {{"E999", "Erro interno", ""}}, 500}, {},
         FailureKind::Answer, "A prefeitura respondeu com o status HTTP 500: E999 - Erro interno"},
    };
    for (const auto& c : cases) {
        // One scripted reply per case, used by the Emitir that follows.
        city.enqueue(c.reply);
        newNote();
        acbr.Emitir("2405101430000");
        const auto& r = acbr.WebService.Emite;
        EXPECT_FALSE(r.Sucesso) << c.name;
        EXPECT_EQ(r.Erros, c.errors) << c.name;
        EXPECT_EQ(r.Falha, c.failure) << c.name;
        EXPECT_EQ(r.MotivoFalha, c.reason) << c.name;
        // On every failure no note XML is kept, but the signed Rps that was sent is kept.
        EXPECT_TRUE(acbr.NotasFiscais.Items(0).XmlNfse.isEmpty()) << c.name;
        EXPECT_FALSE(acbr.NotasFiscais.Items(0).XmlRps.isEmpty()) << c.name;
    }
    // Each case sent exactly one request, so the count equals the number of cases.
    EXPECT_EQ(city.receivedCount(), cases.size());
}

TEST_F(NfseTest, ACityNotReachedOrTooSlowOrTooLongIsATransportFailure)
{
    struct Case {
        const char* name;
        std::function<void(TACBrNFSeX&)> setup;
        QString reasonStart;
        // NotSent only where nothing of the note can have reached the city.
        FailureKind failure = FailureKind::Transport;
    };
    // Taken once so the expected reasons can name the address the component used.
    const std::string url = city.url();
    const std::vector<Case> cases = {
        {"stall", [&](TACBrNFSeX& a) {
             city.enqueue(CityReply::of(CityReply::Kind::Stall));
             // A time-out this short makes the stalled reply run out the clock quickly.
             a.Configuracoes.WebServices.TimeOut = 300;
         },
         "Falha na comunicação com " + QString::fromStdString(url) + ": tempo esgotado sem resposta."},
        {"nobody listening", [](TACBrNFSeX& a) {
             // Port 9 refuses the connection, so nothing can have arrived: NotSent rather than
             // Transport.
             a.Configuracoes.WebServices.UrlHomologacao = "http://127.0.0.1:9/notafiscal";
         },
         "Não foi possível conectar a 127.0.0.1:9: conexão recusada.", FailureKind::NotSent},
        {"answer over its bound", [](TACBrNFSeX& a) { a.Configuracoes.WebServices.TamanhoMaximoResposta = 64; },
         "Falha na comunicação com " + QString::fromStdString(url) + ": resposta maior que o limite de 64 bytes."},
    };
    for (const auto& c : cases) {
        // A component per case, so each case's changed settings do not carry into the next one or
        // into the fixture's acbr.
        TACBrNFSeX component;
        configure(component, url);
        c.setup(component);
        fill(component.NotasFiscais.New(), Money::fromCents(10000));
        component.Emitir("1");
        const auto& r = component.WebService.Emite;
        EXPECT_FALSE(r.Sucesso) << c.name;
        EXPECT_EQ(r.Falha, c.failure) << c.name;
        // Only the start is compared because the component may append more after it.
        EXPECT_TRUE(r.MotivoFalha.startsWith(c.reasonStart)) << c.name << ": " << r.MotivoFalha.toStdString();
    }
}

TEST_F(NfseTest, ANoteTheSchemaRefusesIsNotSent)
{
    struct Case {
        const char* name;
        std::function<void(TNFSe&)> change;
        const char* element;  // named in the reason
    };
    // Each change breaks one schema rule, and the reason must name that element in single quotes.
    const std::vector<Case> cases = {
        {"customer CNPJ of 13 digits", [](TNFSe& n) { n.Tomador.IdentificacaoTomador.CpfCnpj = "9876543200011"; }, "Cnpj"},
        {"IBGE code with letters", [](TNFSe& n) { n.Tomador.Endereco.CodigoMunicipio = "22A1001"; }, "CodigoMunicipio"},
        {"name over 150 characters", [](TNFSe& n) { n.Tomador.RazaoSocial = QString(151, u'Ç'); }, "RazaoSocial"},
        {"description over 2000 characters", [](TNFSe& n) { n.Servico.Discriminacao = QString(2001, u'x'); },
         "Discriminacao"},
    };
    for (const auto& c : cases) {
        c.change(newNote());
        acbr.Emitir("2405101430000");
        const auto& r = acbr.WebService.Emite;
        EXPECT_FALSE(r.Sucesso) << c.name;
        EXPECT_EQ(r.Falha, FailureKind::Validation) << c.name;
        EXPECT_TRUE(r.MotivoFalha.startsWith("O XML da NFS-e não passou na validação do esquema do provedor: "))
            << c.name;
        EXPECT_TRUE(r.MotivoFalha.contains(QStringLiteral("'%1'").arg(c.element))) << c.name << ": "
                                                                                  << r.MotivoFalha.toStdString();
    }
    // Schema validation runs before sending: none of the four refused notes reached the city.
    EXPECT_EQ(city.receivedCount(), 0u);

    // The limits count characters: 150 two-byte letters fit.
    newNote().Tomador.RazaoSocial = QString(150, u'Ç');
    acbr.Emitir("2405101430000");
    EXPECT_TRUE(acbr.WebService.Emite.Sucesso) << acbr.WebService.Emite.MotivoFalha.toStdString();
}

// "ABC12345678901" lost its letters and went to the city as <Cpf>12345678901</Cpf>,
// which authorised it.
TEST_F(NfseTest, ACustomerCnpjWithLettersIsNotSent)
{
    // Letters in a 14-character document are refused by the component's own CNPJ check, with its
    // own reason, before any schema check or send.
    newNote().Tomador.IdentificacaoTomador.CpfCnpj = "ABC12345678901";
    acbr.Emitir("2405101430000");
    const auto& r = acbr.WebService.Emite;
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Falha, FailureKind::Validation);
    EXPECT_EQ(r.MotivoFalha, "CNPJ inválido: \"ABC12345678901\". Informe os 14 dígitos de um CNPJ com os dígitos "
                             "verificadores corretos.");
    EXPECT_EQ(city.receivedCount(), 0u);
}

TEST_F(NfseTest, CancelsWithASignedRequestAndReadsTheRefusal)
{
    // Numero 1001, CodigoCancelamento 2 and city 2211001 appear in the expected request.
    TInfCancelamento info{"1001", "1", "2", 2211001};
    acbr.CancelarNFSe(info);
    // A reference, so it shows the result of each later CancelarNFSe in this test.
    const auto& r = acbr.WebService.CancelaNFSe;
    EXPECT_TRUE(r.Sucesso) << r.MotivoFalha.toStdString();
    // The fake city's default confirmation carries this date and time, read back into DataHora.
    EXPECT_EQ(r.DataHora, QDateTime(QDate(2024, 5, 10), QTime(14, 30)));
    const auto got = city.lastReceived();
    EXPECT_EQ(got.operation, "CancelarNfse");
    EXPECT_TRUE(got.schemaValid) << got.schemaErrors;
    EXPECT_TRUE(got.signaturesValid) << got.signatureError;
    EXPECT_EQ(withoutSignature(got.message),
              "<CancelarNfseEnvio><Pedido><InfPedidoCancelamento Id=\"cancelamento1001\"><IdentificacaoNfse>"
              "<Numero>1001</Numero><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj>"
              "<InscricaoMunicipal>123456</InscricaoMunicipal><CodigoMunicipio>2211001</CodigoMunicipio>"
              "</IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento><Signature/>"
              "</Pedido></CancelarNfseEnvio>");

    // A rejection carrying a message fills Erros with it as sent.
    city.enqueue(CityReply::rejected({{"E79", "Nota já cancelada", "Consulte a nota"}}));
    acbr.CancelarNFSe(info);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.Erros, (std::vector<TNFSeEventoErro>{{"E79", "Nota já cancelada", "Consulte a nota"}}));
    // A rejection with no message leaves Erros empty and puts the component's own reason in
    // MotivoFalha.
    city.enqueue(CityReply::rejected({}));
    acbr.CancelarNFSe(info);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_TRUE(r.Erros.empty());
    EXPECT_EQ(r.MotivoFalha, "A prefeitura não confirmou o cancelamento nem enviou o motivo.");
}

// Only the provider's own "RPS not found" says an RPS never reached the city. An
// "E999 Erro interno" list was read as "not found" and the next run issued a second note.
TEST_F(NfseTest, TheQueryByRpsFindsTheNoteOrOnlyTheProvidersNotFoundSaysItIsNotThere)
{
    // The note is issued first so the fake city holds this RPS and can find it.
    newNote();
    acbr.Emitir("2405101430000");
    ASSERT_TRUE(acbr.WebService.Emite.Sucesso) << acbr.WebService.Emite.MotivoFalha.toStdString();
    const TRetornoConsultaRps& r = acbr.WebService.ConsultaRps;
    const TIdentificacaoRps issued{QStringLiteral("2405101430000"), QStringLiteral("1"), RpsType::trRPS};
    // The unknown RPS differs from the issued one only in its last digit.
    const TIdentificacaoRps unknown{QStringLiteral("2405101430001"), QStringLiteral("1"), RpsType::trRPS};

    acbr.ConsultarNFSePorRps(issued);
    EXPECT_TRUE(r.Sucesso) << r.MotivoFalha.toStdString();
    EXPECT_TRUE(r.Encontrada);
    EXPECT_EQ(r.Nota.Numero, "1001");
    // 14:00 is the city's emission time, not the RPS's 14:30, which shows the fields come from the
    // returned note.
    EXPECT_EQ(r.Nota.DataEmissaoNfse, QDateTime(QDate(2024, 5, 10), QTime(14, 0)));

    struct Case {
        const char* name;
        std::vector<CityReply> query;  // scripted answers; none: the city's own
        QStringList notFoundCodes;
        bool sucesso;
        QString motivo;
    };
    // A query counts as a success that found nothing only when the city's codes are configured as
    // not-found codes. Any other code makes it fail, with the city's messages joined by "; " in
    // the reason.
    const std::vector<Case> cases = {
        {"the provider's not found", {}, {"E4"}, true, ""},
        {"an internal error", {CityReply::rejected({{"E999", "Erro interno no processamento. Tente novamente mais tarde.", ""}})},
         {"E4"}, false,
         "A prefeitura respondeu à consulta do RPS 2405101430001 com: E999 - Erro interno no processamento. Tente "
         "novamente mais tarde."},
        {"another provider's code, not configured", {CityReply::rejected({{"E10", "RPS nao localizado", ""}})},
         {"E4"}, false, "A prefeitura respondeu à consulta do RPS 2405101430001 com: E10 - RPS nao localizado"},
        {"another provider's code, configured", {CityReply::rejected({{"E10", "RPS nao localizado", ""}})},
         {"E4", "E10"}, true, ""},
        {"a schema complaint beside it", {CityReply::rejected({{"E160", "Campo invalido", ""}, {"L999", "x", ""}})},
         {"E4"}, false, "A prefeitura respondeu à consulta do RPS 2405101430001 com: E160 - Campo invalido; L999 - x"},
        {"a SOAP fault", {CityReply::of(CityReply::Kind::SoapFault)}, {"E4"}, false,
         "A prefeitura respondeu com uma falha SOAP: Erro interno no servidor da prefeitura (soap:Server)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const CityReply& reply : c.query)
            city.enqueueQuery(reply);
        // Set on the same component for each case, so every case states its own list.
        acbr.Configuracoes.WebServices.CodigosRpsNaoEncontrado = c.notFoundCodes;
        acbr.ConsultarNFSePorRps(unknown);
        EXPECT_EQ(r.Sucesso, c.sucesso);
        EXPECT_FALSE(r.Encontrada);
        EXPECT_EQ(r.MotivoFalha, c.motivo);
    }
    // The last request was a query by RPS, and the fake found it schema valid.
    const auto got = city.lastReceived();
    EXPECT_EQ(got.operation, "ConsultarNfsePorRps");
    EXPECT_TRUE(got.schemaValid) << got.schemaErrors;
}

TEST_F(NfseTest, LoadsAStoredNoteFromEitherForm)
{
    newNote();
    acbr.Emitir("2405101430000");
    ASSERT_TRUE(acbr.WebService.Emite.Sucesso);
    // A copy, so loading into other lists cannot alter what is compared.
    const TNFSe sent = acbr.NotasFiscais.Items(0);

    for (const QString& xml : {sent.XmlNfse, sent.XmlRps}) {
        // The two forms are told apart by comparing with the stored note XML.
        const bool isNote = xml == sent.XmlNfse;
        TNotasFiscais list;
        // Either form loads as one note. From the Rps form the note number, verification code, net
        // value and provider name stay empty, and each form is kept only in its own field.
        ASSERT_TRUE(list.LoadFromString(xml));
        ASSERT_EQ(list.Count(), 1);
        const TNFSe& n = list.Items(0);
        EXPECT_EQ(n.Numero, isNote ? "1001" : "");
        EXPECT_EQ(n.CodigoVerificacao, isNote ? "CV1001" : "");
        EXPECT_EQ(n.IdentificacaoRps.Numero, "2405101430000");
        EXPECT_EQ(n.IdentificacaoRps.Serie, "1");
        // Escaped text, digits-only documents and the CR LF pair come back as the note originally
        // held them.
        EXPECT_EQ(n.Tomador.RazaoSocial, "Padaria & Confeitaria <Pão Doce> Ltda");
        EXPECT_EQ(n.Tomador.IdentificacaoTomador.CpfCnpj, "98765432000110");
        EXPECT_EQ(n.Tomador.Endereco.CEP, "64000020");
        EXPECT_EQ(n.Servico.Discriminacao, "SUPORTE TÉCNICO\r\nMANUTENÇÃO");
        EXPECT_EQ(n.Servico.Valores.ValorServicos, Money::fromCents(9999));
        EXPECT_EQ(n.Servico.Valores.ValorIss, "5.00");
        EXPECT_EQ(n.Servico.Valores.ValorLiquidoNfse, isNote ? Money::fromCents(9999) : Money());
        EXPECT_EQ(n.Prestador.RazaoSocial, isNote ? "EMPRESA EMISSORA TESTE LTDA" : "");
        EXPECT_EQ(n.XmlNfse, isNote ? sent.XmlNfse : "");
        EXPECT_EQ(n.XmlRps, isNote ? "" : sent.XmlRps);
    }

    // Neither form, no XML at all, or a document with a DTD of its own: nothing loaded.
    TNotasFiscais list;
    // None of these load: a root that is neither form, text that is not XML, an empty string, and
    // a document declaring a DTD with an external entity, which the parser refuses outright.
    for (const char* text : {"<Outro><Coisa/></Outro>", "isto não é XML", "",
                             "<!DOCTYPE CompNfse [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><CompNfse>&x;</CompNfse>"})
        EXPECT_FALSE(list.LoadFromString(QString::fromUtf8(text))) << text;
    // Failed loads add nothing to the list.
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(NfseTest, ACertificateThatCannotSignStopsBeforeAnythingIsSent)
{
    testsupport::TempDir store;
    // The day offsets give one certificate that ended 35 days ago and one that starts in 30 days.
    testsupport::writeSigningP12(store.file("vencido.pfx"), "velha", {"0EEE", "VENCIDO", -400, -35});
    testsupport::writeSigningP12(store.file("futuro.p12"), "nova", {"0FFF", "FUTURO", 30, 400});
    const QString folder = QString::fromStdString(store.path().string());
    // The expected dates are derived the same way, as the UTC moment shifted and then converted to
    // a local date, so the printed day matches the component's.
    const QDate expired = QDateTime::currentDateTimeUtc().addDays(-35).toLocalTime().date();
    const QDate starts = QDateTime::currentDateTimeUtc().addDays(30).toLocalTime().date();
    struct Case {
        QString serial, password, text;
    };
    // ABCDEF with "velha" is reported as a password failure, because that password opens only the
    // expired file. "0e:ee" and "FFF" select 0EEE and 0FFF, since case, colons and leading zeros
    // are ignored when serials are compared.
    const std::vector<Case> cases = {
        {"", "velha",
         "Nenhum certificado digital selecionado: preencha \"Série Certificado\" em Configurações > Certificado."},
        {"ABCDEF", "velha",
         "A senha do certificado digital não abre o certificado de série ABCDEF na pasta de certificados (" + folder +
             "). Confira \"Senha\" e \"Série Certificado\" em Configurações > Certificado."},
        {"0EEE", "errada",
         "A senha do certificado digital não abre o certificado de série 0EEE na pasta de certificados (" + folder +
             "). Confira \"Senha\" e \"Série Certificado\" em Configurações > Certificado."},
        {"0e:ee", "velha", "O certificado digital de série 0EEE venceu em " + expired.toString("dd/MM/yyyy") + "."},
        {"FFF", "nova", "O certificado digital de série 0FFF só vale a partir de " + starts.toString("dd/MM/yyyy") + "."},
    };
    for (const auto& c : cases) {
        TACBrNFSeX component;
        configure(component, city.url());
        component.Configuracoes.Certificados = {c.serial, c.password, folder};
        fill(component.NotasFiscais.New(), Money::fromCents(100));
        // Certificate failures are thrown as NFSeError instead of being recorded in the Emite
        // result.
        try {
            component.Emitir("1");
            ADD_FAILURE() << "sent with serial " << c.serial.toStdString();
        } catch (const NFSeError& e) {
            EXPECT_EQ(e.message(), c.text);
        }
    }
    // Every file open and none with that serial: an unknown certificate.
    TACBrNFSeX component;
    configure(component, city.url());
    // The suite's store, where the fixture's password opens every file, so the missing serial is
    // reported as not found.
    component.Configuracoes.Certificados.NumeroSerie = "ABCDEF";
    try {
        component.CarregarCertificado();
        ADD_FAILURE() << "an unknown serial was taken";
    } catch (const NFSeError& e) {
        EXPECT_EQ(e.message(), "Certificado digital de série ABCDEF não encontrado na pasta de certificados (" +
                                   QString::fromStdString(s_store->path().string()) + ").");
    }
    // No certificate case reached the city.
    EXPECT_EQ(city.receivedCount(), 0u);
}

TEST(NfseTls, PresentsTheSigningCertificateWhenTheSettingAsks)
{
    testsupport::TestCertificates certs;
    testsupport::TempDir store;
    // A fresh folder holding only the client certificate, so the first listed serial is the one to
    // sign with and to present.
    std::filesystem::copy_file(certs.clientP12(), store.file("cliente.pfx"));
    // The fake city serves TLS with this server certificate and checks callers against the CA
    // file.
    FakeNfseCity city({certs.serverCert(), certs.serverKey(), certs.caFile()});
    TACBrNFSeX acbr;
    auto& c = acbr.Configuracoes;
    c.Geral.Emitente.CNPJ = "12345678000195";
    c.WebServices.UrlHomologacao = QString::fromStdString(city.url());
    c.WebServices.CaBundle = QString::fromStdString(certs.caFile());
    c.Certificados.Pasta = QString::fromStdString(store.path().string());
    c.Certificados.Senha = QString::fromStdString(testsupport::TestCertificates::p12Password());
    c.Arquivos.PathSchemas = schemaFolder();
    c.Certificados.NumeroSerie = listStoredCertificates(c.Certificados.Pasta, c.Certificados.Senha).at(0).serial;

    TInfCancelamento info{"77", "1", "1", 2211001};
    // The city's server asks every caller for a certificate: without one, no exchange.
    acbr.CancelarNFSe(info);
    // The handshake fails before any request is written, so the city counts none.
    EXPECT_EQ(acbr.WebService.CancelaNFSe.Falha, FailureKind::Transport);
    EXPECT_EQ(city.receivedCount(), 0u);

    // The same component with the setting turned on: the certificate that signs is also presented
    // in the handshake.
    c.WebServices.EnviarCertificadoCliente = true;
    acbr.CancelarNFSe(info);
    EXPECT_TRUE(acbr.WebService.CancelaNFSe.Sucesso) << acbr.WebService.CancelaNFSe.MotivoFalha.toStdString();
    ASSERT_EQ(city.receivedCount(), 1u);
    EXPECT_TRUE(city.lastReceived().request.hasClientCertificate);
    EXPECT_TRUE(city.lastReceived().signaturesValid);
}

TEST(NfseDecimal, RoundsHalfAwayFromZeroAndComputesTheIssExactly)
{
    // Halves go away from zero (4.995 to 5.00, -0.005 to -0.01). -0.004 rounds to 0.00 without a
    // sign, a comma is read as the decimal point, and 999.999 carries into 1000.00.
    const std::vector<std::pair<QString, QString>> rounded = {
        {"4.9995", "5.00"}, {"4.994", "4.99"}, {"4.995", "5.00"}, {"-0.005", "-0.01"}, {"-0.004", "0.00"},
        {"5", "5.00"},      {"2,5", "2.50"},   {"999.999", "1000.00"}, {"0.1", "0.10"}};
    for (const auto& [exact, two] : rounded)
        EXPECT_EQ(decimalTwoPlaces(exact), two) << exact.toStdString();
    // Text that is not one decimal number throws instead of rounding.
    EXPECT_THROW(decimalTwoPlaces("1.2.3"), ValidationError);
    // percentOf keeps the exact product: 99.99 at 5% is 4.9995, 100.00 at 5.00% drops its trailing
    // zeros to "5", and 0.01 at 2.5% is 0.00025.
    EXPECT_EQ(percentOf(Money::fromCents(9999), "5"), "4.9995");
    EXPECT_EQ(percentOf(Money::fromCents(10000), "5.00"), "5");
    EXPECT_EQ(percentOf(Money::fromCents(1), "2.5"), "0.00025");
}

TEST(NfseSettings, ReadsTheIssuerAndTheCityFromTheInstallation)
{
    testsupport::TempDir dir;
    // The Issuer, NFSe and Http sections feed the issuer data, the web service URLs and bounds,
    // and the CA bundle and connect time-out.
    dir.write("Carvomel.ini", "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=123456\nRazaoSocial=ZANTOR LTDA\n"
                              "NomeFantasia=Zantor\nEndereco=Rua A\nNumero=10\nBairro=Centro\nCep=64000000\n"
                              "Municipio=Teresina\nUf=PI\nTelefone=8632221111\n"
                              "[NFSe]\nUrlProducao=https://nfse.example/prod\nUrlHomologacao=https://nfse.example/homo\n"
                              "ClientCertificate=S\nMaxAnswerBytes=1000\n[Http]\nCaBundle=/etc/ca.pem\n"
                              "ConnectTimeoutMs=3000\n");
    TConfiguracoes config;
    applyInstallationSettings(config, InstallationSettings::loadFile(QString::fromStdString(dir.file("Carvomel.ini"))));
    const auto& e = config.Geral.Emitente;
    EXPECT_EQ(QStringList({e.CNPJ, e.InscMun, e.RazSocial, e.DadosEmitente.NomeFantasia, e.DadosEmitente.Endereco,
                           e.DadosEmitente.Numero, e.DadosEmitente.Bairro, e.DadosEmitente.CEP,
                           e.DadosEmitente.Municipio, e.DadosEmitente.UF, e.DadosEmitente.Telefone}),
              QStringList({"12345678000195", "123456", "ZANTOR LTDA", "Zantor", "Rua A", "10", "Centro", "64000000",
                           "Teresina", "PI", "8632221111"}));
    const auto& ws = config.WebServices;
    EXPECT_EQ(ws.UrlProducao, "https://nfse.example/prod");
    EXPECT_EQ(ws.UrlHomologacao, "https://nfse.example/homo");
    // ClientCertificate=S turns on presenting the client certificate.
    EXPECT_TRUE(ws.EnviarCertificadoCliente);
    EXPECT_EQ(ws.TamanhoMaximoResposta, 1000);
    EXPECT_EQ(ws.CaBundle, "/etc/ca.pem");
    EXPECT_EQ(ws.ConnectTimeOut, 3000);
    EXPECT_EQ(ws.TimeOut, 120000);  // the exchange keeps its own time-out
    // With no list in the file, the not-found codes default to E4 alone.
    EXPECT_EQ(ws.CodigosRpsNaoEncontrado, QStringList{"E4"});

    // Items are trimmed and empty ones dropped: " E4, E10 ," gives E4 and E10.
    dir.write("Carvomel.ini", "[NFSe]\nCodigosRpsNaoEncontrado= E4, E10 ,\n");
    TConfiguracoes other;
    applyInstallationSettings(other, InstallationSettings::loadFile(QString::fromStdString(dir.file("Carvomel.ini"))));
    EXPECT_EQ(other.WebServices.CodigosRpsNaoEncontrado, (QStringList{"E4", "E10"}));
}
