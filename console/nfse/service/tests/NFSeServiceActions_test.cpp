/*
 * Runs the console's NFS-e actions end to end against the fake city and the SMTP sink. A saved
 * editor draft is transmitted, mailed and cancelled, and each step is checked by what reached the
 * city, the database, the recorded dialogs and the mail. The second test puts other bytes into the
 * note's XML and PDF files after transmission, then mails through a sink that requires login. This
 * checks that the files on disk are attached as they stand and that the stored password is
 * revealed for the login.
 */
#include "NFSeServiceActionsFixture.h"

#include "NFSeFiles.h"

#include "PdfText.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <QCoreApplication>
#include <QFile>

#include <filesystem>

using namespace nfsetest;
using testsupport::CityReply;

TEST_F(NFSeServiceActionsTest, TransmitsMailsAndCancelsADraftOfTheEditor)
{
    const int id = savedDraft();
    actions().TransmitirNota(id);
    ASSERT_EQ(m_city.receivedCount(), 1u);
    const auto sent = m_city.lastReceived();
    EXPECT_TRUE(sent.schemaValid) << sent.schemaErrors;
    EXPECT_TRUE(sent.signaturesValid) << sent.signatureError;
    // The total is the sum of the draft's lines: 1 × 150 plus 2 × 25,50 makes 201.00.
    EXPECT_NE(sent.message.find("<ValorServicos>201.00</ValorServicos>"), std::string::npos) << sent.message;
    // Each line's description ends with a carriage-return entity and a newline, so the two lines
    // are joined into one Discriminacao text.
    EXPECT_NE(sent.message.find("SUPORTE MENSAL&#13;\nTREINAMENTO&#13;\n"), std::string::npos) << sent.message;
    const NFSeList::Note note = NFSeList::readNote(db(), {master, master}, id, true);
    EXPECT_EQ(note.situacao, "AUTORIZADA");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "NFS-e 1001", ""},
                                                           {"information", "NFS-e Transmitida com Sucesso!", ""}}))
        << "the printed note, then the message";

    // The note read back after transmission carries the authorised XML and the RPS number that the
    // attachments are named after.
    actions().EnviarEmail(note);
    const auto mails = m_sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail.from, (std::vector<testsupport::ReceivedMailbox>{{"ZANTOR SISTEMAS - Notas Fiscais",
                                                                      "nfse@zantor.com.br"}}));
    // The company was saved with spaces around its address, and the recipient arrives trimmed.
    EXPECT_EQ(mail.to, (std::vector<testsupport::ReceivedMailbox>{{"ALFA FARMA", "alfa@exemplo.com.br"}}));
    EXPECT_EQ(mail.subject, "Nota Fiscal de Serviço Eletrônica - ALFA FARMA");
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[0].content, "Olá, ALFA FARMA\r\n \r\nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica "
                                     "(NFS-e) em formato PDF e XML.\r\n \r\nAtenciosamente, \r\nZANTOR SISTEMAS \r\n");
    const QString rps = note.numero_rps;
    EXPECT_EQ(mail.parts[1].filename, (rps + "-nfse.xml").toStdString());
    EXPECT_EQ(mail.parts[1].disposition, "inline");
    // The XML attachment holds the same bytes as the file form of the stored authorised XML.
    EXPECT_EQ(QByteArray::fromStdString(mail.parts[1].content), NFSeFiles::noteFileBytes(note.xml_autorizado));
    EXPECT_EQ(mail.parts[2].filename, (rps + "-nfse.pdf").toStdString());
    EXPECT_EQ(mail.parts[2].disposition, "inline");
    // The PDF attachment must match the file written at transmission, byte for byte.
    QFile pdf(file("XMLs/PDF/" + rps + "-nfse.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromStdString(mail.parts[2].content), pdf.readAll());
    EXPECT_TRUE(pdfText(QByteArray::fromStdString(mail.parts[2].content)).contains("ALFA FARMA"));

    // The cancellation code passed here is the one the city receives.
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
    // Overwriting the files after transmission shows that mailing attaches what is on disk rather
    // than building the files again.
    NFSeFiles::writeAtomically(xml, "<xml do lote/>");
    NFSeFiles::writeAtomically(pdf, "%PDF do lote");
    // The stored mail password is revealed for the send and reaches the server.
    testsupport::SmtpSinkOptions options;
    options.authUser = "nfse@zantor.com.br";
    options.authPassword = "senha do e-mail";
    // A second sink that accepts only this user and password; the issuer row is pointed at its
    // port.
    testsupport::SmtpSink sink(options);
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
