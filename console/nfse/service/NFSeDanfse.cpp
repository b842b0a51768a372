#include "NFSeDanfse.h"

#include "NFSeFiles.h"

#include "core/BrFormat.h"
#include "DialogService.h"
#include "core/Errors.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

// Each logo decoded once at the size it prints: every note of a batch draws the same
// two pictures, and a picture larger than its box would otherwise be decoded, and
// compressed into every PDF, at its full size. Shared between threads.
class LogoCache {
public:
    // The file's picture scaled down (never up) to fit pixels; null when it cannot be
    // read. A file changed on disk is read again.
    QImage image(const QString& file, QSize pixels)
    {
        const QFileInfo info(file);
        if (!info.isFile())
            return {};
        Key key{file, info.lastModified().toMSecsSinceEpoch(), info.size(), pixels.width(), pixels.height()};
        std::lock_guard lock(m_mutex);
        const auto found = m_images.find(key);
        if (found != m_images.end())
            return found->second;
        // QImageReader refuses pictures over its allocation limit (256 MB by default).
        QImageReader reader(file);
        const QSize size = reader.size();
        if (size.isValid() && !pixels.isEmpty() && (size.width() > pixels.width() || size.height() > pixels.height()))
            reader.setScaledSize(size.scaled(pixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        QImage image = reader.read();
        m_images.emplace(std::move(key), image);
        return image;
    }

private:
    using Key = std::tuple<QString, qint64, qint64, int, int>;  // file, modified, bytes, box
    std::mutex m_mutex;
    std::map<Key, QImage> m_images;
};

namespace {

// Drawing units are tenths of a millimetre: font pixel sizes are whole units of the
// painter's coordinates, so a tenth of a millimetre is the finest step a font can take.
constexpr qreal mm = 10;
constexpr int captionSize = 16;   // 1.6 mm
constexpr int valueSize = 24;     // 2.4 mm
constexpr int textSize = 26;      // the long texts
constexpr int smallestSize = 8;   // a font never shrinks below 0.8 mm
constexpr qreal pad = 0.8 * mm;
constexpr qreal cellHeight = 8 * mm;
constexpr qreal barHeight = 4.5 * mm;

QFont font(int size, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(size);
    f.setBold(bold);
    // No shaping for plain Latin text: no "fi" or "fl" ligature glyphs, so the words
    // of the PDF read back whole.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QTextOption wrapping(Qt::Alignment align)
{
    QTextOption option(align);
    // Words move to the next line; a word longer than the box breaks inside it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The text in box: wrapped, and with the font shrunk until the whole text fits, so
// a long name or address is never cut.
void fitted(QPainter& p, const QRectF& box, const QString& text, int size, bool bold = false,
            Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop)
{
    const QTextOption option = wrapping(align);
    int s = size;
    for (; s > smallestSize; --s) {
        p.setFont(font(s, bold));
        const QRectF need = p.boundingRect(QRectF(box.topLeft(), QSizeF(box.width(), 1e6)), text, option);
        if (need.height() <= box.height() && need.width() <= box.width() + 0.5)
            break;
    }
    p.setFont(font(s, bold));
    p.drawText(box, text, option);
}

qreal heightOf(QPainter& p, qreal width, const QString& text, int size)
{
    p.setFont(font(size));
    return p.boundingRect(QRectF(0, 0, width, 1e6), text, wrapping(Qt::AlignLeft | Qt::AlignTop)).height();
}

struct Cell {
    QString caption;
    QString value;
    qreal share;  // part of the row's width
    Qt::Alignment align = Qt::AlignLeft;
    bool bold = false;
};

QString dateTime(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    return BrFormat::date(moment.date()) + u' ' + moment.time().toString(QStringLiteral("HH:mm:ss"));
}

QString date(const QDateTime& moment)
{
    return moment.isValid() ? BrFormat::date(moment.date()) : QString();
}

QString joined(const QStringList& parts, const QString& separator)
{
    QStringList filled;
    for (const QString& part : parts)
        if (!part.trimmed().isEmpty())
            filled << part.trimmed();
    return filled.join(separator);
}

QString exigibilidade(IssExigibility value)
{
    switch (value) {
    case IssExigibility::exiExigivel: return QStringLiteral("Exigível");
    case IssExigibility::exiNaoIncidencia: return QStringLiteral("Não incidência");
    case IssExigibility::exiIsencao: return QStringLiteral("Isenção");
    case IssExigibility::exiExportacao: return QStringLiteral("Exportação");
    case IssExigibility::exiImunidade: return QStringLiteral("Imunidade");
    case IssExigibility::exiSuspensaDecisaoJudicial: return QStringLiteral("Suspensa por decisão judicial");
    case IssExigibility::exiSuspensaProcessoAdministrativo: return QStringLiteral("Suspensa por processo administrativo");
    }
    return {};
}

// The ISS as exact decimal text: as the note states it, else base × rate. Empty when
// the note states none and its rate is no number: a stored note is printed as it is,
// with that box blank, rather than refused.
QString issExact(const TValores& v)
{
    if (!v.ValorIss.isEmpty())
        return v.ValorIss;
    if (v.Aliquota.isEmpty())
        return QStringLiteral("0");
    try {
        return percentOf(v.BaseCalculo, v.Aliquota);
    } catch (const ValidationError&) {
        return {};
    }
}

Money valorLiquido(const TValores& v)
{
    if (v.ValorLiquidoNfse != Money())
        return v.ValorLiquidoNfse;
    // A note read from its RPS has no net value of the city's: services less deductions,
    // and less the ISS when the customer withholds it.
    Money net = v.ValorServicos - v.ValorDeducoes;
    const QString iss = issExact(v);
    if (v.IssRetido == IssWithholding::stRetencao && !iss.isEmpty())
        net = net - Money::fromWire(decimalTwoPlaces(iss));
    return net;
}

// One page after the other, top to bottom; a block that does not fit on the rest of
// the page starts the next one.
class Sheet {
public:
    Sheet(QPainter& p, QPagedPaintDevice& device, const TDANFSe& print)
        : m_p(p), m_device(device), m_print(print)
    {
        m_width = device.widthMM() * mm;
        m_height = device.heightMM() * mm;
        m_p.setViewport(0, 0, device.width(), device.height());
        m_p.setWindow(0, 0, qRound(m_width), qRound(m_height));
        setPen();
    }

    qreal width() const { return m_width; }
    qreal y() const { return m_y; }
    QPainter& painter() { return m_p; }

    // Room for a block of height h: a new page when the rest of this one is too short
    // (a block taller than a whole page starts at the top and runs on).
    void need(qreal h)
    {
        if (m_y > 0 && m_y + h > m_height) {
            finishPage();
            if (!m_device.newPage())
                throw Error(QStringLiteral("Não foi possível iniciar nova página da NFS-e."));
            setPen();
            m_y = 0;
        }
    }
    void advance(qreal h) { m_y += h; }

    void bar(const QString& title)
    {
        need(barHeight + cellHeight);
        const QRectF box(0, m_y, m_width, barHeight);
        m_p.fillRect(box, QColor(225, 225, 225));
        m_p.drawRect(box);
        fitted(m_p, box.adjusted(pad, 0, -pad, 0), title, valueSize, true, Qt::AlignCenter);
        m_y += barHeight;
    }

    void row(const std::vector<Cell>& cells, qreal left = 0, qreal h = cellHeight)
    {
        need(h);
        qreal total = 0;
        for (const Cell& c : cells)
            total += c.share;
        qreal x = left;
        const qreal w = m_width - left;
        for (const Cell& c : cells) {
            const qreal cw = w * c.share / total;
            const QRectF box(x, m_y, cw, h);
            m_p.drawRect(box);
            fitted(m_p, QRectF(x + pad, m_y + 0.3 * mm, cw - 2 * pad, 2.2 * mm), c.caption, captionSize);
            fitted(m_p, QRectF(x + pad, m_y + 2.6 * mm, cw - 2 * pad, h - 2.9 * mm), c.value, valueSize, c.bold,
                   c.align | Qt::AlignVCenter);
            x += cw;
        }
        m_y += h;
    }

    // A text box as tall as its text needs (at least minimum).
    void text(const QString& value, qreal minimum)
    {
        const qreal inner = m_width - 2 * pad;
        const qreal h = std::max(minimum, heightOf(m_p, inner, value, textSize) + 2 * pad);
        need(h);
        m_p.drawRect(QRectF(0, m_y, m_width, h));
        m_p.setFont(font(textSize));
        m_p.drawText(QRectF(pad, m_y + pad, inner, h - 2 * pad), value, wrapping(Qt::AlignLeft | Qt::AlignTop));
        m_y += h;
    }

    void finishPage()
    {
        if (!m_print.Cancelada)
            return;
        // The stamp lies across the middle of the page, over the note, on every page.
        m_p.save();
        QColor red(200, 0, 0);
        const QRectF band(8 * mm, m_height * 0.42, m_width - 16 * mm, 22 * mm);
        m_p.setPen(QPen(red, 0.8 * mm));
        m_p.setBrush(QColor(255, 255, 255, 200));
        m_p.drawRect(band);
        m_p.setPen(red);
        fitted(m_p, band.adjusted(2 * mm, 2 * mm, -2 * mm, -2 * mm), QStringLiteral("NFS-e CANCELADA"), 140, true,
               Qt::AlignCenter);
        m_p.restore();
    }

private:
    void setPen()
    {
        m_p.setPen(QPen(Qt::black, 0.2 * mm));
        m_p.setBrush(Qt::NoBrush);
    }

    QPainter& m_p;
    QPagedPaintDevice& m_device;
    const TDANFSe& m_print;
    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_y = 0;
};

// The logo scaled into box, keeping its proportions; nothing when the file is missing.
void logo(QPainter& p, LogoCache& logos, const QString& file, const QRectF& box)
{
    if (file.isEmpty())
        return;
    // The box in the device's pixels: the picture never needs more detail than that.
    const QSize pixels = p.combinedTransform().mapRect(box).size().toSize();
    const QImage image = logos.image(file, pixels);
    if (image.isNull())
        return;
    QSizeF size = image.size();
    size.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                        size.width(), size.height());
    p.drawImage(target, image);
}

void header(Sheet& sheet, const TDANFSe& print, LogoCache& logos, const TNFSe& note)
{
    QPainter& p = sheet.painter();
    const qreal h = 28 * mm;
    const qreal right = 55 * mm;
    const qreal w = sheet.width();
    sheet.need(h);
    const qreal y = sheet.y();
    p.drawRect(QRectF(0, y, w - right, h));
    logo(p, logos, print.Logo, QRectF(pad, y + pad, 24 * mm, h - 2 * pad));
    const QRectF titles(26 * mm, y + pad, w - right - 27 * mm, h - 2 * pad);
    fitted(p, QRectF(titles.x(), titles.y() + 4 * mm, titles.width(), 8 * mm),
           QStringLiteral("PREFEITURA MUNICIPAL DE ") + print.Prefeitura.toUpper(), 34, true, Qt::AlignCenter);
    fitted(p, QRectF(titles.x(), titles.y() + 13 * mm, titles.width(), 8 * mm),
           QStringLiteral("NOTA FISCAL DE SERVIÇOS ELETRÔNICA - NFS-e"), 30, true, Qt::AlignCenter);
    const std::vector<std::pair<QString, QString>> numbers = {
        {QStringLiteral("Número da NFS-e"), note.Numero},
        {QStringLiteral("Data e Hora de Emissão"), dateTime(note.DataEmissaoNfse)},
        {QStringLiteral("Código de Verificação"), note.CodigoVerificacao},
    };
    const qreal ch = h / numbers.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const QRectF box(w - right, y + i * ch, right, ch);
        p.drawRect(box);
        fitted(p, QRectF(box.x() + pad, box.y() + 0.3 * mm, right - 2 * pad, 2.2 * mm), numbers[i].first, captionSize);
        fitted(p, QRectF(box.x() + pad, box.y() + 2.6 * mm, right - 2 * pad, ch - 2.9 * mm), numbers[i].second, 30,
               true, Qt::AlignCenter);
    }
    sheet.advance(h);
}

void provider(Sheet& sheet, const TDANFSe& print, LogoCache& logos, const TNFSe& note)
{
    // The city's note names the provider; a note read from its RPS does not, and the
    // issuer's settings stand in.
    const TPrestador& n = note.Prestador;
    const TEmitente& e = print.Emitente;
    auto either = [](const QString& a, const QString& b) { return a.trimmed().isEmpty() ? b : a; };
    const QString cnpj = either(n.IdentificacaoPrestador.CpfCnpj, e.CNPJ);
    const QString im = either(n.IdentificacaoPrestador.InscricaoMunicipal, e.InscMun);
    const QString razao = either(n.RazaoSocial, e.RazSocial);
    const QString fantasia = either(n.NomeFantasia, e.DadosEmitente.NomeFantasia);
    const bool fromNote = !n.Endereco.Endereco.trimmed().isEmpty();
    const QString endereco = fromNote ? joined({n.Endereco.Endereco, n.Endereco.Numero, n.Endereco.Complemento,
                                                n.Endereco.Bairro}, QStringLiteral(", "))
                                      : joined({e.DadosEmitente.Endereco, e.DadosEmitente.Numero,
                                                e.DadosEmitente.Bairro}, QStringLiteral(", "));
    const QString cep = fromNote ? n.Endereco.CEP : e.DadosEmitente.CEP;
    // The city's message names the provider's city by its code only; the provider is the
    // issuer, whose settings name it.
    const QString municipio = fromNote ? either(n.Endereco.xMunicipio, either(e.DadosEmitente.Municipio,
                                                                              n.Endereco.CodigoMunicipio))
                                       : e.DadosEmitente.Municipio;
    const QString uf = fromNote ? n.Endereco.UF : e.DadosEmitente.UF;
    const QString fone = either(n.Contato.Telefone, e.DadosEmitente.Telefone);

    sheet.bar(QStringLiteral("PRESTADOR DE SERVIÇOS"));
    const qreal logoWidth = 30 * mm;
    sheet.need(4 * cellHeight);
    QPainter& p = sheet.painter();
    p.drawRect(QRectF(0, sheet.y(), logoWidth, 4 * cellHeight));
    logo(p, logos, print.PrestadorLogo, QRectF(pad, sheet.y() + pad, logoWidth - 2 * pad, 4 * cellHeight - 2 * pad));
    sheet.row({{QStringLiteral("Nome / Razão Social"), razao, 3, Qt::AlignLeft, true},
               {QStringLiteral("CPF/CNPJ"), BrFormat::cnpjCpf(cnpj), 1.3}}, logoWidth);
    sheet.row({{QStringLiteral("Nome Fantasia"), fantasia, 3}, {QStringLiteral("Inscrição Municipal"), im, 1.3}}, logoWidth);
    sheet.row({{QStringLiteral("Endereço"), endereco, 3}, {QStringLiteral("CEP"), BrFormat::cep(cep), 1.3}}, logoWidth);
    sheet.row({{QStringLiteral("Município"), municipio, 1.6}, {QStringLiteral("UF"), uf, 0.4},
               {QStringLiteral("Telefone"), fone, 1}, {QStringLiteral("E-mail"), n.Contato.Email, 1.6}}, logoWidth);
}

void customer(Sheet& sheet, const TNFSe& note)
{
    const TTomador& t = note.Tomador;
    sheet.bar(QStringLiteral("TOMADOR DE SERVIÇOS"));
    sheet.row({{QStringLiteral("Nome / Razão Social"), t.RazaoSocial, 3, Qt::AlignLeft, true},
               {QStringLiteral("CPF/CNPJ"), BrFormat::cnpjCpf(t.IdentificacaoTomador.CpfCnpj), 1.2},
               {QStringLiteral("Inscrição Municipal"), t.IdentificacaoTomador.InscricaoMunicipal, 1}});
    sheet.row({{QStringLiteral("Endereço"),
                joined({t.Endereco.Endereco, t.Endereco.Numero, t.Endereco.Complemento, t.Endereco.Bairro},
                       QStringLiteral(", ")),
                4},
               {QStringLiteral("CEP"), BrFormat::cep(t.Endereco.CEP), 1.2}});
    sheet.row({{QStringLiteral("Município"), joined({t.Endereco.xMunicipio, t.Endereco.CodigoMunicipio},
                                                   QStringLiteral(" - ")), 1.8},
               {QStringLiteral("UF"), t.Endereco.UF, 0.4},
               {QStringLiteral("Telefone"), t.Contato.Telefone, 1.2},
               {QStringLiteral("E-mail"), t.Contato.Email, 2}});
}

void values(Sheet& sheet, const TNFSe& note)
{
    const TDadosServico& s = note.Servico;
    const TValores& v = s.Valores;
    sheet.bar(QStringLiteral("SERVIÇO"));
    sheet.row({{QStringLiteral("Item da Lista de Serviços"), s.ItemListaServico, 1},
               {QStringLiteral("Código de Tributação Municipal"), s.CodigoTributacaoMunicipio, 1.2},
               {QStringLiteral("CNAE"), s.CodigoCnae, 1},
               {QStringLiteral("Exigibilidade do ISS"), exigibilidade(s.ExigibilidadeISS), 1},
               {QStringLiteral("Município de Incidência"),
                s.MunicipioIncidencia ? QString::number(s.MunicipioIncidencia) : s.CodigoMunicipio, 1}});
    sheet.bar(QStringLiteral("VALORES"));
    const Qt::Alignment r = Qt::AlignRight;
    sheet.row({{QStringLiteral("Valor dos Serviços (R$)"), BrFormat::money(v.ValorServicos), 1.2, r, true},
               {QStringLiteral("Deduções (R$)"), BrFormat::money(v.ValorDeducoes), 1, r},
               {QStringLiteral("Base de Cálculo (R$)"), BrFormat::money(v.BaseCalculo), 1, r},
               {QStringLiteral("Alíquota (%)"), v.Aliquota.isEmpty() ? QString() : BrFormat::decimalText(v.Aliquota), 0.8, r},
               {QStringLiteral("Valor do ISS (R$)"), BrFormat::decimalText(issExact(v)), 1, r},
               {QStringLiteral("ISS Retido"),
                v.IssRetido == IssWithholding::stRetencao ? QStringLiteral("Sim") : QStringLiteral("Não"), 0.7},
               {QStringLiteral("Valor Líquido (R$)"), BrFormat::money(valorLiquido(v)), 1.2, r, true}});
}

} // namespace

TDANFSe::TDANFSe() : m_logos(std::make_shared<LogoCache>()) {}

void TDANFSe::paint(QPagedPaintDevice& device, const TNFSe& note) const
{
    QPainter painter;
    if (!painter.begin(&device))
        throw Error(QStringLiteral("Não foi possível iniciar a impressão da NFS-e."));
    painter.setRenderHint(QPainter::Antialiasing);
    Sheet sheet(painter, device, *this);
    header(sheet, *this, *m_logos, note);
    if (!Producao) {
        sheet.need(6 * mm);
        fitted(painter, QRectF(0, sheet.y() + mm, sheet.width(), 5 * mm),
               QStringLiteral("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), 34, true, Qt::AlignCenter);
        sheet.advance(6 * mm);
    }
    sheet.row({{QStringLiteral("Número do RPS"), note.IdentificacaoRps.Numero, 1.4},
               {QStringLiteral("Série do RPS"), note.IdentificacaoRps.Serie, 0.7},
               {QStringLiteral("Data do RPS"), date(note.DataEmissao), 1},
               {QStringLiteral("Competência"), date(note.Competencia), 1},
               {QStringLiteral("Local da Prestação"), note.Servico.CodigoMunicipio, 1}});
    provider(sheet, *this, *m_logos, note);
    customer(sheet, note);
    sheet.bar(QStringLiteral("DISCRIMINAÇÃO DOS SERVIÇOS"));
    sheet.text(note.Servico.Discriminacao, 30 * mm);
    values(sheet, note);
    sheet.bar(QStringLiteral("OUTRAS INFORMAÇÕES"));
    sheet.text(note.OutrasInformacoes, 15 * mm);
    sheet.finishPage();
    painter.end();
}

void TDANFSe::ImprimirPDF(const TNFSe& note, const QString& path) const
{
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // The margins of the console's printed notes: 8 mm top and bottom, 6 left, 5.1 right.
        writer.setPageMargins(QMarginsF(6, 8, 5.1, 8), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("NFS-e %1").arg(note.Numero));
        writer.setCreator(QStringLiteral("Carvomel"));
        paint(writer, note);
    }
    NFSeFiles::writeAtomically(path, pdf);
}

void TDANFSe::Imprimir(const TNFSe& note, DialogService& dialogs) const
{
    dialogs.printPreview(QStringLiteral("NFS-e %1").arg(note.Numero), QPageLayout::Portrait,
                         [&](QPagedPaintDevice& device) { paint(device, note); });
}
