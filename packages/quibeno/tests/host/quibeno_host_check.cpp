// A host program that links nothing but libquibeno.so (cpp-httplib only to play the
// authorizer): the query and the four operations run against a local server, the station
// tool is a script, and the package's errors are caught by their types across the library
// boundary. A lost export fails the link.
#include "uClass.FPopular.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Count of failed checks. main turns any nonzero count into EXIT_FAILURE, so the program's exit
// status is the result.
int failures = 0;

// Records a failure without stopping. Every later step still runs, and each failed check is
// printed to stderr.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// Wraps fields in a SOAP envelope whose response element is the operation name plus "Response" in
// the urn:host namespace, which is the targetNamespace main configures. The return element is
// named r.
std::string answer(const std::string& operation, const std::string& fields)
{
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<n:" + operation + "Response xmlns:n=\"urn:host\"><r>" + fields + "</r></n:" + operation +
           "Response></e:Body></e:Envelope>";
}

// Picks the canned answer by searching the raw request body, and the order of the tests matters.
// The four operations are matched by name first, so the CNPJ check and the default answer are
// reached only by the query.
std::string reply(const std::string& request)
{
    // The same single medicine, with quantity 2, goes into both the pre-authorisation and the
    // confirmation answer, so the authorised list holds one item whichever call filled it last.
    const std::string medicine = "<arrMedicamentoDTO><item><coCodigoBarra>7891000100103</coCodigoBarra>"
                                 "<qtAutorizada>2</qtAutorizada></item></arrMedicamentoDTO>";
    if (request.find("executarSolicitacao") != std::string::npos)
        return answer("executarSolicitacao", medicine + "<inAutorizacaoSolicitacao>00A</inAutorizacaoSolicitacao>"
                                                        "<nuAutorizacao>AUT-1</nuAutorizacao>");
    if (request.find("confirmarAutorizacao") != std::string::npos)
        return answer("confirmarAutorizacao", medicine + "<inAutorizacaoSolicitacao>00A</inAutorizacaoSolicitacao>"
                                                         "<nuAutorizacao>AUT-1</nuAutorizacao>");
    if (request.find("confirmarRecebimento") != std::string::npos)
        return answer("confirmarRecebimento", "<mensagemRetorno>Recebido</mensagemRetorno>");
    if (request.find("executarEstorno") != std::string::npos)
        return answer("executarEstorno", "<nuEstorno>EST-1</nuEstorno>");
    // A query carrying the CNPJ "000" becomes a SOAP fault. This is what the fault check in main
    // provokes.
    if (request.find("<nuCnpj xsi:type=\"xsd:string\">000</nuCnpj>") != std::string::npos)
        return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
               "<e:Fault><faultcode>e:Server</faultcode><faultstring>CNPJ inválido</faultstring></e:Fault>"
               "</e:Body></e:Envelope>";
    return answer("pesquisarAutorizacoes", "<mensagemRetorno>0 autorizações</mensagemRetorno>");
}

} // namespace

int main()
{
    using namespace quibeno;
    httplib::Server server;
    // Every POST goes through reply. A body containing "Fault" is sent with HTTP 500 and any other
    // with 200.
    server.Post(".*", [](const httplib::Request& request, httplib::Response& response) {
        const std::string body = reply(request.body);
        response.status = body.find("Fault") != std::string::npos ? 500 : 200;
        response.set_content(body, "text/xml; charset=utf-8");
    });
    // bind_to_any_port picks a free port, so listening can run on a second thread while main acts
    // as the client.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    // mkdtemp rewrites the X's in place, so the pattern must be a writable array. The folder gets
    // a trailing slash before it becomes PathDNA.
    char pattern[] = "/tmp/quibeno-host-XXXXXX";
    const std::string folder = std::string(::mkdtemp(pattern)) + "/";
    {
        // The station tool is a shell script that prints a fixed identifier. The inner scope
        // closes the stream, so the file is complete before its permissions change and before it
        // runs.
        std::ofstream tool(folder + "gbasmsb.exe");
        tool << "#!/bin/sh\necho DNA-HOST\n";
    }
    // Without execute permission the pre-authorisation cannot get a station identifier.
    std::filesystem::permissions(folder + "gbasmsb.exe", std::filesystem::perms::owner_all);

    QuibenoSettings settings;
    settings.service.targetNamespace = "urn:host";
    settings.service.homologationUrl = "http://127.0.0.1:" + std::to_string(port) + "/ws";
    TQuibeno fp(settings);
    // A sleeper that returns at once, so any retry pause costs no time.
    fp.setSleeper([](std::chrono::milliseconds) {});
    fp.Identificacao.PathDNA = folder;
    fp.Identificacao.LojaCnpj = "11222333000181";
    TMedicamento& item = fp.MedicamentoSolicitado.Add();
    item.coCodigoBarra = "7891000100103";
    item.qtSolicitada = 2;

    // The checks share one object in order. The pre-authorisation fills RetornoSolicitacao and the
    // authorised list, and the confirmation and refund checks then read them.
    check(fp.ExecutaPesquisa() == "0 autorizações", "query");
    check(fp.ExecutaPreSolicitacao() && fp.RetornoSolicitacao.nuAutorizacao == "AUT-1", "pre-authorisation");
    check(fp.MedicamentoAutorizado.Count() == 1 && fp.MedicamentoAutorizado.GetItem(0).qtAutorizada == 2,
          "authorised medicines");
    check(fp.ExecutaEfetivacao(true, false) && fp.RetornoSolicitacao.ConfirmacaoRecebimento &&
              fp.RetornoSolicitacao.ConfirmacaoRecebimento->mensagemRetorno == "Recebido",
          "confirmation and receipt");
    check(fp.ExecutarEstorno("AUT-1") && fp.MedicamentoAutorizado.GetItem(0).CodConfirmacao == "EST-1", "refund");

    // The bad CNPJ steers the query into the fault branch of reply. The fault must be caught by
    // its type across the library boundary.
    fp.Identificacao.LojaCnpj = "000";
    try {
        fp.ExecutaPesquisa();
        check(false, "a fault reaches the host");
    } catch (const SoapFault& fault) {
        check(std::string(fault.what()) == "CNPJ inválido", "fault text");
    }
    // Port 1 has no listener, so the query fails in transport. That failure must arrive as an
    // Error with some text.
    try {
        fp.Identificacao.LojaCnpj = "11222333000181";
        fp.settings().service.homologationUrl = "http://127.0.0.1:1/ws";
        fp.ExecutaPesquisa();
        check(false, "a transport failure reaches the host");
    } catch (const Error& error) {
        check(!std::string(error.what()).empty(), "transport error text");
    }

    // Waits until the server thread is listening before stopping it, so stop has a running loop to
    // end and join can return.
    while (!server.is_running())
        std::this_thread::yield();
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
