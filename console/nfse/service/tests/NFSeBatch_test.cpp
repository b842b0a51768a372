#include "NFSeBatch.h"

#include "NFSeIssuerSettings.h"
#include "NFSeFiles.h"
#include "NFSeService.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "FullDisk.h"
#include "NfseIssuerRow.h"
#include "PdfText.h"
#include "RecordingWaitMessage.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "SmtpSink.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <QFile>
#include "connection/RowSet.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

void PrintTo(const NFSeLatestNote& note, std::ostream* os)
{
    *os << "{" << note.id << ", " << note.numero_rps.toStdString() << ", " << note.situacao.toStdString() << ", "
        << note.xml_autorizado.toStdString() << "}";
}

void PrintTo(const NFSeMailSummary& summary, std::ostream* os)
{
    *os << (summary.isWarning ? "warning: " : "information: ") << summary.text.toStdString();
}

namespace {

using testsupport::CityMessage;
using testsupport::CityReply;
using testsupport::ReceivedMail;
using testsupport::ReceivedMailbox;
using testsupport::SmtpSink;
using testsupport::SmtpSinkOptions;

const QString key = QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
const QString sender = QStringLiteral("notas@zantor.com.br");
// The SMTP password: no dialog, log line or error text may ever carry it.
const QString smtpPassword = QStringLiteral("S3nh@-SMTP-Secreta");
using fixtures::master;
using fixtures::r1;
using fixtures::r2;
const QString crlf = QStringLiteral("\r\n");

const std::string body = "Olá, %1\r\n\r\nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) em formato "
                         "PDF e XML.\r\n\r\nAtenciosamente,\r\nZANTOR SISTEMAS\r\n";

std::string bodyFor(const std::string& razao)
{
    std::string text = body;
    return text.replace(text.find("%1"), 2, razao);
}

// Every line the console logs while a test runs, to look for the password in.
std::mutex logMutex;
QStringList logged;
void recordLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const std::lock_guard lock(logMutex);
    logged << text;
}

class NFSeBatchTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        testsupport::prepareNfseFolder(m_home.path());
        m_home.write("Carvomel.ini",
                     "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                     "NomeFantasia=ZANTOR\nEndereco=AV. FREI SERAFIM\nNumero=2000\nBairro=CENTRO\nCep=64000100\n"
                     "Municipio=TERESINA\nUf=PI\nTelefone=8632220000\n"
                     "[NFSe]\nUrlHomologacao=" + m_city.url() + "\nUrlProducao=" + m_city.url() +
                     "\nTimeOutMs=5000\nCertificadoKey=" + key.toStdString() +
                     "\n[Mail]\nCaBundle=" + certificates().caFile() +
                     "\nRetryPauseMs=0\nConnectTimeoutMs=5000\nTimeoutMs=10000\n");
        CertificadoRow row = testsupport::nfseIssuerRow(QStringLiteral("  ") + sender + QStringLiteral(" "));
        row.senha = smtpPassword;
        IssuerSettings(db()).save(row, CertificadoSecrets(key));
        {
            const std::lock_guard lock(logMutex);
            logged.clear();
        }
        m_previousHandler = qInstallMessageHandler(recordLog);
    }

    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        // Nothing the user saw or the console logged may carry the SMTP password.
        for (const ShownDialog& shown : m_dialogs.shown())
            EXPECT_FALSE(shown.text.contains(smtpPassword)) << shown.text.toStdString();
        const std::lock_guard lock(logMutex);
        for (const QString& line : logged)
            EXPECT_FALSE(line.contains(smtpPassword)) << line.toStdString();
    }

    // The mail server of certificado: the sink, with its TLS flags.
    void mailTo(const SmtpSink& sink, bool tls = false)
    {
        db().exec(QStringLiteral("UPDATE certificado SET porta = :porta, emailtls = :tls"),
                  {{QStringLiteral(":porta"), sink.port()}, {QStringLiteral(":tls"), tls ? "S" : "N"}});
    }

    int company(const QString& razao, const QString& selecao, const QString& vlmensal, const QVariant& email,
                const QString& representante = r1)
    {
        return fixtures::insertCompany(db(), {.razao = razao, .fantasia = "FANTASIA", .numero = "10", .cep = "64000100",
                                              .codibge = "2211001", .email = email, .fone = "86999990000",
                                              .selecao = selecao, .vlmensal = vlmensal, .reseller = representante});
    }

    int note(int fkEmpresa, const QString& situacao, const QString& numeroRps, const QString& xml = {})
    {
        NFSeNote n;
        n.id = NFSeRecords::nextNoteId(db());
        n.fk_empresa = fkEmpresa;
        n.numero_rps = numeroRps;
        n.serie_rps = QStringLiteral("1");
        n.situacao = situacao;
        n.xml_autorizado = xml;
        NFSeRecords::insertNote(db(), n);
        return n.id;
    }

    // The user's company list: every company of reseller r1, in the order it was made.
    std::unique_ptr<RowSet> companyList()
    {
        auto model = std::make_unique<RowSet>();
        db().selectInto(*model, QStringLiteral("SELECT * FROM empresa WHERE cnpj_representante = :r ORDER BY codigo"),
                        {{QStringLiteral(":r"), r1}});
        return model;
    }

    std::unique_ptr<NFSeBatch> batch(const QDateTime& moment = QDateTime(QDate(2026, 3, 15), QTime(9, 30, 12)))
    {
        auto made = std::make_unique<NFSeBatch>(db(), m_dialogs, ResellerScope{r1, master},
                                                InstallationSettings::load());
        made->setServiceSetup([moment](TNFSeService& service) { service.setClock([moment] { return moment; }); });
        made->setWaitMessage(m_wait);
        return made;
    }

    std::string path(const QString& relative) const { return (m_home.path() / relative.toStdString()).string(); }
    QByteArray fileBytes(const QString& relative) const
    {
        QFile f(QString::fromStdString(path(relative)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QString& relative, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }

    QStringList marks() { return rows(QStringLiteral("SELECT razao, selecao FROM empresa ORDER BY codigo")); }

    // The whole message as a mail reader sees it, but for the attachments' bytes.
    static void expectMessage(const ReceivedMail& mail, const std::string& razao, const std::string& address,
                              const std::string& rps)
    {
        SCOPED_TRACE(razao);
        EXPECT_EQ(mail.mailFrom, sender.toStdString());
        EXPECT_EQ(mail.rcptTos, std::vector<std::string>{address});
        EXPECT_EQ(mail.from, (std::vector<ReceivedMailbox>{{"ZANTOR SISTEMAS - Notas Fiscais", sender.toStdString()}}));
        EXPECT_EQ(mail.to, (std::vector<ReceivedMailbox>{{razao, address}}));
        EXPECT_EQ(mail.subject, "Nota Fiscal de Serviço Eletrônica - " + razao);
        // "ç" and "ô" travel as encoded words: the message itself is plain ASCII.
        EXPECT_NE(mail.raw.find("\r\nSubject: =?UTF-8?"), std::string::npos) << mail.raw.substr(0, 600);
        EXPECT_TRUE(std::all_of(mail.raw.begin(), mail.raw.end(), [](char c) { return (c & 0x80) == 0; }));
        EXPECT_EQ(mail.defects, std::vector<std::string>());
        ASSERT_EQ(mail.parts.size(), 3u);
        EXPECT_EQ(mail.parts[0].contentType, "text/plain");
        EXPECT_EQ(mail.parts[0].charset, "utf-8");
        EXPECT_EQ(mail.parts[0].content, bodyFor(razao));
        EXPECT_EQ(mail.parts[1].contentType, "application/xml");
        EXPECT_EQ(mail.parts[1].disposition, "inline");
        EXPECT_EQ(mail.parts[1].filename, rps + "-nfse.xml");
        EXPECT_EQ(mail.parts[2].contentType, "application/pdf");
        EXPECT_EQ(mail.parts[2].disposition, "inline");
        EXPECT_EQ(mail.parts[2].filename, rps + "-nfse.pdf");
    }

    testsupport::TempDir m_home;
    testsupport::ScopedEnv m_homeEnv{"CARVOMEL_HOME", m_home.path().string()};
    testsupport::ScopedEnv m_storeEnv{"CARVOMEL_CERT_STORE", (m_home.path() / "certificados").string()};
    // Made once: a throw-away authority and its server certificate take a while.
    static const testsupport::TestCertificates& certificates()
    {
        static const testsupport::TestCertificates made;
        return made;
    }
    testsupport::FakeNfseCity m_city;
    DialogRecorder m_dialogs;
    RecordingWaitMessage m_wait;
    QtMessageHandler m_previousHandler = nullptr;
};

const QString stamp = QStringLiteral("260315093012");  // 15/03/2026 09:30:12
const QString earlier = QStringLiteral("260215080000");  // 15/02/2026 08:00:00

// The whole run: the issue against the city, then each marked company's latest
// authorised note into the sink, files written where missing and kept where present,
// failures logged by company, and the marks of the user's companies cleared.
TEST_F(NFSeBatchTest, TheRunIssuesThenMailsEachMarkedCompanysLatestAuthorisedNote)
{
    SmtpSinkOptions options;
    options.refuseRecipient = "recusado@cliente.com.br";
    SmtpSink sink(options);
    mailTo(sink);

    const int alfa = company("ALFA LTDA", "S", "150.00", " alfa@cliente.com.br ");
    const int beta = company("BETA Ação LTDA", "S", "99.99", "beta@cliente.com.br");
    const int zero = company("ZERO LTDA", "S", "0.00", "zero@cliente.com.br");
    company("SEM EMAIL LTDA", "S", "50.00", "   ");
    company("RECUSADA LTDA", "S", "60.00", "recusado@cliente.com.br");
    const int nao = company("NAO MARCADA LTDA", "N", "70.00", "nao@cliente.com.br");
    company("OUTRA REVENDA LTDA", "S", "80.00", "outra@cliente.com.br", r2);

    // Last month's notes of BETA, ZERO and the unmarked company; BETA's files are gone
    // since, ZERO's are there with contents of their own.
    {
        RowSet earlierList;
        db().exec(QStringLiteral("UPDATE empresa SET selecao = IF(codigo IN (:b, :z, :n), 'S', 'N'), vlmensal = 10"),
                  {{":b", beta}, {":z", zero}, {":n", nao}});
        db().selectInto(earlierList, QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));
        DialogRecorder quiet;
        TNFSeService service(db(), quiet, InstallationSettings::load());
        service.setClock([] { return QDateTime(QDate(2026, 2, 15), QTime(8, 0, 0)); });
        service.EmitirLote(nullptr, earlierList);
        db().exec(QStringLiteral("UPDATE empresa SET selecao = IF(codigo = :n, 'N', 'S'), vlmensal = "
                                 "IF(codigo = :z, 0, IF(codigo = :b, 99.99, 100))"),
                  {{":z", zero}, {":n", nao}, {":b", beta}});
        ASSERT_EQ(rows("SELECT numero_rps, situacao FROM nfse_emitidas ORDER BY id"),
                  (QStringList{earlier + "0|AUTORIZADA", earlier + "1|AUTORIZADA", earlier + "2|AUTORIZADA"}));
        std::filesystem::remove(path("XMLs/" + earlier + "0-nfse.xml"));
        std::filesystem::remove(path("XMLs/PDF/" + earlier + "0-nfse.pdf"));
        writeFile("XMLs/" + earlier + "1-nfse.xml", "<xml>como estava</xml>");
        writeFile("XMLs/PDF/" + earlier + "1-nfse.pdf", "%PDF-como estava");
    }
    db().exec(QStringLiteral("UPDATE empresa SET vlmensal = 150 WHERE codigo = :a"), {{":a", alfa}});
    m_city.enqueue(CityReply::authorised());                                       // ALFA
    m_city.enqueue(CityReply::rejected({{"E160", "CNPJ do tomador inválido", ""}}));  // BETA
    m_city.enqueue(CityReply::authorised());                                       // SEM EMAIL
    m_city.enqueue(CityReply::authorised());                                       // RECUSADA

    auto companies = companyList();
    int refreshed = 0;
    m_dialogs.answerNext(true);
    batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, [&] { ++refreshed; });

    EXPECT_EQ(rows("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas WHERE id > 3 ORDER BY id"),
              (QStringList{QString::number(alfa) + "|" + stamp + "0|AUTORIZADA",
                           QString::number(beta) + "|" + stamp + "1|ERRO",
                           QString::number(alfa + 3) + "|" + stamp + "1|AUTORIZADA",
                           QString::number(alfa + 4) + "|" + stamp + "2|AUTORIZADA"}));
    const QString refused = QStringLiteral(
        "Não foi possível enviar o e-mail para recusado@cliente.com.br: o servidor SMTP recusou o destinatário "
        "recusado@cliente.com.br (550 5.1.1 Mailbox unavailable).");
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{
                  {"information",
                   "Processo Finalizado: 3 notas emitidas.\r\n\r\nATENÇÃO! Ocorreram falhas de validação na prefeitura:"
                   "\r\nCliente: BETA Ação LTDA\r\nErro: E160 - CNPJ do tomador inválido\r\n\r\n",
                   {}},
                  {"confirmation", NFSeBatch::perguntaEnvio, {}},
                  {"warning",
                   "3 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os seguintes erros:\r\n"
                   "Cliente: SEM EMAIL LTDA\r\nErro: Cliente sem e-mail cadastrado.\r\n\r\n"
                   "Cliente: RECUSADA LTDA\r\nErro: " + refused + "\r\n\r\n",
                   {}}}));

    // ALFA gets this month's note, BETA (rejected now) last month's, ZERO (no fee, no
    // note now) last month's with the files that were there; nobody else gets mail.
    const std::vector<ReceivedMail> mails = sink.messages();
    ASSERT_EQ(mails.size(), 3u);
    expectMessage(mails[0], "ALFA LTDA", "alfa@cliente.com.br", (stamp + "0").toStdString());
    expectMessage(mails[1], "BETA Ação LTDA", "beta@cliente.com.br", (earlier + "0").toStdString());
    expectMessage(mails[2], "ZERO LTDA", "zero@cliente.com.br", (earlier + "1").toStdString());
    const QStringList xml = rows("SELECT xml_autorizado FROM nfse_emitidas ORDER BY id");
    EXPECT_EQ(fileBytes("XMLs/" + earlier + "0-nfse.xml"), NFSeFiles::noteFileBytes(xml[0]));
    EXPECT_EQ(fileBytes("XMLs/" + earlier + "1-nfse.xml"), QByteArray("<xml>como estava</xml>"));
    EXPECT_EQ(fileBytes("XMLs/PDF/" + earlier + "1-nfse.pdf"), QByteArray("%PDF-como estava"));
    for (size_t i = 0; i < mails.size(); ++i) {
        const std::string rps = i == 0 ? (stamp + "0").toStdString() : (earlier + QString::number(i - 1)).toStdString();
        EXPECT_EQ(mails[i].parts[1].content, fileBytes(QString::fromStdString("XMLs/" + rps + "-nfse.xml")).toStdString()) << i;
        EXPECT_EQ(mails[i].parts[2].content, fileBytes(QString::fromStdString("XMLs/PDF/" + rps + "-nfse.pdf")).toStdString()) << i;
    }
    // The PDF made for the mail is BETA's printed note.
    const QStringList printed = pdfLines(fileBytes("XMLs/PDF/" + earlier + "0-nfse.pdf"));
    EXPECT_TRUE(printed.contains(QStringLiteral("1001"))) << printed.join(u'\n').toStdString();
    EXPECT_TRUE(printed.join(u'\n').contains(QStringLiteral("BETA Ação LTDA"))) << printed.join(u'\n').toStdString();

    // BETA, refused by the city, stays marked for the run after its data is corrected.
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|N", "BETA Ação LTDA|S", "ZERO LTDA|N", "SEM EMAIL LTDA|N",
                                    "RECUSADA LTDA|N", "NAO MARCADA LTDA|N", "OUTRA REVENDA LTDA|S"}));
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(m_wait.isOpen());
}

TEST_F(NFSeBatchTest, TheLatestAuthorisedNoteIsTheOneOfTheHighestId)
{
    const int a = company("ALFA LTDA", "S", "1.00", "a@cliente.com.br");
    const int b = company("BETA LTDA", "S", "1.00", "b@cliente.com.br");
    note(a, "AUTORIZADA", "11");
    const int latest = note(a, "AUTORIZADA", "12", "<xml/>");
    note(a, "ERRO", "13");
    note(a, "CANCELADA", "14");
    note(a, "DIGITACAO", "");
    const int b21 = note(b, "AUTORIZADA", "21");
    note(b, "CANCELADA", "22");
    note(b, "ERRO", "23");
    const int onlyOthers = company("GAMA LTDA", "S", "1.00", "g@cliente.com.br");
    note(onlyOthers, "ERRO", "31");
    note(onlyOthers, "CANCELADA", "32");

    EXPECT_EQ(NFSeBatch::latestAuthorisedNote(db(), a), (NFSeLatestNote{latest, "12", "AUTORIZADA", "<xml/>"}));
    EXPECT_EQ(NFSeBatch::latestAuthorisedNote(db(), b), (NFSeLatestNote{b21, "21", "AUTORIZADA", ""}));
    EXPECT_EQ(NFSeBatch::latestAuthorisedNote(db(), onlyOthers), std::nullopt);
}

// One company's failure of any kind is its own log entry and the next one is still
// mailed: a number that cannot name a file (nothing is written, nothing attached), an
// address that is a list, a note without XML or with one that holds no note.
TEST_F(NFSeBatchTest, EachCompanysFailureIsLoggedAndTheWalkGoesOn)
{
    SmtpSink sink;
    mailTo(sink);
    struct Case {
        const char* razao;
        const char* email;
        const char* rps;
        const char* xml;
        QString error;
    };
    const std::vector<Case> cases = {
        {"CAMINHO LTDA", "c@cliente.com.br", "../../fora", "<xml/>",
         "Número do RPS inválido para nome de arquivo: \"../../fora\"."},
        {"LISTA LTDA", "a@cliente.com.br, b@outro.com.br", "202", "",
         "E-mail do destinatário inválido: \"a@cliente.com.br, b@outro.com.br\"."},
        {"CABECALHO LTDA", "c@cliente.com.br\r\nBcc: d@outro.com.br", "203", "",
         "E-mail do destinatário inválido: \"c@cliente.com.brBcc: d@outro.com.br\"."},
        {"SEM XML LTDA", "s@cliente.com.br", "204", "", "XML da nota não encontrado no banco de dados."},
        {"XML ESTRANHO LTDA", "x@cliente.com.br", "205", "<Outro>nada</Outro>",
         "Falha ao extrair informações do XML para a impressão."},
    };
    for (const Case& c : cases) {
        const int codigo = company(c.razao, "S", "1.00", c.email);
        note(codigo, "AUTORIZADA", c.rps, c.xml);
        // The address cases have their files, so only the address can fail.
        if (c.xml == std::string() && c.error.startsWith("E-mail")) {
            writeFile(QString("XMLs/%1-nfse.xml").arg(c.rps), "<xml/>");
            writeFile(QString("XMLs/PDF/%1-nfse.pdf").arg(c.rps), "%PDF-1.4");
        }
        const int good = company(QString("BOA %1").arg(c.razao), "S", "1.00", "boa@cliente.com.br");
        note(good, "AUTORIZADA", QString("9%1").arg(codigo));
        writeFile(QString("XMLs/9%1-nfse.xml").arg(codigo), "<xml/>");
        writeFile(QString("XMLs/PDF/9%1-nfse.pdf").arg(codigo), "%PDF-1.4");
    }

    auto companies = companyList();
    batch()->EnviarEmailNFSeLote(*companies);

    QString log;
    for (const Case& c : cases)
        log += QStringLiteral("Cliente: ") + c.razao + crlf + QStringLiteral("Erro: ") + c.error + crlf + crlf;
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"warning",
                                      "5 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os seguintes "
                                      "erros:\r\n" + log,
                                      {}}}));
    std::vector<std::string> recipients;
    for (const ReceivedMail& mail : sink.messages())
        recipients.insert(recipients.end(), mail.rcptTos.begin(), mail.rcptTos.end());
    EXPECT_EQ(recipients, std::vector<std::string>(5, "boa@cliente.com.br"));
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "fora-nfse.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_home.path().parent_path() / "fora-nfse.xml"));
    // The note that held no note still left its XML file; no PDF was made from it.
    EXPECT_EQ(fileBytes("XMLs/205-nfse.xml"), NFSeFiles::noteFileBytes("<Outro>nada</Outro>"));
    EXPECT_FALSE(std::filesystem::exists(path("XMLs/PDF/205-nfse.pdf")));
}

// With STARTTLS the server's certificate is verified (made at test time), the stored
// password is revealed for the AUTH of the send, and a wrong one is refused without
// ever being shown.
TEST_F(NFSeBatchTest, StartTlsAndTheRevealedPasswordReachTheServer)
{
    SmtpSinkOptions options;
    options.tls = SmtpSinkOptions::Tls::StartTls;
    options.certFile = certificates().serverCert();
    options.keyFile = certificates().serverKey();
    options.authUser = sender.toStdString();
    options.authPassword = smtpPassword.toStdString();
    SmtpSink sink(options);
    mailTo(sink, true);
    EXPECT_NE(rows("SELECT senha FROM certificado").value(0), smtpPassword) << "stored protected";
    const int alfa = company("ALFA LTDA", "S", "1.00", "alfa@cliente.com.br");
    note(alfa, "AUTORIZADA", "301");
    writeFile("XMLs/301-nfse.xml", "<xml>alfa</xml>");
    writeFile("XMLs/PDF/301-nfse.pdf", "%PDF-alfa");

    auto companies = companyList();
    batch()->EnviarEmailNFSeLote(*companies);
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"information", "1 e-mail(s) de NFS-e enviado(s) com sucesso!", {}}}));
    const std::vector<ReceivedMail> mails = sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].overTls);
    EXPECT_EQ(mails[0].authenticatedAs, sender.toStdString());
    expectMessage(mails[0], "ALFA LTDA", "alfa@cliente.com.br", "301");
    EXPECT_EQ(mails[0].parts[1].content, "<xml>alfa</xml>");
    EXPECT_EQ(mails[0].parts[2].content, "%PDF-alfa");

    m_dialogs.clear();
    IssuerSettings settings(db());
    CertificadoRow row = settings.load(CertificadoSecrets(key));
    row.senha = QStringLiteral("Outra-") + smtpPassword;
    settings.save(row, CertificadoSecrets(key));
    batch()->EnviarEmailNFSeLote(*companies);
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{
                  {"warning",
                   "0 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os seguintes erros:\r\n"
                   "Cliente: ALFA LTDA\r\nErro: Não foi possível enviar o e-mail para alfa@cliente.com.br: o servidor SMTP "
                   "recusou o usuário ou a senha (535 5.7.8 Authentication credentials invalid).\r\n\r\n",
                   {}}}));
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(NFSeBatchTest, MissingMailSettingsStopTheMailingWithTheirMessage)
{
    company("ALFA LTDA", "S", "1.00", "alfa@cliente.com.br");
    auto companies = companyList();
    db().exec("UPDATE certificado SET email = '   '");
    batch()->EnviarEmailNFSeLote(*companies);
    db().exec("DELETE FROM certificado");
    batch()->EnviarEmailNFSeLote(*companies);
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"information", "E-mail remetente não configurado no certificado.", {}},
                                        {"warning", "Configuração de e-mail não encontrada na tabela certificado.", {}}}));
}

// No at the mailing question sends nothing and still clears the marks of what was
// issued. With no note issued (nothing marked, or only a company without a fee) the
// mailing is not offered: it asked "Emissão concluída! Deseja enviar..." after 0 notes.
TEST_F(NFSeBatchTest, NoAtTheMailingQuestionStillClearsTheMarks)
{
    SmtpSink sink;
    mailTo(sink);
    company("ALFA LTDA", "S", "10.00", "alfa@cliente.com.br");
    company("OUTRA LTDA", "S", "10.00", "o@cliente.com.br", r2);
    auto companies = companyList();
    int refreshed = 0;
    batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, [&] { ++refreshed; });
    const ShownDialog question{"confirmation", NFSeBatch::perguntaEnvio, {}};
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{
                  {"information", "Processo de Emissão Finalizado!\r\n1 Notas Emitidas com Sucesso.", {}}, question}));
    EXPECT_EQ(sink.count("mail"), 0);
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|N", "OUTRA LTDA|S"}));
    EXPECT_EQ(refreshed, 1);

    const int zero = company("ZERO LTDA", "N", "0.00", "z@cliente.com.br");
    note(zero, "AUTORIZADA", "401");
    for (const char* arrange : {"nothing marked", "only a company without a fee"}) {
        SCOPED_TRACE(arrange);
        if (std::string_view(arrange) == "only a company without a fee")
            db().exec("UPDATE empresa SET selecao = 'S' WHERE codigo = :z", {{":z", zero}});
        m_dialogs.clear();
        m_dialogs.answerNext(true);
        auto listed = companyList();
        batch()->ProcessarEmissaoLoteNFSe(nullptr, *listed, [&] { ++refreshed; });
        EXPECT_EQ(m_dialogs.shown(),
                  (std::vector<ShownDialog>{
                      {"information", "Processo de Emissão Finalizado!\r\n0 Notas Emitidas com Sucesso.", {}}}));
        EXPECT_EQ(sink.count("mail"), 0);
        EXPECT_EQ(m_city.receivedCount(), 1u);
    }
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|N", "OUTRA LTDA|S", "ZERO LTDA|N"}));
}

// A failure of the issue ends the run without the mailing question; a run that never
// reached its companies leaves them marked for the next one (it cleared every mark).
TEST_F(NFSeBatchTest, ABatchErrorBeforeAnyNoteKeepsTheMarksAndAsksNothing)
{
    company("ALFA LTDA", "S", "10.00", "alfa@cliente.com.br");
    company("NAO MARCADA LTDA", "s", "10.00", "n@cliente.com.br");
    company("OUTRA LTDA", "S", "10.00", "o@cliente.com.br", r2);
    db().exec("UPDATE certificado SET serie_certificado = 'FFEE01'");
    auto companies = companyList();
    int refreshed = 0;
    EXPECT_EQ(testsupport::errorOf([&] { batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, [&] { ++refreshed; }); }),
              "Certificado digital de série FFEE01 não encontrado na pasta de certificados (" +
                  (m_home.path() / "certificados").string() + ").");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|S", "NAO MARCADA LTDA|N", "OUTRA LTDA|S"}));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(m_city.receivedCount(), 0u);
    EXPECT_FALSE(m_wait.isOpen());
}

// Only a company whose note is stored loses its mark: the run cleared every mark in
// scope, so a re-run found nothing marked and settled nothing for the companies it had
// skipped, found blocked or had refused.
TEST_F(NFSeBatchTest, TheRunKeepsTheMarksOfTheCompaniesItDidNotIssue)
{
    company("ALFA LTDA", "S", "10.00", "a@cliente.com.br");
    const int beta = company("BETA LTDA", "S", "10.00", "b@cliente.com.br");
    const int gama = company("GAMA LTDA", "S", "10.00", "g@cliente.com.br");
    company("DELTA LTDA", "S", "10.00", "d@cliente.com.br");
    fixtures::insertCompany(db(), {.cnpj = "ABC12345678901", .razao = "EPSILON LTDA", .numero = "10", .cep = "64000100",
                                   .codibge = "2211001", .selecao = "S", .vlmensal = "10.00", .reseller = r1});
    company("ZERO LTDA", "S", "0.00", "z@cliente.com.br");
    // BETA is another console's; GAMA has a call of a day ago that the city cannot be asked about.
    DbConnection other(DbTest::settings());
    other.open();
    const std::optional<Claim> held = Claim::take(other, Claim::Target::Company, beta);
    ASSERT_TRUE(held);
    db().exec(QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, console, "
                             "usuario, criada) VALUES ('NFSE_EMISSAO', '2603140800000', :e, 90, 'NFS-e de GAMA LTDA', "
                             "'outro (1)', '', NOW() - INTERVAL 1 DAY)"),
              {{QStringLiteral(":e"), gama}});
    m_city.enqueueQuery(CityReply::of(CityReply::Kind::SoapFault));
    m_city.enqueue(CityReply::authorised());                                          // ALFA
    m_city.enqueue(CityReply::rejected({{"E160", "CNPJ do tomador inválido", ""}}));  // DELTA

    auto companies = companyList();
    m_dialogs.answerNext(false);
    batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, {});
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|N", "BETA LTDA|S", "GAMA LTDA|S", "DELTA LTDA|S", "EPSILON LTDA|S",
                                    "ZERO LTDA|N"}));
    EXPECT_EQ(rows("SELECT e.razao, ne.situacao FROM nfse_emitidas ne JOIN empresa e ON e.codigo = ne.fk_empresa "
                   "ORDER BY ne.id"),
              (QStringList{"ALFA LTDA|AUTORIZADA", "DELTA LTDA|ERRO"}));
    ASSERT_EQ(m_dialogs.shown().size(), 2u);
    EXPECT_EQ(m_dialogs.shown()[1], (ShownDialog{"confirmation", NFSeBatch::perguntaEnvio, {}}));
}

// One note's XML file cannot be written: the run stops there, says which file of which
// note and that the rest stay marked; it cleared every mark, also of the companies it
// never reached, and named only the file.
TEST_F(NFSeBatchTest, AStoppedRunKeepsTheMarksOfTheCompaniesItNeverReached)
{
    company("ALFA LTDA", "S", "10.00", "a@cliente.com.br");
    company("BETA LTDA", "S", "20.00", "b@cliente.com.br");
    company("GAMA LTDA", "S", "30.00", "g@cliente.com.br");
    const QString rps = stamp + "0";
    std::filesystem::create_directories(path("XMLs/" + rps + "-nfse.xml"));
    auto companies = companyList();
    EXPECT_EQ(testsupport::errorOf([&] { batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, {}); }),
              "A NFS-e do RPS " + rps.toStdString() + " foi autorizada e gravada no banco de dados, mas o arquivo XML "
              "não pôde ser gravado: Não foi possível gravar o arquivo \"" + path("XMLs/" + rps + "-nfse.xml") +
              "\": já existe uma pasta com esse nome.\r\n\r\nA emissão foi interrompida: 2 empresa(s) sem nota emitida continuam marcadas para a próxima "
              "emissão.");
    EXPECT_EQ(marks(), (QStringList{"ALFA LTDA|N", "BETA LTDA|S", "GAMA LTDA|S"}));
    EXPECT_EQ(rows("SELECT numero_rps, situacao FROM nfse_emitidas"), QStringList{rps + "|AUTORIZADA"});
    EXPECT_EQ(m_city.receivedCount(), 1u);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
}

// A company marked again after its note of the month was authorised got a second note
// of the same value from the batch ("1 Notas Emitidas com Sucesso"); the note editor
// asks first in that case. The batch names the note it has and keeps the mark; a note of
// another value, or of last month, is no reason to skip.
TEST_F(NFSeBatchTest, ACompanyWithANoteOfTheSameValueThisMonthIsNamedAndKeepsItsMark)
{
    const int um = company("FARMA UM", "S", "150.50", "um@cliente.com.br");
    const int dois = company("FARMA DOIS", "S", "150.50", "dois@cliente.com.br");
    const int tres = company("FARMA TRES", "S", "150.50", "tres@cliente.com.br");
    for (int i = 0; i < 3; ++i)
        m_city.enqueue(CityReply::authorised());
    auto first = companyList();
    m_dialogs.answerNext(false);
    batch(QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0)))->ProcessarEmissaoLoteNFSe(nullptr, *first, {});
    const QString firstStamp = QStringLiteral("260302080000");
    ASSERT_EQ(rows("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas ORDER BY id"),
              (QStringList{QString::number(um) + "|" + firstStamp + "0|AUTORIZADA",
                           QString::number(dois) + "|" + firstStamp + "1|AUTORIZADA",
                           QString::number(tres) + "|" + firstStamp + "2|AUTORIZADA"}));
    // FARMA DOIS now pays another fee; FARMA TRES's note was of the last day of February.
    db().exec(QStringLiteral("UPDATE empresa SET selecao = 'S', vlmensal = IF(codigo = :d, 160.50, vlmensal)"),
              {{":d", dois}});
    db().exec(QStringLiteral("UPDATE nfse_emitidas SET data_emissao = '2026-02-28 23:59:59' WHERE fk_empresa = :t"),
              {{":t", tres}});
    m_dialogs.clear();
    m_city.enqueue(CityReply::authorised());  // FARMA DOIS
    m_city.enqueue(CityReply::authorised());  // FARMA TRES

    auto again = companyList();
    m_dialogs.answerNext(false);
    batch()->ProcessarEmissaoLoteNFSe(nullptr, *again, {});
    ASSERT_FALSE(m_dialogs.shown().empty());
    EXPECT_EQ(m_dialogs.shown()[0],
              (ShownDialog{"information",
                           "Processo de Emissão Finalizado!\r\n2 Notas Emitidas com Sucesso.\r\n\r\nNotas não "
                           "emitidas agora, porque a empresa já tem NFS-e autorizada no mesmo valor neste mês (as "
                           "empresas continuam marcadas):\r\nCliente: FARMA UM\r\nJá tem a NFS-e 1001 (RPS " +
                               firstStamp + "0), autorizada em 02/03/2026 08:00:00, no mesmo valor (R$ 150,50)."
                               "\r\n\r\n",
                           {}}));
    EXPECT_EQ(rows("SELECT fk_empresa, numero_rps, situacao FROM nfse_emitidas WHERE numero_rps LIKE :s ORDER BY id",
                   {{":s", stamp + "%"}}),
              (QStringList{QString::number(dois) + "|" + stamp + "0|AUTORIZADA",
                           QString::number(tres) + "|" + stamp + "1|AUTORIZADA"}));
    EXPECT_EQ(m_city.receivedCount(), 5u);
    EXPECT_EQ(marks(), (QStringList{"FARMA UM|S", "FARMA DOIS|N", "FARMA TRES|N"}));
}

// With the notes' folder on a full disk the authorised note's XML file was left at 0
// bytes and only the PDF's failure was told; the mailing then attached the empty file.
// The XML's failure is told naming the file, no empty file is left, and the mailing
// writes a note's file again from the stored XML where an empty one lies (as the
// earlier writer left them) rather than mail it.
TEST_F(NFSeBatchTest, ANoteFileOnAFullDiskIsToldAndNeverMailedEmpty)
{
    SmtpSink sink;
    mailTo(sink);
    const int alfa = company("ALFA LTDA", "S", "10.00", "a@cliente.com.br");
    company("BETA LTDA", "S", "20.00", "b@cliente.com.br");
    const QString rps = stamp + "0";
    const std::string file = path("XMLs/" + rps + "-nfse.xml");
    testsupport::FullDisk disk(path("XMLs"));
    disk.fill();
    auto companies = companyList();
    EXPECT_EQ(testsupport::errorOf([&] { batch()->ProcessarEmissaoLoteNFSe(nullptr, *companies, {}); }),
              "A NFS-e do RPS " + rps.toStdString() + " foi autorizada e gravada no banco de dados, mas o arquivo XML "
              "não pôde ser gravado: Não foi possível gravar o arquivo \"" + file + "\": " + disk.reason() +
              ".\r\n\r\nA emissão foi interrompida: 1 empresa(s) sem nota emitida continuam marcadas para a próxima "
              "emissão.");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(rows("SELECT numero_rps, situacao FROM nfse_emitidas"), QStringList{rps + "|AUTORIZADA"});

    disk.empty();
    writeFile("XMLs/" + rps + "-nfse.xml", "");
    db().exec(QStringLiteral("UPDATE empresa SET selecao = IF(codigo = :a, 'S', 'N')"), {{":a", alfa}});
    companies = companyList();
    batch()->EnviarEmailNFSeLote(*companies);
    const std::vector<ReceivedMail> mails = sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].parts.size(), 3u);
    const QStringList xml = rows("SELECT xml_autorizado FROM nfse_emitidas");
    ASSERT_EQ(xml.size(), 1);
    EXPECT_EQ(mails[0].parts[1].content, NFSeFiles::noteFileBytes(xml[0]).toStdString());
    EXPECT_EQ(fileBytes("XMLs/" + rps + "-nfse.xml"), NFSeFiles::noteFileBytes(xml[0]));
    EXPECT_TRUE(mails[0].parts[2].content.starts_with("%PDF-1."));
}

TEST(NFSeBatchSummary, SaysTheCountAndListsTheLog)
{
    EXPECT_EQ(NFSeBatch::summary({2, {}}), (NFSeMailSummary{false, "2 e-mail(s) de NFS-e enviado(s) com sucesso!"}));
    EXPECT_EQ(NFSeBatch::summary({1, "Cliente: A\r\nErro: B\r\n\r\n"}),
              (NFSeMailSummary{true, "1 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os seguintes "
                                     "erros:\r\nCliente: A\r\nErro: B\r\n\r\n"}));
}

} // namespace
