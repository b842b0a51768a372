// A batch of NFS-e notes through the service (claims, RPS reservation, intent, signature,
// schema check, SOAP over one kept connection, the note and its line stored, XML and
// printed note written, with both logos of the installation) next to the floor of the
// same exchange done bare: the same messages signed with xmlsec and posted over one
// reused curl handle with the console's request headers. Both talk HTTPS to the same
// fake city on loopback, verified against the test authority. The floor does not yet
// write the rows, the files and the PDF the service writes.
//
// Before timing both sides issue a few notes to a city that checks schema and
// signature, and the floor's messages must equal the service's but for signature,
// numbers, ids, dates and the taker's name. The timed city only answers, uncompressed.
// Each side runs in a process of its own; the sides alternate over three rounds and
// the ratio is the median of the rounds' ratios (goal: at most 1.3).
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB.
//
//   nfse_batch_bench [NOTES]        default 200
#include "NFSeService.h"

#include "NFSeIssuerSettings.h"

#include "BenchSupport.h"
#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "TempDir.h"
#include "TestCertificates.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include "connection/RowSet.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/list.h>
#include <xmlsec/xmlsec.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* password = "senha-do-pfx";
constexpr const char* serial = "1A2B3C4D5E6F";
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The service side -------------------------------------------------------------

// The marked companies both sides issue for, one note each.
void insertCompanies(DbConnection& db, int notes)
{
    for (int i = 0; i < notes; ++i)
        db.exec(QStringLiteral("INSERT INTO empresa (cnpj, razao, fantasia, endereco, numero, bairro, cidade, uf, "
                               "cep, codibge, email, fone, data, ativo, selecao, vlmensal) VALUES "
                               "('11222333000181', :razao, 'FANTASIA', 'RUA A', '10', 'CENTRO', 'TERESINA', 'PI', "
                               "'64000100', '2211001', 'cliente@exemplo.com.br', '86999990000', NOW(), 'S', 'S', "
                               "'150.00')"),
                {{QStringLiteral(":razao"), QStringLiteral("CLIENTE %1 LTDA").arg(i)}});
}

int runService(int notes)
{
    int argc = 1;
    char name[] = "nfse_batch_bench";
    char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BenchSchema::SetUpTestSuite();
    int authorised = 0;
    double seconds = 0;
    {
        DbConnection db(DbTest::settings());
        insertCompanies(db, notes);
        CertificadoRow row;
        row.serie_certificado = QString::fromLatin1(serial);
        row.senha_certificado = QString::fromLatin1(password);
        row.tipo_ambiente = 0;
        const InstallationSettings settings = InstallationSettings::load();
        IssuerSettings(db).save(row, CertificadoSecrets::fromSettings(settings));
        RowSet companies;
        db.selectInto(companies, QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));

        DialogRecorder dialogs;
        TNFSeService service(db, dialogs, settings);
        const auto start = Clock::now();
        service.EmitirLote(nullptr, companies);
        seconds = secondsSince(start);
        authorised = db.scalar(QStringLiteral("SELECT COUNT(*) FROM nfse_emitidas WHERE situacao = 'AUTORIZADA'")).toInt();
    }
    BenchSchema::TearDownTestSuite();
    std::printf("%.6f %d\n", seconds, authorised);
    return authorised == notes ? 0 : 1;
}

// ---- The bare side ----------------------------------------------------------------

// The message the service sends for one note, without its signature; NNN is the RPS.
const std::string messageTemplate =
    "<EnviarLoteRpsSincronoEnvio><LoteRps Id=\"loteNNN\" versao=\"2.03\"><NumeroLote>NNN</NumeroLote><CpfCnpj><Cnpj>"
    "12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>998877</InscricaoMunicipal><QuantidadeRps>1</QuantidadeRps>"
    "<ListaRps><Rps><InfDeclaracaoPrestacaoServico Id=\"rpsNNN\"><Rps><IdentificacaoRps><Numero>NNN</Numero><Serie>1"
    "</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2026-03-15</DataEmissao><Status>1</Status></Rps>"
    "<Competencia>2026-03-15</Competencia><Servico><Valores><ValorServicos>150.00</ValorServicos><ValorIss>7.50"
    "</ValorIss><Aliquota>5.00</Aliquota></Valores><IssRetido>2</IssRetido><ItemListaServico>01.07</ItemListaServico>"
    "<CodigoCnae>620910000</CodigoCnae><CodigoTributacaoMunicipio>010701</CodigoTributacaoMunicipio><Discriminacao>"
    "PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL&#13;\nSUPORTE TECNICO, MANUTENCAO E OUTROS "
    "SERVICOS EM TECNOLOGIA DA INFORMACAO</Discriminacao><CodigoMunicipio>2211001</CodigoMunicipio><CodigoPais>1058"
    "</CodigoPais><ExigibilidadeISS>1</ExigibilidadeISS><MunicipioIncidencia>2211001</MunicipioIncidencia></Servico>"
    "<Prestador><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>998877</InscricaoMunicipal>"
    "</Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></IdentificacaoTomador>"
    "<RazaoSocial>CLIENTE LTDA</RazaoSocial><Endereco><Endereco>RUA A</Endereco><Numero>10</Numero><Bairro>CENTRO"
    "</Bairro><CodigoMunicipio>2211001</CodigoMunicipio><Uf>PI</Uf><Cep>64000100</Cep></Endereco><Contato><Telefone>"
    "86999990000</Telefone><Email>cliente@exemplo.com.br</Email></Contato></Tomador><RegimeEspecialTributacao>6"
    "</RegimeEspecialTributacao><OptanteSimplesNacional>1</OptanteSimplesNacional><IncentivoFiscal>2"
    "</IncentivoFiscal></InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

xmlNode* findElement(xmlNode* node, const char* name)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0)
            return node;
        if (xmlNode* found = findElement(node->children, name))
            return found;
    }
    return nullptr;
}

// The signed message, serialised without the XML declaration.
std::string signedMessage(const std::string& numero, xmlSecKey* key)
{
    const std::string text = replaced(messageTemplate, "NNN", numero);
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        throw std::runtime_error("template does not parse");
    xmlNode* inf = findElement(xmlDocGetRootElement(doc), "InfDeclaracaoPrestacaoServico");
    xmlAttr* id = xmlHasProp(inf, BAD_CAST "Id");
    xmlAddID(nullptr, doc, BAD_CAST("rps" + numero).c_str(), id);
    xmlNode* signature = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    xmlAddNextSibling(inf, signature);
    xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr,
                                                         BAD_CAST("#rps" + numero).c_str(), nullptr);
    xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId);
    xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId);
    xmlSecTmplKeyInfoAddX509Data(xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr));
    xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = xmlSecKeyDuplicate(key);
    const int signedOk = xmlSecDSigCtxSign(ctx, signature);
    xmlSecDSigCtxDestroy(ctx);
    if (signedOk < 0) {
        xmlFreeDoc(doc);
        throw std::runtime_error("xmlsec could not sign");
    }
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
    return out;
}

// Logos of a size an installation may well have: each note's PDF draws both.
void writeLogos(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    QImage city(600, 600, QImage::Format_ARGB32);
    city.fill(Qt::transparent);
    QImage issuer(900, 340, QImage::Format_RGB32);
    issuer.fill(Qt::white);
    {
        QPainter p(&city);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 30; ++i) {
            p.setBrush(QColor::fromHsv(i * 12, 200, 220));
            p.drawEllipse(QPointF(300, 300), 290 - i * 9, 290 - i * 9);
        }
    }
    {
        QPainter p(&issuer);
        for (int i = 0; i < 30; ++i)
            p.fillRect(i * 30, 60 + (i % 7) * 12, 26, 220, QColor::fromHsv(i * 12, 180, 230));
    }
    if (!city.save(QString::fromStdString((folder / "prefeiturateresina.png").string())) ||
        !issuer.save(QString::fromStdString((folder / "zantorsistema.jpeg").string()), "JPEG", 90))
        throw std::runtime_error("logos not written");
}

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int runBare(int notes, const std::string& url, const std::string& p12, const std::string& caFile)
{
    const auto start = Clock::now();
    xmlInitParser();
    // Started already when the fake city's process forked this side.
    if (!xmlSecPtrListIsValid(xmlSecKeyDataIdsGet()) &&
        (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0))
        throw std::runtime_error("xmlsec init");
    xmlSecKey* key = xmlSecCryptoAppKeyLoad(p12.c_str(), xmlSecKeyDataFormatPkcs12, password, nullptr, nullptr);
    if (!key)
        throw std::runtime_error("key does not load");
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "SOAPAction: \"\"");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip, as the console's client
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Verified against the authority the console is told to trust, as the console does.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // The encodings the console's client accepts, so the city compresses both sides'
    // answers alike.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 120000L);
    int authorised = 0;
    for (int i = 0; i < notes; ++i) {
        const std::string body =
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<nfse:RecepcionarLoteRpsSincrono xmlns:nfse=\"http://nfse.abrasf.org.br\">" +
            signedMessage("2603150930" + std::to_string(100 + i), key) +
            "</nfse:RecepcionarLoteRpsSincrono></soap:Body></soap:Envelope>";
        std::string answer;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(curl) == CURLE_OK && answer.find("CompNfse") != std::string::npos)
            ++authorised;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    xmlSecKeyDestroy(key);
    std::printf("%.6f %d\n", secondsSince(start), authorised);
    return authorised == notes ? 0 : 1;
}

// ---- The parent -------------------------------------------------------------------

// Each side runs in a process of its own, started afresh from this program: its peak
// memory is its own, and it does not inherit this process's Qt (the fake city's
// certificates and threads), which a forked child could not use. A side prints its time.
struct SideRun {
    double seconds = 0;
    long peakKiB = 0;
};

SideRun runChild(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("side " + args.at(2) + " failed: " + text);
    SideRun run;
    run.seconds = std::stod(text);
    run.peakKiB = usage.ru_maxrss;
    return run;
}


double runSide(const std::vector<std::string>& args, long& peakKiB)
{
    const SideRun run = runChild(args);
    peakKiB = std::max(peakKiB, run.peakKiB);
    return run.seconds;
}

// What is left of a message once what must differ is taken out: the signature, the
// RPS and batch numbers with the Ids made of them, the dates and the taker's name.
std::string comparable(std::string message)
{
    message = std::regex_replace(message, std::regex("<Signature[\\s\\S]*?</Signature>"), "");
    message = std::regex_replace(message, std::regex("(<(Numero|NumeroLote|DataEmissao|Competencia|RazaoSocial)>)"
                                                     "[^<]*"),
                                 "$1#");
    return std::regex_replace(message, std::regex(" Id=\"[^\"]*\""), " Id=\"#\"");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc >= 4 && std::string(argv[1]) == "--side") {
            const int notes = std::atoi(argv[3]);
            if (std::string(argv[2]) == "service")
                return runService(notes);
            return runBare(notes, argv[4], argv[5], argv[6]);
        }
        const int notes = argc > 1 ? std::atoi(argv[1]) : 200;
        testsupport::TempDir home;
        const testsupport::TestCertificates certificates;
        const testsupport::TlsFiles tls{certificates.serverCert(), certificates.serverKey(), {}};
        // Timed against a city that only answers: its checks of schema and signature
        // cost more CPU per note than the service spends, and would hide it. They run
        // on the checking city below, before any timing.
        testsupport::FakeNfseCity city(tls, {}, testsupport::CityOptions{false, false});
        testsupport::FakeNfseCity checking(tls);
        std::filesystem::create_directories(home.path() / "certificados");
        const std::string p12 = (home.path() / "certificados" / "emissor.pfx").string();
        testsupport::writeSigningP12(p12, password, {});
        std::filesystem::copy(std::filesystem::path(CARVOMEL_NFSE_SCHEMAS), home.path() / "Schemas");
        writeLogos(home.path() / "imagens");
        const std::string caFile = certificates.caFile();
        const auto pointAt = [&](const std::string& url) {
            home.write("Carvomel.ini",
                       "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                       "[Http]\nCaBundle=" + caFile + "\n"
                       "[NFSe]\nUrlHomologacao=" + url + "\nUrlProducao=" + url +
                       "\nCertificadoKey=MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n");
        };
        setenv("CARVOMEL_HOME", home.path().c_str(), 1);
        setenv("CARVOMEL_CERT_STORE", (home.path() / "certificados").c_str(), 1);

        // Both sides once against the checking city: every message valid and signed, and
        // the floor's the service's but for what must differ between two notes.
        const std::string self = argv[0];
        long ignored = 0;
        constexpr int checked = 3;
        pointAt(checking.url());
        runSide({self, "--side", "service", std::to_string(checked)}, ignored);
        runSide({self, "--side", "bare", std::to_string(checked), checking.url(), p12, caFile}, ignored);
        const std::vector<testsupport::CityReceived> received = checking.received();
        if (received.size() != 2 * checked)
            throw std::runtime_error("the checking city got " + std::to_string(received.size()) + " posts");
        for (const auto& got : received)
            if (!got.schemaValid || !got.signaturesValid)
                throw std::runtime_error("an invalid message: " + got.schemaErrors + got.signatureError);
        for (int i = 0; i < checked; ++i)
            if (comparable(received[i].message) != comparable(received[checked + i].message))
                throw std::runtime_error("the floor sent another message than the service:\n" +
                                         comparable(received[i].message) + "\n" +
                                         comparable(received[checked + i].message));

        pointAt(city.url());
        const std::string count = std::to_string(notes);
        long serviceKiB = 0, bareKiB = 0;
        const auto [serviceTimes, bareTimes] = benchsupport::alternate(
            benchsupport::repetitions, [&] { return runSide({self, "--side", "service", count}, serviceKiB); },
            [&] { return runSide({self, "--side", "bare", count, city.url(), p12, caFile}, bareKiB); });
        std::vector<double> ratios;
        for (std::size_t i = 0; i < serviceTimes.size(); ++i) {
            std::printf("round %zu: service %.3f s (%.1f notes/s), floor %.3f s (%.1f notes/s)\n", i + 1,
                        serviceTimes[i], notes / serviceTimes[i], bareTimes[i], notes / bareTimes[i]);
            ratios.push_back(serviceTimes[i] / bareTimes[i]);
        }
        benchsupport::printRatio("nfse batch of " + std::to_string(notes) + " notes, service / floor", ratios,
                                 {benchsupport::GoalKind::AtMost, 1.3});
        std::printf("peak memory (resident high-water mark of each side's process): service %.1f MiB, floor %.1f MiB\n",
                    serviceKiB / 1024.0, bareKiB / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
