#include "QRCode.h"

#include "Crc16Bytes.h"
#include "uLibUtils.h"

#include "common/HttpClient.h"

#include <qrencode.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace pix {

namespace {

// Appends one EMV field: id, two-digit length, value. A value of one character or none
// is padded to two with "0". The length counts the bytes the symbol carries (UTF-8), as
// readers count them and as the CRC covers them; for ASCII that is the characters.
void appendField(std::string& out, const char* id, const std::string& value)
{
    // Four bytes of UTF-8 are at least two characters: nothing to pad, nothing to count.
    const std::string padded = value.size() >= 4 ? std::string() : StrZero(value, 2, u'0');
    const std::string& written = value.size() >= 4 ? value : padded;
    const size_t length = written.size();
    // The length has two digits: a longer value would silently shift every later field.
    if (length > 99)
        throw Error("O campo " + std::string(id) + " do BR Code tem " + std::to_string(length) +
                    " caracteres; o máximo é 99.");
    out += id;
    out += static_cast<char>('0' + length / 10);
    out += static_cast<char>('0' + length % 10);
    out += written;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

const char* QrImgCorrStr(TQrImage_ErrCorrLevel level)
{
    switch (level) {
    case TQrImage_ErrCorrLevel::L: return "L";
    case TQrImage_ErrCorrLevel::M: return "M";
    case TQrImage_ErrCorrLevel::Q: return "Q";
    case TQrImage_ErrCorrLevel::H: return "H";
    }
    return "L";
}

TQrCode::TQrCode() = default;
TQrCode::~TQrCode() = default;

void TQrCode::SetAmount(Currency value)
{
    if (value <= Currency())
        throw Error("Valor inválido para PIX.");
    m_amount = value;
}

std::string TQrCode::PayLoad() const
{
    return m_payload.empty() ? builtPayLoad() : m_payload;
}

std::string TQrCode::builtPayLoad() const
{
    // Built in place: this runs for every QR picture, beside an encoder that is fast.
    std::string account;
    account.reserve(128);
    appendField(account, "00", "br.gov.bcb.pix");
    if (!m_pixKey.empty())
        appendField(account, "01", m_pixKey);
    if (!m_description.empty())
        appendField(account, "02", m_description);
    if (!m_location.empty())
        appendField(account, "25", m_location);
    std::string additional;
    appendField(additional, "05", m_txId);

    std::string payload;
    payload.reserve(account.size() + additional.size() + 128);
    appendField(payload, "00", "01");
    if (m_uniquePayment)
        appendField(payload, "01", "12");
    appendField(payload, "26", account);
    appendField(payload, "52", "0000");
    appendField(payload, "53", "986");
    if (m_amount > Currency())
        appendField(payload, "54", m_amount.toFixed(2));
    appendField(payload, "58", "BR");
    appendField(payload, "59", m_merchantName);
    appendField(payload, "60", m_merchantCity);
    appendField(payload, "62", additional);
    payload += "6304";

    // The CRC is taken over the very bytes the QR symbol carries (UTF-8), so a reader
    // that checks it against the scanned text agrees also for accented names.
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::uint16_t crc = detail::crc16Bytes(payload, 0x1021, 0xFFFF);
    for (int shift = 12; shift >= 0; shift -= 4)
        payload += hex[(crc >> shift) & 0xF];
    return payload;
}

std::unique_ptr<TBitmap> TQrCode::QrCodeBitmap() const
{
    const std::string text = PayLoad();
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                          QRcode_free);
    if (!code)
        throw Error("Não foi possível gerar o QR Code.", std::strerror(errno));
    constexpr int quietZone = 4;
    constexpr std::uint32_t white = 0xFFFFFF;
    const int width = code->width;
    // Made white, so only the symbol's own rows are written, quiet zone left as it is.
    auto bitmap = std::make_unique<TBitmap>(width + 2 * quietZone, width + 2 * quietZone);
    const unsigned char* module = code->data;
    for (int y = 0; y < width; ++y) {
        std::uint32_t* pixel = bitmap->scanLine(y + quietZone) + quietZone;
        // The lowest bit of a module is dark (1) or light (0). Dark and light come in no
        // order a branch could learn, so the colour is computed: 1 - 1 masks white away.
        for (int x = 0; x < width; ++x)
            pixel[x] = white & (static_cast<std::uint32_t>(module[x] & 1) - 1u);
        module += width;
    }
    return bitmap;
}

std::unique_ptr<TPngImage> TQrCode::QrCode() const
{
    std::string url = GetUtilSettings().qrChartUrlTemplate;
    url = replaceAll(url, "{width}", "200");
    url = replaceAll(url, "{height}", "200");
    url = replaceAll(url, "{level}", QrImgCorrStr(TQrImage_ErrCorrLevel::L));
    url = replaceAll(url, "{data}", common::urlEncode(PayLoad()));

    TMemoryStream stream;
    WinInet_HttpGet(url, stream);
    auto picture = std::make_unique<TPngImage>();
    if (stream.Size() > 0) {
        stream.SetPosition(0);
        picture->LoadFromStream(stream);
    }
    return picture;
}

} // namespace pix
