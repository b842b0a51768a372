/*
 * Tests TQuibeno, the component over the SOAP binding, against the fake server. The Component
 * fixture fixes the clock and the time zone, records pauses instead of sleeping, and fills the
 * identification and request data. It also installs a shell script as the station tool, which logs
 * its arguments. Each test enqueues answers and runs one of the public operations: query,
 * pre-authorisation, confirmation with an optional receipt, or refund. It then checks the outline
 * of what was sent, the fields the answer filled and the texts left for the host. Retries are
 * judged by request count and recorded pauses, station tool failures by the absence of any
 * request, and Currency rounding on its own.
 */
#include "uClass.FPopular.h"

#include "SoapFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <sys/stat.h>

using namespace quibeno;
using namespace quibenotest;
using namespace std::chrono;

namespace {

// MensagemErro once the retries run out; the trailing space is part of the expected text.
const std::string serviceStopped = "999 Serviço Temporariamente Parado... Aguarde alguns instantes e tente novamente. ";
// MensagemErro when the station tool yields no identifier.
const std::string noStationId = "Não foi possivel Identificar o DNA da Estação";

// One answer item in raw XML: its bar code, then any extra fields as given.
std::string medicineXml(const std::string& code, const std::string& extra)
{
    return "<item><coCodigoBarra>" + code + "</coCodigoBarra>" + extra + "</item>";
}

// Resposta is later expected as code and message joined by " - ", such as "00A - Pre-autorizada".
std::string autorizacaoAnswer(const std::string& medicines, const std::string& code = "00A",
                              const std::string& message = "Pre-autorizada")
{
    return soapAnswer("executarSolicitacao",
                      "<r><arrMedicamentoDTO>" + medicines + "</arrMedicamentoDTO>"
                      "<coSolicitacaoFarmacia>000042</coSolicitacaoFarmacia><descMensagemErro>" + message +
                      "</descMensagemErro><inAutorizacaoSolicitacao>" + code + "</inAutorizacaoSolicitacao>"
                      "<noPessoa>MARIA JOSÉ</noPessoa><nuAutorizacao>AUT-1</nuAutorizacao></r>");
}

// Every field of an authorised item that is not empty, so one text compares the whole item.
std::string describe(const TMedicamentoAut& m)
{
    // Skips empty texts and zero amounts, so two items compare as one string that lists only the
    // filled fields.
    std::ostringstream out;
    auto text = [&out](const char* name, const std::string& value) {
        if (!value.empty())
            out << name << "=" << value << " ";
    };
    auto number = [&out](const char* name, double value) {
        if (value != 0)
            out << name << "=" << value << " ";
    };
    // Money is printed scaled by 10000, so 13.25 shows as 132500.
    auto money = [&out](const char* name, Currency value) {
        if (value.scaled() != 0)
            out << name << "=" << value.scaled() << " ";
    };
    text("CodConfirmacao", m.CodConfirmacao);
    text("MensagemRetorno", m.MensagemRetorno);
    text("CodSolicitacao", m.CodSolicitacao);
    text("CodPreAutorizacao", m.CodPreAutorizacao);
    text("NomePaciente", m.NomePaciente);
    text("StatusAutorizacao", m.StatusAutorizacao);
    text("MensagemErro", m.MensagemErro);
    text("coCodigoBarra", m.coCodigoBarra);
    text("dsUnidApresentacao", m.dsUnidApresentacao);
    text("inAutorizacaoEstorno", m.inAutorizacaoEstorno);
    text("inAutorizacaoMedicamento", m.inAutorizacaoMedicamento);
    number("qtAutorizada", m.qtAutorizada);
    number("qtDevolvida", m.qtDevolvida);
    number("qtEstornada", m.qtEstornada);
    number("qtPrescrita", m.qtPrescrita);
    number("qtSolicitada", m.qtSolicitada);
    text("statusTransacao", m.statusTransacao);
    money("vlPrecoSubsidiadoMS", m.vlPrecoSubsidiadoMS);
    money("vlPrecoSubsidiadoPaciente", m.vlPrecoSubsidiadoPaciente);
    money("vlPrecoSubsidiadoPacientePosEstorno", m.vlPrecoSubsidiadoPacientePosEstorno);
    money("vlPrecoVenda", m.vlPrecoVenda);
    money("vlrSubsidiadoMSPosEstorno", m.vlrSubsidiadoMSPosEstorno);
    money("vlrTotalVendaPosEstorno", m.vlrTotalVendaPosEstorno);
    return out.str();
}

std::vector<std::string> describeAll(const TMedicamentosAutorizados& list)
{
    std::vector<std::string> all;
    // Keeps the list's order, so positions are compared as well as contents.
    for (std::size_t i = 0; i < list.Count(); ++i)
        all.push_back(describe(list.GetItem(i)));
    return all;
}

class Component : public SoapServerTest {
protected:
    Component()
    {
        // Brasília time without daylight saving, independent of the machine's zone.
        ::setenv("TZ", "<-03>3", 1);
        ::tzset();
        QuibenoSettings quibenoSettings;
        quibenoSettings.service = settings;
        // Twenty seconds is high enough for normal runs; the time-limit case lowers it.
        quibenoSettings.stationToolTimeLimit = seconds(20);
        fp = std::make_unique<TQuibeno>(quibenoSettings);
        // Pauses are recorded, not slept, so retry tests check their number and length without
        // waiting.
        fp->setSleeper([this](milliseconds pause) { pauses.push_back(pause); });
        // 03/05/2024 15:30 in Brasília.
        fp->setClock([] { return sys_days{year{2024} / 5 / 3} + hours{18} + minutes{30}; });

        fp->Identificacao.LojaCnpj = "11222333000181";
        fp->Identificacao.LojaLogin = "loja01";
        fp->Identificacao.LojaSenha = "segredo-loja";
        fp->Identificacao.VendedorLogin = "joana";
        fp->Identificacao.VendedorSenha = "segredo-vendedor";
        // PathDNA gets a trailing slash after the folder path.
        fp->Identificacao.PathDNA = folder() + "/";
        fp->DadosSolicitacao.Cpf = "12345678909";
        fp->DadosSolicitacao.Crm = "4321";
        fp->DadosSolicitacao.CrmUf = "PI";
        fp->DadosSolicitacao.DataReceita = TDateTime{local_days{year{2024} / 4 / 30}};
        fp->DadosSolicitacao.NumSolicitacao = 42;
        fp->DadosSolicitacao.NumeroCupom = "CF-77";
        // The default tool ends its identifier with CRLF, which must be trimmed to DNA-0123.
        writeTool("printf 'DNA-0123\\r\\n'\n");
    }

    std::string folder() const { return tools.path().string(); }
    std::string toolPath() const { return folder() + "/gbasmsb.exe"; }

    // The station tool: records its arguments beside itself, then runs body.
    void writeTool(const std::string& body)
    {
        // The script writes each argument on its own line to args.txt beside itself, showing how
        // the command line was split, and then runs body. It needs owner execute permission to be
        // run.
        tools.write("gbasmsb.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n" + body);
        std::filesystem::permissions(toolPath(), std::filesystem::perms::owner_all);
    }

    TMedicamento& addMedicine(const std::string& code, double quantity, std::int64_t price)
    {
        // Add returns a reference into the requested list, which the returned reference lets
        // callers keep changing.
        TMedicamento& item = fp->MedicamentoSolicitado.Add();
        item.coCodigoBarra = code;
        item.qtSolicitada = quantity;
        // The prescribed quantity is twice the requested one. The price is scaled by 10000, so
        // 132500 is 13.25.
        item.qtPrescrita = quantity * 2;
        item.vlPrecoVenda = Currency::fromScaled(price);
        return item;
    }

    testsupport::TempDir tools;
    std::unique_ptr<TQuibeno> fp;
    std::vector<milliseconds> pauses;
};

TEST_F(Component, PreAuthorisationSendsTheRequestWithTheStationIdAndFillsTheResults)
{
    addMedicine("7891000100103", 30, 132500);
    addMedicine("7896000200208", 1, 55000);
    server.enqueue(xmlResponse(autorizacaoAnswer(
        medicineXml("7891000100103", "<inAutorizacaoMedicamento>S</inAutorizacaoMedicamento><qtAutorizada>30</qtAutorizada>"
                                     "<qtPrescrita>60</qtPrescrita><qtSolicitada>30</qtSolicitada>"
                                     "<statusTransacao>AUTORIZADO</statusTransacao><vlPrecoSubsidiadoMS>12.5</vlPrecoSubsidiadoMS>"
                                     "<vlPrecoSubsidiadoPaciente>0.75</vlPrecoSubsidiadoPaciente><vlPrecoVenda>13.25</vlPrecoVenda>") +
        medicineXml("7896000200208", "<inAutorizacaoMedicamento>N</inAutorizacaoMedicamento><qtSolicitada>1</qtSolicitada>"
                                     "<statusTransacao>NEGADO</statusTransacao><vlPrecoVenda>5.5</vlPrecoVenda>"))));

    ASSERT_TRUE(fp->ExecutaPreSolicitacao());

    ASSERT_EQ(server.requestCount(), 1u);
    // Fields the host left unset travel as empty or zero. Quantities 30 and 60 come from
    // addMedicine, and the scaled price 132500 goes out as 13.25.
    const std::string medicine1 =
        "    item xsi:type=ns:MedicamentoDTO\n"
        "      coCodigoBarra xsi:type=xsd:string = 7891000100103\n"
        "      dsUnidApresentacao xsi:type=xsd:string\n      inAutorizacaoEstorno xsi:type=xsd:string\n"
        "      inAutorizacaoMedicamento xsi:type=xsd:string\n      qtAutorizada xsi:type=xsd:double = 0\n"
        "      qtDevolvida xsi:type=xsd:double = 0\n      qtEstornada xsi:type=xsd:double = 0\n"
        "      qtPrescrita xsi:type=xsd:double = 60\n      qtSolicitada xsi:type=xsd:double = 30\n"
        "      statusTransacao xsi:type=xsd:string\n      vlPrecoSubsidiadoMS xsi:type=xsd:double = 0\n"
        "      vlPrecoSubsidiadoPaciente xsi:type=xsd:double = 0\n"
        "      vlPrecoSubsidiadoPacientePosEstorno xsi:type=xsd:double = 0\n"
        "      vlPrecoVenda xsi:type=xsd:double = 13.25\n      vlrSubsidiadoMSPosEstorno xsi:type=xsd:double = 0\n"
        "      vlrTotalVendaPosEstorno xsi:type=xsd:double = 0\n";
    // The second item differs only in bar code, quantities and price. Each replace length equals
    // the text it replaces: 13 for a bar code, 4 for "= 60".
    std::string medicine2 = medicine1;
    medicine2.replace(medicine2.find("7891000100103"), 13, "7896000200208");
    medicine2.replace(medicine2.find("= 60"), 4, "= 2");
    medicine2.replace(medicine2.find("= 30"), 4, "= 1");
    medicine2.replace(medicine2.find("= 13.25"), 7, "= 5.5");
    EXPECT_EQ(outlineOf(server.lastRequest().body, "in0"),
              "in0 xsi:type=ns:SolicitacaoDTO\n"
              "  arrMedicamentoDTO enc:arrayType=ns:MedicamentoDTO[2] xsi:type=ns:ArrayOfMedicamentoDTO\n" +
                  medicine1 + medicine2 +
                  "  coSolicitacaoFarmacia xsi:type=xsd:string = 000042\n"
                  "  dnaEstacao xsi:type=xsd:string = DNA-0123\n"
                  "  dtEmissaoReceita xsi:type=xsd:dateTime = 2024-04-30T00:00:00.000-03:00\n"
                  "  nuCnpj xsi:type=xsd:string = 11222333000181\n"
                  "  nuCpf xsi:type=xsd:string = 12345678909\n"
                  "  nuCrm xsi:type=xsd:string = 4321\n"
                  "  sgUfCrm xsi:type=xsd:string = PI\n");
    EXPECT_EQ(outlineOf(server.lastRequest().body, "in1"),
              "in1 xsi:type=ns:UsuarioFarmaciaDTO\n"
              "  senhaFarmacia xsi:type=xsd:string = segredo-loja\n"
              "  senhaVendedor xsi:type=xsd:string = segredo-vendedor\n"
              "  usuarioFarmacia xsi:type=xsd:string = loja01\n"
              "  usuarioVendedor xsi:type=xsd:string = joana\n");

    // The tool got each value as one argument, and the command was kept for the owner only.
    EXPECT_EQ(tools.read("args.txt"), "--solicitacao\n12345678909\n11222333000181\n4321\nPI\n30/04/2024\n");
    // The command file holds the tool's absolute path, the same arguments with the receipt date as
    // day/month/year, and a CRLF ending.
    EXPECT_EQ(tools.read("ComandoDNA.tmp"),
              toolPath() + " --solicitacao 12345678909 11222333000181 4321 PI 30/04/2024\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(tools.file("ComandoDNA.tmp").c_str(), &info), 0);
    // 0600 is read and write for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No answer file is left behind, since the default tool prints its identifier rather than
    // writing it.
    EXPECT_FALSE(std::filesystem::exists(tools.file("dnaEstacao.txt")));

    // MensagemRetorno takes inAutorizacaoMedicamento and StatusAutorizacao takes statusTransacao.
    // The answer's 0.75 appears scaled as 7500.
    EXPECT_EQ(describeAll(fp->MedicamentoAutorizado),
              (std::vector<std::string>{
                  "MensagemRetorno=S StatusAutorizacao=AUTORIZADO coCodigoBarra=7891000100103 inAutorizacaoMedicamento=S "
                  "qtAutorizada=30 qtPrescrita=60 qtSolicitada=30 vlPrecoSubsidiadoMS=125000 "
                  "vlPrecoSubsidiadoPaciente=7500 vlPrecoVenda=132500 ",
                  "MensagemRetorno=N StatusAutorizacao=NEGADO coCodigoBarra=7896000200208 inAutorizacaoMedicamento=N "
                  "qtSolicitada=1 vlPrecoVenda=55000 "}));
    EXPECT_EQ(fp->RetornoSolicitacao.nuAutorizacao, "AUT-1");
    EXPECT_EQ(fp->RetornoSolicitacao.coSolicitacaoFarmacia, "000042");
    EXPECT_EQ(fp->RetornoSolicitacao.noPessoa, "MARIA JOSÉ");
    EXPECT_EQ(fp->RetornoSolicitacao.Resposta, "00A - Pre-autorizada");
    EXPECT_EQ(fp->RetornoSolicitacao.MensagemErro, "");
    EXPECT_EQ(fp->RetornoPreSolicitacao.nuAutorizacao, "AUT-1");
    EXPECT_EQ(fp->RetornoPreSolicitacao.coSolicitacaoFarmacia, "000042");
    EXPECT_EQ(fp->RetornoPreSolicitacao.noPessoa, "MARIA JOSÉ");
    EXPECT_EQ(fp->RetornoPreSolicitacao.Resposta, "00A - Pre-autorizada");
    EXPECT_EQ(fp->DadosSolicitacao.RetornoStatus, "00A");
    EXPECT_EQ(fp->DadosSolicitacao.RetornoMensagem, "Pre-autorizada");
    // Success on the first attempt means no pause at all.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Component, RequestNumberHasAtLeastSixDigits)
{
    // Request numbers are zero-padded to six digits; longer numbers are not cut.
    const std::vector<std::pair<int, std::string>> cases = {
        {42, "000042"}, {0, "000000"}, {999999, "999999"}, {1234567, "1234567"}};
    for (const auto& [number, text] : cases) {
        server.enqueue(xmlResponse(autorizacaoAnswer("")));
        fp->DadosSolicitacao.NumSolicitacao = number;
        ASSERT_TRUE(fp->ExecutaPreSolicitacao()) << number;
        EXPECT_EQ(textOf(server.lastRequest().body, "coSolicitacaoFarmacia"), text) << number;
    }
}

// Only the positions the answer has become authorised items; the request-level values come
// with any requested medicine, and with none nothing is copied.
TEST_F(Component, AnswerWithFewerMedicinesFillsOnlyTheirPositions)
{
    addMedicine("7891000100103", 30, 132500);
    addMedicine("7896000200208", 1, 55000);
    // Two requested medicines but one answered item, so only one authorised item results.
    server.enqueue(xmlResponse(autorizacaoAnswer(medicineXml("7891000100103", ""))));
    ASSERT_TRUE(fp->ExecutaPreSolicitacao());
    EXPECT_EQ(describeAll(fp->MedicamentoAutorizado), std::vector<std::string>{"coCodigoBarra=7891000100103 "});
    EXPECT_EQ(fp->RetornoSolicitacao.nuAutorizacao, "AUT-1");

    // With no requested medicines the call still returns true, but nothing from the answer is
    // copied, not even the authorisation number.
    fp->MedicamentoSolicitado.Clear();
    server.enqueue(xmlResponse(autorizacaoAnswer(medicineXml("7891000100103", ""))));
    ASSERT_TRUE(fp->ExecutaPreSolicitacao());
    EXPECT_EQ(fp->MedicamentoAutorizado.Count(), 0u);
    EXPECT_EQ(fp->RetornoSolicitacao.nuAutorizacao, "");
    EXPECT_EQ(fp->RetornoPreSolicitacao.Resposta, "");
}

// xsd:double allows INF; as money it has no value, and the failure reaches the host instead of
// an undefined conversion.
TEST_F(Component, AmountThatIsNoMoneyReachesTheHost)
{
    addMedicine("7891000100103", 30, 132500);
    // INF parses as an xsd:double but cannot become money.
    server.enqueue(xmlResponse(autorizacaoAnswer(medicineXml("7891000100103", "<vlPrecoVenda>INF</vlPrecoVenda>"))));
    try {
        fp->ExecutaPreSolicitacao();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Valor monetário fora do limite.");
    }
    // This failure is not retried: one request only.
    EXPECT_EQ(server.requestCount(), 1u);
}

// Eleven failed attempts, a pause after each, then a false result with the service-stopped
// text; no result of an earlier call is left to be taken for this one's.
TEST_F(Component, EveryRetriedCallGivesUpAfterElevenAttempts)
{
    addMedicine("7891000100103", 30, 132500);
    struct Case {
        std::string name;
        std::string failingOperation;
        std::function<bool(TQuibeno&)> run;
        // What the failing operation itself leaves in RetornoSolicitacao. For the receipt case
        // these come from the confirmation that succeeded before it.
        std::string resposta, noPessoa, nuAutorizacao;  // what the operation itself leaves
    };
    const std::vector<Case> cases = {
        {"pre-authorisation", "executarSolicitacao", [](TQuibeno& q) { return q.ExecutaPreSolicitacao(); },
         "", "", ""},
        {"confirmation", "confirmarAutorizacao", [](TQuibeno& q) { return q.ExecutaEfetivacao(true, false); },
         "", "", "AUT-1"},
        {"receipt", "confirmarRecebimento", [](TQuibeno& q) { return q.ExecutaEfetivacao(true, false); },
         "00A - ", "MARIA JOSÉ", "AUT-1"},
        {"refund", "executarEstorno", [](TQuibeno& q) { return q.ExecutarEstorno("AUT-1"); },
         "", "MARIA JOSÉ", "AUT-1"},
    };
    for (const auto& c : cases) {
        // A good pre-authorisation first, so there is something that must not survive.
        server.setHandler(nullptr);
        server.enqueue(xmlResponse(autorizacaoAnswer(medicineXml("7891000100103", "<qtAutorizada>30</qtAutorizada>"))));
        ASSERT_TRUE(fp->ExecutaPreSolicitacao()) << c.name;
        server.clearRequests();
        pauses.clear();
        int failures = 0;
        // Faults only requests whose body names the failing operation, followed by a space or ">".
        // Everything else gets a confirmation answer, which lets the receipt case reach
        // confirmarRecebimento.
        server.setHandler([&](const testsupport::RecordedRequest& request) {
            if (request.body.find(":" + c.failingOperation + " ") != std::string::npos ||
                request.body.find(":" + c.failingOperation + ">") != std::string::npos) {
                ++failures;
                return xmlResponse(soapFault("soapenv:Server", "Indisponível"), 500);
            }
            return xmlResponse(soapAnswer("confirmarAutorizacao",
                                          "<r><inAutorizacaoSolicitacao>00A</inAutorizacaoSolicitacao>"
                                          "<noPessoa>MARIA JOSÉ</noPessoa></r>"));
        });

        EXPECT_FALSE(c.run(*fp)) << c.name;
        EXPECT_EQ(failures, 11) << c.name;
        // Eleven one-second pauses, one after every failure including the last.
        EXPECT_EQ(pauses, std::vector<milliseconds>(11, milliseconds(1000))) << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.MensagemErro, serviceStopped) << c.name;
        // The last attempt's failure is kept, not swallowed with the ten before it.
        EXPECT_EQ(fp->RetornoSolicitacao.CausaErro, "Indisponível (SOAP fault soapenv:Server)") << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.Resposta, c.resposta) << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.noPessoa, c.noPessoa) << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.nuAutorizacao, c.nuAutorizacao) << c.name;
        // The receipt result is reset to null, so a stale one cannot be read as this call's.
        EXPECT_EQ(fp->RetornoSolicitacao.ConfirmacaoRecebimento, nullptr) << c.name;
        EXPECT_EQ(fp->DadosSolicitacao.RetornoStatus, "") << c.name;
        // The authorised list keeps the last answer's medicines.
        EXPECT_EQ(describeAll(fp->MedicamentoAutorizado),
                  std::vector<std::string>{"coCodigoBarra=7891000100103 qtAutorizada=30 "}) << c.name;
    }
}

TEST_F(Component, CallThatRecoversEndsTheRetries)
{
    addMedicine("7891000100103", 30, 132500);
    // A 503 and a non-SOAP answer each count as failed attempts. The third answer succeeds, which
    // gives three requests and two pauses and leaves CausaErro empty.
    server.enqueue(testsupport::FakeResponse(503, "fora do ar", "text/plain"));
    server.enqueue(xmlResponse("<html/>"));
    server.enqueue(xmlResponse(autorizacaoAnswer(medicineXml("7891000100103", ""))));
    EXPECT_TRUE(fp->ExecutaPreSolicitacao());
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(pauses, std::vector<milliseconds>(2, milliseconds(1000)));
    EXPECT_EQ(fp->RetornoSolicitacao.nuAutorizacao, "AUT-1");
    EXPECT_EQ(fp->RetornoSolicitacao.CausaErro, "");
}

TEST_F(Component, QueryAsksForTodayOnceAndLetsItsFailureReachTheHost)
{
    server.enqueue(xmlResponse(soapAnswer("pesquisarAutorizacoes", "<r><mensagemRetorno>3 autorizações</mensagemRetorno></r>")));
    EXPECT_EQ(fp->ExecutaPesquisa(), "3 autorizações");
    // The fixed clock is 18:30 UTC, which is 15:30 at -03:00, so both query dates are that local
    // day at midnight.
    EXPECT_EQ(outlineOf(server.lastRequest().body, "in0"),
              "in0 xsi:type=ns:PesquisaDTO\n"
              "  dataFim xsi:type=xsd:dateTime = 2024-05-03T00:00:00.000-03:00\n"
              "  dataInicio xsi:type=xsd:dateTime = 2024-05-03T00:00:00.000-03:00\n"
              "  nuCnpj xsi:type=xsd:string = 11222333000181\n"
              "  nuCnpjMatriz xsi:type=xsd:string = 11222333000181\n"
              "  numeroPagina xsi:type=xsd:int = 1\n"
              "  statusTransacao xsi:type=xsd:string = 00RV\n");

    server.clearRequests();
    // A failed query is not retried: one request, no pause, and the fault reaches the host.
    server.enqueue(xmlResponse(soapFault("soapenv:Server", "CNPJ não credenciado"), 500));
    try {
        fp->ExecutaPesquisa();
        ADD_FAILURE() << "the failure did not reach the host";
    } catch (const SoapFault& fault) {
        EXPECT_EQ(std::string(fault.what()), "CNPJ não credenciado");
    }
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Component, EnvironmentChoosesTheEndpoint)
{
    const std::vector<std::pair<TAmbiente, std::string>> cases = {
        {ambHomologacao, servicePath}, {ambProducao, std::string("/producao") + servicePath}};
    for (const auto& [ambiente, path] : cases) {
        fp->Identificacao.Ambiente = ambiente;
        server.enqueue(xmlResponse(soapAnswer("pesquisarAutorizacoes", "<r/>")));
        fp->ExecutaPesquisa();
        EXPECT_EQ(server.lastRequest().target, path) << ambiente;
    }
    // A component built from default settings starts in homologation.
    TQuibeno fresh{QuibenoSettings{}};
    EXPECT_EQ(fresh.Identificacao.Ambiente, ambHomologacao);
}

// No identifier, no request: each way the station tool can fail stops the pre-authorisation
// before the authorizer is called, with the text the host shows.
TEST_F(Component, StationToolFailuresStopThePreAuthorisation)
{
    addMedicine("7891000100103", 30, 132500);
    // Links point at this file, and it must stay "intacto", so no failure path writes through a
    // link.
    testsupport::TempDir elsewhere;
    elsewhere.write("alvo.txt", "intacto");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string resposta;
        std::string mensagemErro;
    };
    const std::vector<Case> cases = {
        {"missing tool", [&] { std::filesystem::remove(toolPath()); },
         "Não foi possivel encontrar... " + toolPath(), noStationId},
        {"past the time limit",
         [&] {
             // The script prints part of an identifier and then sleeps 30 s against a 300 ms
             // limit. The call must still return within 15 s and must not use the partial text.
             writeTool("printf 'DNA-PARCIAL'\nexec sleep 30\n");
             fp->settings().stationToolTimeLimit = milliseconds(300);
         },
         "", noStationId},
        {"tool fails", [&] { writeTool("echo 'erro interno'\nexit 1\n"); }, "", noStationId},
        {"writes nothing", [&] { writeTool("exit 0\n"); }, "", noStationId},
        {"not executable",
         [&] { std::filesystem::permissions(toolPath(), std::filesystem::perms::owner_read); }, "", noStationId},
        {"answer file is a link",
         [&] { std::filesystem::create_symlink(elsewhere.file("alvo.txt"), tools.file("dnaEstacao.txt")); },
         "Erro ao Gerar o DNA da Estação!\rErro: Não foi possível criar o arquivo " + folder() + "/dnaEstacao.txt.", ""},
        {"command file is a link",
         [&] { std::filesystem::create_symlink(elsewhere.file("alvo.txt"), tools.file("ComandoDNA.tmp")); },
         "Erro ao Gerar o DNA da Estação!\rErro: Não foi possível criar o arquivo " + folder() + "/ComandoDNA.tmp.", ""},
    };
    // Each case starts from a working tool, the normal limit and no leftover files before arrange
    // runs.
    for (const auto& c : cases) {
        writeTool("printf 'DNA-0123\\r\\n'\n");
        fp->settings().stationToolTimeLimit = seconds(20);
        std::filesystem::remove(tools.file("dnaEstacao.txt"));
        std::filesystem::remove(tools.file("ComandoDNA.tmp"));
        c.arrange();
        const auto started = steady_clock::now();
        EXPECT_FALSE(fp->ExecutaPreSolicitacao()) << c.name;
        EXPECT_LT(steady_clock::now() - started, seconds(15)) << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.Resposta, c.resposta) << c.name;
        EXPECT_EQ(fp->RetornoSolicitacao.MensagemErro, c.mensagemErro) << c.name;
        EXPECT_EQ(server.requestCount(), 0u) << c.name;
        EXPECT_EQ(elsewhere.read("alvo.txt"), "intacto") << c.name;
    }
}

TEST_F(Component, StationIdIsReadInItsEncodingWithoutSurroundingBlanks)
{
    // Surrounding blanks are trimmed and a UTF-8 BOM is dropped. UTF-16 with either BOM is
    // converted to UTF-8, so é becomes C3 A9. The explicit lengths keep the embedded zero bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DNA-1\r\n", "DNA-1"},
        {"\n\t DNA-2  \r\n\r\n", "DNA-2"},
        {"\xEF\xBB\xBF" "DNA-3\n", "DNA-3"},
        {std::string("\xFF\xFE" "D\0N\0A\0-\0\xE9\0\n\0", 14), "DNA-\xC3\xA9"},
        {std::string("\xFE\xFF" "\0D\0N\0A\0-\0" "4", 12), "DNA-4"},
    };
    writeTool("cat \"$(dirname \"$0\")/resposta.bin\"\n");
    for (const auto& [bytes, identifier] : cases) {
        tools.write("resposta.bin", bytes);
        server.enqueue(xmlResponse(autorizacaoAnswer("")));
        ASSERT_TRUE(fp->ExecutaPreSolicitacao()) << identifier;
        EXPECT_EQ(textOf(server.lastRequest().body, "dnaEstacao"), identifier);
    }
}

std::string confirmacaoAnswer(const std::string& code, const std::string& medicines = {})
{
    return soapAnswer("confirmarAutorizacao",
                      "<r><arrMedicamentoDTO>" + medicines + "</arrMedicamentoDTO>"
                      "<coSolicitacaoFarmacia>000099</coSolicitacaoFarmacia><descMensagemErro>Confirmada</descMensagemErro>"
                      "<inAutorizacaoSolicitacao>" + code + "</inAutorizacaoSolicitacao><noPessoa>MARIA JOSÉ</noPessoa>"
                      "<nuAutorizacao>AUT-2</nuAutorizacao><nuCupomFiscal>CF-2</nuCupomFiscal>"
                      "<statusConfirmacao>CONFIRMADA</statusConfirmacao></r>");
}

TEST_F(Component, ConfirmationAcceptsOnlyAuthorisedCodes)
{
    struct Case {
        std::string code;
        bool accepted;
    };
    // Only the first two codes are accepted. A longer text that begins with an accepted code
    // counts too, and its whole text then starts Resposta.
    const std::vector<Case> cases = {{"00A", true}, {"01A - autorizada parcialmente", true}, {"02A", false},
                                     {"0", false}, {"", false}};
    // The confirmation sends the authorisation and request numbers from RetornoSolicitacao and the
    // receipt number CF-77 from DadosSolicitacao.
    fp->RetornoSolicitacao.nuAutorizacao = "AUT-1";
    fp->RetornoSolicitacao.coSolicitacaoFarmacia = "000042";
    for (const auto& c : cases) {
        server.clearRequests();
        server.enqueue(xmlResponse(confirmacaoAnswer(c.code)));
        EXPECT_EQ(fp->ExecutaEfetivacao(false, false), c.accepted) << c.code;
        ASSERT_EQ(server.requestCount(), 1u) << c.code;
        EXPECT_EQ(outlineOf(server.lastRequest().body, "in0"),
                  "in0 xsi:type=ns:ConfirmacaoDTO\n"
                  "  coSolicitacaoFarmacia xsi:type=xsd:string = 000042\n"
                  "  descMensagem xsi:type=xsd:string\n"
                  "  nuAutorizacao xsi:type=xsd:string = AUT-1\n"
                  "  nuCupomFiscal xsi:type=xsd:string = CF-77\n") << c.code;
        // A rejected code is kept in MensagemErro, and the fields the answer would have filled
        // stay empty.
        EXPECT_EQ(fp->RetornoSolicitacao.MensagemErro, c.accepted ? "" : c.code) << c.code;
        EXPECT_EQ(fp->RetornoSolicitacao.Resposta, c.accepted ? c.code + " - Confirmada" : "") << c.code;
        EXPECT_EQ(fp->RetornoSolicitacao.noPessoa, c.accepted ? "MARIA JOSÉ" : "") << c.code;
        EXPECT_EQ(fp->DadosSolicitacao.RetornoStatus, c.accepted ? "CONFIRMADA" : "") << c.code;
        EXPECT_EQ(fp->DadosSolicitacao.RetornoMensagem, c.accepted ? "Confirmada" : "") << c.code;
        EXPECT_EQ(fp->RetornoSolicitacao.ConfirmacaoRecebimento, nullptr) << c.code;
    }
}

TEST_F(Component, ReceiptConfirmsTheAnsweredMedicines)
{
    fp->RetornoSolicitacao.nuAutorizacao = "AUT-1";
    // Without product loading, the receipt carries the confirmation answer's medicines and its
    // AUT-2 and CF-2, not the AUT-1 that was confirmed.
    server.enqueue(xmlResponse(confirmacaoAnswer("00A", medicineXml("7891000100103", "<qtAutorizada>30</qtAutorizada>"))));
    server.enqueue(xmlResponse(soapAnswer("confirmarRecebimento", "<r><mensagemRetorno>Recebido</mensagemRetorno></r>")));
    ASSERT_TRUE(fp->ExecutaEfetivacao(true, false));
    ASSERT_EQ(server.requestCount(), 2u);
    const std::string in0 = outlineOf(server.lastRequest().body, "in0");
    EXPECT_EQ(in0.substr(0, in0.find("  arrMedicamentoDTO")), "in0 xsi:type=ns:RecebimentoDTO\n");
    EXPECT_EQ(textOf(server.lastRequest().body, "qtAutorizada"), "30");
    EXPECT_EQ(in0.substr(in0.find("  nuAutorizacao")),
              "  nuAutorizacao xsi:type=xsd:string = AUT-2\n  nuCupomFiscal xsi:type=xsd:string = CF-2\n");
    ASSERT_NE(fp->RetornoSolicitacao.ConfirmacaoRecebimento, nullptr);
    EXPECT_EQ(fp->RetornoSolicitacao.ConfirmacaoRecebimento->mensagemRetorno, "Recebido");
}

// With product loading the receipt carries the requested medicines and the confirmation's own
// numbers, whatever code the answer has.
TEST_F(Component, ReceiptWithProductLoadingCarriesTheRequestedMedicines)
{
    fp->RetornoSolicitacao.nuAutorizacao = "AUT-1";
    fp->RetornoSolicitacao.coSolicitacaoFarmacia = "000042";
    TMedicamento& item = addMedicine("7891000100103", 30, 132500);
    item.dsUnidApresentacao = "CX";
    // Added as money: in doubles 12.1 + 0.2 is 12.299999999999999.
    item.vlPrecoSubsidiadoMS = 12.1;
    item.vlPrecoSubsidiadoPaciente = 0.2;
    // With product loading, the code 99X and the answer's unrelated item are ignored. The receipt
    // sends the requested item with qtAutorizada set to its requested 30 and vlPrecoVenda set to
    // the money sum 12.1 + 0.2 = 12.3, not its price of 13.25.
    server.enqueue(xmlResponse(confirmacaoAnswer("99X", medicineXml("0000000000000", ""))));
    server.enqueue(xmlResponse(soapAnswer("confirmarRecebimento", "<r><mensagemRetorno>Recebido</mensagemRetorno></r>")));
    ASSERT_TRUE(fp->ExecutaEfetivacao(true, true));
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(outlineOf(server.lastRequest().body, "in0"),
              "in0 xsi:type=ns:RecebimentoDTO\n"
              "  arrMedicamentoDTO enc:arrayType=ns:MedicamentoDTO[1] xsi:type=ns:ArrayOfMedicamentoDTO\n"
              "    item xsi:type=ns:MedicamentoDTO\n"
              "      coCodigoBarra xsi:type=xsd:string = 7891000100103\n"
              "      dsUnidApresentacao xsi:type=xsd:string = CX\n      inAutorizacaoEstorno xsi:type=xsd:string\n"
              "      inAutorizacaoMedicamento xsi:type=xsd:string\n      qtAutorizada xsi:type=xsd:double = 30\n"
              "      qtDevolvida xsi:type=xsd:double = 0\n      qtEstornada xsi:type=xsd:double = 0\n"
              "      qtPrescrita xsi:type=xsd:double = 60\n      qtSolicitada xsi:type=xsd:double = 30\n"
              "      statusTransacao xsi:type=xsd:string\n      vlPrecoSubsidiadoMS xsi:type=xsd:double = 12.1\n"
              "      vlPrecoSubsidiadoPaciente xsi:type=xsd:double = 0.2\n"
              "      vlPrecoSubsidiadoPacientePosEstorno xsi:type=xsd:double = 0\n"
              "      vlPrecoVenda xsi:type=xsd:double = 12.3\n      vlrSubsidiadoMSPosEstorno xsi:type=xsd:double = 0\n"
              "      vlrTotalVendaPosEstorno xsi:type=xsd:double = 0\n"
              "  nuAutorizacao xsi:type=xsd:string = AUT-1\n"
              "  nuCupomFiscal xsi:type=xsd:string = CF-77\n");
    EXPECT_EQ(fp->RetornoSolicitacao.MensagemErro, "");
}

TEST_F(Component, RefundSendsTheReturnedQuantitiesAndListsEveryRequestedMedicine)
{
    // The first item's qtEstornada of 3 travels as qtDevolvida 3, beside the second item's
    // qtDevolvida of 1.
    addMedicine("7891000100103", 30, 132500).setQtEstornada(3);
    addMedicine("7896000200208", 1, 55000).setQtDevolvida(1);
    server.enqueue(xmlResponse(soapAnswer(
        "executarEstorno",
        "<r><arrMedicamentoDTO>" +
            medicineXml("7891000100103", "<inAutorizacaoEstorno>S</inAutorizacaoEstorno><qtDevolvida>3</qtDevolvida>"
                                         "<qtEstornada>3</qtEstornada><statusTransacao>ESTORNADO</statusTransacao>") +
            "</arrMedicamentoDTO><descMensagemErro>Estorno efetuado</descMensagemErro>"
            "<inSituacaoEstorno>E</inSituacaoEstorno><nuEstorno>EST-5</nuEstorno></r>")));
    ASSERT_TRUE(fp->ExecutarEstorno("AUT-1"));

    const std::string in0 = outlineOf(server.lastRequest().body, "in0");
    EXPECT_EQ(in0.substr(in0.find("  nuAutorizacao")),
              "  nuAutorizacao xsi:type=xsd:string = AUT-1\n  nuCnpj xsi:type=xsd:string = 11222333000181\n");
    std::vector<std::string> returned;
    for (std::size_t at = in0.find("qtDevolvida"); at != std::string::npos; at = in0.find("qtDevolvida", at + 1))
        returned.push_back(in0.substr(at, in0.find('\n', at) - at));
    EXPECT_EQ(returned, (std::vector<std::string>{"qtDevolvida xsi:type=xsd:double = 3",
                                                  "qtDevolvida xsi:type=xsd:double = 1"}));
    // The answer's only item fills the first position. The second requested medicine still gets an
    // entry, holding only the refund number EST-5.
    EXPECT_EQ(describeAll(fp->MedicamentoAutorizado),
              (std::vector<std::string>{"CodConfirmacao=EST-5 MensagemRetorno=ESTORNADO coCodigoBarra=7891000100103 "
                                        "inAutorizacaoMedicamento=S qtDevolvida=3 qtEstornada=3 ",
                                        "CodConfirmacao=EST-5 "}));
    EXPECT_EQ(fp->RetornoSolicitacao.Resposta, "E - Estorno efetuado");
    EXPECT_EQ(fp->DadosSolicitacao.RetornoStatus, "E");
    EXPECT_EQ(fp->DadosSolicitacao.RetornoMensagem, "Estorno efetuado");
}

TEST(CurrencyTest, RoundsAnswersToFourDecimalsHalvesToEven)
{
    // Scaling by 10000 and rounding halves to even gives 0.03125 → 312.5 → 312 and 0.09375 → 937.5
    // → 938. 1e-9 rounds to 0.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {13.25, 132500}, {0.03125, 312}, {0.09375, 938}, {-0.03125, -312}, {0.1, 1000},
        // value * 10000 in doubles is 10001.4999... and 1.4999...: the decimal halves go to even.
        {1.00015, 10002}, {0.00015, 2}, {-1.00015, -10002}, {12345678.9, 123456789000}, {1e-9, 0}};
    for (const auto& [value, scaled] : cases)
        EXPECT_EQ(Currency::fromDouble(value).scaled(), scaled) << value;
    // An answer may carry xsd:double's NaN or INF, or a wild amount: an error, never undefined.
    for (double wild : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_THROW(Currency::fromDouble(wild), Error) << wild;
}

TEST(AuthorTest, TextsStayFixed)
{
    // The setters are called, but both texts read back unchanged.
    TQuibeno fp{QuibenoSettings{}};
    const std::string name = fp.Author.Name();
    fp.Author.setName("Outro");
    fp.Author.setEmail("outro@exemplo");
    EXPECT_EQ(fp.Author.Name(), name);
    EXPECT_EQ(fp.Author.Email(), "suporte@zantor.com.br");
}

} // namespace
