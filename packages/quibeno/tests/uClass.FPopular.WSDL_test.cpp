/*
 * Tests the SOAP binding against a fake HTTP server fixture. Each test enqueues canned answers,
 * builds a THTTPRIO proxy from the fixture's settings and calls one operation. It then checks the
 * request's outline, the data class decoded from the answer, or the error raised. An outline has
 * one line per element with its attributes and any text, indented two spaces per level;
 * medicineLines, oneMedicineArray and envelope build the expected ones. Further tests cover the
 * cap on answers that unfold through multi-reference values, TLS and time-out failures, which
 * address the service factory uses, and reading settings from an ini file found through an
 * environment variable.
 */
#include "SoapFixture.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace quibeno;
using namespace quibenotest;
using namespace std::chrono;

namespace {

// Every input field gets a distinct value, so a field sent under the wrong name or in the wrong
// position shows in the outline. The fields left unset must still travel, as empty strings and
// zeros.
MedicamentoDTO sampleMedicine()
{
    MedicamentoDTO m;
    m.coCodigoBarra = "7891000100103";
    m.dsUnidApresentacao = "CX 30 COMP";
    m.inAutorizacaoMedicamento = "S";
    m.qtAutorizada = 1;
    m.qtPrescrita = 60;
    m.qtSolicitada = 30;
    m.vlPrecoSubsidiadoMS = 12.5;
    m.vlPrecoSubsidiadoPaciente = 0.1;
    m.vlPrecoVenda = 13.25;
    return m;
}

// sampleMedicine() as it must travel, indented to its level.
std::string medicineLines(const std::string& indent)
{
    // Children sit two spaces deeper. The expected fields are in alphabetical order, with unset
    // strings shown as typed elements without a value and unset doubles as 0.
    const std::string in = indent + "  ";
    return indent + "item xsi:type=ns:MedicamentoDTO\n" +
           in + "coCodigoBarra xsi:type=xsd:string = 7891000100103\n" +
           in + "dsUnidApresentacao xsi:type=xsd:string = CX 30 COMP\n" +
           in + "inAutorizacaoEstorno xsi:type=xsd:string\n" +
           in + "inAutorizacaoMedicamento xsi:type=xsd:string = S\n" +
           in + "qtAutorizada xsi:type=xsd:double = 1\n" +
           in + "qtDevolvida xsi:type=xsd:double = 0\n" +
           in + "qtEstornada xsi:type=xsd:double = 0\n" +
           in + "qtPrescrita xsi:type=xsd:double = 60\n" +
           in + "qtSolicitada xsi:type=xsd:double = 30\n" +
           in + "statusTransacao xsi:type=xsd:string\n" +
           in + "vlPrecoSubsidiadoMS xsi:type=xsd:double = 12.5\n" +
           in + "vlPrecoSubsidiadoPaciente xsi:type=xsd:double = 0.1\n" +
           in + "vlPrecoSubsidiadoPacientePosEstorno xsi:type=xsd:double = 0\n" +
           in + "vlPrecoVenda xsi:type=xsd:double = 13.25\n" +
           in + "vlrSubsidiadoMSPosEstorno xsi:type=xsd:double = 0\n" +
           in + "vlrTotalVendaPosEstorno xsi:type=xsd:double = 0\n";
}

std::string oneMedicineArray(const std::string& indent)
{
    // The arrayType attribute carries the item count in brackets, so the [1] must agree with the
    // single item that medicineLines adds one level deeper.
    return indent + "arrMedicamentoDTO enc:arrayType=ns:MedicamentoDTO[1] xsi:type=ns:ArrayOfMedicamentoDTO\n" +
           medicineLines(indent + "  ");
}

UsuarioFarmaciaDTO sampleUser()
{
    UsuarioFarmaciaDTO user;
    // The pharmacy password holds characters that XML must escape, so the credential block of
    // every case also checks escaping.
    user.senhaFarmacia = "s3nh@<&>\"";
    user.senhaVendedor = "v3nd";
    user.usuarioFarmacia = "loja01";
    user.usuarioVendedor = "joana";
    return user;
}

std::string envelope(const std::string& operation, const std::string& in0Type, const std::string& in0Fields)
{
    // Builds a whole expected request: the operation under Body with the SOAP encoding style, then
    // in0 of the given type. The in0 fields come already indented by eight spaces, and in1 follows
    // with sampleUser's four credentials in fixed order.
    return "env:Envelope\n"
           "  env:Body env:encodingStyle=http://schemas.xmlsoap.org/soap/encoding/\n"
           "    ns:" + operation + "\n"
           "      in0 xsi:type=ns:" + in0Type + "\n" + in0Fields +
           "      in1 xsi:type=ns:UsuarioFarmaciaDTO\n"
           "        senhaFarmacia xsi:type=xsd:string = s3nh@<&>\"\n"
           "        senhaVendedor xsi:type=xsd:string = v3nd\n"
           "        usuarioFarmacia xsi:type=xsd:string = loja01\n"
           "        usuarioVendedor xsi:type=xsd:string = joana\n";
}

// Midnight plus hour on one fixed local day, with an offset of minus three hours by default.
// Passing nullopt gives a value without a zone, as decoded from an answer that carries none.
TXSDateTime may3(int hour = 0, std::optional<minutes> offset = minutes{-180})
{
    return TXSDateTime{local_days{year{2024} / 5 / 3} + hours{hour}, offset};
}

// Everything after the first "?>", so a DOCTYPE can be placed right after a fresh declaration.
std::string withoutDeclaration(const std::string& xml) { return xml.substr(xml.find("?>") + 2); }

class Binding : public SoapServerTest {
protected:
    // A fresh proxy per call, built from the fixture's current settings and aimed at the
    // homologation URL. Settings a test changes first, such as maxAnswerBytes or timeoutMs, take
    // effect on the next proxy.
    std::shared_ptr<THTTPRIO> proxy()
    {
        auto rio = std::make_shared<THTTPRIO>(settings);
        rio->URL = settings.homologationUrl;
        return rio;
    }
};

// Every operation sends its in0 and the credentials as RPC/encoded structs: a field in the
// wrong order, with the wrong name, type or namespace, or a password not escaped, fails here.
TEST_F(Binding, SendsEachOperationAsItsRegisteredTypes)
{
    // One row per operation: the name for messages and the canned answer, a call that sends the
    // locals below, and the expected outline.
    struct Case {
        std::string operation;
        std::function<void(ServicoSolicitacaoWS&)> call;
        std::string expected;
    };
    SolicitacaoDTO solicitacao;
    solicitacao.arrMedicamentoDTO = {sampleMedicine()};
    solicitacao.coSolicitacaoFarmacia = "000042";
    solicitacao.dnaEstacao = "DNA-9";
    solicitacao.dtEmissaoReceita = may3();
    solicitacao.nuCnpj = "11222333000181";
    solicitacao.nuCpf = "12345678909";
    solicitacao.nuCrm = "4321";
    solicitacao.sgUfCrm = "PI";
    // Aggregate initialisation follows declaration order, which matches the expected outline:
    // request number, message, authorisation, fiscal receipt.
    ConfirmacaoDTO confirmacao{"000042", "ok", "AUT-1", "CF-77"};
    RecebimentoDTO recebimento{{sampleMedicine()}, "AUT-1", "CF-77"};
    PesquisaDTO pesquisa;
    // dataFim is left unset, so the expected outline has it as xsi:nil rather than an empty
    // dateTime.
    pesquisa.dataInicio = may3();
    pesquisa.nuCnpj = "11222333000181";
    pesquisa.nuCnpjMatriz = "11222333000181";
    pesquisa.numeroPagina = 1;
    pesquisa.statusTransacao = "00RV";
    EstornoDTO estorno{{sampleMedicine()}, "AUT-1", "11222333000181"};
    const UsuarioFarmaciaDTO user = sampleUser();

    // dateTimes travel with milliseconds and the offset as -03:00, so may3() reads
    // 00:00:00.000-03:00.
    const std::vector<Case> cases = {
        {"executarSolicitacao", [&](ServicoSolicitacaoWS& ws) { ws.executarSolicitacao(solicitacao, user); },
         envelope("executarSolicitacao", "SolicitacaoDTO",
                  oneMedicineArray("        ") +
                      "        coSolicitacaoFarmacia xsi:type=xsd:string = 000042\n"
                      "        dnaEstacao xsi:type=xsd:string = DNA-9\n"
                      "        dtEmissaoReceita xsi:type=xsd:dateTime = 2024-05-03T00:00:00.000-03:00\n"
                      "        nuCnpj xsi:type=xsd:string = 11222333000181\n"
                      "        nuCpf xsi:type=xsd:string = 12345678909\n"
                      "        nuCrm xsi:type=xsd:string = 4321\n"
                      "        sgUfCrm xsi:type=xsd:string = PI\n")},
        {"confirmarAutorizacao", [&](ServicoSolicitacaoWS& ws) { ws.confirmarAutorizacao(confirmacao, user); },
         envelope("confirmarAutorizacao", "ConfirmacaoDTO",
                  "        coSolicitacaoFarmacia xsi:type=xsd:string = 000042\n"
                  "        descMensagem xsi:type=xsd:string = ok\n"
                  "        nuAutorizacao xsi:type=xsd:string = AUT-1\n"
                  "        nuCupomFiscal xsi:type=xsd:string = CF-77\n")},
        {"confirmarRecebimento", [&](ServicoSolicitacaoWS& ws) { ws.confirmarRecebimento(recebimento, user); },
         envelope("confirmarRecebimento", "RecebimentoDTO",
                  oneMedicineArray("        ") +
                      "        nuAutorizacao xsi:type=xsd:string = AUT-1\n"
                      "        nuCupomFiscal xsi:type=xsd:string = CF-77\n")},
        {"pesquisarAutorizacoes", [&](ServicoSolicitacaoWS& ws) { ws.pesquisarAutorizacoes(pesquisa, user); },
         envelope("pesquisarAutorizacoes", "PesquisaDTO",
                  "        dataFim xsi:nil=true\n"
                  "        dataInicio xsi:type=xsd:dateTime = 2024-05-03T00:00:00.000-03:00\n"
                  "        nuCnpj xsi:type=xsd:string = 11222333000181\n"
                  "        nuCnpjMatriz xsi:type=xsd:string = 11222333000181\n"
                  "        numeroPagina xsi:type=xsd:int = 1\n"
                  "        statusTransacao xsi:type=xsd:string = 00RV\n")},
        {"executarEstorno", [&](ServicoSolicitacaoWS& ws) { ws.executarEstorno(estorno, user); },
         envelope("executarEstorno", "EstornoDTO",
                  oneMedicineArray("        ") +
                      "        nuAutorizacao xsi:type=xsd:string = AUT-1\n"
                      "        nuCnpj xsi:type=xsd:string = 11222333000181\n")},
    };
    for (const auto& c : cases) {
        // Requests are cleared for each case, so requestCount shows that each call makes exactly
        // one POST. The answer only needs the right response element, since the returned value is
        // not checked here.
        server.clearRequests();
        server.enqueue(xmlResponse(soapAnswer(c.operation, "<" + c.operation + "Return/>")));
        auto ws = proxy();
        c.call(*ws);
        // ASSERT ends the test before lastRequest could be read from an empty record.
        ASSERT_EQ(server.requestCount(), 1u) << c.operation;
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, "POST") << c.operation;
        EXPECT_EQ(request.target, servicePath) << c.operation;
        // RPC/encoded SOAP 1.1 headers: XML in UTF-8 and a SOAPAction holding an empty quoted
        // string.
        EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=utf-8") << c.operation;
        EXPECT_EQ(request.header("SOAPAction"), "\"\"") << c.operation;
        EXPECT_EQ(outline(request.body), c.expected) << c.operation;
    }
}

// Answers as the authorizer sends them, multi-reference values included, land in every field;
// fields the answer lacks or sends as nil read as empty.
TEST_F(Binding, ReadsEachAnswerIntoItsDataClass)
{
    // The medicine as an answer may encode it: a nil string, doubles written as "1.0", in exponent
    // form and with surrounding blanks. All of them must decode to sampleMedicine's values, and
    // fields the answer omits stay zero or empty.
    const std::string medicineXml =
        "<coCodigoBarra xsi:type=\"xsd:string\">7891000100103</coCodigoBarra>"
        "<dsUnidApresentacao xsi:type=\"xsd:string\">CX 30 COMP</dsUnidApresentacao>"
        "<inAutorizacaoEstorno xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"
        "<inAutorizacaoMedicamento xsi:type=\"xsd:string\">S</inAutorizacaoMedicamento>"
        "<qtAutorizada xsi:type=\"xsd:double\">1.0</qtAutorizada>"
        "<qtPrescrita xsi:type=\"xsd:double\">6.0E1</qtPrescrita>"
        "<qtSolicitada xsi:type=\"xsd:double\"> 30 </qtSolicitada>"
        "<vlPrecoSubsidiadoMS xsi:type=\"xsd:double\">12.5</vlPrecoSubsidiadoMS>"
        "<vlPrecoSubsidiadoPaciente xsi:type=\"xsd:double\">0.1</vlPrecoSubsidiadoPaciente>"
        "<vlPrecoVenda xsi:type=\"xsd:double\">13.25</vlPrecoVenda>";
    const MedicamentoDTO medicine = sampleMedicine();

    {
        // Axis style: the return and the medicine are multi-reference values beside the response.
        server.enqueue(xmlResponse(soapAnswer(
            "executarSolicitacao", "<executarSolicitacaoReturn href=\"#id0\"/>",
            "<multiRef id=\"id0\" xsi:type=\"ns2:AutorizacaoDTO\" xmlns:ns2=\"urn:teste:autorizador\">"
            "<arrMedicamentoDTO xsi:type=\"soapenc:Array\"><arrMedicamentoDTO href=\"#id1\"/></arrMedicamentoDTO>"
            "<coSolicitacaoFarmacia xsi:type=\"xsd:string\">000042</coSolicitacaoFarmacia>"
            "<descMensagemErro xsi:type=\"xsd:string\">Autorizada &amp; registrada</descMensagemErro>"
            "<inAutorizacaoSolicitacao xsi:type=\"xsd:string\">00A</inAutorizacaoSolicitacao>"
            "<noPessoa xsi:type=\"xsd:string\">MARIA JOSÉ</noPessoa>"
            "<nuAutorizacao xsi:type=\"xsd:string\">AUT-1</nuAutorizacao></multiRef>"
            "<multiRef id=\"id1\">" + medicineXml + "</multiRef>")));
        // "&amp;" decodes to "&" and the accented name passes through unchanged. The array's only
        // item is itself a reference to the second multiRef.
        const AutorizacaoDTO expected{{medicine}, "000042", "Autorizada & registrada", "00A", "MARIA JOSÉ", "AUT-1"};
        EXPECT_EQ(*proxy()->executarSolicitacao({}, {}), expected);
    }
    {
        server.enqueue(xmlResponse(soapAnswer(
            "confirmarAutorizacao",
            "<confirmarAutorizacaoReturn><arrMedicamentoDTO><item>" + medicineXml + "</item><item/></arrMedicamentoDTO>"
            "<inAutorizacaoSolicitacao>01A</inAutorizacaoSolicitacao><nuCupomFiscal>CF-77</nuCupomFiscal>"
            "<statusConfirmacao>CONFIRMADA</statusConfirmacao></confirmarAutorizacaoReturn>")));
        ConfirmacaoAutorizacaoDTO expected;
        // An empty item element decodes to a default medicine and keeps its position in the array.
        expected.arrMedicamentoDTO = {medicine, MedicamentoDTO{}};
        expected.inAutorizacaoSolicitacao = "01A";
        expected.nuCupomFiscal = "CF-77";
        expected.statusConfirmacao = "CONFIRMADA";
        EXPECT_EQ(*proxy()->confirmarAutorizacao({}, {}), expected);
    }
    {
        // The return element is named r here and in the later answers, not
        // confirmarRecebimentoReturn, and still decodes.
        server.enqueue(xmlResponse(soapAnswer(
            "confirmarRecebimento",
            "<r><codigoRetorno>0</codigoRetorno><cupomVinculado>S</cupomVinculado><mensagemRetorno>Recebido</mensagemRetorno>"
            "<nuAutorizacao>AUT-1</nuAutorizacao><statusRecebimento>OK</statusRecebimento></r>")));
        const ConfirmacaoRecebimentoDTO expected{{}, "0", "S", "Recebido", "AUT-1", "OK"};
        EXPECT_EQ(*proxy()->confirmarRecebimento({}, {}), expected);
    }
    {
        server.enqueue(xmlResponse(soapAnswer(
            "pesquisarAutorizacoes",
            "<r><arrItemPesquisaDTO><item><arrMedicamentoDTO><item>" + medicineXml + "</item></arrMedicamentoDTO>"
            "<coSolicitacaoFarmacia>000042</coSolicitacaoFarmacia>"
            "<dtAutorizacao>2024-05-03T10:00:00.250Z</dtAutorizacao>"
            "<dtRecebimento xsi:nil=\"1\"/><dtSolicitacao>2024-05-03T00:00:00</dtSolicitacao>"
            "<nuAutorizacao>AUT-1</nuAutorizacao><nuCpf>12345678909</nuCpf><nuCrm>4321</nuCrm>"
            "<nuCupomFiscal>CF-77</nuCupomFiscal><sgUfCrm>PI</sgUfCrm></item></arrItemPesquisaDTO>"
            "<codigoRetorno>0</codigoRetorno><dataFim>2024-05-03T00:00:00.000-03:00</dataFim>"
            "<dataInicio>2024-05-03T00:00:00-03:00</dataInicio><mensagemRetorno>1 autorização</mensagemRetorno>"
            "<nuCnpj>11222333000181</nuCnpj><nuCnpjMatriz>11222333000181</nuCnpjMatriz><numeroPagina>1</numeroPagina>"
            "<quantidadePaginas>+2</quantidadePaginas><statusTransacao>00RV</statusTransacao>"
            "<totalTransacoes>11</totalTransacoes><totalTransacoesPagina>10</totalTransacoesPagina></r>")));
        // A "Z" suffix becomes offset zero and keeps the 250 ms. A nil dtRecebimento becomes
        // nullopt, and a dateTime without a zone gets no offset.
        ItemPesquisaDTO item{{medicine}, "000042", TXSDateTime{may3(10).value + milliseconds{250}, minutes{0}},
                             std::nullopt, may3(0, std::nullopt), "AUT-1", "12345678909", "4321", "CF-77", "PI"};
        // dataFim written with milliseconds and dataInicio without them both equal may3(), and
        // "+2" decodes to 2 pages.
        const RetornoPesquisaDTO expected{{item}, "0", may3(), may3(), "1 autorização", "11222333000181",
                                          "11222333000181", 1, 2, "00RV", 11, 10};
        EXPECT_EQ(*proxy()->pesquisarAutorizacoes({}, {}), expected);
    }
    {
        server.enqueue(xmlResponse(soapAnswer(
            "executarEstorno", "<r><descMensagemErro>Estorno efetuado</descMensagemErro>"
                               "<inSituacaoEstorno>E</inSituacaoEstorno><nuEstorno>EST-5</nuEstorno></r>")));
        const ConfirmacaoEstornoDTO expected{{}, "Estorno efetuado", "E", "EST-5"};
        EXPECT_EQ(*proxy()->executarEstorno({}, {}), expected);
    }
}

// Faults carry the service's text; anything else that is not the expected answer is one clear
// error, never a crash or an empty answer taken for a good one.
TEST_F(Binding, FaultsAndMalformedAnswersRaiseClearErrors)
{
    // The single text for any answer that is neither a fault nor the expected shape.
    const std::string invalid = "Resposta inválida do autorizador do Farmácia Popular.";
    struct Case {
        const char* name;
        testsupport::FakeResponse response;
        std::string text;
        bool isFault;
    };
    const std::vector<Case> cases = {
        {"fault", xmlResponse(soapFault("soapenv:Server", "Usuário ou senha inválidos"), 500),
         "Usuário ou senha inválidos", true},
        {"fault without text", xmlResponse(soapFault("soapenv:Server", ""), 500),
         "Falha sem descrição no autorizador do Farmácia Popular.", true},
        {"http error", testsupport::FakeResponse(503, "<html>manutenção</html>", "text/html"),
         "O autorizador do Farmácia Popular respondeu com erro HTTP 503.", false},
        {"not xml", xmlResponse("{\"erro\": 1}"), invalid, false},
        {"other message", xmlResponse(soapAnswer("executarEstorno", "<r/>")), invalid, false},
        {"no return", xmlResponse(soapAnswer("executarSolicitacao", "")), invalid, false},
        {"bad double",
         xmlResponse(soapAnswer("executarSolicitacao",
                                "<r><arrMedicamentoDTO><item><qtAutorizada>1,5</qtAutorizada></item></arrMedicamentoDTO></r>")),
         invalid, false},
        {"dangling reference", xmlResponse(soapAnswer("executarSolicitacao", "<r href=\"#nada\"/>")), invalid, false},
        {"reference loop",
         xmlResponse(soapAnswer("executarSolicitacao", "<r href=\"#a\"/>", "<m id=\"a\" href=\"#b\"/><m id=\"b\" href=\"#a\"/>")),
         invalid, false},
        // An entity defined in the message must never be expanded into a field.
        {"document type",
         xmlResponse("<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"EXPANDIDO\">]>" +
                     withoutDeclaration(soapAnswer("executarSolicitacao", "<r><noPessoa>&x;</noPessoa></r>"))),
         invalid, false},
    };
    // The SoapFault clause comes first, so faults are told apart from the other errors through
    // isFault.
    for (const auto& c : cases) {
        server.enqueue(c.response);
        try {
            proxy()->executarSolicitacao({}, {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SoapFault& fault) {
            EXPECT_TRUE(c.isFault) << c.name;
            EXPECT_EQ(std::string(fault.what()), c.text) << c.name;
            // The fault code is checked for every fault case, including the one whose text was
            // replaced by the default.
            EXPECT_EQ(fault.faultCode(), "soapenv:Server") << c.name;
        } catch (const Error& error) {
            EXPECT_FALSE(c.isFault) << c.name;
            EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        }
    }
    // Each must be rejected: a day the month lacks, a date without a time, a one-digit hour in the
    // offset, and a day-first layout.
    for (const char* date : {"2024-02-30T00:00:00", "2024-05-03", "2024-05-03T00:00:00-3:00", "03/05/2024"}) {
        server.enqueue(xmlResponse(soapAnswer("pesquisarAutorizacoes",
                                              std::string("<r><dataFim>") + date + "</dataFim></r>")));
        try {
            proxy()->pesquisarAutorizacoes({}, {});
            ADD_FAILURE() << date << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), invalid) << date;
        }
    }
}

// A 502 KB answer whose items all referred to one large multiRef once unfolded into 1.8 GB
// of copies: a referenced element is decoded once, and what the answer unfolds into, like
// the answer itself, is capped.
TEST_F(Binding, AnAnswerMayNotUnfoldPastItsLimit)
{
    const std::string invalid = "Resposta inválida do autorizador do Farmácia Popular.";
    // n items all point at one multiRef holding a 4000-character CPF. Each added reference grows
    // the raw answer by one short element but grows the decoded result by 4000 characters.
    auto answerWith = [](int references) {
        std::string items;
        for (int i = 0; i < references; ++i)
            items += "<item href=\"#i\"/>";
        return soapAnswer("pesquisarAutorizacoes", "<r><arrItemPesquisaDTO>" + items + "</arrItemPesquisaDTO></r>",
                          "<multiRef id=\"i\"><nuCpf>" + std::string(4000, '1') + "</nuCpf></multiRef>");
    };
    // 100 KiB is 102400 bytes, the figure the error detail quotes.
    settings.maxAnswerBytes = 100 * 1024;
    // Three references unfold to about 12 KB, under the cap. Each item still gets the full text,
    // so the shared value is copied into every item that refers to it.
    server.enqueue(xmlResponse(answerWith(3)));
    const auto few = proxy()->pesquisarAutorizacoes({}, {});
    ASSERT_EQ(few->arrItemPesquisaDTO.size(), 3u);
    for (const auto& item : few->arrItemPesquisaDTO)
        EXPECT_EQ(item.nuCpf, std::string(4000, '1'));

    // About 55 KB of answer that would unfold into 8 MB.
    server.enqueue(xmlResponse(answerWith(2000)));
    // what() stays the generic text for the host, while detail() gives the reason and the first
    // bytes of the answer.
    try {
        proxy()->pesquisarAutorizacoes({}, {});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), invalid);
        EXPECT_EQ(error.detail().substr(0, 38), "answer unfolds past 102400 bytes: <?xm");
    }
    // Ten references unfold to about 40 KB, but 110 KiB of trailing blanks push the raw answer
    // itself past the cap.
    server.enqueue(xmlResponse(answerWith(10) + std::string(110 * 1024, ' ')));
    EXPECT_THROW(proxy()->pesquisarAutorizacoes({}, {}), Error);
}

TEST_F(Binding, UntrustedServerAndSilentServerAreTransportErrors)
{
    const std::string text = "Não foi possível comunicar com o autorizador do Farmácia Popular.";
    // A TLS server using the stranger certificate and key. The call must fail with the same
    // transport text a time-out gives.
    testsupport::FakeHttpServer stranger(
        testsupport::TlsFiles{certificates().strangerCert(), certificates().strangerKey(), {}});
    stranger.enqueue(xmlResponse(soapAnswer("executarEstorno", "<r/>")));
    auto rio = std::make_shared<THTTPRIO>(settings);
    // The URL keeps the service path on the stranger's own base address, so only the certificate
    // differs.
    rio->URL = stranger.baseUrl() + servicePath;
    try {
        rio->executarEstorno({}, {});
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }

    // A 200 ms limit against an answer delayed by 1500 ms. The proxy is built after the change, so
    // it uses the new limit.
    settings.timeoutMs = 200;
    server.enqueue(xmlResponse(soapAnswer("executarEstorno", "<r/>")).withDelay(milliseconds(1500)));
    try {
        proxy()->executarEstorno({}, {});
        ADD_FAILURE() << "no time-out";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST_F(Binding, FactoryTakesTheAddressTheDefaultOrTheWsdl)
{
    const std::string answer = soapAnswer("executarEstorno", "<r><nuEstorno>EST-5</nuEstorno></r>");
    // Two services in the WSDL. Only the port of the one named ServicoSolicitacaoWSService may be
    // used, so /pelo-wsdl is expected and /errado never.
    const std::string wsdl =
        "<?xml version=\"1.0\"?><wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\""
        " xmlns:wsdlsoap=\"http://schemas.xmlsoap.org/wsdl/soap/\" targetNamespace=\"urn:teste:autorizador\">"
        "<wsdl:service name=\"OutroService\"><wsdl:port name=\"ServicoSolicitacaoWS\">"
        "<wsdlsoap:address location=\"" + server.baseUrl() + "/errado\"/></wsdl:port></wsdl:service>"
        "<wsdl:service name=\"ServicoSolicitacaoWSService\"><wsdl:port name=\"ServicoSolicitacaoWS\">"
        "<wsdlsoap:address location=\"" + server.baseUrl() + "/pelo-wsdl\"/></wsdl:port></wsdl:service>"
        "</wsdl:definitions>";
    // The WSDL is served on GET at the default service path. A request with ?wsdl is recorded with
    // the query in its target.
    server.on("GET", "/farmaciahomologa/services/ServicoSolicitacaoWS", testsupport::FakeResponse(200, wsdl, "text/xml"));

    struct Case {
        bool useWsdl;
        std::string address;
        std::vector<std::string> expectedTargets;
        std::string wsdlAlreadySet;
    };
    // No address and no WSDL uses the default path. A given address wins, even when WSDLLocation
    // is already set. Using the WSDL first fetches it, then posts to the address it names.
    const std::vector<Case> cases = {
        {false, "", {"/farmaciahomologa/services/ServicoSolicitacaoWS"}, ""},
        {false, server.baseUrl() + "/informado", {"/informado"}, ""},
        {false, server.baseUrl() + "/informado", {"/informado"}, settings.defaultWsdlUrl},
        {true, "", {"/farmaciahomologa/services/ServicoSolicitacaoWS?wsdl", "/pelo-wsdl"}, ""},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        server.enqueue(xmlResponse(answer));
        auto rio = std::make_shared<THTTPRIO>(settings);
        rio->WSDLLocation = c.wsdlAlreadySet;
        auto ws = GetServicoSolicitacaoWS(c.useWsdl, c.address, rio);
        EXPECT_EQ(ws->executarEstorno({}, {})->nuEstorno, "EST-5") << c.address;
        std::vector<std::string> targets;
        for (const auto& request : server.requests())
            targets.push_back(request.target);
        EXPECT_EQ(targets, c.expectedTargets) << c.useWsdl << " " << c.address;
    }
}

// Points CARVOMEL_HOME at a folder for one test and puts the old value back.
class HomeGuard {
public:
    // Saves any previous value before overwriting it, so the destructor can restore it or unset
    // the variable.
    explicit HomeGuard(const std::string& folder)
    {
        if (const char* old = std::getenv("CARVOMEL_HOME"))
            m_old = old;
        ::setenv("CARVOMEL_HOME", folder.c_str(), 1);
    }
    ~HomeGuard()
    {
        if (m_old)
            ::setenv("CARVOMEL_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("CARVOMEL_HOME");
    }

private:
    // nullopt means the variable was unset before the guard.
    std::optional<std::string> m_old;
};

TEST(ServiceSettingsTest, ReadsTheInstallationFile)
{
    testsupport::TempDir home;
    HomeGuard guard(home.path().string());
    // A key in another section is ignored, and blanks around '=' are allowed. Keys the file lacks
    // keep their defaults, as defaultWsdlUrl shows.
    home.write("Carvomel.ini", "[Pix]\nTimeoutMs=1\n[Quibeno]\nTargetNamespace = urn:outro\n"
                               "HomologationUrl=https://h.exemplo/ws\nTimeoutMs=2500\n");
    const ServiceSettings loaded = ServiceSettings::load();
    EXPECT_EQ(loaded.targetNamespace, "urn:outro");
    EXPECT_EQ(loaded.homologationUrl, "https://h.exemplo/ws");
    EXPECT_EQ(loaded.timeoutMs, 2500);
    EXPECT_EQ(loaded.defaultWsdlUrl,
              "https://homologacao.farmaciapopular.saude.gov.br:9443/farmaciahomologa/services/ServicoSolicitacaoWS?wsdl");

    // A value that is not a number fails the whole load, and the message names the file, section
    // and key.
    home.write("Carvomel.ini", "[Quibeno]\nConnectTimeoutMs=dez\n");
    try {
        ServiceSettings::load();
        ADD_FAILURE() << "a bad number was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Configuração inválida em Carvomel.ini: [Quibeno] ConnectTimeoutMs.");
    }
}

} // namespace
