/*
 * Tests the printed NFS-e page by building one note and one issuer setup, rendering them and
 * reading the words back out of the PDF. Output goes either straight to a file through ImprimirPDF
 * or through Imprimir into a DialogRecorder, whose last preview holds the PDF bytes. pdfLines and
 * pdfText turn those bytes into lines or one text with form feeds between pages. The cases cover
 * field formatting, wrapping and a second page under the cancellation stamp, present and missing
 * logos with the homologation banner, and how large an embedded logo ends up.
 */
#include "NFSeDanfse.h"

#include "DialogRecorder.h"
#include "PdfText.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Fills the number, verification code and NFS-e issue time as well as the RPS fields, so the note
// prints as authorised; the CRLF in Discriminacao splits it into the two separate lines the first
// test expects.
TNFSe authorisedNote()
{
    TNFSe n;
    n.IdentificacaoRps = {QStringLiteral("2603150930120"), QStringLiteral("1"), RpsType::trRPS};
    n.DataEmissao = QDateTime(QDate(2026, 3, 15), QTime(9, 30, 12));
    n.Competencia = n.DataEmissao;
    n.Servico.ItemListaServico = QStringLiteral("01.07");
    n.Servico.CodigoTributacaoMunicipio = QStringLiteral("010701");
    n.Servico.CodigoCnae = QStringLiteral("620910000");
    n.Servico.CodigoMunicipio = QStringLiteral("2211001");
    n.Servico.MunicipioIncidencia = 2211001;
    n.Servico.Discriminacao = QStringLiteral("PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL\r\n"
                                             "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO");
    // 123456 cents is the 1.234,56 the first test looks for in pt_BR form.
    n.Servico.Valores.ValorServicos = Money::fromCents(123456);
    n.Servico.Valores.BaseCalculo = Money::fromCents(123456);
    n.Servico.Valores.Aliquota = QStringLiteral("5");
    n.Servico.Valores.ValorIss = QStringLiteral("61.728");
    // The raw CNPJ and postal code here come out punctuated on the page, as 11.222.333/0001-81 and
    // 64000-100.
    n.Tomador.IdentificacaoTomador.CpfCnpj = QStringLiteral("11222333000181");
    n.Tomador.RazaoSocial = QStringLiteral("FARMÁCIA FIDELIDADE LTDA");
    n.Tomador.Endereco = {QStringLiteral("RUA DAS FLORES"), QStringLiteral("100"), {}, QStringLiteral("CENTRO"),
                          QStringLiteral("2211001"), QStringLiteral("TERESINA"), QStringLiteral("PI"),
                          QStringLiteral("64000100")};
    n.Tomador.Contato = {QStringLiteral("86999990000"), QStringLiteral("financeiro@fidelidade.com.br")};
    n.Numero = QStringLiteral("4711");
    n.CodigoVerificacao = QStringLiteral("AB12CD34E");
    n.DataEmissaoNfse = QDateTime(QDate(2026, 3, 15), QTime(9, 30, 15));
    return n;
}

// Only issuer data is set; the remaining fields keep their defaults, under which the first test
// finds neither the cancellation stamp nor the homologation banner.
TDANFSe printer()
{
    TDANFSe p;
    p.Prefeitura = QStringLiteral("TERESINA");
    p.Emitente.CNPJ = QStringLiteral("12345678000195");
    p.Emitente.InscMun = QStringLiteral("998877");
    p.Emitente.RazSocial = QStringLiteral("ZANTOR SISTEMAS LTDA");
    p.Emitente.DadosEmitente.Endereco = QStringLiteral("AV. FREI SERAFIM");
    p.Emitente.DadosEmitente.Numero = QStringLiteral("2000");
    p.Emitente.DadosEmitente.Bairro = QStringLiteral("CENTRO");
    p.Emitente.DadosEmitente.Municipio = QStringLiteral("TERESINA");
    p.Emitente.DadosEmitente.UF = QStringLiteral("PI");
    return p;
}

// The words of the printed note, as a reader of the PDF finds them: "fi" in
// "Verificação" and "financeiro" would read as a ligature glyph if text were shaped.
TEST(NFSeDanfse, PrintsEveryFieldAsWholeWords)
{
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.file("PDF/2603150930120-nfse.pdf"));
    printer().ImprimirPDF(authorisedNote(), path);
    // Customer data: readable by the console's user alone (it was 0644).
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // QStringList::contains compares whole elements, so each expected string has to be a complete
    // line of the PDF, not just part of one.
    const QStringList lines = pdfLines(file.readAll());
    for (const char* expected :
         {"PREFEITURA MUNICIPAL DE TERESINA", "NOTA FISCAL DE SERVIÇOS ELETRÔNICA - NFS-e", "Número da NFS-e", "4711",
          "Código de Verificação", "AB12CD34E", "15/03/2026 09:30:15", "2603150930120", "ZANTOR SISTEMAS LTDA",
          "12.345.678/0001-95", "998877", "AV. FREI SERAFIM, 2000, CENTRO", "FARMÁCIA FIDELIDADE LTDA",
          "11.222.333/0001-81", "RUA DAS FLORES, 100, CENTRO", "64000-100", "financeiro@fidelidade.com.br",
          "PRESTACAO DE SUPORTE EM SISTEMA DE COMPUTADOR E GESTAO COMERCIAL",
          "SUPORTE TECNICO, MANUTENCAO E OUTROS SERVICOS EM TECNOLOGIA DA INFORMACAO", "01.07", "010701", "620910000",
          "Exigível", "1.234,56", "5,00"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << "\n" << lines.join(u'\n').toStdString();
    // With Cancelada and Producao left at their defaults, neither the stamp nor the banner may
    // appear.
    EXPECT_FALSE(lines.contains(QStringLiteral("NFS-e CANCELADA")));
    EXPECT_FALSE(lines.contains(QStringLiteral("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL")));
}

// Long values wrap inside their boxes or shrink; the long texts make their boxes taller
// and run on to a second page: every word still reaches the PDF.
TEST(NFSeDanfse, LongTextsWrapShrinkAndRunOnWithoutLosingAWord)
{
    TNFSe note = authorisedNote();
    note.Tomador.RazaoSocial = QString(QStringLiteral("COMERCIO ATACADISTA ")).repeated(7).trimmed();  // 139 characters
    note.Tomador.Contato.Email = QStringLiteral("contato.financeiro.departamento.fiscal@empresa-com-nome-longo.com.br");
    QStringList words;
    // Zero-padding makes every word seven characters long and space-separated, so item001 can
    // never be counted inside another word such as item010.
    for (int i = 0; i < 450; ++i)
        words << QStringLiteral("item%1").arg(i, 3, 10, QLatin1Char('0'));
    note.Servico.Discriminacao = words.join(u' ');
    // The same 450 words go into both long texts, which is why each one must be counted exactly
    // twice below.
    note.OutrasInformacoes = words.join(u' ');
    TDANFSe print = printer();
    print.Cancelada = true;
    DialogRecorder dialogs;
    print.Imprimir(note, dialogs);
    // The recorder must hold exactly one preview, and its title is built from Numero.
    ASSERT_EQ(dialogs.shown(), (std::vector<ShownDialog>{{"preview", "NFS-e 4711", {}}}));
    const QString text = pdfText(dialogs.lastPreviewPdf());
    EXPECT_EQ(text.count(QStringLiteral("COMERCIO ATACADISTA")), 7) << text.toStdString();
    // Only the first 30 characters are required to appear together, because the long address may
    // be wrapped or shrunk inside its box.
    EXPECT_TRUE(text.contains(note.Tomador.Contato.Email.left(30))) << text.toStdString();
    for (const QString& word : words)
        EXPECT_EQ(text.count(word), 2) << word.toStdString();
    // Two pages, each with the stamp.
    EXPECT_EQ(text.count(u'\f'), 2);
    // The stamp is counted per page, so a second page without it would show up as 1.
    EXPECT_EQ(text.count(QStringLiteral("NFS-e CANCELADA")), 2);
}

TEST(NFSeDanfse, DrawsTheLogosFoundAndPassesOverMissingOnes)
{
    testsupport::TempDir dir;
    // A small image is saved as a real PNG so that the first case has a logo that actually loads.
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("prefeitura.png"))));
    struct Case { QString logo, prestadorLogo; int images; };
    const std::vector<Case> cases = {
        {QString::fromStdString(dir.file("prefeitura.png")), QString::fromStdString(dir.file("missing.jpeg")), 1},
        {QString::fromStdString(dir.file("missing.png")), QString(), 0},
    };
    for (const auto& c : cases) {
        TDANFSe print = printer();
        print.Logo = c.logo;
        print.PrestadorLogo = c.prestadorLogo;
        print.Producao = false;
        DialogRecorder dialogs;
        print.Imprimir(authorisedNote(), dialogs);
        // Counts the image objects in the raw PDF bytes rather than in the extracted text.
        EXPECT_EQ(dialogs.lastPreviewPdf().count("/Subtype /Image"), c.images) << c.logo.toStdString();
        EXPECT_TRUE(pdfLines(dialogs.lastPreviewPdf()).contains(QStringLiteral("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL")));
    }
}

// A logo far larger than its box goes into the PDF at the size it prints (the box at
// the file's 300 dpi), not at its own: a batch embeds it in every note.
TEST(NFSeDanfse, EmbedsALargeLogoAtThePrintedSize)
{
    testsupport::TempDir dir;
    QImage logo(3000, 1500, QImage::Format_RGB32);
    logo.fill(Qt::darkGreen);
    ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("prefeitura.png"))));
    TDANFSe print = printer();
    print.Logo = QString::fromStdString(dir.file("prefeitura.png"));
    const QString path = QString::fromStdString(dir.file("nota.pdf"));
    print.ImprimirPDF(authorisedNote(), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    // With only one image in the file, the first Width/Height pair the regex finds below can be
    // treated as the logo's.
    ASSERT_EQ(pdf.count("/Subtype /Image"), 1);
    // 24 mm at 300 dpi is 283 pixels; the picture keeps its 2:1 shape.
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("/Width (\\d+)\\s*/Height (\\d+)")).match(QString::fromLatin1(pdf));
    ASSERT_TRUE(size.hasMatch());
    EXPECT_EQ(size.captured(1).toInt(), 283);
    // Half of 283 is 141.5, and the expected height is 141, so the scaled height is rounded down
    // while keeping the 2:1 ratio.
    EXPECT_EQ(size.captured(2).toInt(), 141);
}

} // namespace
