/*
 * Tests NFSeListMailing. run walks the marked rows of a loaded NFSeListModel and re-reads each
 * note under the mailing user's scope. It passes each sendable note to a callback and logs a
 * reason for each note it skips. summary turns the sent count and the log into the closing
 * message, and senderProblem checks the certificado row before any mailing. message builds one
 * e-mail from a note and its file paths.
 */
#include "NFSeListMailing.h"

#include "NFSeRows.h"
#include "core/Errors.h"

using namespace nfsetest;

namespace {

class NFSeListMailingTest : public NFSeDbTest {};

} // namespace

TEST_F(NFSeListMailingTest, MailsMarkedAuthorisedNotesAndLogsEveryOtherMarkedOne)
{
    // Each company stands for one outcome: a padded address that is trimmed, a blank address, a
    // note without XML or not authorised, a company in r2 outside r1's reach, and a send that
    // throws.
    const int alfa = company("ALFA FARMA", "1", r1, "  alfa@exemplo.com.br ");
    const int beta = company("BETA DROGARIA", "2", r1, "   ");
    const int gama = company("GAMA LTDA", "3", r1, "gama@exemplo.com.br");
    const int delta = company("DELTA SAUDE", "4", r2, "delta@exemplo.com.br");
    const int falha = company("FALHA ME", "5", r1, "falha@exemplo.com.br");
    note({1, alfa, "Autorizada", "2026-03-09", {}, "<CompNfse>1</CompNfse>", "100", 1});
    note({2, beta, "AUTORIZADA", "2026-03-08", {}, "<CompNfse>2</CompNfse>", "200"});
    note({3, gama, "AUTORIZADA", "2026-03-07", {}, "  ", "300"});
    note({4, gama, "ERRO", "2026-03-06", {}, "<Rps/>", "400"});
    note({5, delta, "AUTORIZADA", "2026-03-05", {}, "<CompNfse>5</CompNfse>", "500"});
    note({6, falha, "AUTORIZADA", "2026-03-04", {}, "<CompNfse>6</CompNfse>", "600"});
    note({7, alfa, "AUTORIZADA", "2026-03-03", {}, "<CompNfse>7</CompNfse>", "700"});

    NFSeListModel list;
    // The master's scope lists all seven notes. Their dates put notes 1 to 6 in rows 0 to 5 and
    // note 7 last.
    list.load(db(), NFSeList::listStatement("", NFSeList::Situacao::Todos, {master, master}));
    ASSERT_EQ(list.rowCount(), 7);
    for (int row = 0; row < 6; ++row)  // all but note 7
        list.setMark(row, true);

    std::vector<NFSeList::Note> sent;
    // The list was loaded by the master; the mailing runs for r1, who does not reach 5.
    const auto result = NFSeListMailing::run(db(), {r1, master}, list, [&](const NFSeList::Note& note) {
        if (note.razao == "FALHA ME")
            throw Error("Falha ao enviar o e-mail.");
        sent.push_back(note);
    });
    ASSERT_EQ(sent.size(), 1u);
    // The mixed-case state "Autorizada" counts as authorised, and the address reaches the callback
    // trimmed.
    EXPECT_EQ(sent[0], (NFSeList::Note{1, alfa, "ALFA FARMA", "alfa@exemplo.com.br", "100", "Autorizada",
                                       "<CompNfse>1</CompNfse>", 1}));
    EXPECT_EQ(result.sent, 1);
    // Each skipped note adds "Cliente: <razao>", "Erro: <reason>" and a blank line, all ended by
    // CR LF, in row order.
    EXPECT_EQ(result.log, "Cliente: BETA DROGARIA\r\nErro: Cliente sem e-mail cadastrado.\r\n\r\n"
                          "Cliente: GAMA LTDA\r\nErro: XML da nota não encontrado.\r\n\r\n"
                          "Cliente: GAMA LTDA\r\nErro: A nota selecionada não está AUTORIZADA.\r\n\r\n"
                          "Cliente: DELTA SAUDE\r\nErro: NFS-e não encontrada.\r\n\r\n"
                          "Cliente: FALHA ME\r\nErro: Falha ao enviar o e-mail.\r\n\r\n");
    // After the run, every mark is cleared, including on rows that failed.
    for (const auto& row : list.rows())
        EXPECT_FALSE(row.selec_virtual) << row.id;

    EXPECT_EQ(NFSeListMailing::summary(result),
              (NFSeListMailing::Summary{true, "1 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os "
                                              "seguintes avisos/erros:\r\n" + result.log}));
    // With a count of 2 and an empty log, the flag is false and the text has no warning section.
    EXPECT_EQ(NFSeListMailing::summary({2, ""}),
              (NFSeListMailing::Summary{false, "2 e-mail(s) de NFS-e enviado(s) com sucesso!"}));
}

TEST_F(NFSeListMailingTest, TheSenderMustBeConfiguredBeforeAnything)
{
    // senderProblem distinguishes no certificado row at all from a row whose email is only blanks.
    EXPECT_EQ(NFSeListMailing::senderProblem(db()),
              std::optional<QString>("Configuração de e-mail não encontrada na tabela certificado."));
    db().exec("INSERT INTO certificado (email) VALUES ('  ')");
    EXPECT_EQ(NFSeListMailing::senderProblem(db()),
              std::optional<QString>("E-mail remetente não configurado no certificado."));
    db().exec("UPDATE certificado SET email = 'nfse@zantor.com.br'");
    EXPECT_EQ(NFSeListMailing::senderProblem(db()), std::nullopt);
}

TEST(NFSeListMailingMessage, CarriesTheListsOwnTextsAndTheFilesThatExist)
{
    NFSeList::Note note{1, 1, "ALFA FARMA", " alfa@exemplo.com.br ", "100", "AUTORIZADA", "<x/>", 1};
    const auto m = NFSeListMailing::message(note, "nfse@zantor.com.br", "/i/XMLs/100-nfse.xml",
                                            "/i/XMLs/PDF/100-nfse.pdf");
    EXPECT_EQ(m.from.name, "ZANTOR SISTEMAS - Notas Fiscais");
    EXPECT_EQ(m.from.address, "nfse@zantor.com.br");
    EXPECT_EQ(m.to.name, "ALFA FARMA");
    EXPECT_EQ(m.to.address, "alfa@exemplo.com.br");
    EXPECT_EQ(m.subject, "Nota Fiscal de Serviço Eletrônica - ALFA FARMA");
    // The trailing blanks of the last two lines are this mailing's own.
    EXPECT_EQ(m.body, "Olá, ALFA FARMA\r\n \r\nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) em "
                      "formato PDF e XML.\r\n \r\nAtenciosamente, \r\nZANTOR SISTEMAS \r\n");
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].path, "/i/XMLs/100-nfse.xml");
    EXPECT_EQ(m.attachments[1].path, "/i/XMLs/PDF/100-nfse.pdf");
    EXPECT_EQ(m.attachments[1].disposition, common::AttachmentDisposition::Inline);
    // With an empty PDF path, only the XML is attached.
    EXPECT_EQ(NFSeListMailing::message(note, "a@b", "/i/x.xml", "").attachments.size(), 1u);
}
