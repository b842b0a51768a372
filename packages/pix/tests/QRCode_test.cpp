// BR Code payload, its CRC and the QR pictures; every symbol is decoded back with zbar.
#include "QRCode.h"
#include "uLibUtils.h"

#include "FakeHttpServer.h"

#include <gtest/gtest.h>

#include <map>
#include <zbar.h>

#include <cstdio>

using namespace zbar;  // its C interface lives in this namespace under C++

namespace pix {
namespace {

// Decodes the only QR symbol of a one-pixel-per-module bitmap (enlarged, since zbar
// wants a few pixels per module). Empty when nothing decodes.
std::string decodeQr(const TBitmap& bitmap)
{
    // Each module becomes a 4×4 block of pixels.
    constexpr int scale = 4;
    const int width = bitmap.Width() * scale, height = bitmap.Height() * scale;
    std::vector<unsigned char> gray(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            gray[static_cast<size_t>(y) * width + x] = bitmap.Pixel(x / scale, y / scale) == 0 ? 0 : 255;
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // Every symbology is turned off before QR is turned back on, so no other kind of barcode can
    // be found in the picture.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Binary mode returns the raw bytes of the symbol without any text conversion, which the
    // accented-text test depends on.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    // Y800 is 8-bit grayscale, one byte per pixel, which matches the gray buffer.
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Passing no cleanup handler leaves the buffer owned by the vector, which outlives the image
    // destroyed below.
    zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
    std::string text;
    // A return above zero means at least one symbol was found; only the first one is read.
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        text.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return text;
}

// The example charge: a CNPJ key, 10.50, no description or location.
TQrCode exampleCode()
{
    TQrCode code;
    code.SetPixKey("11222333000181");
    code.SetMerchantName("LOJA EXEMPLO");
    code.SetMerchantCity("TERESINA");
    code.SetTxId("***");
    code.SetAmount(Currency::fromText("10.50"));
    return code;
}

std::string crcField(const std::string& payloadUpTo6304)
{
    char text[8];
    // CRC-16 with polynomial 0x1021 and initial value 0xFFFF, written as four uppercase hex digits
    // with leading zeros; the 8-byte buffer holds those 4 digits and the terminating NUL.
    std::snprintf(text, sizeof text, "%04X", Crc16(payloadUpTo6304, 0x1021, 0xFFFF));
    return text;
}

// Cuts off the CRC and checks it against the text before it.
std::string withoutValidCrc(const std::string& payload)
{
    // Dropping the last 4 characters leaves the text that ends in "6304" (ID 63, length 04), which
    // is the text the CRC covers.
    const std::string body = payload.substr(0, payload.size() - 4);
    EXPECT_EQ(body.substr(body.size() - 4), "6304") << payload;
    EXPECT_EQ(payload.substr(payload.size() - 4), crcField(body)) << payload;
    // The returned text has the whole CRC field removed, which is what expectedBeforeCrc lists.
    return body.substr(0, body.size() - 4);
}

TEST(TQrCode, BuildsTheExamplePayloadWithItsCrc)
{
    // Each field is a 2-digit ID, a 2-digit length and the value: "540510.50" is ID 54, length 05,
    // value "10.50". Template 26 has length 36: "0014br.gov.bcb.pix" (18) plus "0114" and the
    // 14-digit key (18).
    EXPECT_EQ(exampleCode().PayLoad(),
              "00020126360014br.gov.bcb.pix011411222333000181520400005303986540510.505802BR5912LOJA EXEMPLO"
              "6008TERESINA62070503***6304F594");
}

TEST(TQrCode, WritesOptionalFieldsOnlyWhenSet)
{
    // Fields 52 and 53, which every case writes unchanged.
    const std::string fixed = "520400005303986";
    struct Case {
        const char* name;
        std::function<void(TQrCode&)> setUp;
        std::string expectedBeforeCrc;
    };
    const std::vector<Case> cases = {
        {"unique payment",
         [](TQrCode& c) { c.SetUniquePayment(true); },
         "000201010212" "26360014br.gov.bcb.pix011411222333000181" + fixed +
             "540510.505802BR5912LOJA EXEMPLO6008TERESINA62070503***"},
        {"no amount, empty texts",
         [](TQrCode& c) { c = TQrCode(); },
         "000201" "26180014br.gov.bcb.pix" + fixed + "5802BR590200" "600200" "6206050200"},
        {"one-character city",
         [](TQrCode& c) { c.SetMerchantCity("X"); },
         "000201" "26360014br.gov.bcb.pix011411222333000181" + fixed +
             "540510.505802BR5912LOJA EXEMPLO60020X62070503***"},
        {"nine and ten characters",
         [](TQrCode& c) { c.SetMerchantName("123456789"); c.SetMerchantCity("1234567890"); },
         "000201" "26360014br.gov.bcb.pix011411222333000181" + fixed +
             "540510.505802BR590912345678960101234567890" "62070503***"},
        {"amount below a cent",
         [](TQrCode& c) { c.SetAmount(Currency::fromText("0.001")); },
         "000201" "26360014br.gov.bcb.pix011411222333000181" + fixed +
             "54040.005802BR5912LOJA EXEMPLO6008TERESINA62070503***"},
        {"amount rounded to cents",
         [](TQrCode& c) { c.SetAmount(Currency::fromText("1234.567")); },
         "000201" "26360014br.gov.bcb.pix011411222333000181" + fixed +
             "54071234.575802BR5912LOJA EXEMPLO6008TERESINA62070503***"},
        {"description and location in template 26",
         [](TQrCode& c) {
             c.SetAmount(Currency::fromText("10"));
             c.SetDescription("Mensalidade");
             c.SetLocation("pix.example.com/qr/v2/abc");
         },
         "000201" "26800014br.gov.bcb.pix011411222333000181" "0211Mensalidade" "2525pix.example.com/qr/v2/abc" +
             fixed + "540510.005802BR5912LOJA EXEMPLO6008TERESINA62070503***"},
    };
    for (const auto& c : cases) {
        // Each case starts from the example charge, so a case lists only what it changes.
        TQrCode code = exampleCode();
        c.setUp(code);
        EXPECT_EQ(withoutValidCrc(code.PayLoad()), c.expectedBeforeCrc) << c.name;
    }
}

TEST(TQrCode, RefusesAnAmountOfZeroOrBelowAndKeepsThePrevious)
{
    TQrCode code = exampleCode();
    for (const char* amount : {"0", "-1"}) {
        try {
            code.SetAmount(Currency::fromText(amount));
            ADD_FAILURE() << amount;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Valor inválido para PIX.") << amount;
        }
    }
    // After both refusals the payload is still the one with 10.50.
    EXPECT_EQ(code.PayLoad(), exampleCode().PayLoad());
}

TEST(TQrCode, RefusesAValueTheTwoDigitLengthCannotHold)
{
    TQrCode code = exampleCode();
    code.SetMerchantName(std::string(99, 'N'));
    // 99 characters is the most a two-digit length can hold, so field 59 is written as "5999".
    EXPECT_NE(code.PayLoad().find("5999" + std::string(99, 'N') + "6008"), std::string::npos);
    code.SetMerchantName(std::string(100, 'N'));
    // 100 characters cannot be written as a two-digit length, so PayLoad throws instead of writing
    // a wrong length.
    EXPECT_THROW(code.PayLoad(), Error);
    // A long description pushes template 26 past 99 characters.
    code = exampleCode();
    code.SetDescription(std::string(60, 'd'));
    try {
        code.PayLoad();
        ADD_FAILURE();
    } catch (const Error& e) {
        // Template 26 grows to 36 + 4 + 60 = 100 characters, and the message reports that count.
        EXPECT_STREQ(e.what(), "O campo 26 do BR Code tem 100 caracteres; o máximo é 99.");
    }
}

TEST(TQrCode, BitmapDecodesToThePayloadWithAQuietZone)
{
    for (bool unique : {false, true}) {
        TQrCode code = exampleCode();
        code.SetUniquePayment(unique);
        const auto bitmap = code.QrCodeBitmap();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(decodeQr(*bitmap), code.PayLoad());
        // Versions grow by 4 modules from 21; 4 white modules on each side.
        EXPECT_EQ(bitmap->Width(), bitmap->Height());
        // Width = 21 + 4k + 8, where k is the version minus one.
        EXPECT_EQ((bitmap->Width() - 8 - 21) % 4, 0);
        for (int i = 0; i < bitmap->Width(); ++i) {
            for (int band = 0; band < 4; ++band) {
                // White is 0xFFFFFF; each of the four bands along every edge must be entirely
                // white.
                EXPECT_EQ(bitmap->Pixel(i, band), 0xFFFFFFu);
                EXPECT_EQ(bitmap->Pixel(band, i), 0xFFFFFFu);
                EXPECT_EQ(bitmap->Pixel(i, bitmap->Height() - 1 - band), 0xFFFFFFu);
                EXPECT_EQ(bitmap->Pixel(bitmap->Width() - 1 - band, i), 0xFFFFFFu);
            }
        }
        // (4,4) is the first module after the quiet zone.
        EXPECT_EQ(bitmap->Pixel(4, 4), 0x000000u);  // corner of the finder pattern
        // Only black and white, as the rows are filled without SetPixel's mask.
        int otherColours = 0;
        for (int y = 0; y < bitmap->Height(); ++y)
            for (int x = 0; x < bitmap->Width(); ++x)
                otherColours += bitmap->Pixel(x, y) != 0x000000u && bitmap->Pixel(x, y) != 0xFFFFFFu;
        EXPECT_EQ(otherColours, 0);
    }
}

// "São Paulo" went out with the length 09 while the symbol carried its 10 bytes, so a
// reader counting bytes cut the city short: lengths, CRC and picture count the same bytes.
TEST(TQrCode, CrcAndSymbolCoverTheSameBytesForAccentedTexts)
{
    TQrCode code = exampleCode();
    code.SetMerchantName("JOSÉ DA CONCEIÇÃO");
    code.SetMerchantCity("São Paulo");
    code.SetDescription("Mensalidade março");
    const std::string payload = code.PayLoad();
    // Lengths count UTF-8 bytes: É, Ç and Ã take two bytes each, so the 17-character name gives
    // 20, and "São Paulo" gives 10.
    EXPECT_NE(payload.find("5920JOSÉ DA CONCEIÇÃO6010São Paulo"), std::string::npos);
    // A reader that walks the fields by their byte lengths gets every value back whole.
    std::map<std::string, std::string> fields;
    // Walking ID, length and value by byte lengths must land exactly at each next field.
    for (size_t at = 0; at + 4 <= payload.size();) {
        const size_t length = std::stoul(payload.substr(at + 2, 2));
        fields[payload.substr(at, 2)] = payload.substr(at + 4, length);
        at += 4 + length;
    }
    EXPECT_EQ(fields["59"], "JOSÉ DA CONCEIÇÃO");
    EXPECT_EQ(fields["60"], "São Paulo");
    // "Mensalidade março" has 17 characters but 18 bytes.
    EXPECT_EQ(fields["26"].substr(fields["26"].find("0218")), "0218Mensalidade março");
    EXPECT_EQ(fields["63"].size(), 4u);
    const std::string body = payload.substr(0, payload.size() - 4);
    // Checked over the UTF-8 bytes a reader gets from the symbol.
    unsigned crc = 0xFFFF;
    for (unsigned char c : body) {
        crc ^= c << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04X", crc);
    EXPECT_EQ(payload.substr(payload.size() - 4), expected);
    EXPECT_EQ(decodeQr(*code.QrCodeBitmap()), payload);
}

// The copy-and-paste text and the picture must never disagree: a written payload is
// what both give; emptying it brings the built one back.
TEST(TQrCode, WrittenPayloadIsWhatPayLoadAndPicturesGive)
{
    TQrCode code = exampleCode();
    const std::string provided = "00020101021226850014br.gov.bcb.pix2563pix.example.com/qr/v2/cobv/1234"
                                 "5204000053039865802BR5905NOME 6008TERESINA62070503***63041D3D";
    // A payload that is set explicitly takes precedence over the fields; its own CRC is kept as
    // given.
    code.SetPayLoad(provided);
    EXPECT_EQ(code.PayLoad(), provided);
    EXPECT_EQ(decodeQr(*code.QrCodeBitmap()), provided);
    // Setting an empty payload goes back to the one built from the fields.
    code.SetPayLoad("");
    EXPECT_EQ(code.PayLoad(), exampleCode().PayLoad());
    EXPECT_EQ(decodeQr(*code.QrCodeBitmap()), exampleCode().PayLoad());
}

class TQrCodeChart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The global utility settings are saved here and restored in TearDown, so the fake
        // server's address does not leak into other tests.
        saved = GetUtilSettings();
        TUtilSettings settings = saved;
        // {width}, {height}, {level} and {data} are filled in when the picture is requested.
        settings.qrChartUrlTemplate =
            server.baseUrl() + "/chart?chs={width}x{height}&cht=qr&chld={level}&chl={data}";
        settings.timeoutMs = 5000;
        SetUtilSettings(settings);
    }
    void TearDown() override { SetUtilSettings(saved); }

    static std::string pngOf(const TBitmap& bitmap)
    {
        // Encodes the bitmap as PNG bytes, so the fake server can serve a picture whose content is
        // known.
        TMemoryStream stream;
        TPngImage::FromBitmap(bitmap).SaveToStream(stream);
        return stream.Bytes();
    }

    testsupport::FakeHttpServer server;
    TUtilSettings saved;
};

TEST_F(TQrCodeChart, FetchesThePngOfThePayloadWithLevelL)
{
    TQrCode code = exampleCode();
    const auto local = code.QrCodeBitmap();
    server.on("GET", "/chart", testsupport::FakeResponse(200, pngOf(*local), "image/png"));
    const auto picture = code.QrCode();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width(), local->Width());
    // In the picture decoded from the PNG, black reads as 0x000000FF, unlike the bitmap's
    // 0x000000.
    EXPECT_EQ(picture->Pixel(4, 4), 0x000000FFu);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    // The request is 200×200 at level L, and the payload is percent-encoded: a space becomes %20
    // and * becomes %2A.
    EXPECT_EQ(request.query, "chs=200x200&cht=qr&chld=L&chl=00020126360014br.gov.bcb.pix0114112223330001815204"
                             "00005303986540510.505802BR5912LOJA%20EXEMPLO6008TERESINA62070503%2A%2A%2A6304F594");
    // After decoding, the chl parameter is exactly the payload.
    EXPECT_EQ(request.params.find("chl")->second, code.PayLoad());
}

TEST_F(TQrCodeChart, GivesAnEmptyPictureWithoutAnAnswerAndFailsOnABrokenOne)
{
    TQrCode code = exampleCode();
    server.on("GET", "/chart", testsupport::FakeResponse(200, "", "image/png"));
    // An empty body gives an empty picture, not an error.
    EXPECT_TRUE(code.QrCode()->Empty());
    server.on("GET", "/chart", testsupport::FakeResponse(500, "erro", "text/plain"));
    // A server error also gives an empty picture.
    EXPECT_TRUE(code.QrCode()->Empty());
    server.on("GET", "/chart", testsupport::FakeResponse(200, "not a png", "image/png"));
    // A body that is not a valid PNG throws.
    EXPECT_THROW(code.QrCode(), Error);
    // Each of the three calls made its own request, so no earlier answer was reused.
    EXPECT_EQ(server.requestCount(), 3u);
}

} // namespace
} // namespace pix
