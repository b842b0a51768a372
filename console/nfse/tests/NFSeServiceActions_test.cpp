/*
 * Drives the console's NFS-e actions end to end: transmission to a fake city web service, mailing
 * through a local SMTP sink, cancellation, and the list window that calls the same actions. The
 * fixture first writes an installation folder and Carvomel.ini that point both city URLs at the
 * fake, and saves the issuer row with its secrets. It then creates the actions object, which loads
 * those settings, so every test starts from a configured installation. Each test checks the city's
 * message, the note's stored state, and the dialogs in the order they appeared.
 */
#include "NFSeServiceActions.h"

#include "ConsultaNFSe.h"
#include "IssuerSettings.h"
#include "NFSeDraft.h"
#include "NFSeFiles.h"

#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "NfseIssuerRow.h"
#include "NFSeRows.h"
#include "PdfText.h"
#include "ScopedEnv.h"
#include "SmtpSink.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"
#include "WidgetDriver.h"

#include <QCoreApplication>
#include <QFile>
#include <QTableView>

#include <filesystem>

using namespace nfsetest;
using testsupport::CityReply;

namespace {

// The same key goes into Carvomel.ini as CertificadoKey and into CertificadoSecrets, so secrets
// protected here can be revealed by the service.
const QString key = QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");

// The console's NFS-e actions against the fake city and the SMTP sink, in an
// installation folder of their own.
class NFSeServiceActionsTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        // The base setup runs first because the later steps use db(), and m_service must only be
        // made once the connection is open.
        NFSeDbTest::SetUp();
        testsupport::prepareNfseFolder(m_home.path());
        // Both URLs point to the fake city, so the note goes there whichever environment the
        // service picks. RetryPauseMs=0 keeps mail retries from pausing the test.
        m_home.write("Carvomel.ini",
                     "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                     "NomeFantasia=ZANTOR\nEndereco=AV. FREI SERAFIM\nNumero=2000\nBairro=CENTRO\nCep=64000100\n"
                     "Municipio=TERESINA\nUf=PI\nTelefone=8632220000\n[NFSe]\nUrlHomologacao=" + m_city.url() +
                         "\nUrlProducao=" + m_city.url() + "\nTimeOutMs=5000\nCertificadoKey=" + key.toStdString() +
                         "\n[Mail]\nRetryPauseMs=0\n");
        // The issuer row sends mail from this address to the sink's port; the second test later
        // changes the port and the password.
        CertificadoRow row = testsupport::nfseIssuerRow(QStringLiteral("nfse@zantor.com.br"), m_sink.port());
        IssuerSettings(db()).save(row, CertificadoSecrets(key));
        // The address has spaces on both sides on purpose; the first test expects the mail to go
        // to the trimmed address.
        m_alfa = company("ALFA FARMA", "11222333000181", r1, " alfa@exemplo.com.br ");
        // This must come after the ini is written, because InstallationSettings::load reads it
        // from CARVOMEL_HOME, which m_homeEnv already set.
        m_service = std::make_unique<NFSeServiceActions>(db(), m_dialogs, InstallationSettings::load());
    }
    NFSeServiceActions& actions() { return *m_service; }

    // A saved draft of ALFA with two service lines, as the editor stores it.
    int savedDraft()
    {
        NFSeDraft draft = NFSeDraft::create(db());
        draft.setCustomer(m_alfa);
        // The two lines total 1 × 150 + 2 × 25,50 = 201.00, the ValorServicos the first test
        // expects; the quantities and prices use the comma as decimal separator.
        draft.addLine(NFSeDraftLine::make("01.07", "SUPORTE MENSAL", Decimal4::parse("1"), Decimal4::parse("150")));
        draft.addLine(NFSeDraftLine::make("08.02", "TREINAMENTO", Decimal4::parse("2"), Decimal4::parse("25,50")));
        draft.save(db(), {master, master});
        return draft.id();
    }

    QString file(const QString& relative) const
    {
        return QString::fromStdString((m_home.path() / relative.toStdString()).string());
    }

    testsupport::TempDir m_home;
    // Declared after m_home, so the folder exists before the variable is set to point at it.
    testsupport::ScopedEnv m_homeEnv{"CARVOMEL_HOME", m_home.path().string()};
    testsupport::ScopedEnv m_storeEnv{"CARVOMEL_CERT_STORE", (m_home.path() / "certificados").string()};
    testsupport::FakeNfseCity m_city;
    testsupport::SmtpSink m_sink;
    DialogRecorder m_dialogs;
    std::unique_ptr<NFSeServiceActions> m_service;  // made once the connection is open
    int m_alfa = 0;
};

} // namespace

TEST_F(NFSeServiceActionsTest, TransmitsMailsAndCancelsADraftOfTheEditor)
{
    const int id = savedDraft();
    actions().TransmitirNota(id);
    ASSERT_EQ(m_city.receivedCount(), 1u);
    const auto sent = m_city.lastReceived();
    EXPECT_TRUE(sent.schemaValid) << sent.schemaErrors;
    EXPECT_TRUE(sent.signaturesValid) << sent.signatureError;
    EXPECT_NE(sent.message.find("<ValorServicos>201.00</ValorServicos>"), std::string::npos) << sent.message;
    // Each description line of the draft ends in an escaped carriage return followed by a newline
    // in the sent message.
    EXPECT_NE(sent.message.find("SUPORTE MENSAL&#13;\nTREINAMENTO&#13;\n"), std::string::npos) << sent.message;
    const NFSeList::Note note = NFSeList::readNote(db(), {master, master}, id, true);
    EXPECT_EQ(note.situacao, "AUTORIZADA");
    // Transmitting shows the preview of the printed note before the success message, and no other
    // dialog.
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "NFS-e 1001", ""},
                                                           {"information", "NFS-e Transmitida com Sucesso!", ""}}))
        << "the printed note, then the message";

    actions().EnviarEmail(note);
    const auto mails = m_sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail.from, (std::vector<testsupport::ReceivedMailbox>{{"ZANTOR SISTEMAS - Notas Fiscais",
                                                                      "nfse@zantor.com.br"}}));
    EXPECT_EQ(mail.to, (std::vector<testsupport::ReceivedMailbox>{{"ALFA FARMA", "alfa@exemplo.com.br"}}));
    EXPECT_EQ(mail.subject, "Nota Fiscal de Serviço Eletrônica - ALFA FARMA");
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[0].content, "Olá, ALFA FARMA\r\n \r\nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica "
                                     "(NFS-e) em formato PDF e XML.\r\n \r\nAtenciosamente, \r\nZANTOR SISTEMAS \r\n");
    const QString rps = note.numero_rps;
    EXPECT_EQ(mail.parts[1].filename, (rps + "-nfse.xml").toStdString());
    EXPECT_EQ(mail.parts[1].disposition, "inline");
    // The XML attachment holds the same bytes NFSeFiles would write for the authorized XML. The
    // PDF attachment below must match the file saved under XMLs/PDF byte for byte.
    EXPECT_EQ(QByteArray::fromStdString(mail.parts[1].content), NFSeFiles::noteFileBytes(note.xml_autorizado));
    EXPECT_EQ(mail.parts[2].filename, (rps + "-nfse.pdf").toStdString());
    EXPECT_EQ(mail.parts[2].disposition, "inline");
    QFile pdf(file("XMLs/PDF/" + rps + "-nfse.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromStdString(mail.parts[2].content), pdf.readAll());
    EXPECT_TRUE(pdfText(QByteArray::fromStdString(mail.parts[2].content)).contains("ALFA FARMA"));

    // The second argument becomes the cancellation code sent to the city.
    actions().CancelarNota(id, "2");
    EXPECT_NE(m_city.lastReceived().message.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos);
    EXPECT_EQ(NFSeList::readNote(db(), {master, master}, id, false).situacao, "CANCELADA");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", "NFS-e Cancelada com sucesso!", ""}));
}

TEST_F(NFSeServiceActionsTest, FilesAlreadyThereAreMailedUnchangedWithTheRevealedPassword)
{
    const int id = savedDraft();
    actions().TransmitirNota(id);
    const NFSeList::Note note = NFSeList::readNote(db(), {master, master}, id, true);
    const QString xml = file("XMLs/" + note.numero_rps + "-nfse.xml");
    const QString pdf = file("XMLs/PDF/" + note.numero_rps + "-nfse.pdf");
    // The saved files are overwritten with placeholder contents. The mail must carry these
    // contents, which shows it attaches the files as they are on disk and does not rebuild them.
    NFSeFiles::writeAtomically(xml, "<xml do lote/>");
    NFSeFiles::writeAtomically(pdf, "%PDF do lote");
    // The stored mail password is revealed for the send and reaches the server.
    testsupport::SmtpSinkOptions options;
    options.authUser = "nfse@zantor.com.br";
    options.authPassword = "senha do e-mail";
    testsupport::SmtpSink sink(options);
    // The password is stored protected under the key, and the new sink only accepts that user and
    // password. A send that reaches the sink therefore proves the password was revealed before
    // login.
    db().exec("UPDATE certificado SET porta = :porta, senha = :senha",
              {{":porta", sink.port()}, {":senha", CertificadoSecrets(key).protect("senha do e-mail")}});
    actions().EnviarEmail(note);
    const auto mails = sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].authenticatedAs, "nfse@zantor.com.br");
    ASSERT_EQ(mails[0].parts.size(), 3u);
    EXPECT_EQ(mails[0].parts[1].content, "<xml do lote/>");
    EXPECT_EQ(mails[0].parts[2].content, "%PDF do lote");
}

TEST_F(NFSeServiceActionsTest, TheListWindowCancelsThroughTheService)
{
    // A second note in DIGITACAO, never transmitted, gives the list a row without an authorized
    // XML.
    note({7, m_alfa, "DIGITACAO"});
    const int id = savedDraft();
    actions().TransmitirNota(id);
    // The transmission's dialogs are cleared, so back() below only sees dialogs from the window.
    m_dialogs.clear();

    TFrmConsultaNFSe w(db(), m_dialogs, {r1, master}, actions());
    w.show();
    QCoreApplication::processEvents();
    widgets::click(w, "BtnConsultar");
    auto* grid = widgets::find<QTableView>(w, "DBGrid1");
    ASSERT_EQ(w.qryNFSe().rows().back().id, 7);  // the draft, never sent, comes last

    // A draft has no XML to cancel: the service says so and the row stays.
    m_dialogs.answerNext(true);
    grid->setCurrentIndex(w.qryNFSe().index(1, 1));
    widgets::click(w, "BtnCancelar");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "XML da nota não encontrado no banco de dados.", ""}));
    EXPECT_EQ(w.qryNFSe().rows()[1].situacao, "DIGITACAO");

    // The city refuses: the row keeps its state.
    m_city.enqueue(CityReply::rejected({{"E79", "Nota já cancelada", ""}}));
    m_dialogs.answerNext(true);
    grid->setCurrentIndex(w.qryNFSe().index(0, 1));
    widgets::click(w, "BtnCancelar");
    // A city error shows as Código, Mensagem and Correção joined by CRLF; the empty correction
    // leaves the last label blank.
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "Código: E79\r\nMensagem: Nota já cancelada\r\nCorreção: ", ""}));
    EXPECT_EQ(w.qryNFSe().rows()[0].situacao, "AUTORIZADA");

    m_dialogs.answerNext(true);
    // The current row is still row 0, the authorized note that the city refused to cancel.
    widgets::click(w, "BtnCancelar");
    EXPECT_EQ(w.qryNFSe().rows()[0].situacao, "CANCELADA");  // at once, without "Consultar"
    widgets::click(w, "BtnImprimir");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"preview", "NFS-e 1001", ""}));
    // The printed note of a cancelled NFS-e states that it is cancelled.
    EXPECT_TRUE(pdfText(m_dialogs.lastPreviewPdf()).contains("CANCELADA"));
}
