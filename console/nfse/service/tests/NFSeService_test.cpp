#include "NFSeService.h"

#include "NFSeIssuerSettings.h"
#include "NFSeFiles.h"

#include "ConsoleKills.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "NfseIssuerRow.h"
#include "PdfText.h"
#include "RecordingWaitMessage.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TcpProxy.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include "connection/RowSet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace {

using testsupport::CityMessage;
using testsupport::CityReply;

constexpr const char* serial = "1A2B3C4D5E6F";
const QString stamp = QStringLiteral("260315093012");  // 15/03/2026 09:30:12

const QString descricaoLote =
    QStringLiteral("PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL\r\n"
                   "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO");

class NFSeServiceTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db().exec(QStringLiteral("DROP TRIGGER IF EXISTS nfse_itens_falha"));
        testsupport::prepareNfseFolder(m_home.path());
        writeIni(m_city.url());
        CertificadoRow row = testsupport::nfseIssuerRow();
        IssuerSettings(db()).save(row, secrets());
    }
    void TearDown() override { db().exec(QStringLiteral("DROP TRIGGER IF EXISTS nfse_itens_falha")); }

    static CertificadoSecrets secrets() { return CertificadoSecrets(QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=")); }

    // extra: further sections of the file.
    void writeIni(const std::string& cityUrl, int timeOutMs = 20000, const std::string& extra = {})
    {
        m_home.write("Carvomel.ini",
                     "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                     "NomeFantasia=ZANTOR\nEndereco=AV. FREI SERAFIM\nNumero=2000\nBairro=CENTRO\nCep=64000100\n"
                     "Municipio=TERESINA\nUf=PI\nTelefone=8632220000\n"
                     "[NFSe]\nUrlHomologacao=" + cityUrl + "\nUrlProducao=" + cityUrl +
                     "\nTimeOutMs=" + std::to_string(timeOutMs) +
                     "\nCertificadoKey=MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\n" + extra);
    }

    // The installation of the console processes: the city's time-out and the margin after
    // it make the longest duration of a call (timeOutMs + marginMs), and the database.
    void writeConsoleIni(const std::string& cityUrl, int timeOutMs, int marginMs)
    {
        writeIni(cityUrl, timeOutMs,
                 "[Http]\nCallMarginMs=" + std::to_string(marginMs) + "\n" + DbTest::databaseIniSection());
    }

    // "Emitir NFSe" in a console process of its own over every company, dying at the
    // step killAt names (none: it runs to its end), installed in home (none: m_home).
    std::unique_ptr<QProcess> startConsole(const QByteArray& killAt = {}, const std::filesystem::path& home = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CARVOMEL_HOME"), QString::fromStdString((home.empty() ? m_home.path() : home).string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!killAt.isEmpty())
            env.insert(QStringLiteral("CARVOMEL_NFSE_KILL_AT"), QString::fromLatin1(killAt));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(CARVOMEL_NFSE_BATCH_DRIVER), QStringList());
        EXPECT_TRUE(process->waitForStarted()) << process->errorString().toStdString();
        return process;
    }

    // Waits for what another process or thread does (never for a result to happen by
    // itself); false when it did not come within the bound.
    static bool waitFor(const std::function<bool()>& done, int boundMs = 30000)
    {
        QDeadlineTimer deadline(boundMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // The XML files of authorised notes (XMLs/<numero_rps>-nfse.xml), by RPS.
    QStringList xmlFileRps()
    {
        QStringList out;
        for (const QString& f : files())
            if (f.endsWith(QStringLiteral("-nfse.xml")) && !f.contains(QStringLiteral("PDF")))
                out << f.section(u'/', -1).chopped(int(std::strlen("-nfse.xml")));
        out.sort();
        return out;
    }

    std::unique_ptr<TNFSeService> service()
    {
        auto s = std::make_unique<TNFSeService>(db(), m_dialogs, InstallationSettings::load());
        s->setClock([] { return QDateTime(QDate(2026, 3, 15), QTime(9, 30, 12)); });
        s->setWaitMessage(m_wait);
        return s;
    }

    int company(const QString& razao, const QString& selecao, const QString& vlmensal, const QString& cep = "64000100")
    {
        return fixtures::insertCompany(db(), {.razao = razao, .fantasia = "FANTASIA", .numero = "10", .cep = cep,
                                              .codibge = "2211001", .email = "cliente@exemplo.com.br",
                                              .fone = "86999990000", .selecao = selecao, .vlmensal = vlmensal});
    }

    std::unique_ptr<RowSet> companyList()
    {
        auto model = std::make_unique<RowSet>();
        db().selectInto(*model, QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));
        return model;
    }

    QStringList notes()
    {
        return rows(QStringLiteral("SELECT id, fk_empresa, numero_rps, serie_rps, data_emissao, valor_servico, situacao, "
                                   "protocolo, chave_acesso, mensagem_erro, tipo_ambiente FROM nfse_emitidas ORDER BY id"));
    }

    QStringList lines()
    {
        return rows(QStringLiteral("SELECT fk_nfse, codigo_servico, discriminacao, quantidade, valor_unitario, valor_total, "
                                   "aliquota_iss, valor_iss FROM nfse_servicos_itens ORDER BY id"));
    }

    QStringList files()
    {
        QStringList out;
        if (!std::filesystem::exists(m_home.path() / "XMLs"))
            return out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.path() / "XMLs"))
            if (entry.is_regular_file())
                out << QString::fromStdString(std::filesystem::relative(entry.path(), m_home.path()).string());
        out.sort();
        return out;
    }

    QByteArray fileBytes(const QString& relative)
    {
        QFile f(QString::fromStdString((m_home.path() / relative.toStdString()).string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    NFSeNote draft(int fkEmpresa, const std::vector<std::pair<QString, QString>>& lineValues)
    {
        NFSeNote n;
        n.id = NFSeRecords::nextNoteId(db());
        n.fk_empresa = fkEmpresa;
        n.situacao = QStringLiteral("DIGITACAO");
        n.protocolo = QStringLiteral("PROTOCOLO-ANTIGO");
        NFSeRecords::insertNote(db(), n);
        for (const auto& [text, total] : lineValues) {
            NFSeItem item;
            item.fk_nfse = n.id;
            item.codigo_servico = QStringLiteral("01.07");
            item.discriminacao = text;
            item.valor_unitario = total;
            item.valor_total = Money::fromWire(total);
            item.valor_iss = QStringLiteral("0");
            NFSeRecords::insertItem(db(), item);
        }
        return n;
    }

    testsupport::TempDir m_home;
    testsupport::ScopedEnv m_homeEnv{"CARVOMEL_HOME", m_home.path().string()};
    testsupport::ScopedEnv m_storeEnv{"CARVOMEL_CERT_STORE", (m_home.path() / "certificados").string()};
    testsupport::FakeNfseCity m_city;
    DialogRecorder m_dialogs;
    RecordingWaitMessage m_wait;
};

// Numbers are the moment's twelve digits; the batch adds its count of authorised notes.
TEST(NFSeServiceRps, StampsTheMomentAndTheBatchCount)
{
    const QDateTime moment(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(TNFSeService::numeroRps(moment), QStringLiteral("260102030405"));
    EXPECT_EQ(TNFSeService::numeroRps(moment, 0), QStringLiteral("2601020304050"));
    EXPECT_EQ(TNFSeService::numeroRps(moment, 12), QStringLiteral("26010203040512"));
}

TEST_F(NFSeServiceTest, BatchIssuesEachMarkedCompanyStoresTheRejectionAndGoesOn)
{
    const int a = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    const int b = company(QStringLiteral("BETA LTDA"), QStringLiteral("S"), QStringLiteral("99.99"));
    company(QStringLiteral("LOWER LTDA"), QStringLiteral("s"), QStringLiteral("80.00"));
    company(QStringLiteral("ZERO LTDA"), QStringLiteral("S"), QStringLiteral("0.00"));
    company(QStringLiteral("NAO LTDA"), QStringLiteral("N"), QStringLiteral("80.00"));
    const int c = company(QStringLiteral("GAMA LTDA"), QStringLiteral("S"), QStringLiteral("200.00"));
    m_city.enqueue(CityReply::authorised());
    m_city.enqueue(CityReply::rejected({{"E160", "CNPJ do tomador inválido", "Informe um CNPJ válido"}}));
    m_city.enqueue(CityReply::authorised());

    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);

    // A rejected note does not advance the count: the city made nothing under its
    // number, and GAMA (in the same second here) takes it again. It went on to the next
    // number free, out of the batch's numbering.
    const QString when = QStringLiteral("2026-03-15T09:30:12.000");
    EXPECT_EQ(notes(), (QStringList{
        QStringLiteral("1|%1|%2|1|%3|150.00|AUTORIZADA|PROT%2|CV1001||2").arg(a).arg(stamp + "0", when),
        QStringLiteral("2|%1|%2|1|%3|99.99|ERRO|||Erro: E160 - CNPJ do tomador inválido\r\n|2").arg(b).arg(stamp + "1", when),
        QStringLiteral("3|%1|%2|1|%3|200.00|AUTORIZADA|PROT%2|CV1002||2").arg(c).arg(stamp + "1", when)}));
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado FROM chamada_externa ORDER BY id")),
              (QStringList{stamp + "0|FEITA", stamp + "1/2|RECUSADA", stamp + "1|FEITA"}));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("1|01.07|%1|1|150.0000|150.00|5|7.5000").arg(descricaoLote),
                                    QStringLiteral("2|01.07|%1|1|99.9900|99.99|5|4.9995").arg(descricaoLote),
                                    QStringLiteral("3|01.07|%1|1|200.0000|200.00|5|10.0000").arg(descricaoLote)}));
    // The issued companies lose their mark at once; the rejected and skipped keep theirs.
    EXPECT_EQ(rows(QStringLiteral("SELECT razao, selecao FROM empresa ORDER BY codigo")),
              (QStringList{"ALFA LTDA|N", "BETA LTDA|S", "LOWER LTDA|s", "ZERO LTDA|S", "NAO LTDA|N", "GAMA LTDA|N"}));
    EXPECT_EQ(files(), (QStringList{"XMLs/" + stamp + "0-nfse.xml", "XMLs/" + stamp + "1-nfse.xml",
                                    "XMLs/PDF/" + stamp + "0-nfse.pdf", "XMLs/PDF/" + stamp + "1-nfse.pdf"}));
    const QStringList xml = rows(QStringLiteral("SELECT xml_autorizado FROM nfse_emitidas ORDER BY id"));
    EXPECT_EQ(fileBytes("XMLs/" + stamp + "0-nfse.xml"), NFSeFiles::noteFileBytes(xml[0]));
    EXPECT_EQ(fileBytes("XMLs/" + stamp + "1-nfse.xml"), NFSeFiles::noteFileBytes(xml[2]));
    EXPECT_TRUE(xml[0].contains(QStringLiteral("<Numero>1001</Numero>"))) << xml[0].toStdString();
    // The rejected row keeps the RPS that was sent.
    EXPECT_TRUE(xml[1].contains(QStringLiteral("<Numero>%1</Numero>").arg(stamp + "1"))) << xml[1].toStdString();
    EXPECT_TRUE(pdfLines(fileBytes("XMLs/PDF/" + stamp + "1-nfse.pdf")).contains(QStringLiteral("1002")));

    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"information",
                                         "Processo Finalizado: 2 notas emitidas.\r\n\r\n"
                                         "ATENÇÃO! Ocorreram falhas de validação na prefeitura:\r\n"
                                         "Cliente: BETA LTDA\r\nErro: E160 - CNPJ do tomador inválido\r\n\r\n",
                                         {}}}));
    ASSERT_EQ(m_city.receivedCount(), 3u);
    // One loaded key and one connection serve the whole batch (the transport refuses to
    // send a note a second time on it rather than opening a connection per note).
    std::set<int> ports;
    for (const auto& got : m_city.received()) {
        ports.insert(got.request.remotePort);
        EXPECT_TRUE(got.schemaValid) << got.schemaErrors;
        EXPECT_TRUE(got.signaturesValid) << got.signatureError;
        EXPECT_EQ(got.signerSerial, serial);
    }
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(m_wait.shown(), QStringList{QStringLiteral("Transmitindo NFS-e para a Prefeitura...!")});
    EXPECT_FALSE(m_wait.isOpen());
}

// "ABC12345678901" went to the city as <Cpf>12345678901</Cpf> and was authorised; then a
// company whose CNPJ failed the check stopped the whole batch, the companies after it
// never issued, and a valid CPF was refused as an invalid CNPJ.
TEST_F(NFSeServiceTest, ATakerWithoutAValidCnpjOrCpfIsLeftOutAndTheBatchGoesOn)
{
    const auto invalid = [](const char* document) {
        return QStringLiteral("CNPJ/CPF inválido: \"%1\". Informe os 14 dígitos de um CNPJ ou os 11 de um CPF, com os "
                              "dígitos verificadores corretos.").arg(document);
    };
    const int a = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    fixtures::insertCompany(db(), {.cnpj = "ABC12345678901", .razao = "LETRAS LTDA", .numero = "10",
                                   .cep = "64000100", .codibge = "2211001", .selecao = "S", .vlmensal = "80.00"});
    const int cpf = fixtures::insertCompany(db(), {.cnpj = "529.982.247-25", .razao = "JOSE DA SILVA", .numero = "10",
                                                   .cep = "64000100", .codibge = "2211001", .selecao = "S",
                                                   .vlmensal = "70.00"});
    const int c = company(QStringLiteral("GAMA LTDA"), QStringLiteral("S"), QStringLiteral("200.00"));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);

    EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas ORDER BY id")),
              (QStringList{QStringLiteral("%1|%2|AUTORIZADA").arg(a).arg(stamp + "0"),
                           QStringLiteral("%1|%2|AUTORIZADA").arg(cpf).arg(stamp + "1"),
                           QStringLiteral("%1|%2|AUTORIZADA").arg(c).arg(stamp + "2")}));
    ASSERT_EQ(m_city.receivedCount(), 3u);
    const std::string sent = m_city.received()[1].message;
    EXPECT_NE(sent.find("<Tomador><IdentificacaoTomador><CpfCnpj><Cpf>52998224725</Cpf></CpfCnpj>"), std::string::npos)
        << sent;
    EXPECT_EQ(rows(QStringLiteral("SELECT razao, selecao FROM empresa ORDER BY codigo")),
              (QStringList{"ALFA LTDA|N", "LETRAS LTDA|S", "JOSE DA SILVA|N", "GAMA LTDA|N"}));
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"information",
                                         "Processo Finalizado: 3 notas emitidas.\r\n\r\n"
                                         "Notas não enviadas por dados inválidos (corrija o cadastro e emita de novo):"
                                         "\r\nCliente: LETRAS LTDA\r\n" + invalid("ABC12345678901") + "\r\n\r\n",
                                         {}}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM rps_reservado")), QStringList{"3"});
    EXPECT_FALSE(m_wait.isOpen());

    // Eleven digits that are no CPF are refused too, as are fourteen with wrong check digits.
    for (const char* document : {"12345678901", "11222333000182"}) {
        db().exec("DELETE FROM nfse_servicos_itens");
        db().exec("DELETE FROM nfse_emitidas");
        const int d = fixtures::insertCompany(db(), {.cnpj = document, .razao = "DOC LTDA", .numero = "10",
                                                     .cep = "64000100", .codibge = "2211001"});
        NFSeNote note = draft(d, {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
        EXPECT_EQ(testsupport::errorOf([&] { service()->TransmitirNota(note, NFSeRecords::items(db(), note.id)); }),
                  ("Cliente: DOC LTDA\r\n" + invalid(document)).toStdString()) << document;
        EXPECT_EQ(rows(QStringLiteral("SELECT situacao FROM nfse_emitidas")), QStringList{"DIGITACAO"}) << document;
    }
    EXPECT_EQ(m_city.receivedCount(), 3u);
}

TEST_F(NFSeServiceTest, BatchWithNothingMarkedSaysSoAndStoresNothing)
{
    company(QStringLiteral("NAO LTDA"), QStringLiteral("N"), QStringLiteral("80.00"));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(notes(), QStringList());
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"information", "Processo de Emissão Finalizado!\r\n0 Notas Emitidas com Sucesso.", {}}}));
    EXPECT_EQ(m_city.receivedCount(), 0u);
}

// A certificate that cannot sign stops the operation before any note reaches the city
// or the database, with one clear message (never an "ERRO" row per company).
TEST_F(NFSeServiceTest, CertificateThatCannotSignStopsBeforeAnythingIsSent)
{
    struct Case { const char* name; std::function<void(DbConnection&)> arrange; std::string error; };
    const std::vector<Case> cases = {
        {"no certificado row", [](DbConnection& db) { db.exec(QStringLiteral("DELETE FROM certificado")); },
         "Atenção: Nenhum certificado configurado no banco de dados!"},
        {"wrong password",
         [](DbConnection& db) {
             db.exec(QStringLiteral("UPDATE certificado SET senha_certificado = :s"),
                         {{QStringLiteral(":s"), secrets().protect(QStringLiteral("outra-senha"))}});
         },
         "A senha do certificado digital não abre o certificado de série 1A2B3C4D5E6F na pasta de certificados "
         "(HOME/certificados). Confira \"Senha\" e \"Série Certificado\" em Configurações > Certificado."},
        {"unknown serial",
         [](DbConnection& db) { db.exec(QStringLiteral("UPDATE certificado SET serie_certificado = 'FFEE01'")); },
         "Certificado digital de série FFEE01 não encontrado na pasta de certificados (HOME/certificados)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        c.arrange(db());
        auto companies = companyList();
        std::string error = c.error;
        if (const auto at = error.find("HOME"); at != std::string::npos)
            error.replace(at, 4, m_home.path().string());
        EXPECT_EQ(testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); }), error);
        EXPECT_EQ(notes(), QStringList());
        EXPECT_EQ(m_city.receivedCount(), 0u);
        EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
        EXPECT_FALSE(m_wait.isOpen());
    }
}

// A time-out of 0 is "no time-out" to the transport but no time at all to the note's
// duration: it stops the batch before anything is sent, naming the key.
TEST_F(NFSeServiceTest, ATimeOutThatIsNotPositiveStopsBeforeAnythingIsSent)
{
    for (const int timeOutMs : {0, -1}) {
        SCOPED_TRACE(timeOutMs);
        SetUp();
        writeIni(m_city.url(), timeOutMs);
        company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        auto companies = companyList();
        EXPECT_EQ(testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); }),
                  "Configuração inválida em Carvomel.ini: [NFSe] TimeOutMs deve ser um número inteiro positivo de "
                  "milissegundos, e está \"" + std::to_string(timeOutMs) + "\". Nada foi enviado.");
        EXPECT_EQ(notes(), QStringList());
        EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM chamada_externa")), QStringList({"0"}));
        EXPECT_EQ(m_city.receivedCount(), 0u);
        EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList({"S"}));
    }
}

TEST_F(NFSeServiceTest, ExpiredCertificateStopsTheTransmissionBeforeSending)
{
    std::filesystem::remove(m_home.path() / "certificados" / "emissor.pfx");
    testsupport::SigningCertificateFields expired;
    expired.validFromDays = -400;
    expired.validToDays = -1;
    testsupport::writeSigningP12((m_home.path() / "certificados" / "vencido.pfx").string(),
                                 testsupport::nfseCertificatePassword, expired);
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    const NFSeNote before = note;
    EXPECT_EQ(testsupport::errorOf([&] { service()->TransmitirNota(note, NFSeRecords::items(db(), note.id)); }),
              "O certificado digital de série 1A2B3C4D5E6F venceu em " +
                  QDate::currentDate().addDays(-1).toString(QStringLiteral("dd/MM/yyyy")).toStdString() + ".");
    EXPECT_EQ(note, before);
    EXPECT_EQ(NFSeRecords::note(db(), note.id), before);
    EXPECT_EQ(m_city.receivedCount(), 0u);
}

// Whatever goes wrong between the console and the city, that company's note is stored
// as "ERRO" with the reason, and the next company is still issued.
namespace {

// The moments a message names (a call's intent, and from when it can be settled) as DATA
// and HORA.
std::string steadyMoments(const std::string& text)
{
    QString out = QString::fromStdString(text);
    out.replace(QRegularExpression(QStringLiteral("de \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\)")),
                QStringLiteral("de DATA)"));
    out.replace(QRegularExpression(QStringLiteral("a partir de (\\d\\d/\\d\\d/\\d{4} )?\\d\\d:\\d\\d:\\d\\d\\.")),
                QStringLiteral("a partir de HORA."));
    return out.toStdString();
}

} // namespace

TEST_F(NFSeServiceTest, CityThatFailsMakesThatNoteAnErrorAndTheBatchGoesOn)
{
    struct Case { const char* name; CityReply reply; QString reason; };
    CityReply stall = CityReply::of(CityReply::Kind::Stall);
    // The city holds the answer until it is closed; the console gives up first.
    stall.stall = std::chrono::milliseconds(60000);
    const QString url = QString::fromStdString(m_city.url());
    const std::vector<Case> cases = {
        {"SOAP fault", CityReply::of(CityReply::Kind::SoapFault),
         "A prefeitura respondeu com uma falha SOAP: Erro interno no servidor da prefeitura (soap:Server)"},
        {"garbage", CityReply::of(CityReply::Kind::Garbage),
         "A resposta da prefeitura não é um XML válido (HTTP 200)"},
        {"HTTP error", CityReply::of(CityReply::Kind::HttpError),
         "A prefeitura respondeu com o status HTTP 500"},
        {"time-out", stall, "Falha na comunicação com " + url + ": tempo esgotado sem resposta."},
        {"answer without note or messages", CityReply::rejected({}),
         "A prefeitura não enviou a nota nem o motivo da rejeição."},
    };
    const auto steady = [](const QString& text) { return QString::fromStdString(steadyMoments(text.toStdString())); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Short enough to keep the test quick, long enough for a loaded machine's answers.
        writeIni(m_city.url(), c.reply.kind == CityReply::Kind::Stall ? 3000 : 20000);
        company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        company(QStringLiteral("BETA LTDA"), QStringLiteral("S"), QStringLiteral("20.00"));
        m_city.enqueue(c.reply);
        m_city.enqueue(CityReply::authorised());
        auto companies = companyList();
        service()->EmitirLote(nullptr, *companies);
        // Nothing tells whether the note reached the city, and the city's query cannot say
        // it did not while the note may still arrive: the note waits, named by its RPS.
        const QString error = "Sem resposta conclusiva da prefeitura para o RPS " + stamp + "0 (" + c.reason +
                              "). A nota pode ter sido emitida: ela será consultada na prefeitura pelo RPS antes de "
                              "qualquer novo envio.\r\nA consulta ao serviço ainda não encontrou a emissão do RPS " +
                              stamp + "0 (NFS-e de ALFA LTDA, R$ 150,00, de DATA), mas o envio pode ainda estar em "
                              "andamento: nada foi enviado de novo. Tente novamente a partir de HORA.\r\n";
        const QStringList stored =
            rows(QStringLiteral("SELECT numero_rps, situacao, mensagem_erro FROM nfse_emitidas ORDER BY id"));
        ASSERT_EQ(stored.size(), 2);
        EXPECT_EQ(stored[0], stamp + "0|ERRO|" + error.left(255));
        EXPECT_EQ(stored[1], stamp + "1|AUTORIZADA|");
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        // The summary does not call it a validation failure of the city: the note may
        // have been issued.
        EXPECT_EQ(steady(m_dialogs.shown().back().text),
                  "Processo Finalizado: 1 notas emitidas.\r\n\r\nNotas sem resposta conclusiva da prefeitura (a nota "
                  "pode ter sido emitida; ela será consultada pelo RPS antes de qualquer novo envio):\r\nCliente: "
                  "ALFA LTDA\r\n" + error + "\r\n");
        m_dialogs.clear();
    }
}

// A city that is not listening never got the note: the call is recorded as not sent
// (before, it stayed pending and blocked the company until the city could be asked),
// the company keeps its mark, and the next batch with the city up issues one note, in
// the same row. The editor's transmission and the cancellation say the same.
TEST_F(NFSeServiceTest, UnreachableCityMakesAnErrorNoteAndLeavesTheCompanyFree)
{
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/notafiscal-abrasfv203-ws/NotaFiscalSoap";
    const QString refused = QStringLiteral("Não foi possível conectar a %1: conexão recusada.")
                                .arg(QString::fromStdString(url).section(u'/', 2, 2));
    writeIni(url);
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    const QString when = QStringLiteral("2026-03-15T09:30:12.000");
    const QString notReceived = QStringLiteral("A prefeitura não recebeu a nota: ") + refused;
    EXPECT_EQ(notes(), QStringList{QStringLiteral("1|%1|%2|1|%3|150.00|ERRO|||%4\r\n|2")
                                       .arg(alfa)
                                       .arg(stamp + "0", when, notReceived)});
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado, resultado FROM chamada_externa")),
              QStringList{stamp + "0|NAO_ENVIADA|" + notReceived + "\r\n"});
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"S"});
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown().front(),
              (ShownDialog{"warning",
                           "Processo Finalizado: 0 notas emitidas.\r\n\r\nNotas não emitidas: a prefeitura não recebeu "
                           "o envio (emita de novo):\r\nCliente: ALFA LTDA\r\n" + notReceived + "\r\n\r\n",
                           {}}));

    // The editor and the cancellation, with the city still down: nothing pending either.
    NFSeNote single = draft(alfa, {{QStringLiteral("TREINAMENTO"), QStringLiteral("10.00")}});
    m_dialogs.clear();
    service()->TransmitirNota(single, NFSeRecords::items(db(), single.id));
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"error",
                                         "Erro na emissão: \r\n" + notReceived +
                                             " Transmita de novo quando ela estiver acessível.\r\n",
                                         {}}}));
    EXPECT_EQ(single.situacao, QStringLiteral("ERRO"));

    // The city up again: the next batch issues the company's one note, in the same row.
    writeIni(m_city.url());
    m_dialogs.clear();
    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(m_dialogs.shown().back().text,
              QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso."));
    EXPECT_EQ(m_city.issuedRps().size(), 1u);
    EXPECT_EQ(rows(QStringLiteral("SELECT id, situacao FROM nfse_emitidas ORDER BY id")),
              (QStringList{"1|AUTORIZADA", QStringLiteral("%1|ERRO").arg(single.id)}));
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});

    // A cancellation that cannot reach the city is not pending either.
    NFSeNote issued = *NFSeRecords::note(db(), 1);
    writeIni(url);
    EXPECT_EQ(testsupport::errorOf([&] { service()->CancelarNota(issued, QStringLiteral("2")); }),
              "A prefeitura não recebeu o pedido de cancelamento: " + refused.toStdString() +
                  " A NFS-e 1001 não foi cancelada; peça o cancelamento de novo quando a prefeitura estiver acessível.");
    EXPECT_EQ(rows(QStringLiteral("SELECT tipo, estado FROM chamada_externa WHERE estado NOT IN ('FEITA') ORDER BY id")),
              (QStringList{"NFSE_EMISSAO|NAO_ENVIADA", "NFSE_EMISSAO|NAO_ENVIADA", "NFSE_CANCELAMENTO|NAO_ENVIADA"}));
}

// A note that could not even leave (no address for the city) is not left pending, and
// its message says why: also when recording that fails too, the user reads the reason
// the note did not leave, not the failure of its record.
TEST_F(NFSeServiceTest, ANoteThatCouldNotLeaveSaysWhyWhateverItsRecordDoes)
{
    writeIni("");
    company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    const std::string why = "Endereço do serviço de NFS-e de homologação não configurado ([NFSe] UrlHomologacao em "
                            "Carvomel.ini).\r\n\r\nA emissão foi interrompida: 1 empresa(s) sem nota emitida continuam "
                            "marcadas para a próxima emissão.";
    auto companies = companyList();
    EXPECT_EQ(testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); }), why);
    EXPECT_EQ(rows(QStringLiteral("SELECT estado, resultado FROM chamada_externa")),
              QStringList{"NAO_ENVIADA|não enviada"});
    db().exec(QStringLiteral("DELETE FROM chamada_externa"));
    db().exec(QStringLiteral("CREATE TRIGGER chamada_falha BEFORE UPDATE ON chamada_externa FOR EACH ROW "
                             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disco cheio'"));
    const std::string error = testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); });
    db().exec(QStringLiteral("DROP TRIGGER chamada_falha"));
    EXPECT_EQ(error, why);
    EXPECT_EQ(rows(QStringLiteral("SELECT estado FROM chamada_externa")), QStringList{"PENDENTE"});
    EXPECT_EQ(m_city.receivedCount(), 0u);
}

// A note the schema refuses is stored with the reason and never reaches the city.
TEST_F(NFSeServiceTest, NoteThatFailsTheSchemaIsStoredWithoutCallingTheCity)
{
    company(QStringLiteral("CEP CURTO LTDA"), QStringLiteral("S"), QStringLiteral("150.00"), QStringLiteral("6400010"));
    company(QStringLiteral("BETA LTDA"), QStringLiteral("S"), QStringLiteral("20.00"));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(rows(QStringLiteral("SELECT numero_rps, situacao, mensagem_erro FROM nfse_emitidas ORDER BY id")),
              (QStringList{stamp + "0|ERRO|O XML da NFS-e não passou na validação do esquema do provedor: Element 'Cep': "
                                       "[facet 'length'] The value has a length of '7'; this differs from the allowed "
                                       "length of '8'.\r\n",
                           stamp + "0|AUTORIZADA|"}));
    EXPECT_EQ(m_city.receivedCount(), 1u);
    EXPECT_EQ(lines().size(), 2);
}

// The city issued the note, then the database failed: the note and its line were one
// transaction (neither stays), the company keeps its mark for the run's clean-up, and
// the authorised XML waits on disk, as the message says.
TEST_F(NFSeServiceTest, DatabaseFailureAfterAuthorisationKeepsTheFileAndSaysWhere)
{
    company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    db().exec(QStringLiteral("CREATE TRIGGER nfse_itens_falha BEFORE INSERT ON nfse_servicos_itens FOR EACH ROW "
                             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disco cheio'"));
    auto companies = companyList();
    const std::string error = testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); });
    const QString file = QString::fromStdString((m_home.path() / "XMLs" / (stamp + "0-nfse.xml").toStdString()).string());
    EXPECT_EQ(error, "A NFS-e do RPS " + (stamp + "0").toStdString() +
                         " foi autorizada pela prefeitura, mas não foi gravada no banco de dados: disco cheio Ela será "
                         "consultada na prefeitura pelo RPS e gravada na próxima emissão de NFS-e desta empresa (em "
                         "lote ou pela transmissão de uma nota), antes de qualquer novo envio para ela.\r\n"
                         "O XML autorizado está em " + file.toStdString() +
                         "\r\n\r\nA emissão foi interrompida: 1 empresa(s) sem nota emitida continuam marcadas para "
                         "a próxima emissão.");
    EXPECT_EQ(notes(), QStringList());
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"S"});
    EXPECT_TRUE(QString::fromUtf8(fileBytes("XMLs/" + stamp + "0-nfse.xml")).contains(QStringLiteral("<Numero>1001</Numero>")));
    EXPECT_FALSE(m_wait.isOpen());

    // As the message says: the next note of the company, here one transmitted from the
    // editor, first finds the batch's note at the city and stores it (the company's
    // note of the month: its mark goes), then sends its own. Before, the editor only
    // looked at its own note's calls.
    db().exec(QStringLiteral("DROP TRIGGER nfse_itens_falha"));
    DbTest::ageOutsideCalls(db());
    NFSeNote single = draft(db().scalar(QStringLiteral("SELECT codigo FROM empresa")).toInt(),
                            {{QStringLiteral("TREINAMENTO"), QStringLiteral("10.00")}});
    service()->TransmitirNota(single, NFSeRecords::items(db(), single.id));
    EXPECT_EQ(rows(QStringLiteral("SELECT numero_rps, situacao FROM nfse_emitidas ORDER BY numero_rps")),
              (QStringList{stamp + "|AUTORIZADA", stamp + "0|AUTORIZADA"}));
    EXPECT_EQ(m_city.issuedRps(), (std::vector<std::string>{(stamp + "0").toStdString(), stamp.toStdString()}));
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado FROM chamada_externa ORDER BY id")),
              (QStringList{stamp + "0|FEITA", stamp + "|FEITA"}));
}

// A file that cannot be written after the city authorised: the row is stored all the
// same (the note is billed), and the operation stops saying which file of which note.
TEST_F(NFSeServiceTest, FileThatCannotBeWrittenAfterAuthorisationKeepsTheRowAndSaysSo)
{
    struct Case { std::string blocked; std::string error; };
    const std::string rps = (stamp + "0").toStdString();
    const std::vector<Case> cases = {
        {"XMLs/" + rps + "-nfse.xml", "A NFS-e do RPS " + rps + " foi autorizada e gravada no banco de dados, mas o "
                                      "arquivo XML não pôde ser gravado: Não foi possível gravar o arquivo \"HOME/XMLs/" +
                                      rps + "-nfse.xml\": já existe uma pasta com esse nome."},
        {"XMLs/PDF/" + rps + "-nfse.pdf", "A NFS-e do RPS " + rps + " foi autorizada e gravada no banco de dados, mas o "
                                          "PDF não pôde ser gravado: Não foi possível gravar o arquivo \"HOME/XMLs/PDF/" +
                                          rps + "-nfse.pdf\": já existe uma pasta com esse nome."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        SetUp();
        std::filesystem::remove_all(m_home.path() / "XMLs");
        // A folder where the file should go: no file can take its name.
        std::filesystem::create_directories(m_home.path() / c.blocked);
        company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        auto companies = companyList();
        std::string expected = c.error;
        expected.replace(expected.find("HOME"), 4, m_home.path().string());
        EXPECT_EQ(testsupport::errorOf([&] { service()->EmitirLote(nullptr, *companies); }), expected);
        EXPECT_EQ(rows(QStringLiteral("SELECT numero_rps, situacao FROM nfse_emitidas")),
                  QStringList{QString::fromStdString(rps) + "|AUTORIZADA"});
        EXPECT_EQ(lines().size(), 1);
        EXPECT_FALSE(m_wait.isOpen());
    }
}

TEST_F(NFSeServiceTest, TransmissionAuthorisesTheDraftStoresItAndShowsTheNote)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE MENSAL"), QStringLiteral("100.00")},
                           {QStringLiteral("TREINAMENTO"), QStringLiteral("50.50")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    EXPECT_EQ(notes(), QStringList{QStringLiteral("1|1|%1|1|2026-03-15T09:30:12.000|150.50|AUTORIZADA|PROT%1|CV1001||2")
                                       .arg(stamp)});
    EXPECT_EQ(NFSeRecords::note(db(), note.id), note);
    EXPECT_TRUE(note.xml_autorizado.contains(QStringLiteral("<Discriminacao>SUPORTE MENSAL&#13;\nTREINAMENTO&#13;\n</Discriminacao>")))
        << note.xml_autorizado.toStdString();
    EXPECT_EQ(fileBytes("XMLs/" + stamp + "-nfse.xml"), NFSeFiles::noteFileBytes(note.xml_autorizado));
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "NFS-e 1001", {}},
                                                           {"information", "NFS-e Transmitida com Sucesso!", {}}}));
    EXPECT_TRUE(pdfLines(m_dialogs.lastPreviewPdf()).contains(QStringLiteral("CV1001")));
    EXPECT_EQ(m_wait.shown(), QStringList{QStringLiteral("Transmitindo NFS-e para a Prefeitura...")});
    EXPECT_FALSE(m_wait.isOpen());
}

// The stored error keeps 500 characters; a character outside the BMP at the limit is
// kept whole (QString::left would cut it into half a surrogate pair, which is no text).
TEST_F(NFSeServiceTest, FailedTransmissionStoresTheErrorAndShowsIt)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    const std::string emoji = "\xF0\x9F\x98\x80";
    // "Valor inválido\r\n" is 16 characters: the emoji is the 500th.
    const std::string longText = std::string(483, 'x') + emoji + "resto";
    m_city.enqueue(CityReply::rejected({{"E1", "Valor inválido", ""}, {"E2", longText, ""}}));
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    const QString whole = QStringLiteral("Valor inválido\r\n") + QString::fromStdString(longText) + "\r\n";
    EXPECT_EQ(rows(QStringLiteral("SELECT numero_rps, situacao, valor_servico, protocolo, chave_acesso, tipo_ambiente, "
                                  "mensagem_erro FROM nfse_emitidas")),
              QStringList{stamp + "|ERRO|10.00|PROTOCOLO-ANTIGO||2|Valor inválido\r\n" +
                          QString::fromStdString(std::string(483, 'x') + emoji)});
    EXPECT_EQ(NFSeRecords::note(db(), note.id), note);
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"error", "Erro na emissão: \r\n" + whole, {}}}));
    EXPECT_EQ(files(), QStringList());
}

TEST_F(NFSeServiceTest, CancellationAcceptedMarksTheRowCancelled)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    m_dialogs.clear();
    note.mensagem_erro = QStringLiteral("texto anterior");
    NFSeRecords::storeCancellation(db(), note);

    service()->CancelarNota(note, QStringLiteral("2"));
    // No protocol in the city's answer: the error text stays as it was.
    EXPECT_EQ(rows(QStringLiteral("SELECT situacao, mensagem_erro FROM nfse_emitidas")),
              QStringList{"CANCELADA|texto anterior"});
    EXPECT_EQ(NFSeRecords::note(db(), note.id), note);
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"information", "NFS-e Cancelada com sucesso!", {}}}));
    const auto got = m_city.lastReceived();
    EXPECT_EQ(got.operation, "CancelarNfse");
    EXPECT_TRUE(got.schemaValid) << got.schemaErrors;
    EXPECT_TRUE(got.signaturesValid) << got.signatureError;
    EXPECT_NE(got.message.find("<Numero>1001</Numero>"), std::string::npos) << got.message;
    EXPECT_NE(got.message.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos) << got.message;

    // Asked again from a window that still showed it authorised: nothing failed, and
    // nothing goes to the city.
    const size_t sent = m_city.receivedCount();
    NFSeNote stale = note;
    stale.situacao = QStringLiteral("AUTORIZADA");
    m_dialogs.clear();
    service()->CancelarNota(stale, QStringLiteral("2"));
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"information", "Esta nota já consta como cancelada.", {}}}));
    EXPECT_EQ(stale, note);
    EXPECT_EQ(m_city.receivedCount(), sent);
}

// A city that sends a protocol with its confirmation: the row keeps it.
TEST_F(NFSeServiceTest, CancellationWithAProtocolKeepsIt)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    m_dialogs.clear();
    testsupport::FakeHttpServer city;
    city.enqueue({200,
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                  "<ns2:CancelarNfseResponse xmlns:ns2=\"http://nfse.abrasf.org.br\"><CancelarNfseResposta>"
                  "<RetCancelamento><NfseCancelamento versao=\"2.03\"><Confirmacao><Pedido><InfPedidoCancelamento Id=\"c1\">"
                  "<IdentificacaoNfse><Numero>1001</Numero><CpfCnpj><Cnpj>12345678000195</Cnpj></CpfCnpj>"
                  "</IdentificacaoNfse><CodigoCancelamento>4</CodigoCancelamento></InfPedidoCancelamento></Pedido>"
                  "<DataHora>2026-03-16T10:00:00"
                  "</DataHora></Confirmacao><Protocolo>CANC-778899</Protocolo></NfseCancelamento></RetCancelamento>"
                  "</CancelarNfseResposta></ns2:CancelarNfseResponse></soap:Body></soap:Envelope>",
                  "text/xml; charset=utf-8"});
    writeIni(city.baseUrl() + "/notafiscal-abrasfv203-ws/NotaFiscalSoap");

    service()->CancelarNota(note, QStringLiteral("4"));
    EXPECT_EQ(rows(QStringLiteral("SELECT situacao, mensagem_erro FROM nfse_emitidas")),
              QStringList{"CANCELADA|Protocolo de Cancelamento: CANC-778899"});
    EXPECT_EQ(NFSeRecords::note(db(), note.id), note);
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"information", "NFS-e Cancelada com sucesso!", {}}}));
    EXPECT_NE(city.lastRequest().body.find("<CodigoCancelamento>4</CodigoCancelamento>"), std::string::npos);
}

TEST_F(NFSeServiceTest, CancellationRefusedLeavesTheRowAsItWas)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    m_dialogs.clear();
    const NFSeNote authorised = note;
    struct Case { CityReply reply; std::string error; };
    // An answer that cannot tell leaves the cancellation pending until it can no longer
    // arrive: the message says from when.
    const auto pending = [&](int request) {
        return "\r\nA consulta ao serviço ainda não encontrou o cancelamento da NFS-e 1001 (pedido " +
               std::to_string(request) + ") (NFS-e 1001, RPS " + stamp.toStdString() +
               ", de DATA), mas o envio pode ainda estar em andamento: nada foi enviado de novo. Tente novamente a "
               "partir de HORA.";
    };
    const std::vector<Case> cases = {
        {CityReply::rejected({{"E79", "Nota já cancelada", "Consulte a situação da nota"}, {"E80", "outra", ""}}),
         "Código: E79\r\nMensagem: Nota já cancelada\r\nCorreção: Consulte a situação da nota"},
        {CityReply::rejected({}), "A prefeitura não confirmou o cancelamento nem enviou o motivo." + pending(2)},
        {CityReply::of(CityReply::Kind::SoapFault),
         "A prefeitura respondeu com uma falha SOAP: Erro interno no servidor da prefeitura (soap:Server)" + pending(3)},
    };
    for (const auto& c : cases) {
        m_city.enqueue(c.reply);
        EXPECT_EQ(steadyMoments(testsupport::errorOf([&] { service()->CancelarNota(note, QStringLiteral("1")); })),
                  c.error);
        EXPECT_EQ(note, authorised);
        EXPECT_EQ(NFSeRecords::note(db(), note.id), authorised);
        DbTest::ageOutsideCalls(db());
    }
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
}

// A failed transmission holds the RPS it sent, not a note of the city's: there is
// nothing to cancel, and the city is not asked.
TEST_F(NFSeServiceTest, CancellationOfANoteWithoutNumberOrXmlAsksNobody)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    EXPECT_EQ(testsupport::errorOf([&] { service()->CancelarNota(note, QStringLiteral("2")); }),
              "XML da nota não encontrado no banco de dados.");
    m_city.enqueue(CityReply::rejected({{"E1", "Recusada", ""}}));
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    ASSERT_EQ(note.situacao, QStringLiteral("ERRO"));
    const size_t calls = m_city.receivedCount();
    EXPECT_EQ(testsupport::errorOf([&] { service()->CancelarNota(note, QStringLiteral("2")); }),
              "Falha ao extrair informações do XML para o cancelamento.");
    EXPECT_EQ(m_city.receivedCount(), calls);
    EXPECT_EQ(NFSeRecords::note(db(), note.id)->situacao, QStringLiteral("ERRO"));
}

// What the printed note says in each state: the cancelled stamp, the error banner in
// the further information, neither for an authorised note.
TEST_F(NFSeServiceTest, PrintingShowsTheStampOrTheBannerOfTheState)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    const QString authorisedXml = note.xml_autorizado;
    NFSeNote failed = draft(note.fk_empresa, {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    m_dialogs.answerNext(true);  // a second note of the month for the same amount: yes, send it
    m_city.enqueue(CityReply::rejected({{"E1", "Recusada", ""}}));
    service()->TransmitirNota(failed, NFSeRecords::items(db(), failed.id));
    // The certificate plays no part in printing: a note stays printable after it expired.
    std::filesystem::remove(m_home.path() / "certificados" / "emissor.pfx");

    const QString stampText = QStringLiteral("NFS-e CANCELADA");
    const QString banner = QStringLiteral("*** ATENÇÃO: DOCUMENTO COM ERRO / PENDENTE DE AUTORIZAÇÃO NA PREFEITURA ***");
    struct Case { QString xml; int id; QString situacao; bool stamp; bool banner; QString numero; };
    const std::vector<Case> cases = {
        {authorisedXml, note.id, "AUTORIZADA", false, false, "1001"},
        {authorisedXml, note.id, "Cancelada", true, false, "1001"},
        {authorisedXml, note.id, "ERRO", false, true, "1001"},
        {failed.xml_autorizado, failed.id, "ERRO", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situacao.toStdString());
        m_dialogs.clear();
        service()->ImprimirNota(c.xml, c.situacao, c.id);
        ASSERT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "NFS-e " + c.numero, {}}}));
        const QStringList lines = pdfLines(m_dialogs.lastPreviewPdf());
        EXPECT_EQ(lines.contains(stampText), c.stamp) << lines.join(u'\n').toStdString();
        EXPECT_EQ(lines.contains(banner), c.banner) << lines.join(u'\n').toStdString();
        EXPECT_EQ(lines.contains(QStringLiteral("CV1001")), !c.numero.isEmpty());
        EXPECT_TRUE(lines.contains(QStringLiteral("ALFA LTDA")));
    }
    EXPECT_EQ(testsupport::errorOf([&] { service()->ImprimirNota(QStringLiteral("  "), QStringLiteral("ERRO"), 0); }),
              "XML da nota não encontrado.");
}

} // namespace

// The line's id was read with a SELECT LAST_INSERT_ID() of its own; when the connection
// dropped there, the read was repeated on a new connection and gave 0.
// A reprint from the stored note lacked the customer's city name (its code stood in its
// place, as the provider's always did), so two prints of one note differed.
TEST_F(NFSeServiceTest, AReprintPrintsWhatTheFirstPrintPrinted)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    const QStringList first = pdfLines(m_dialogs.lastPreviewPdf());
    m_dialogs.clear();
    service()->ImprimirNota(note.xml_autorizado, QStringLiteral("AUTORIZADA"), note.id);
    const QStringList reprint = pdfLines(m_dialogs.lastPreviewPdf());
    EXPECT_EQ(reprint, first);
    // The RPS date, the customer's phone and e-mail and the municipal tax code come back
    // from the stored note; each city by its name (the provider's from the issuer's settings).
    const auto after = [&](const QString& caption, int skip) {
        const qsizetype at = reprint.indexOf(caption);
        return at < 0 || at + skip >= reprint.size() ? QString() : reprint[at + skip];
    };
    EXPECT_EQ(after("Local da Prestação", 3), "15/03/2026");
    EXPECT_EQ(after("Código de Tributação Municipal", 5), "010701");
    for (const char* shown : {"86999990000", "cliente@exemplo.com.br", "TERESINA - 2211001"})
        EXPECT_TRUE(reprint.contains(QString::fromUtf8(shown))) << shown;
    EXPECT_EQ(reprint.count(QStringLiteral("TERESINA")), 1) << reprint.join(u'\n').toStdString();
    EXPECT_EQ(reprint.count(QStringLiteral("2211001")), 2);  // the place of service and of incidence, as codes
}

// A note that went without the taker's city code (its company had none) printed the
// city from the company the first time; its reprint looked the name up by the missing
// code and printed no city at all.
TEST_F(NFSeServiceTest, AReprintOfANoteWithoutTheCityCodeKeepsTheCity)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    // As such a note stands: the city's code is not in the taker's address, nor in the company.
    QString xml = note.xml_autorizado;
    const qsizetype taker = xml.indexOf(QStringLiteral("<Tomador>"));
    ASSERT_GE(taker, 0);
    const QString code = QStringLiteral("<CodigoMunicipio>2211001</CodigoMunicipio>");
    const qsizetype at = xml.indexOf(code, taker);
    ASSERT_GT(at, taker);
    xml.remove(at, code.size());
    db().exec(QStringLiteral("UPDATE empresa SET codibge = ''"));

    const auto takerCity = [&](const QString& stored, int id) {
        m_dialogs.clear();
        service()->ImprimirNota(stored, QStringLiteral("AUTORIZADA"), id);
        const QStringList lines = pdfLines(m_dialogs.lastPreviewPdf());
        // The row's captions (Município, UF, Telefone, E-mail), then their values.
        const qsizetype from = lines.indexOf(QStringLiteral("TOMADOR DE SERVIÇOS"));
        const qsizetype city = lines.indexOf(QStringLiteral("Município"), from);
        return from < 0 || city < 0 || city + 4 >= lines.size() ? QStringLiteral("(nada)") : lines[city + 4];
    };
    EXPECT_EQ(takerCity(xml, note.id), "TERESINA");
    // A company moved to another city since: the note's own code decides.
    db().exec(QStringLiteral("UPDATE empresa SET codibge = '2211001'"));
    db().exec(QStringLiteral("UPDATE empresa SET cidade = 'PARNAIBA', codibge = '2207702' WHERE codigo = :c"),
              {{QStringLiteral(":c"), note.fk_empresa}});
    fixtures::insertCompany(db(), {.razao = QStringLiteral("OUTRA"), .cidade = QStringLiteral("TERESINA"),
                                   .codibge = QStringLiteral("2211001")});
    EXPECT_EQ(takerCity(note.xml_autorizado, note.id), "TERESINA - 2211001");
}

// A taker without the city's code was sent, and the note named no city for good.
// Nothing is sent now, and the message says which field of the company to fill.
TEST_F(NFSeServiceTest, ATakerWithoutTheCityCodeIsNotSent)
{
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00"));
    const QString fill = QStringLiteral("Preencha o campo \"Cod IBGE\" no cadastro da empresa (a busca pelo CEP o "
                                        "preenche) e envie a nota de novo.");
    struct Case { QString codibge; QString problem; };
    const std::vector<Case> cases = {
        {"", "Falta o código IBGE do município do tomador. "},
        {"   ", "Falta o código IBGE do município do tomador. "},
        {"22110", "O código IBGE do município do tomador (22110) não é válido: são 7 dígitos. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codibge.toStdString());
        db().exec(QStringLiteral("UPDATE empresa SET codibge = :c"), {{QStringLiteral(":c"), c.codibge}});
        NFSeNote note = draft(alfa, {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
        EXPECT_EQ(testsupport::errorOf([&] { service()->TransmitirNota(note, NFSeRecords::items(db(), note.id)); }),
                  ("Cliente: ALFA LTDA\r\n" + c.problem + fill).toStdString());
        EXPECT_EQ(NFSeRecords::note(db(), note.id)->situacao, "DIGITACAO");
    }
    EXPECT_EQ(m_city.receivedCount(), 0u);
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM chamada_externa")), QStringList{"0"});
}

TEST_F(NFSeServiceTest, AStoredLinesIdComesFromTheInsertItself)
{
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    proxy.cutOn("LAST_INSERT_ID");
    NFSeItem line;
    line.fk_nfse = 1;
    line.codigo_servico = QStringLiteral("01.07");
    line.discriminacao = QStringLiteral("Licença de uso");
    line.valor_unitario = QStringLiteral("150.0000");
    line.valor_total = Money::fromCents(15000);
    line.valor_iss = QStringLiteral("7.5000");
    NFSeRecords::insertItem(conn, line);
    EXPECT_EQ(line.id, db().scalar(QStringLiteral("SELECT id FROM nfse_servicos_itens")).toInt());
    EXPECT_NE(line.id, 0);
}

// Each company of a batch is issued once, whatever another console, an earlier crash,
// a lost answer or a city that mixes answers up did. Before, a second console, a stale
// list or a re-run after a crash issued a second note; an answer for another RPS made
// the row hold another customer's note.
TEST_F(NFSeServiceTest, BatchIssuesEachCompanyOnceWhateverCameBefore)
{
    struct Case {
        const char* name;
        // Runs before the batch, after the list was read.
        std::function<void(testsupport::FakeNfseCity&, int alfa)> arrange;
        QStringList issued;       // razao|numero_rps of the authorised rows afterwards
        QStringList cityIssued;   // the RPS numbers the city issued, in order
        QString summary;
        QStringList calls;        // referencia|estado of chamada_externa
    };
    const QString r0 = stamp + "0", r1 = stamp + "1", r2 = stamp + "2";
    const QString done2 = QStringLiteral("Processo de Emissão Finalizado!\r\n2 Notas Emitidas com Sucesso.");
    const QString unknownTitle = QStringLiteral("Notas sem resposta conclusiva da prefeitura (a nota pode ter sido "
                                                "emitida; ela será consultada pelo RPS antes de qualquer novo envio):");
    const auto lostAnswer = [](const QString& rps) {
        return "Sem resposta conclusiva da prefeitura para o RPS " + rps + " (A prefeitura respondeu com o status HTTP "
               "502). A nota pode ter sido emitida: ela será consultada na "
               "prefeitura pelo RPS antes de qualquer novo envio.";
    };
    std::vector<std::unique_ptr<DbConnection>> otherConsoles;
    std::vector<Claim> otherClaims;
    const auto pending = [this](int company, const QString& rps) {
        db().exec(QStringLiteral("INSERT INTO rps_reservado (numero) VALUES (:r)"), {{QStringLiteral(":r"), rps}});
        // Made a day ago: a call that can no longer arrive.
        db().exec(QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, console, "
                                   "usuario, criada) VALUES ('NFSE_EMISSAO', :r, :e, 77, 'NFS-e de ALFA LTDA', "
                                   "'outro (1)', '', NOW() - INTERVAL 1 DAY)"),
                    {{QStringLiteral(":r"), rps}, {QStringLiteral(":e"), company}});
    };
    const std::vector<Case> cases = {
        {"another console holds ALFA",
         [&](testsupport::FakeNfseCity&, int alfa) {
             otherConsoles.push_back(std::make_unique<DbConnection>(DbTest::settings()));
             otherConsoles.back()->open();
             otherClaims.push_back(*Claim::take(*otherConsoles.back(), Claim::Target::Company, alfa));
         },
         {"BETA LTDA|" + r0}, {r0},
         "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas por este "
         "console:\r\nCliente: ALFA LTDA\r\nEm emissão por outro console; não foi emitida por este.\r\n\r\n",
         {r0 + "|FEITA"}},
        {"list read before another console issued ALFA",
         [this](testsupport::FakeNfseCity&, int alfa) { NFSeRecords::clearMark(db(), alfa); },
         {"BETA LTDA|" + r0}, {r0},
         "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.", {r0 + "|FEITA"}},
        {"the city issued ALFA and its answer was lost",
         [](testsupport::FakeNfseCity& city, int) { city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost)); },
         {"ALFA LTDA|" + r0, "BETA LTDA|" + r1}, {r0, r1}, done2, {r0 + "|FEITA", r1 + "|FEITA"}},
        {"the city answered ALFA with another RPS's note",
         [](testsupport::FakeNfseCity& city, int) { city.enqueue(CityReply::of(CityReply::Kind::OtherNote)); },
         {"ALFA LTDA|" + r0, "BETA LTDA|" + r1}, {r0, r1}, done2, {r0 + "|FEITA", r1 + "|FEITA"}},
        {"a crashed run left ALFA pending and the city never got it",
         [&](testsupport::FakeNfseCity&, int alfa) {
             pending(alfa, r0);
             DbTest::ageOutsideCalls(db());  // long ago: it can no longer arrive
         },
         {"ALFA LTDA|" + r1, "BETA LTDA|" + r2}, {r1, r2}, done2,
         {r0 + "|NAO_ENVIADA", r1 + "|FEITA", r2 + "|FEITA"}},
        {"a crashed run left ALFA pending and the city cannot be asked",
         [&](testsupport::FakeNfseCity& city, int alfa) {
             pending(alfa, r0);
             city.enqueueQuery(CityReply::of(CityReply::Kind::SoapFault));
         },
         {"BETA LTDA|" + r1}, {r1},
         "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas por este "
         "console:\r\nCliente: ALFA LTDA\r\nNão foi possível saber se a emissão do RPS " + r0 +
             " (NFS-e de ALFA LTDA, de DATA) chegou ao serviço: a consulta do RPS na prefeitura falhou (A prefeitura "
             "respondeu com uma falha SOAP: Erro interno no servidor da prefeitura (soap:Server)). Nada foi enviado de "
             "novo; confira no serviço antes de repetir.\r\n\r\n",
         {r0 + "|PENDENTE", r1 + "|FEITA"}},
        // What the city answered is said, with its own messages; its page is never shown.
        {"a crashed run left ALFA pending and the city's query answers a page",
         [&](testsupport::FakeNfseCity& city, int alfa) {
             pending(alfa, r0);
             city.enqueueQuery(CityReply{CityReply::Kind::HttpError, {}, 502});
         },
         {"BETA LTDA|" + r1}, {r1},
         "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas por este "
         "console:\r\nCliente: ALFA LTDA\r\nNão foi possível saber se a emissão do RPS " + r0 +
             " (NFS-e de ALFA LTDA, de DATA) chegou ao serviço: a consulta do RPS na prefeitura falhou (A prefeitura "
             "respondeu com o status HTTP 502). Nada foi enviado de novo; confira no serviço antes de repetir.\r\n\r\n",
         {r0 + "|PENDENTE", r1 + "|FEITA"}},
        {"a crashed run left ALFA pending and the city's query answers its messages with a 503",
         [&](testsupport::FakeNfseCity& city, int alfa) {
             pending(alfa, r0);
             city.enqueueQuery(CityReply{CityReply::Kind::HttpError,
                                         {{"E160", "Servico\nindisponivel", ""}, {"", "Tente mais tarde", ""}}, 503});
         },
         {"BETA LTDA|" + r1}, {r1},
         "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas por este "
         "console:\r\nCliente: ALFA LTDA\r\nNão foi possível saber se a emissão do RPS " + r0 +
             " (NFS-e de ALFA LTDA, de DATA) chegou ao serviço: a consulta do RPS na prefeitura falhou (A prefeitura "
             "respondeu com o status HTTP 503: E160 - Servico indisponivel; Tente mais tarde). Nada foi enviado de "
             "novo; confira no serviço antes de repetir.\r\n\r\n",
         {r0 + "|PENDENTE", r1 + "|FEITA"}},
        // The query's error list was read as "not found": the call was settled as not
        // sent and the next run issued a second note.
        {"the city issued ALFA, lost its answer and answered its query with an error list",
         [](testsupport::FakeNfseCity& city, int) {
             city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost));
             city.enqueueQuery(CityReply::rejected({{"E999", "Erro interno no processamento. Tente novamente mais tarde.", ""}}));
         },
         {"BETA LTDA|" + r1}, {r0, r1},
         "Processo Finalizado: 1 notas emitidas.\r\n\r\n" + unknownTitle + "\r\nCliente: ALFA LTDA\r\n" +
             lostAnswer(r0) + "\r\nNão foi possível saber se a emissão do RPS " + r0 +
             " (NFS-e de ALFA LTDA, R$ 150,00, de DATA) chegou ao serviço: a consulta do RPS na prefeitura falhou (A "
             "prefeitura respondeu à consulta do RPS " + r0 + " com: E999 - Erro interno no processamento. Tente "
             "novamente mais tarde.). Nada foi enviado de novo; confira no serviço antes de repetir.\r\n\r\n",
         {r0 + "|PENDENTE", r1 + "|FEITA"}},
        // A note found with another value was stored as ours.
        {"the city issued ALFA, lost its answer, and its query shows another value",
         [](testsupport::FakeNfseCity& city, int) {
             city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost));
             city.enqueueQuery(CityReply::of(CityReply::Kind::OtherNote));
         },
         {"BETA LTDA|" + r1}, {r0, r1},
         "Processo Finalizado: 1 notas emitidas.\r\n\r\n" + unknownTitle + "\r\nCliente: ALFA LTDA\r\n" +
             lostAnswer(r0) + "\r\nNão foi possível saber se a emissão do RPS " + r0 +
             " (NFS-e de ALFA LTDA, R$ 150,00, de DATA) chegou ao serviço: a nota 1001 que a prefeitura tem para o RPS " +
             r0 + " tem o valor R$ 9.999,00, não os R$ 150,00 enviados. Nada foi enviado de novo; confira no serviço "
             "antes de repetir.\r\n\r\n",
         {r0 + "|PENDENTE", r1 + "|FEITA"}},
        // A single note sent from the editor, found by the batch, was taken for the
        // company's note of the month: the company lost its mark and its note, and the
        // summary counted the single note.
        {"a single note of ALFA from the editor was issued and its answer lost",
         [this](testsupport::FakeNfseCity& city, int alfa) {
             NFSeNote single = draft(alfa, {{QStringLiteral("TREINAMENTO"), QStringLiteral("10.00")}});
             city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost));
             city.enqueueQuery(CityReply::of(CityReply::Kind::SoapFault));
             service()->TransmitirNota(single, NFSeRecords::items(db(), single.id));
             ASSERT_EQ(rows(QStringLiteral("SELECT estado FROM chamada_externa")), QStringList{"PENDENTE"});
         },
         {"ALFA LTDA|" + stamp, "ALFA LTDA|" + r0, "BETA LTDA|" + r1}, {stamp, r0, r1}, done2,
         {stamp + "|FEITA", r0 + "|FEITA", r1 + "|FEITA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        m_dialogs.clear();
        // A city of its own: what it issued is this case's alone.
        testsupport::FakeNfseCity city;
        writeIni(city.url());
        const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        company(QStringLiteral("BETA LTDA"), QStringLiteral("S"), QStringLiteral("80.00"));
        auto companies = companyList();
        c.arrange(city, alfa);
        m_dialogs.clear();
        service()->EmitirLote(nullptr, *companies);

        EXPECT_EQ(rows(QStringLiteral("SELECT e.razao, ne.numero_rps FROM nfse_emitidas ne JOIN empresa e ON e.codigo = "
                                      "ne.fk_empresa WHERE ne.situacao = 'AUTORIZADA' ORDER BY e.codigo, ne.id")),
                  c.issued);
        QStringList cityIssued;
        for (const auto& rps : city.issuedRps())
            cityIssued << QString::fromStdString(rps);
        EXPECT_EQ(cityIssued, c.cityIssued);
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        QString summary = m_dialogs.shown().front().text;
        summary.replace(QRegularExpression(QStringLiteral("de \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")),
                        QStringLiteral("de DATA"));
        EXPECT_EQ(summary, c.summary);
        EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado FROM chamada_externa ORDER BY referencia")), c.calls);
        // An authorised note's row holds its own note: our RPS, our customer, our value.
        for (const QString& xml :
             rows(QStringLiteral("SELECT xml_autorizado FROM nfse_emitidas WHERE situacao = 'AUTORIZADA'")))
            EXPECT_FALSE(xml.contains(QStringLiteral("999999999999999"))) << xml.toStdString();
        otherClaims.clear();
        otherConsoles.clear();
    }
}

// A run stopped at each step of an issue (the process killed there) and run again:
// the company gets exactly one note, taken from the city by its RPS when it was issued.
TEST_F(NFSeServiceTest, RunStoppedAtAnyStepIssuesOnceWhenRunAgain)
{
    struct Stop {};
    for (const char* at : {"antes-envio", "depois-envio", "depois-xml", "antes-commit"}) {
        SCOPED_TRACE(at);
        SetUp();
        testsupport::FakeNfseCity city;
        writeIni(city.url());
        const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        auto companies = companyList();
        {
            auto first = service();
            first->setStepHook([&](const char* step) {
                if (std::string_view(step) == at)
                    throw Stop{};
            });
            EXPECT_THROW(first->EmitirLote(nullptr, *companies), Stop);
        }
        m_dialogs.clear();
        DbTest::ageOutsideCalls(db());  // run again once the stopped call can no longer arrive
        service()->EmitirLote(nullptr, *companies);
        EXPECT_EQ(city.issuedRps().size(), 1u);
        EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, situacao FROM nfse_emitidas")),
                  QStringList{QStringLiteral("%1|AUTORIZADA").arg(alfa)});
        EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});
        EXPECT_EQ(lines().size(), 1);
        EXPECT_EQ(m_dialogs.shown().back().text,
                  QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso."));
    }
}

// A COMMIT whose answer was lost after the city authorised: the note landed, and the
// batch says so instead of "não foi gravada".
TEST_F(NFSeServiceTest, LostCommitAnswerAfterAuthorisationTellsTheTruth)
{
    company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    conn.open();
    auto companies = companyList();
    TNFSeService s(conn, m_dialogs, InstallationSettings::load());
    s.setClock([] { return QDateTime(QDate(2026, 3, 15), QTime(9, 30, 12)); });
    s.setStepHook([&](const char* step) {
        if (std::string_view(step) == "antes-commit")
            proxy.swallowAnswerTo("COMMIT");
    });
    s.EmitirLote(nullptr, *companies);
    EXPECT_EQ(m_city.issuedRps().size(), 1u);
    EXPECT_EQ(rows(QStringLiteral("SELECT situacao FROM nfse_emitidas")), QStringList{"AUTORIZADA"});
    EXPECT_EQ(rows(QStringLiteral("SELECT estado FROM chamada_externa")), QStringList{"FEITA"});
    EXPECT_EQ(m_dialogs.shown().back().text,
              QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso."));
}

// Two consoles in the same second never draw the same RPS, and a batch past 999 notes
// stays within the 15 digits the layout allows.
TEST_F(NFSeServiceTest, RpsNumbersAreReservedOnceAndStayWithinFifteenDigits)
{
    const QDateTime moment(QDate(2026, 3, 15), QTime(9, 30, 12));
    DbConnection other(DbTest::settings());
    other.open();
    EXPECT_EQ(NFSeRecords::reserveRps(db(), moment, 0), stamp + "0");
    EXPECT_EQ(NFSeRecords::reserveRps(other, moment, 0), stamp + "1");
    EXPECT_EQ(NFSeRecords::reserveRps(db(), moment, std::nullopt), stamp);
    EXPECT_EQ(NFSeRecords::reserveRps(other, moment, std::nullopt), QStringLiteral("260315093013"));
    EXPECT_EQ(NFSeRecords::reserveRps(db(), moment, 999), stamp + "999");
    // Past three digits: the next second's stamp, count from 0 (that stamp alone is taken).
    EXPECT_EQ(NFSeRecords::reserveRps(db(), moment, 1000), QStringLiteral("2603150930130"));
}

// An editor opened before another console transmitted its note: "Transmitir" sends
// nothing and keeps the authorised row; a note another console is working on is refused.
TEST_F(NFSeServiceTest, StaleOrBusyNoteIsNeitherSentNorOverwritten)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    NFSeNote elsewhere = note;
    service()->TransmitirNota(elsewhere, NFSeRecords::items(db(), note.id));
    // The record of the call names the note by its customer and value: the row's id is
    // no number of the note (its RPS is the reference, its NFS-e number the result).
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, resumo, resultado FROM chamada_externa")),
              QStringList{stamp + "|NFS-e de ALFA LTDA, R$ 10,00|NFS-e 1001"});
    const size_t sent = m_city.receivedCount();
    const NFSeNote stale = note;
    // Nothing failed: told as information, the note named by its number and RPS.
    m_dialogs.clear();
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"information",
                                         "Esta NFS-e já está AUTORIZADA (NFS-e 1001, RPS " + stamp +
                                             "); ela não foi enviada de novo.",
                                         ""}}));
    EXPECT_EQ(note, elsewhere);  // the editor now shows what is stored
    EXPECT_EQ(NFSeRecords::note(db(), note.id), elsewhere);
    EXPECT_EQ(m_city.receivedCount(), sent);

    DbConnection other(DbTest::settings());
    other.open();
    std::optional<Claim> busy = Claim::take(other, Claim::Target::Note, note.id);
    ASSERT_TRUE(busy);
    const std::string taken = "Esta NFS-e está sendo transmitida ou cancelada em outro console. Aguarde o término e "
                              "consulte a nota novamente.";
    NFSeNote copy = stale;
    EXPECT_EQ(testsupport::errorOf([&] { service()->TransmitirNota(copy, NFSeRecords::items(db(), note.id)); }), taken);
    EXPECT_EQ(testsupport::errorOf([&] { service()->CancelarNota(note, QStringLiteral("2")); }), taken);
    EXPECT_EQ(m_city.receivedCount(), sent);
    EXPECT_EQ(NFSeRecords::note(db(), note.id), elsewhere);
}

// A note found by the city's query was stored with the RPS's day at 00:00:00 (it sorted
// to the bottom of the list); it takes the moment the city issued it.
TEST_F(NFSeServiceTest, ANoteFoundByTheQueryIsStoredWithTheMomentTheCityGives)
{
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    m_city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    NFSeNote single = draft(alfa, {{QStringLiteral("TREINAMENTO"), QStringLiteral("10.00")}});
    m_city.enqueue(CityReply::of(CityReply::Kind::IssuedButLost));
    service()->TransmitirNota(single, NFSeRecords::items(db(), single.id));
    EXPECT_EQ(notes(), (QStringList{QStringLiteral("1|%1|%2|1|2024-05-10T14:00:00.000|150.00|AUTORIZADA||CV1001||2")
                                        .arg(alfa)
                                        .arg(stamp + "0"),
                                    QStringLiteral("2|%1|%2|1|2024-05-10T14:00:00.000|10.00|AUTORIZADA||CV1002||2")
                                        .arg(alfa)
                                        .arg(stamp)}));
}

// A batch note the city never issued was left as an "ERRO" row beside the note of the
// re-run: a second note to transmit by hand. The re-run sends it again in that row.
TEST_F(NFSeServiceTest, ARerunSendsANoteTheCityNeverIssuedInItsOwnRow)
{
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    m_city.enqueue(CityReply::of(CityReply::Kind::HttpError));
    m_city.enqueueQuery(CityReply::of(CityReply::Kind::SoapFault));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    ASSERT_EQ(rows(QStringLiteral("SELECT id, situacao FROM nfse_emitidas")), QStringList{"1|ERRO"});
    db().exec(QStringLiteral("UPDATE chamada_externa SET criada = NOW() - INTERVAL 1 DAY"));

    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(notes(), QStringList{QStringLiteral("1|%1|%2|1|2026-03-15T09:30:12.000|150.00|AUTORIZADA|PROT%2|CV1001||2")
                                       .arg(alfa)
                                       .arg(stamp + "1")});
    EXPECT_EQ(lines(), QStringList{QStringLiteral("1|01.07|%1|1|150.0000|150.00|5|7.5000").arg(descricaoLote)});
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado, fk_nfse FROM chamada_externa ORDER BY id")),
              (QStringList{stamp + "0|NAO_ENVIADA|1", stamp + "1|FEITA|1"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});
}

// "Transmitir" on a second note of the company for the same amount in the same month
// issued it with no warning (NFS-e 1007 and 1008, R$ 165,00): it asks first, naming the
// note the company already has.
TEST_F(NFSeServiceTest, TransmittingTheSameAmountAgainInTheMonthAsksFirst)
{
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("165.00"));
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    m_dialogs.clear();
    NFSeNote again = draft(alfa, {{QStringLiteral("SUPORTE"), QStringLiteral("100.00")},
                                  {QStringLiteral("TREINAMENTO"), QStringLiteral("65.00")}});
    m_dialogs.answerNext(false);
    service()->TransmitirNota(again, NFSeRecords::items(db(), again.id));
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"confirmation",
                                         "ALFA LTDA já tem a NFS-e 1001 (RPS " + stamp + "0), autorizada em 15/03/2026 "
                                         "09:30:12, no mesmo valor (R$ 165,00). Deseja transmitir esta nota mesmo "
                                         "assim?",
                                         {}}}));
    EXPECT_EQ(m_city.receivedCount(), 1u);
    EXPECT_EQ(NFSeRecords::note(db(), again.id)->situacao, QStringLiteral("DIGITACAO"));
    EXPECT_FALSE(m_wait.isOpen());

    // Another amount, or another month, asks nothing.
    m_dialogs.clear();
    NFSeNote other = draft(alfa, {{QStringLiteral("SUPORTE"), QStringLiteral("99.00")}});
    service()->TransmitirNota(other, NFSeRecords::items(db(), other.id));
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", "NFS-e Transmitida com Sucesso!", {}}));
    EXPECT_EQ(m_dialogs.shown().size(), 2u);  // the printed note and the message
    auto nextMonth = service();
    nextMonth->setClock([] { return QDateTime(QDate(2026, 4, 2), QTime(8, 0, 0)); });
    m_dialogs.clear();
    nextMonth->TransmitirNota(again, NFSeRecords::items(db(), again.id));
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", "NFS-e Transmitida com Sucesso!", {}}));
    EXPECT_EQ(m_city.receivedCount(), 3u);
}

// The batch claimed the company and the editor the note, so each could decide about the
// other's call: "Transmitir" takes the company's claim too, and waits for a batch.
TEST_F(NFSeServiceTest, TransmittingWaitsForABatchOfTheSameCompany)
{
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    NFSeNote note = draft(alfa, {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    DbConnection other(DbTest::settings());
    other.open();
    std::optional<Claim> batch = Claim::take(other, Claim::Target::Company, alfa);
    ASSERT_TRUE(batch);
    EXPECT_EQ(testsupport::errorOf([&] { service()->TransmitirNota(note, NFSeRecords::items(db(), note.id)); }),
              "A empresa desta NFS-e está em emissão de NFS-e em outro console. Aguarde o término e transmita de novo.");
    EXPECT_EQ(m_city.receivedCount(), 0u);
    batch.reset();
    // And a batch finds the company taken while the editor transmits.
    std::optional<Claim> editor = Claim::take(other, Claim::Target::Company, alfa);
    ASSERT_TRUE(editor);
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(m_city.receivedCount(), 0u);
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"S"});
}

// A confirmation of another note's cancellation cancels nothing here.
TEST_F(NFSeServiceTest, CancellationAnswerForAnotherNoteLeavesOursAuthorised)
{
    NFSeNote note = draft(company(QStringLiteral("ALFA LTDA"), QStringLiteral("N"), QStringLiteral("1.00")),
                          {{QStringLiteral("SUPORTE"), QStringLiteral("10.00")}});
    service()->TransmitirNota(note, NFSeRecords::items(db(), note.id));
    m_dialogs.clear();
    const NFSeNote authorised = note;
    m_city.enqueue(CityReply::of(CityReply::Kind::OtherNote));
    // Ours may still be cancelled by the request the city got: it stays pending.
    EXPECT_EQ(steadyMoments(testsupport::errorOf([&] { service()->CancelarNota(note, QStringLiteral("2")); })),
              "Resposta recusada: a prefeitura confirmou o cancelamento da NFS-e 9999 do prestador 12345678000195, não "
              "da NFS-e 1001 pedida.\r\nA consulta ao serviço ainda não encontrou o cancelamento da NFS-e 1001 "
              "(pedido 1) (NFS-e 1001, RPS " +
                  stamp.toStdString() +
                  ", de DATA), mas o envio pode ainda estar em andamento: nada foi enviado de novo. Tente novamente a "
                  "partir de HORA.");
    EXPECT_EQ(NFSeRecords::note(db(), note.id), authorised);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
}

// Console processes over the same marked companies, at once or one after another that
// died at a step of an issue: every company gets exactly one note at the city and one
// authorised row, no XML file of one note takes another's name, and the last run's
// summary counts what it stored. Before, two consoles issued most companies twice and
// made the same RPS numbers; a re-run after a crash issued again.
TEST_F(NFSeServiceTest, ConsoleProcessesIssueEachCompanyOnce)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> first;  // processes started together (their kill points)
        bool runAgain;                  // one more console after them
    };
    const std::vector<Case> cases = {
        {"two consoles at once", {"", ""}, false},
        {"killed before sending", {"antes-envio"}, true},
        {"killed after the city answered", {"depois-envio"}, true},
        {"killed after the XML file", {"depois-xml"}, true},
        {"killed before the commit", {"antes-commit"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::filesystem::remove_all(m_home.path() / "XMLs");
        testsupport::FakeNfseCity city;
        writeIni(city.url(), 20000, DbTest::databaseIniSection());
        std::vector<int> companies;
        for (int i = 0; i < 6; ++i)
            companies.push_back(company(QStringLiteral("EMPRESA %1 LTDA").arg(i), QStringLiteral("S"),
                                        QStringLiteral("%1.00").arg(100 + i)));
        std::vector<std::unique_ptr<QProcess>> running;
        for (const QByteArray& killAt : c.first)
            running.push_back(startConsole(killAt));
        for (auto& p : running)
            ASSERT_TRUE(p->waitForFinished(120000)) << p->errorString().toStdString();
        QString lastSummary = QString::fromUtf8(running.back()->readAllStandardOutput());
        if (c.runAgain) {
            DbTest::ageOutsideCalls(db());  // once the dead console's call can no longer arrive
            auto again = startConsole();
            ASSERT_TRUE(again->waitForFinished(120000));
            EXPECT_EQ(again->exitCode(), 0);
            lastSummary = QString::fromUtf8(again->readAllStandardOutput());
        }

        QStringList expected;
        for (int codigo : companies)
            expected << QStringLiteral("%1|1").arg(codigo);
        EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, COUNT(*) FROM nfse_emitidas WHERE situacao = 'AUTORIZADA' "
                                      "GROUP BY fk_empresa ORDER BY fk_empresa")),
                  expected);
        std::vector<std::string> issued = city.issuedRps();
        EXPECT_EQ(issued.size(), companies.size());
        std::sort(issued.begin(), issued.end());
        EXPECT_EQ(std::unique(issued.begin(), issued.end()), issued.end()) << "an RPS number sent twice";
        EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM chamada_externa WHERE estado = 'PENDENTE'")), QStringList{"0"});
        EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM empresa WHERE selecao = 'S'")), QStringList{"0"});
        int xmlFiles = 0;
        for (const QString& f : files())
            xmlFiles += f.endsWith(QStringLiteral("-nfse.xml")) && !f.contains(QStringLiteral("PDF"));
        EXPECT_EQ(xmlFiles, static_cast<int>(companies.size()));
        // The stored XML of every note is the file under its RPS number.
        for (const QString& row : rows(QStringLiteral("SELECT numero_rps FROM nfse_emitidas WHERE situacao = 'AUTORIZADA'")))
            EXPECT_EQ(fileBytes("XMLs/" + row + "-nfse.xml"),
                      NFSeFiles::noteFileBytes(db().scalar(QStringLiteral("SELECT xml_autorizado FROM nfse_emitidas "
                                                                          "WHERE numero_rps = :r"),
                                                           {{QStringLiteral(":r"), row}})
                                                   .toString()));
        // The note a dead console left at the city is counted with the run that stored it.
        if (c.runAgain) {
            EXPECT_EQ(lastSummary, QStringLiteral("Processo de Emissão Finalizado!\r\n6 Notas Emitidas com Sucesso."));
        }
    }
}

// A console sent a note and lost its claim while the city was still issuing it: killed,
// or its database session cut while it waited for the answer. Another console claims the
// company at once and the city's query does not find the note yet: it sends nothing
// while the call may still arrive (the time-out of the city's requests plus the margin,
// from the intent, by the server's clock) and says from when; past that age the query
// finds the first note and stores it. Before, "not found" was taken at once for "not
// sent" and the company got a second note.
TEST_F(NFSeServiceTest, AClaimLostWhileTheCityIsIssuingBlocksTheCompanyForTheCallsDuration)
{
    enum class Loss { Killed, SessionCut };
    for (const Loss loss : {Loss::Killed, Loss::SessionCut}) {
        SCOPED_TRACE(loss == Loss::Killed ? "killed" : "session cut");
        SetUp();
        std::filesystem::remove_all(m_home.path() / "XMLs");
        testsupport::FakeNfseCity city;
        CityReply slow = CityReply::of(CityReply::Kind::SlowIssue);
        slow.stall = std::chrono::milliseconds(3000);
        city.enqueue(slow);
        // The longest duration of an issue: 20 s of time-out and 1.5 s of margin.
        writeConsoleIni(city.url(), 20000, 1500);
        const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
        auto first = startConsole();
        // The city has the note and is still working on it.
        ASSERT_TRUE(waitFor([&] { return city.receivedCount() == 1; }));
        if (loss == Loss::Killed) {
            first->kill();
            ASSERT_TRUE(first->waitForFinished());
        } else {
            for (const QString& session : rows(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = "
                                                              "DATABASE() AND ID <> CONNECTION_ID()")))
                db().exec(QStringLiteral("KILL %1").arg(session.toLongLong()));
        }
        // The claim went with the session.
        ASSERT_TRUE(waitFor([&] { return Claim::take(db(), Claim::Target::Company, alfa).has_value(); }));

        m_dialogs.clear();
        auto companies = companyList();
        service()->EmitirLote(nullptr, *companies);
        const QStringList call = rows(QStringLiteral("SELECT referencia, DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s'), "
                                                     "DATE_FORMAT(criada + INTERVAL 21500000 MICROSECOND, "
                                                     "'%H:%i:%s'), estado FROM chamada_externa"));
        ASSERT_EQ(call.size(), 1);
        const QStringList f = call.front().split(u'|');
        const QString rps = f[0];
        EXPECT_EQ(f[3], QStringLiteral("PENDENTE"));
        EXPECT_EQ(m_dialogs.shown(),
                  (std::vector<ShownDialog>{
                      {"warning",
                       "Processo de Emissão Finalizado!\r\n0 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas "
                       "por este console:\r\nCliente: ALFA LTDA\r\nA consulta ao serviço ainda não encontrou a emissão "
                       "do RPS " + rps + " (NFS-e de ALFA LTDA, R$ 150,00, de " + f[1] + "), mas o envio pode ainda "
                       "estar em andamento: nada foi enviado de novo. Tente novamente a partir de " + f[2] + ".\r\n\r\n",
                       {}}}));
        std::map<std::string, int> operations;
        for (const auto& got : city.received())
            ++operations[got.operation];
        EXPECT_EQ(operations, (std::map<std::string, int>{{"ConsultarNfsePorRps", 1}, {"RecepcionarLoteRpsSincrono", 1}}));
        EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"S"});

        // The city ends its work; the cut console, still waiting, gets the answer and
        // stores it on a new session.
        ASSERT_TRUE(waitFor([&] { return city.issuedRps().size() == 1; }));
        if (loss == Loss::SessionCut) {
            ASSERT_TRUE(first->waitForFinished(30000));
            EXPECT_EQ(QString::fromUtf8(first->readAllStandardOutput()),
                      QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso."));
        }
        // Past the call's duration, the query finds the killed console's note.
        DbTest::ageOutsideCalls(db());
        m_dialogs.clear();
        companies = companyList();
        service()->EmitirLote(nullptr, *companies);
        EXPECT_EQ(m_dialogs.shown().back().text,
                  QStringLiteral("Processo de Emissão Finalizado!\r\n%1 Notas Emitidas com Sucesso.")
                      .arg(loss == Loss::Killed ? 1 : 0));

        EXPECT_EQ(city.issuedRps(), std::vector<std::string>{rps.toStdString()});
        EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas")),
                  QStringList{QStringLiteral("%1|%2|AUTORIZADA").arg(alfa).arg(rps)});
        EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado FROM chamada_externa")), QStringList{rps + "|FEITA"});
        EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});
        EXPECT_EQ(xmlFileRps(), QStringList{rps});
    }
}

// Console A (20 s of time-out, 1.5 s of margin) is killed while the city is issuing its
// note; console B runs with 1 s and no margin. B comes past its own duration but within
// A's: the city's query does not find the note yet, and B sends nothing and says from
// when, by A's duration. Past it, B finds A's note and stores it. Before, B judged A's
// call by its own settings and issued the company a second note.
TEST_F(NFSeServiceTest, ANoteInFlightKeepsItsSendersDurationWhateverTheSettlersSettings)
{
    std::filesystem::remove_all(m_home.path() / "XMLs");
    testsupport::FakeNfseCity city;
    CityReply slow = CityReply::of(CityReply::Kind::SlowIssue);
    slow.stall = std::chrono::milliseconds(6000);
    city.enqueue(slow);
    writeConsoleIni(city.url(), 20000, 1500);
    const int alfa = company(QStringLiteral("ALFA LTDA"), QStringLiteral("S"), QStringLiteral("150.00"));
    auto first = startConsole();
    ASSERT_TRUE(waitFor([&] { return city.receivedCount() == 1; }));
    first->kill();
    ASSERT_TRUE(first->waitForFinished());
    ASSERT_TRUE(waitFor([&] { return Claim::take(db(), Claim::Target::Company, alfa).has_value(); }));

    // B, with settings of its own, comes 3 s after A's intent by the server's clock.
    writeConsoleIni(city.url(), 1000, 0);
    db().exec(QStringLiteral("UPDATE chamada_externa SET criada = criada - INTERVAL 3 SECOND"));
    m_dialogs.clear();
    auto companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    const QStringList call = rows(QStringLiteral("SELECT referencia, DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s'), "
                                                 "DATE_FORMAT(criada + INTERVAL 21500000 MICROSECOND, '%H:%i:%s'), "
                                                 "estado, duracao_maxima_ms FROM chamada_externa"));
    ASSERT_EQ(call.size(), 1);
    const QStringList f = call.front().split(u'|');
    const QString rps = f[0];
    EXPECT_EQ(f[3], QStringLiteral("PENDENTE"));
    EXPECT_EQ(f[4], QStringLiteral("21500"));
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{
                  {"warning",
                   "Processo de Emissão Finalizado!\r\n0 Notas Emitidas com Sucesso.\r\n\r\nEmpresas não emitidas "
                   "por este console:\r\nCliente: ALFA LTDA\r\nA consulta ao serviço ainda não encontrou a emissão "
                   "do RPS " + rps + " (NFS-e de ALFA LTDA, R$ 150,00, de " + f[1] + "), mas o envio pode ainda "
                   "estar em andamento: nada foi enviado de novo. Tente novamente a partir de " + f[2] + ".\r\n\r\n",
                   {}}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"S"});

    // Past A's duration, B's query finds A's note.
    ASSERT_TRUE(waitFor([&] { return city.issuedRps().size() == 1; }));
    DbTest::ageOutsideCalls(db());
    m_dialogs.clear();
    companies = companyList();
    service()->EmitirLote(nullptr, *companies);
    EXPECT_EQ(m_dialogs.shown().back().text, QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso."));
    EXPECT_EQ(city.issuedRps(), std::vector<std::string>{rps.toStdString()});
    EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas")),
              QStringList{QStringLiteral("%1|%2|AUTORIZADA").arg(alfa).arg(rps)});
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado FROM chamada_externa")), QStringList{rps + "|FEITA"});
    EXPECT_EQ(rows(QStringLiteral("SELECT selecao FROM empresa")), QStringList{"N"});
}

// The city's answer came after its call had been taken as not sent: A's session was cut
// while it held the answer; B, past the call's duration, did not find the note and sent
// a note of the company meanwhile. When B's note was made in its place (the batch's note
// again, the same note transmitted again) both notes exist at the city: both rows stay
// (the editor's late note in a row of its own, beside the row its note was transmitted
// again in), each XML file has its row, and A's message names both calls. A note of
// another value is no duplicate and is not called one. Before, A's rows were rolled
// back: a note at the city unknown to the database, and an XML file without a row.
TEST_F(NFSeServiceTest, ALateAnswerIsStoredAndADuplicateNamesBothNotes)
{
    struct Case {
        const char* name;
        bool batchA, batchB;  // each: the batch, or "Transmitir" of the company's single note
        QString value;        // of the single note
        QString rpsA, rpsB;
        bool duplicate;
    };
    const std::vector<Case> cases = {
        {"the batch's note made again", true, true, "150.00", stamp + "0", stamp + "1", true},
        {"the same note transmitted again", false, false, "150.00", stamp, "260315093013", true},
        {"a single note of another value, then the batch's note", false, true, "10.00", stamp, stamp + "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::filesystem::remove_all(m_home.path() / "XMLs");
        testsupport::FakeNfseCity city;
        writeIni(city.url());
        const int alfa = company(QStringLiteral("ALFA LTDA"), c.batchB ? QStringLiteral("S") : QStringLiteral("N"),
                                 QStringLiteral("150.00"));
        const NFSeNote single = draft(alfa, {{QStringLiteral("SUPORTE"), c.value}});
        if (c.batchA)
            db().exec(QStringLiteral("DELETE FROM nfse_emitidas"));
        const auto moment = [] { return QDateTime(QDate(2026, 3, 15), QTime(9, 30, 12)); };

        DbConnection connectionA(DbTest::settings());
        connectionA.open();
        const qint64 sessionA = connectionA.connectionId();
        DialogRecorder dialogsA;
        TNFSeService a(connectionA, dialogsA, InstallationSettings::load());
        a.setClock(moment);
        DialogRecorder dialogsB;
        a.setStepHook([&](const char* step) {
            if (std::string_view(step) != "depois-envio")
                return;
            // A holds the city's answer and loses its session ...
            db().exec(QStringLiteral("KILL %1").arg(sessionA));
            ASSERT_TRUE(waitFor([&] { return Claim::take(db(), Claim::Target::Company, alfa).has_value(); }));
            // ... and B, once the call is past its duration, does not find the note yet.
            DbTest::ageOutsideCalls(db());
            city.enqueueQuery(
                CityReply::rejected({{testsupport::rpsNotFoundCode, testsupport::rpsNotFoundMessage, ""}}));
            TNFSeService b(db(), dialogsB, InstallationSettings::load());
            b.setClock(moment);
            if (c.batchB) {
                auto companies = companyList();
                b.EmitirLote(nullptr, *companies);
            } else {
                NFSeNote again = single;
                b.TransmitirNota(again, NFSeRecords::items(db(), single.id));
            }
        });
        NFSeNote mine = single;
        if (c.batchA) {
            auto companies = companyList();
            a.EmitirLote(nullptr, *companies);
        } else {
            a.TransmitirNota(mine, NFSeRecords::items(db(), single.id));
        }

        EXPECT_EQ(dialogsB.shown().back().text,
                  c.batchB ? QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.")
                           : QStringLiteral("NFS-e Transmitida com Sucesso!"));
        const QString duplicate =
            "A resposta da emissão do RPS " + c.rpsA + " (NFS-e de ALFA LTDA, R$ 150,00, de DATA) chegou depois que a "
            "chamada foi considerada não enviada, e uma nova chamada, a emissão do RPS " + c.rpsB + " (NFS-e de ALFA "
            "LTDA, R$ 150,00, de DATA), foi feita em seu lugar: as duas foram enviadas ao serviço e as duas ficam "
            "gravadas. Confira no serviço e cancele a que sobra.";
        const QString success = c.batchA ? QStringLiteral("Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.")
                                         : QStringLiteral("NFS-e Transmitida com Sucesso!");
        ASSERT_FALSE(dialogsA.shown().empty());
        EXPECT_EQ(dialogsA.shown().back().kind, c.duplicate ? "warning" : "information");
        EXPECT_EQ(steadyMoments(dialogsA.shown().back().text.toStdString()),
                  (!c.duplicate ? success
                   : c.batchA   ? success + "\r\n\r\nATENÇÃO! Notas emitidas em duplicidade:\r\n" + duplicate + "\r\n\r\n"
                                : success + "\r\n\r\n" + duplicate)
                      .toStdString());

        EXPECT_EQ(city.issuedRps(), (std::vector<std::string>{c.rpsA.toStdString(), c.rpsB.toStdString()}));
        // Each note its row and its line; the editor's row shows the note made last in it.
        const QStringList stored = rows(QStringLiteral("SELECT ne.numero_rps, ne.situacao, ne.valor_servico, "
                                                       "COUNT(i.id) FROM nfse_emitidas ne LEFT JOIN nfse_servicos_itens "
                                                       "i ON i.fk_nfse = ne.id GROUP BY ne.id ORDER BY ne.numero_rps"));
        const QString valueA = c.batchA ? QStringLiteral("150.00") : c.value;
        EXPECT_EQ(stored, (QStringList{c.rpsA + "|AUTORIZADA|" + valueA + "|1", c.rpsB + "|AUTORIZADA|150.00|1"}));
        if (!c.batchA) {
            EXPECT_EQ(NFSeRecords::note(db(), single.id)->numero_rps, c.batchB ? c.rpsA : c.rpsB);
            EXPECT_EQ(mine, *NFSeRecords::note(db(), single.id));
        }
        const QString other = rows(QStringLiteral("SELECT id FROM chamada_externa WHERE referencia = :r"), {{":r", c.rpsB}})
                                  .value(0);
        EXPECT_EQ(rows(QStringLiteral("SELECT referencia, estado, COALESCE(duplicada_com, '-') FROM chamada_externa "
                                      "ORDER BY id")),
                  (QStringList{c.rpsA + (c.duplicate ? "|DUPLICADA|" + other : QStringLiteral("|FEITA|-")),
                               c.rpsB + "|FEITA|-"}));
        QStringList both{c.rpsA, c.rpsB};
        both.sort();
        EXPECT_EQ(xmlFileRps(), both);
    }
}

// Three consoles over thirty marked companies against a city that takes a while to
// issue each note. Consoles are killed at random moments, each while its note may still
// be on its way, and another console takes its place at once, so that it reaches the
// dead console's company while the city is still issuing it. Then consoles run one at a
// time until nothing is left marked or pending. Each company ends with exactly one note
// at the city and one authorised row, the city holds no note the database does not
// know, every XML file has its row, and no mark is cleared without its note. The
// consoles take turns between two installations with other time-outs and margins.
TEST_F(NFSeServiceTest, ThreeConsolesKilledAtRandomIssueEachCompanyOnce)
{
    std::filesystem::remove_all(m_home.path() / "XMLs");
    testsupport::FakeNfseCity city;
    CityReply slow = CityReply::of(CityReply::Kind::SlowIssue);
    slow.stall = std::chrono::milliseconds(500);
    city.setDefaultReply(slow);
    // The other installation: a call may still arrive until 2 s after its intent (1 s of
    // time-out, 1 s of margin); its own Carvomel.ini, every other file m_home's.
    testsupport::TempDir other;
    writeConsoleIni(city.url(), 1000, 1000);
    std::filesystem::copy_file(m_home.path() / "Carvomel.ini", other.path() / "Carvomel.ini");
    std::filesystem::create_directories(m_home.path() / "XMLs");
    for (const auto& entry : std::filesystem::directory_iterator(m_home.path()))
        if (entry.path().filename() != "Carvomel.ini")
            std::filesystem::create_symlink(entry.path(), other.path() / entry.path().filename());
    // This one: until 2.5 s after its intent, 2 s of time-out, 0.5 s of margin.
    writeConsoleIni(city.url(), 2000, 500);
    int started = 0;
    const auto startAnother = [&] { return startConsole({}, started++ % 2 == 0 ? m_home.path() : other.path()); };
    QStringList expected;
    for (int i = 0; i < 30; ++i) {
        const int codigo = company(QStringLiteral("EMPRESA %1 LTDA").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("S"),
                                   QStringLiteral("%1.00").arg(100 + i));
        expected << QStringLiteral("%1|1").arg(codigo);
    }
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    const auto marksClearedWithoutANote = [this] {
        return rows(QStringLiteral("SELECT razao FROM empresa e WHERE selecao <> 'S' AND NOT EXISTS (SELECT 1 FROM "
                                   "nfse_emitidas ne WHERE ne.fk_empresa = e.codigo AND ne.situacao = 'AUTORIZADA')"));
    };
    const auto issuePosts = [&city] {
        size_t posts = 0;
        for (const auto& got : city.received())
            posts += got.operation == "RecepcionarLoteRpsSincrono";
        return posts;
    };

    std::vector<std::unique_ptr<QProcess>> consoles;
    for (int i = 0; i < 3; ++i)
        consoles.push_back(startAnother());
    testsupport::killAtRandomAndReplace(consoles, startAnother, 5, 300, 600, random);
    for (auto& console : consoles)
        ASSERT_TRUE(console->waitForFinished(60000));
    EXPECT_EQ(marksClearedWithoutANote(), QStringList());

    for (int tries = 0; tries < 10; ++tries) {
        // Every note the city got is issued: a note not found from now on can no longer
        // arrive, as after the calls' longest duration.
        ASSERT_TRUE(waitFor([&] { return city.issuedRps().size() == issuePosts(); }));
        DbTest::ageOutsideCalls(db());
        if (rows(QStringLiteral("SELECT codigo FROM empresa WHERE selecao = 'S'")).isEmpty() &&
            rows(QStringLiteral("SELECT id FROM chamada_externa WHERE estado = 'PENDENTE'")).isEmpty())
            break;
        auto console = startAnother();
        ASSERT_TRUE(console->waitForFinished(60000));
        EXPECT_EQ(console->exitCode(), 0) << console->readAllStandardOutput().toStdString();
    }

    // At the city: one note per company, each with its authorised row; each file its row.
    QStringList issued;
    for (const auto& rps : city.issuedRps())
        issued << QString::fromStdString(rps);
    issued.sort();
    EXPECT_EQ(issued.removeDuplicates(), 0) << "an RPS issued twice";
    QStringList authorised = rows(QStringLiteral("SELECT numero_rps FROM nfse_emitidas WHERE situacao = 'AUTORIZADA'"));
    authorised.sort();
    EXPECT_EQ(issued, authorised);
    EXPECT_EQ(xmlFileRps(), authorised);
    // In the database: one note per company, no mark left, nothing pending.
    EXPECT_EQ(rows(QStringLiteral("SELECT fk_empresa, COUNT(*) FROM nfse_emitidas WHERE situacao = 'AUTORIZADA' "
                                  "GROUP BY fk_empresa ORDER BY fk_empresa")),
              expected);
    EXPECT_EQ(marksClearedWithoutANote(), QStringList());
    EXPECT_EQ(rows(QStringLiteral("SELECT razao FROM empresa WHERE selecao = 'S'")), QStringList());
    // Each call keeps the duration of the console that made it.
    EXPECT_EQ(rows(QStringLiteral("SELECT DISTINCT duracao_maxima_ms FROM chamada_externa WHERE duracao_maxima_ms "
                                  "NOT IN (2500, 2000)")),
              QStringList());
    EXPECT_EQ(rows(QStringLiteral("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'")), QStringList());
}
