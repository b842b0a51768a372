// A batch of NFS-e notes through the service next to the floor of the same work done
// bare, both over HTTPS to the same fake city on loopback, verified against the test
// authority, and on the same MariaDB.
//
// The service: per marked company its claim (a named lock), the settling of any call
// left pending, the company re-read as stored, the RPS number reserved, the note's key
// drawn, the intent recorded, the message built, signed, checked against the schema and
// posted over one kept connection, the answer matched to what was sent, the XML file
// written and synced, the note and its line stored with the mark cleared, the call done
// and the commit marker in one transaction, the claim released and the printed note
// drawn on its worker thread, with both logos of the installation.
//
// The floor does the same work with statements prepared once on a connection of its
// own: the same claim, a read of the company's pending calls, the company as stored,
// the same RPS reservation and key, the same intent insert; the same message (taken
// from a template and filled from the stored row) signed with xmlsec and posted over one
// reused curl handle with the console's request headers; the answer matched on RPS,
// issuer, taker and value; the XML file written and synced by hand; the same
// transaction (note, line, mark, call, marker); the same release; and the printed note
// drawn with the same layout code on a worker thread, as the service draws it.
//
// Before timing both sides issue a few notes to a city of their own that checks schema
// and signature: the floor's messages must equal the service's but for signature,
// numbers, ids and dates, and both must leave the same rows, files and printed text.
// The timed city only answers, uncompressed. Each side runs in a process of its own;
// the sides take turns over five rounds and the ratio is the median of the rounds'
// ratios (goal: at most 1.3), for the wall time and for the CPU of each side's main
// thread (the work besides the printed note, which both sides draw alike on workers).
// The service is also set against the floor without the printed notes, which shows
// what drawing them adds to the batch. All of it twice: with the server's commits as
// configured and with cheap commits (CheapCommits), where no disk wait hides CPU.
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB.
//
//   nfse_batch_bench [NOTES]        default 200
#include "NFSeService.h"

#include "NFSeFiles.h"
#include "NFSeIssuerSettings.h"
#include "NFSePdfWriters.h"
#include "NFSeSettings.h"
#include "NFSeXml.h"

#include "core/BrFormat.h"
#include "outside/OutsideCalls.h"

#include "BenchSupport.h"
#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "TempDir.h"
#include "TestCertificates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include "connection/RowSet.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/list.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <fcntl.h>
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
#include <optional>
#include <regex>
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

// The installation folder both sides write to (CARVOMEL_HOME).
std::filesystem::path home()
{
    return std::getenv("CARVOMEL_HOME");
}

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

// ---- What both sides leave ----------------------------------------------------------

std::string masked(std::string text)
{
    // What differs between two runs by design: signatures, RPS numbers (the clock's
    // second), moments, the process of the console.
    text = std::regex_replace(text, std::regex("<(\\w+:)?Signature[\\s\\S]*?</(\\w+:)?Signature>"), "<Signature/>");
    text = std::regex_replace(text,
                              std::regex("(^|[^0-9])\\d\\d(0[1-9]|1[0-2])(0[1-9]|[12]\\d|3[01])([01]\\d|2[0-3])"
                                         "[0-5]\\d[0-5]\\d\\d{1,3}(?![0-9])"),
                              "$1#RPS");
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d(T| )\\d\\d:\\d\\d:\\d\\d"), "#MOMENT");
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d|\\d\\d/\\d\\d/\\d{4}"), "#DATE");
    return std::regex_replace(text, std::regex("\\(\\d+\\)"), "(#PID)");
}

std::string pdfText(const std::filesystem::path& pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                             QString::fromStdString(pdf.string()), QStringLiteral("-")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        throw std::runtime_error("pdftotext failed on " + pdf.string());
    return tool.readAllStandardOutput().toStdString();
}

// The rows, files and printed text a batch left, with what must differ masked.
std::string outcome(DbConnection& db)
{
    std::string text = benchsupport::rowsText(
        db, {QStringLiteral("SELECT id, fk_empresa, numero_rps, serie_rps, DATE(data_emissao), valor_servico, situacao, "
                            "protocolo, chave_acesso, xml_autorizado, mensagem_erro, tipo_ambiente FROM nfse_emitidas "
                            "ORDER BY id"),
             QStringLiteral("SELECT fk_nfse, codigo_servico, discriminacao, quantidade, valor_unitario, valor_total, "
                            "aliquota_iss, valor_iss FROM nfse_servicos_itens ORDER BY id"),
             QStringLiteral("SELECT tipo, referencia, fk_empresa, fk_nfse, resumo, valor, vencimento, documento, "
                            "duracao_maxima_ms, estado, console, usuario, resultado FROM chamada_externa ORDER BY id"),
             QStringLiteral("SELECT codigo, selecao FROM empresa ORDER BY codigo"),
             QStringLiteral("SELECT COUNT(*) FROM rps_reservado"),
             QStringLiteral("SELECT COUNT(*) FROM transacao_marca")});
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home() / "XMLs"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        text += std::filesystem::relative(file, home()).string() + " " +
                std::to_string(static_cast<int>(std::filesystem::status(file).permissions())) + "\n";
        if (file.extension() == ".pdf") {
            text += pdfText(file);
        } else {
            std::ifstream in(file, std::ios::binary);
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return masked(text);
}

void writeOutcome(DbConnection& db, const char* file)
{
    if (file && *file)
        std::ofstream(file, std::ios::binary) << outcome(db);
}

// The time a side took and the CPU its main thread spent meanwhile.
struct Timing {
    double seconds = 0;
    double mainCpu = 0;
};

// A side in its process: the application, a schema of its own with the marked companies,
// the side's timed run, its outcome when asked for, and what it prints: its time, the
// CPU of its main thread, and the notes authorised.
int sideProcess(int notes, const char* outcomeFile, const std::function<Timing(DbConnection&)>& side)
{
    int argc = 1;
    char name[] = "nfse_batch_bench";
    char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BenchSchema::SetUpTestSuite();
    Timing timing;
    int authorised = 0;
    {
        DbConnection db(DbTest::settings());
        insertCompanies(db, notes);
        timing = side(db);
        authorised = db.scalar(QStringLiteral("SELECT COUNT(*) FROM nfse_emitidas WHERE situacao = 'AUTORIZADA'")).toInt();
        writeOutcome(db, outcomeFile);
    }
    BenchSchema::TearDownTestSuite();
    std::printf("%.6f %.6f %d\n", timing.seconds, timing.mainCpu, authorised);
    return authorised == notes ? 0 : 1;
}

// The side's time and main-thread CPU over run.
template <class Run>
Timing timed(Run&& run)
{
    const double cpuBefore = benchsupport::threadCpuSeconds();
    const auto start = Clock::now();
    run();
    return {secondsSince(start), benchsupport::threadCpuSeconds() - cpuBefore};
}

// ---- The service side -------------------------------------------------------------

Timing runService(DbConnection& db)
{
    CertificadoRow row;
    row.serie_certificado = QString::fromLatin1(serial);
    row.senha_certificado = QString::fromLatin1(password);
    row.tipo_ambiente = 0;
    const InstallationSettings settings = InstallationSettings::load();
    IssuerSettings(db).save(row, CertificadoSecrets::fromSettings(settings));
    RowSet companies;
    db.selectInto(companies, QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));
    // The settings' own commit is no part of the batch: the markers left are the batch's.
    db.exec(QStringLiteral("DELETE FROM transacao_marca"));
    DialogRecorder dialogs;
    TNFSeService service(db, dialogs, settings);
    return timed([&] { service.EmitirLote(nullptr, companies); });
}

// ---- The bare side ----------------------------------------------------------------

// The message the service sends for one note, without its signature; {NAME} is filled
// from the stored company and the moment.
const std::string messageTemplate =
    "<EnviarLoteRpsSincronoEnvio><LoteRps Id=\"lote{RPS}\" versao=\"2.03\"><NumeroLote>{RPS}</NumeroLote><CpfCnpj>"
    "<Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>998877</InscricaoMunicipal><QuantidadeRps>1"
    "</QuantidadeRps><ListaRps><Rps><InfDeclaracaoPrestacaoServico Id=\"rps{RPS}\"><Rps><IdentificacaoRps><Numero>"
    "{RPS}</Numero><Serie>1</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>{DATE}</DataEmissao><Status>1"
    "</Status></Rps><Competencia>{DATE}</Competencia><Servico><Valores><ValorServicos>{VALUE}</ValorServicos>"
    "<ValorIss>{ISS}</ValorIss><Aliquota>5.00</Aliquota></Valores><IssRetido>2</IssRetido><ItemListaServico>01.07"
    "</ItemListaServico><CodigoCnae>620910000</CodigoCnae><CodigoTributacaoMunicipio>010701"
    "</CodigoTributacaoMunicipio><Discriminacao>PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL&#13;\n"
    "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO</Discriminacao><CodigoMunicipio>2211001"
    "</CodigoMunicipio><CodigoPais>1058</CodigoPais><ExigibilidadeISS>1</ExigibilidadeISS><MunicipioIncidencia>2211001"
    "</MunicipioIncidencia></Servico><Prestador><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj><InscricaoMunicipal>"
    "998877</InscricaoMunicipal></Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>{CNPJ}</Cnpj></CpfCnpj>"
    "</IdentificacaoTomador><RazaoSocial>{RAZAO}</RazaoSocial><Endereco><Endereco>{ENDERECO}</Endereco><Numero>"
    "{NUMERO}</Numero><Bairro>{BAIRRO}</Bairro><CodigoMunicipio>{CODIBGE}</CodigoMunicipio><Uf>{UF}</Uf><Cep>{CEP}"
    "</Cep></Endereco><Contato><Telefone>{FONE}</Telefone><Email>{EMAIL}</Email></Contato></Tomador>"
    "<RegimeEspecialTributacao>6</RegimeEspecialTributacao><OptanteSimplesNacional>1</OptanteSimplesNacional>"
    "<IncentivoFiscal>2</IncentivoFiscal></InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps>"
    "</EnviarLoteRpsSincronoEnvio>";

std::string escaped(const QString& value)
{
    return value.toHtmlEscaped().toStdString();
}

std::string filled(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text = messageTemplate;
    for (const auto& [key, value] : values) {
        const std::string field = "{" + key + "}";
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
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
std::string signedMessage(const std::string& text, const std::string& numero, xmlSecKey* key)
{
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

// The statements of the floor, prepared once on its connection.
class BareStatements {
public:
    explicit BareStatements(DbConnection& db) : m_db(db)
    {
        const QString lockName =
            QStringLiteral("CONCAT('carvomel.', LEFT(MD5(DATABASE()), 16), '.', 'empresa', '.', :codigo)");
        claim = prepared(QStringLiteral("SELECT GET_LOCK(") + lockName + QStringLiteral(", 0)"));
        release = prepared(QStringLiteral("SELECT RELEASE_LOCK(") + lockName + u')');
        pending = prepared(QStringLiteral("SELECT COUNT(*) FROM chamada_externa WHERE tipo = 'NFSE_EMISSAO' AND "
                                          "fk_empresa = :codigo AND estado = 'PENDENTE'"));
        // The company as stored, with the earlier note of the month the city never issued.
        company = prepared(QStringLiteral(
            "SELECT e.*, (SELECT ne.id FROM nfse_emitidas ne WHERE ne.fk_empresa = e.codigo AND ne.situacao = 'ERRO' "
            "AND CHAR_LENGTH(ne.numero_rps) > 12 AND ne.data_emissao >= :inicio AND ne.data_emissao < :fim "
            "AND NOT EXISTS (SELECT 1 FROM chamada_externa c WHERE c.fk_nfse = ne.id AND c.tipo = 'NFSE_EMISSAO' "
            "AND c.estado IN ('PENDENTE', 'FEITA')) ORDER BY ne.id DESC LIMIT 1) AS nfse_reutilizavel "
            "FROM empresa e WHERE e.codigo = :codigo AND e.selecao = 'S' AND e.vlmensal > 0"));
        reserve = prepared(QStringLiteral(
            "INSERT IGNORE INTO rps_reservado (numero, tomador, valor) VALUES (:numero, :tomador, :valor)"));
        nextId = prepared(QStringLiteral("SELECT NEXTVAL(seq_nfse)"));
        intent = prepared(
            QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, valor, documento,"
                           " duracao_maxima_ms, console, usuario) SELECT 'NFSE_EMISSAO', :referencia, :codigo, :nfse,"
                           " :resumo, :valor, :documento, :duracao, :console, :usuario FROM DUAL"
                           " WHERE IS_USED_LOCK(") +
            lockName + QStringLiteral(") = CONNECTION_ID()"));
        note = prepared(QStringLiteral(
            "INSERT INTO nfse_emitidas (id, fk_empresa, numero_rps, serie_rps, data_emissao, valor_servico, situacao, "
            "protocolo, chave_acesso, xml_autorizado, mensagem_erro, tipo_ambiente) VALUES (:id, :codigo, :numero, "
            "'1', :data, :valor, 'AUTORIZADA', :protocolo, :chave, :xml, '', 2)"));
        line = prepared(QStringLiteral(
            "INSERT INTO nfse_servicos_itens (fk_nfse, codigo_servico, discriminacao, quantidade, valor_unitario, "
            "valor_total, aliquota_iss, valor_iss) VALUES (:id, '01.07', :discriminacao, 1, :valor, :valor, 5, :iss)"));
        clearMark = prepared(QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE codigo = :codigo"));
        done = prepared(QStringLiteral("UPDATE chamada_externa SET estado = 'FEITA', resolvida = NOW(), resultado = "
                                       ":resultado WHERE id = :id AND estado = 'PENDENTE'"));
        marker = prepared(QStringLiteral("INSERT INTO transacao_marca (token) VALUES (:token)"));
    }

    QSqlQuery prepared(const QString& sql)
    {
        QSqlQuery query(m_db.database());
        if (!query.prepare(sql))
            throw std::runtime_error(query.lastError().text().toStdString());
        return query;
    }

    static void run(QSqlQuery& query, const std::vector<std::pair<QString, QVariant>>& values)
    {
        for (const auto& [name, value] : values)
            query.bindValue(name, value);
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
    }

    static QVariant single(QSqlQuery& query, const std::vector<std::pair<QString, QVariant>>& values)
    {
        run(query, values);
        if (!query.next())
            throw std::runtime_error("no row from " + query.lastQuery().toStdString());
        QVariant value = query.value(0);
        query.finish();
        return value;
    }

    QSqlQuery claim, release, pending, company, reserve, nextId, intent, note, line, clearMark, done, marker;

private:
    DbConnection& m_db;
};

// The file written and synced before its name is given to it, readable by its owner.
void writeSynced(const std::string& path, const QByteArray& bytes)
{
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size() ||
        fdatasync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("could not write " + path);
}

std::string digitsOf(const QString& text)
{
    std::string out;
    for (const QChar c : text)
        if (c.isDigit())
            out += static_cast<char>(c.unicode());
    return out;
}

// The floor of the batch: one method for each thing the service does for a company, so
// that a step the service gains has its place beside them.
class BareBatch {
public:
    BareBatch(DbConnection& db, const std::string& url, const std::string& p12, const std::string& caFile,
              bool withPdfs)
        : m_db(db),
          m_withPdfs(withPdfs),
          m_url(url),
          m_p12(p12),
          m_caFile(caFile),
          m_settings(InstallationSettings::load()),
          m_folder(m_settings.folder()),
          m_callLongestMs(qint64(
              CallDuration::of(std::chrono::milliseconds(m_settings.nfseTimeoutMs()), m_settings).longest().count())),
          m_origin(CallOrigin::thisConsole(qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME", "console"))))
    {
        for (QSqlQuery q = db.select(QStringLiteral("SELECT codigo FROM empresa ORDER BY codigo")); q.next();)
            m_codes.push_back(q.value(0).toInt());
        m_print.Prefeitura = QStringLiteral("TERESINA");
        m_print.Logo = QDir(m_folder).filePath(QStringLiteral("imagens/prefeiturateresina.png"));
        m_print.PrestadorLogo = QDir(m_folder).filePath(QStringLiteral("imagens/zantorsistema.jpeg"));
        m_print.Emitente = issuerFromSettings(m_settings);
    }

    ~BareBatch()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
        if (m_key)
            xmlSecKeyDestroy(m_key);
    }

    BareBatch(const BareBatch&) = delete;
    BareBatch& operator=(const BareBatch&) = delete;

    // The timed part: the key and the connection to the city set up, then every company.
    void run()
    {
        start();
        BareStatements sql(m_db);
        std::filesystem::create_directories(NFSeFiles::pdfFolder(m_folder).toStdString());
        NFSePdfWriters pdfs;
        for (const int codigo : m_codes) {
            const QDateTime now = QDateTime::currentDateTime();
            const QSqlRecord company = claimStored(sql, codigo, now);
            const Money value = Money::fromWire(company.value(QStringLiteral("vlmensal")).toString());
            const QString numero = reserveRps(sql, now, company, value);
            Note note{codigo, numero, BareStatements::single(sql.nextId, {}).toInt(), now, value};
            const qint64 call = recordIntent(sql, note, company);
            Answer answer = accepted(post(note, company), note, company);
            writeSynced(NFSeFiles::xmlPath(m_folder, note.numero).toStdString(), NFSeFiles::noteFileBytes(answer.xml));
            store(sql, note, answer, call);
            BareStatements::single(sql.release, {{":codigo", codigo}});
            answer.nota.Tomador.Endereco.xMunicipio = company.value(QStringLiteral("cidade")).toString();
            if (m_withPdfs)
                pdfs.write(m_print, answer.nota, NFSeFiles::pdfPath(m_folder, note.numero));
            ++m_authorised;
        }
        pdfs.finishAll();
    }

private:
    struct Note {
        int codigo;
        QString numero;
        int id;
        QDateTime moment;
        Money value;
    };
    struct Answer {
        TNFSe nota;
        QString xml;
        QString protocolo;
    };

    void start()
    {
        xmlInitParser();
        // Started already when the fake city's process forked this side.
        if (!xmlSecPtrListIsValid(xmlSecKeyDataIdsGet()) &&
            (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0))
            throw std::runtime_error("xmlsec init");
        m_key = xmlSecCryptoAppKeyLoad(m_p12.c_str(), xmlSecKeyDataFormatPkcs12, password, nullptr, nullptr);
        if (!m_key)
            throw std::runtime_error("key does not load");
        m_curl = curl_easy_init();
        m_headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
        m_headers = curl_slist_append(m_headers, "SOAPAction: \"\"");
        m_headers = curl_slist_append(m_headers, "Expect:");  // no 100-continue round trip, as the console's client
        curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
        // Verified against the authority the console is told to trust, as the console does.
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.c_str());
        // The encodings the console's client accepts.
        curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, 120000L);
    }

    // The company claimed, with no call of it pending, read as stored.
    QSqlRecord claimStored(BareStatements& sql, int codigo, const QDateTime& now)
    {
        if (BareStatements::single(sql.claim, {{":codigo", codigo}}).toInt() != 1)
            throw std::runtime_error("the floor lost a claim");
        if (BareStatements::single(sql.pending, {{":codigo", codigo}}).toInt() != 0)
            throw std::runtime_error("a call is pending");
        const QDate first(now.date().year(), now.date().month(), 1);
        BareStatements::run(sql.company, {{":codigo", codigo},
                                          {":inicio", QDateTime(first, QTime(0, 0))},
                                          {":fim", QDateTime(first.addMonths(1), QTime(0, 0))}});
        if (!sql.company.next())
            throw std::runtime_error("the company is gone");
        QSqlRecord company = sql.company.record();
        sql.company.finish();
        return company;
    }

    // The clock's second and the count of the batch, the next count when another console
    // has that number.
    QString reserveRps(BareStatements& sql, const QDateTime& now, const QSqlRecord& company, Money value) const
    {
        for (int count = m_authorised;; ++count) {
            const QString candidate = now.toString(QStringLiteral("yyMMddHHmmss")) + QString::number(count);
            BareStatements::run(sql.reserve, {{":numero", candidate},
                                              {":tomador", QString::fromStdString(digitsOf(
                                                               company.value(QStringLiteral("cnpj")).toString()))},
                                              {":valor", value.wire()}});
            if (sql.reserve.numRowsAffected() == 1)
                return candidate;
        }
    }

    qint64 recordIntent(BareStatements& sql, const Note& note, const QSqlRecord& company) const
    {
        const QString razao = company.value(QStringLiteral("razao")).toString();
        BareStatements::run(sql.intent,
                            {{":codigo", note.codigo},
                             {":referencia", note.numero},
                             {":nfse", note.id},
                             {":resumo", QStringLiteral("NFS-e de %1, R$ %2").arg(razao, BrFormat::money(note.value))},
                             {":valor", note.value.wire()},
                             {":documento", BrFormat::digits(company.value(QStringLiteral("cnpj")).toString())},
                             {":duracao", m_callLongestMs},
                             {":console", m_origin.console},
                             {":usuario", m_origin.user}});
        if (sql.intent.numRowsAffected() != 1)
            throw std::runtime_error("the floor recorded no intent");
        return sql.intent.lastInsertId().toLongLong();
    }

    // The signed message posted; the city's answer.
    std::string post(const Note& note, const QSqlRecord& company)
    {
        const auto field = [&](const char* column) { return escaped(company.value(QLatin1String(column)).toString()); };
        const std::string rps = note.numero.toStdString();
        const std::string message = filled({{"RPS", rps},
                                            {"DATE", note.moment.date().toString(Qt::ISODate).toStdString()},
                                            {"VALUE", note.value.wire().toStdString()},
                                            {"ISS", decimalTwoPlaces(percentOf(note.value, QStringLiteral("5"))).toStdString()},
                                            {"CNPJ", field("cnpj")},
                                            {"RAZAO", field("razao")},
                                            {"ENDERECO", field("endereco")},
                                            {"NUMERO", field("numero")},
                                            {"BAIRRO", field("bairro")},
                                            {"CODIBGE", field("codibge")},
                                            {"UF", field("uf")},
                                            {"CEP", field("cep")},
                                            {"FONE", field("fone")},
                                            {"EMAIL", field("email")}});
        const std::string body =
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<nfse:RecepcionarLoteRpsSincrono xmlns:nfse=\"http://nfse.abrasf.org.br\">" +
            signedMessage(message, rps, m_key) + "</nfse:RecepcionarLoteRpsSincrono></soap:Body></soap:Envelope>";
        std::string answer;
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(m_curl) != CURLE_OK)
            throw std::runtime_error("the post failed");
        return answer;
    }

    // The note the city returned, accepted only as the answer to this RPS, issuer, taker
    // and value; its CompNfse alone as the service keeps it.
    Answer accepted(const std::string& text, const Note& note, const QSqlRecord& company) const
    {
        QString reason;
        const nfsexml::Doc doc = nfsexml::parseUntrusted(QByteArray::fromStdString(text), &reason);
        xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        xmlNode* comp = root ? nfsexml::descendant(root, "CompNfse") : nullptr;
        if (!comp)
            throw std::runtime_error("no note in the answer");
        Answer answer;
        nfsexml::readNota(comp, answer.nota);
        const TNFSe& n = answer.nota;
        if (n.IdentificacaoRps.Numero != note.numero ||
            digitsOf(n.Prestador.IdentificacaoPrestador.CpfCnpj) != digitsOf(m_print.Emitente.CNPJ) ||
            digitsOf(n.Tomador.IdentificacaoTomador.CpfCnpj) != digitsOf(company.value(QStringLiteral("cnpj")).toString()) ||
            n.Servico.Valores.ValorServicos != note.value)
            throw std::runtime_error("the answer is not this note's");
        answer.protocolo = nfsexml::textOf(nfsexml::descendant(root, "Protocolo"));
        const nfsexml::Doc alone(xmlNewDoc(BAD_CAST "1.0"));
        xmlNode* copy = xmlDocCopyNode(comp, alone.get(), 1);
        xmlDocSetRootElement(alone.get(), copy);
        answer.xml = nfsexml::nodeText(copy);
        return answer;
    }

    // The note, its line, the mark, the call and the commit marker in one transaction.
    void store(BareStatements& sql, const Note& note, const Answer& answer, qint64 call)
    {
        if (!m_db.database().transaction())
            throw std::runtime_error("START TRANSACTION failed");
        BareStatements::run(sql.note, {{":id", note.id},
                                       {":codigo", note.codigo},
                                       {":numero", note.numero},
                                       {":data", note.moment},
                                       {":valor", note.value.wire()},
                                       {":protocolo", answer.protocolo},
                                       {":chave", answer.nota.CodigoVerificacao},
                                       {":xml", answer.xml}});
        BareStatements::run(sql.line, {{":id", note.id},
                                       {":discriminacao", descricao},
                                       {":valor", note.value.wire()},
                                       {":iss", percentOf(note.value, QStringLiteral("5"))}});
        BareStatements::run(sql.clearMark, {{":codigo", note.codigo}});
        BareStatements::run(sql.done, {{":resultado", QStringLiteral("NFS-e %1").arg(answer.nota.Numero)}, {":id", call}});
        if (sql.done.numRowsAffected() != 1)
            throw std::runtime_error("the floor found its call settled");
        QByteArray token(16, Qt::Uninitialized);
        QRandomGenerator::system()->generate(token.begin(), token.end());
        BareStatements::run(sql.marker, {{":token", QString::fromLatin1(token.toHex())}});
        if (!m_db.database().commit())
            throw std::runtime_error("COMMIT failed");
    }

    inline static const QString descricao =
        QStringLiteral("PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL\r\n"
                       "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO");

    DbConnection& m_db;
    const bool m_withPdfs;
    const std::string m_url, m_p12, m_caFile;
    const InstallationSettings m_settings;
    const QString m_folder;
    // The call's longest duration as the service computes it from the same settings.
    const qint64 m_callLongestMs;
    const CallOrigin m_origin;
    std::vector<int> m_codes;
    TDANFSe m_print;
    xmlSecKey* m_key = nullptr;
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
    int m_authorised = 0;
};

Timing runBare(DbConnection& db, const std::string& url, const std::string& p12, const std::string& caFile,
                bool withPdfs)
{
    BareBatch batch(db, url, p12, caFile, withPdfs);
    return timed([&] { batch.run(); });
}

// ---- The parent -------------------------------------------------------------------

// Each side runs in a process of its own, started afresh from this program: its peak
// memory is its own, and it does not inherit this process's Qt (the fake city's
// certificates and threads), which a forked child could not use.
struct SideRun {
    double seconds = 0;
    double mainCpu = 0;
    long peakKiB = 0;
};

SideRun runSide(const std::vector<std::string>& args)
{
    // Each run starts from an empty folder of notes, as the other side's.
    std::filesystem::remove_all(home() / "XMLs");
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
    std::sscanf(text.c_str(), "%lf %lf", &run.seconds, &run.mainCpu);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// What is left of a message once what must differ is taken out: the signature, the
// RPS and batch numbers with the Ids made of them, and the dates.
std::string comparable(std::string message)
{
    message = std::regex_replace(message, std::regex("<Signature[\\s\\S]*?</Signature>"), "");
    message = std::regex_replace(message, std::regex("(<(Numero|NumeroLote|DataEmissao|Competencia)>)[^<]*"), "$1#");
    return std::regex_replace(message, std::regex(" Id=\"[^\"]*\""), " Id=\"#\"");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first line at which two outcomes part, with what follows it, of each; empty when
// they are the same.
std::pair<std::string, std::string> firstDifference(const std::string& a, const std::string& b)
{
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    if (at == a.size() && at == b.size())
        return {};
    const std::size_t line = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;
    return {a.substr(line, 400), b.substr(std::min(line, b.size()), 400)};
}

// The service against the floor and against the floor without the printed notes, the
// three sides taking turns round by round (each first in turn); prints each round and
// the ratios' medians for the wall time and the main thread's CPU.
void compareSides(int notes, const std::vector<std::string>& serviceArgs, const std::vector<std::string>& floorArgs,
                  const std::vector<std::string>& withoutPdfsArgs, const std::string& pass)
{
    struct Side {
        const std::vector<std::string>& args;
        std::vector<double> seconds, cpu;
        long peakKiB = 0;
    };
    Side sides[] = {{serviceArgs, {}, {}, 0}, {floorArgs, {}, {}, 0}, {withoutPdfsArgs, {}, {}, 0}};
    for (int round = 0; round < benchsupport::repetitions; ++round)
        for (int turn = 0; turn < 3; ++turn) {
            Side& side = sides[(round + turn) % 3];
            const SideRun run = runSide(side.args);
            side.seconds.push_back(run.seconds);
            side.cpu.push_back(run.mainCpu);
            side.peakKiB = std::max(side.peakKiB, run.peakKiB);
        }
    const Side& service = sides[0];
    const char* names[] = {"floor", "floor without PDFs"};
    std::vector<double> ratios[2], cpuRatios[2];
    for (int round = 0; round < benchsupport::repetitions; ++round) {
        std::printf("round %d: service %.3f s (%.1f notes/s, main thread CPU %.2f ms/note)", round + 1,
                    service.seconds[round], notes / service.seconds[round], service.cpu[round] * 1000 / notes);
        for (int floor = 0; floor < 2; ++floor) {
            const Side& bare = sides[floor + 1];
            std::printf(", %s %.3f s (%.1f notes/s, main thread CPU %.2f ms/note)", names[floor], bare.seconds[round],
                        notes / bare.seconds[round], bare.cpu[round] * 1000 / notes);
            ratios[floor].push_back(service.seconds[round] / bare.seconds[round]);
            cpuRatios[floor].push_back(service.cpu[round] / bare.cpu[round]);
        }
        std::printf("\n");
    }
    for (int floor = 0; floor < 2; ++floor) {
        const std::string name = "nfse batch of " + std::to_string(notes) + " notes, service / " + names[floor];
        benchsupport::printRatio(name + ", wall time" + pass, ratios[floor], {benchsupport::GoalKind::AtMost, 1.3});
        // The main thread's CPU is the work besides the printed note, which runs on
        // worker threads on both sides (not at all on the floor without PDFs).
        benchsupport::printRatio(name + ", main thread CPU" + pass, cpuRatios[floor],
                                 {benchsupport::GoalKind::AtMost, 1.3});
    }
    std::printf("peak memory (resident high-water mark of each side's process): service %.1f MiB, floor %.1f MiB, "
                "floor without PDFs %.1f MiB\n",
                service.peakKiB / 1024.0, sides[1].peakKiB / 1024.0, sides[2].peakKiB / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc >= 4 && std::string(argv[1]) == "--side") {
            const int notes = std::atoi(argv[3]);
            if (std::string(argv[2]) == "service")
                return sideProcess(notes, argc > 4 ? argv[4] : nullptr, runService);
            const bool withPdfs = std::string(argv[2]) != "bare-without-pdfs";
            return sideProcess(notes, argc > 7 ? argv[7] : nullptr,
                               [&](DbConnection& db) { return runBare(db, argv[4], argv[5], argv[6], withPdfs); });
        }
        const int notes = argc > 1 ? std::atoi(argv[1]) : 200;
        testsupport::TempDir folder;
        const testsupport::TestCertificates certificates;
        const testsupport::TlsFiles tls{certificates.serverCert(), certificates.serverKey(), {}};
        // Timed against a city that only answers: its checks of schema and signature
        // cost more CPU per note than the service spends, and would hide it. They run
        // on the checking cities below (one a side, so both get the same note numbers),
        // before any timing.
        testsupport::FakeNfseCity city(tls, {}, testsupport::CityOptions{false, false});
        testsupport::FakeNfseCity checkingService(tls);
        testsupport::FakeNfseCity checkingFloor(tls);
        std::filesystem::create_directories(folder.path() / "certificados");
        const std::string p12 = (folder.path() / "certificados" / "emissor.pfx").string();
        testsupport::writeSigningP12(p12, password, {});
        std::filesystem::copy(std::filesystem::path(CARVOMEL_NFSE_SCHEMAS), folder.path() / "Schemas");
        writeLogos(folder.path() / "imagens");
        const std::string caFile = certificates.caFile();
        const auto pointAt = [&](const std::string& url) {
            folder.write("Carvomel.ini",
                         "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                         "[Http]\nCaBundle=" + caFile + "\n"
                         "[NFSe]\nUrlHomologacao=" + url + "\nUrlProducao=" + url +
                         "\nCertificadoKey=MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n");
        };
        setenv("CARVOMEL_HOME", folder.path().c_str(), 1);
        setenv("CARVOMEL_CERT_STORE", (folder.path() / "certificados").c_str(), 1);

        // Both sides once against a checking city: every message valid and signed, the
        // floor's the service's but for what must differ between two notes, and the
        // same rows, files and printed text left behind.
        const std::string self = argv[0];
        constexpr int checked = 3;
        const std::string serviceOutcome = (folder.path() / "service-outcome.txt").string();
        const std::string floorOutcome = (folder.path() / "floor-outcome.txt").string();
        pointAt(checkingService.url());
        runSide({self, "--side", "service", std::to_string(checked), serviceOutcome});
        pointAt(checkingFloor.url());
        runSide({self, "--side", "bare", std::to_string(checked), checkingFloor.url(), p12, caFile, floorOutcome});
        const std::vector<testsupport::CityReceived> byService = checkingService.received();
        const std::vector<testsupport::CityReceived> byFloor = checkingFloor.received();
        if (byService.size() != checked || byFloor.size() != checked)
            throw std::runtime_error("the checking cities got " + std::to_string(byService.size()) + " and " +
                                     std::to_string(byFloor.size()) + " posts");
        for (int i = 0; i < checked; ++i) {
            for (const auto& got : {byService[i], byFloor[i]})
                if (!got.schemaValid || !got.signaturesValid)
                    throw std::runtime_error("an invalid message: " + got.schemaErrors + got.signatureError);
            if (comparable(byService[i].message) != comparable(byFloor[i].message))
                throw std::runtime_error("the floor sent another message than the service:\n" +
                                         comparable(byService[i].message) + "\n" + comparable(byFloor[i].message));
        }
        if (const auto [ours, floors] = firstDifference(readFile(serviceOutcome), readFile(floorOutcome));
            !ours.empty() || !floors.empty())
            throw std::runtime_error("the sides left different rows or files; the service:\n" + ours +
                                     "\nthe floor:\n" + floors);
        std::filesystem::remove(serviceOutcome);
        std::filesystem::remove(floorOutcome);

        pointAt(city.url());
        const std::string count = std::to_string(notes);
        // The server's commit flushing is set from here for both passes; the sides'
        // processes are started afresh under it.
        int argcParent = 1;
        QCoreApplication parentApp(argcParent, argv);
        DbConnection server(DbTest::serverSettings());
        server.open();
        for (const benchsupport::Commits commits :
             {benchsupport::Commits::AsConfigured, benchsupport::Commits::Cheap}) {
            std::optional<benchsupport::CheapCommits> cheap;
            if (commits == benchsupport::Commits::Cheap)
                cheap.emplace(server);
            std::printf("%s:\n", benchsupport::commitsName(commits));
            compareSides(notes, {self, "--side", "service", count},
                         {self, "--side", "bare", count, city.url(), p12, caFile},
                         {self, "--side", "bare-without-pdfs", count, city.url(), p12, caFile},
                         commits == benchsupport::Commits::Cheap ? ", cheap commits" : "");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
