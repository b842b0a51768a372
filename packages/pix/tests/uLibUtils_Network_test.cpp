// HTTP GET into a stream, the postal-code lookup, Base64, CRC-16 and the character shift.
#include "uLibUtils.h"

#include "FakeHttpServer.h"
#include "TempDir.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace pix {
namespace {

using testsupport::FakeHttpServer;
using testsupport::FakeResponse;

// Fixture that points the library's global settings at a fresh fake server before each test and
// puts the earlier settings back afterwards, so a test can change settings without the change
// reaching later tests.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole settings object is saved so that TearDown restores every field, including ones
        // a test changes itself, such as timeoutMs in the failure test.
        saved = GetUtilSettings();
        TUtilSettings settings = saved;
        // The postal-code lookup builds its request from cepServiceUrl, so the CEP tests reach
        // this server without having to pass its address.
        settings.cepServiceUrl = server.baseUrl();
        // Short limits keep the failure cases from waiting long; one test lowers timeoutMs
        // further, to 200 ms.
        settings.connectTimeoutMs = 2000;
        settings.timeoutMs = 5000;
        SetUtilSettings(settings);
    }
    void TearDown() override { SetUtilSettings(saved); }

    FakeHttpServer server;
    TUtilSettings saved;
};

// The body contains a zero byte, so the expected value is built with an explicit length of 9; a
// plain C string would stop at the zero and compare only the first five bytes.
TEST_F(NetworkTest, HttpGetReplacesTheStreamWithTheBody)
{
    server.on("GET", "/file", FakeResponse(200, std::string("\x89PNG\0body", 9), "image/png"));
    // The stream starts with content longer than the body, so any old tail that survived the
    // download would make Bytes() differ from the nine body bytes.
    TMemoryStream stream("old content that is longer");
    WinInet_HttpGet(server.baseUrl() + "/file", stream);
    EXPECT_EQ(stream.Bytes(), std::string("\x89PNG\0body", 9));
    EXPECT_EQ(stream.Position(), 9u);  // left at its end, as callers expect
    EXPECT_EQ(server.lastRequest().header("Cache-Control"), "no-cache");
}

// Every listed failure must leave the stream empty, not holding "previous" or an error page: a 404
// status, a redirect to a file: URL, a reply slower than the timeout, file and ftp schemes, and a
// port with nothing listening.
TEST_F(NetworkTest, HttpGetLeavesTheStreamEmptyOnEveryFailure)
{
    server.on("GET", "/missing", FakeResponse(404, "<html>not found</html>", "text/html"));
    server.on("GET", "/to-file", FakeResponse(302, "").withHeader("Location", "file:///etc/hostname"));
    // The 1000 ms delay is longer than the 200 ms timeout set below, so the body "late" never
    // arrives in time.
    server.on("GET", "/slow", FakeResponse(200, "late").withDelay(std::chrono::milliseconds(1000)));
    TUtilSettings settings = GetUtilSettings();
    settings.timeoutMs = 200;
    SetUtilSettings(settings);

    // A server is started and destroyed only to obtain an address whose port is closed, so the
    // connection is refused rather than reaching some other service.
    auto closed = std::make_unique<FakeHttpServer>();
    const std::string unreachable = closed->baseUrl() + "/x";
    closed.reset();

    for (const std::string& url : {server.baseUrl() + "/missing", server.baseUrl() + "/to-file",
                                   server.baseUrl() + "/slow", std::string("file:///etc/hostname"),
                                   std::string("ftp://127.0.0.1/x"), unreachable}) {
        TMemoryStream stream("previous");
        WinInet_HttpGet(url, stream);
        EXPECT_EQ(stream.Size(), 0u) << url;
    }
}

TEST_F(NetworkTest, HttpGetFollowsRedirectsBetweenHttpAddresses)
{
    // Location is an absolute http address on the same server, so the redirect stays within http
    // and is followed; the file: target of /to-file above counts as a failure instead.
    server.on("GET", "/old", FakeResponse(301, "").withHeader("Location", server.baseUrl() + "/new"));
    server.on("GET", "/new", FakeResponse(200, "moved body", "text/plain"));
    TMemoryStream stream;
    WinInet_HttpGet(server.baseUrl() + "/old", stream);
    EXPECT_EQ(stream.Bytes(), "moved body");
}

// Stub passed to BuscaCEPNet in place of a real check box; its state is fixed when it is
// constructed.
class FakeCheckBox : public TCheckBox {
public:
    explicit FakeCheckBox(bool checked) : m_checked(checked) {}
    bool Checked() const override { return m_checked; }

private:
    bool m_checked;
};

struct Address {
    // Non-empty defaults let a test tell a field the lookup left alone from one it cleared or
    // filled; street starts empty because the lookup only runs when the street is blank.
    std::string street = "", district = "old district", city = "old city", state = "XX";
    bool operator==(const Address&) const = default;
};

// gtest calls PrintTo to show an Address readably in failure messages.
void PrintTo(const Address& a, std::ostream* os)
{
    *os << "{" << a.street << " | " << a.district << " | " << a.city << " | " << a.state << "}";
}

// Works on a copy and returns it, so each call starts from the given address, by default the one
// with placeholder fields.
Address lookUp(bool checked, const std::string& cep, Address address = {})
{
    BuscaCEPNet(FakeCheckBox(checked), cep, address.street, address.district, address.city, address.state);
    return address;
}

TEST_F(NetworkTest, CepLookupFillsTheAddressFromTheQueryString)
{
    // The reply is form-encoded: '+' is a space and %XX escapes, here UTF-8, are decoded after
    // splitting on '&', so %26 stays inside the street; tipo_logradouro and logradouro are joined
    // with a space into the street.
    server.on("GET", "/web_cep.php",
              FakeResponse(200,
                           "resultado=1&resultado_txt=sucesso+-+cep+completo&uf=PI&cidade=Teresina"
                           "&bairro=Centro%2FNorte&tipo_logradouro=Rua&logradouro=Jo%C3%A3o+Cabral+%26+Filhos",
                           "text/plain"));
    EXPECT_EQ(lookUp(true, "64000-123"), (Address{"Rua João Cabral & Filhos", "Centro/Norte", "Teresina", "PI"}));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    // The CEP is sent as given, hyphen included, together with the request for a query_string
    // reply.
    EXPECT_EQ(request.target, "/web_cep.php?cep=64000-123&formato=query_string");
}

// Keys match without regard to case, and %XX bytes that are not valid UTF-8 are read as Latin-1;
// with no tipo_logradouro the street is an empty type plus a space plus the name, hence " Piauí",
// and the empty BAIRRO clears the district.
TEST_F(NetworkTest, CepLookupReadsNamesWithoutCaseAndLatin1Answers)
{
    server.on("GET", "/web_cep.php",
              FakeResponse(200, "UF=PI&Cidade=S%E3o+Raimundo&BAIRRO=&Logradouro=Piau%ED", "text/plain"));
    EXPECT_EQ(lookUp(true, "64770000"), (Address{" Piauí", "", "São Raimundo", "PI"}));
    EXPECT_EQ(server.lastRequest().params.find("cep")->second, "64770000");
}

TEST_F(NetworkTest, CepLookupDoesNothingUnlessCheckedAndTheStreetIsBlank)
{
    Address filled;
    filled.street = "Rua A";
    // Unchecked box: nothing changes, and the request count below shows no request was sent
    // either.
    EXPECT_EQ(lookUp(false, "64000123"), Address{});
    // A street that already holds text counts as filled, so the lookup is skipped.
    EXPECT_EQ(lookUp(true, "64000123", filled), filled);
    EXPECT_EQ(server.requestCount(), 0u);
    Address blanks;
    // A street of spaces only counts as blank, so this lookup goes ahead.
    blanks.street = "   ";
    server.on("GET", "/web_cep.php", FakeResponse(200, "uf=PI", "text/plain"));
    EXPECT_EQ(lookUp(true, "64000123", blanks).state, "PI");
}

// A 500 status and a closed address both raise the same connection error and leave every field as
// it was.
TEST_F(NetworkTest, CepLookupFailureKeepsTheFieldsAndSaysSo)
{
    // The body carries values that would change the address if they were read, so the Address{}
    // check below shows an error reply is ignored.
    server.on("GET", "/web_cep.php", FakeResponse(500, "uf=ZZ&cidade=Erro", "text/plain"));
    auto nowhere = std::make_unique<FakeHttpServer>();
    const std::string closedUrl = nowhere->baseUrl();
    nowhere.reset();
    for (const std::string& url : {server.baseUrl(), closedUrl}) {
        TUtilSettings settings = GetUtilSettings();
        settings.cepServiceUrl = url;
        SetUtilSettings(settings);
        Address address;
        try {
            BuscaCEPNet(FakeCheckBox(true), "64000123", address.street, address.district, address.city,
                        address.state);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << url;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Ocorreu um erro na conexão.") << url;
        }
        EXPECT_EQ(address, Address{}) << url;
    }
}

// FromIni reads the PixUtils section with section and key names matched without case; keys in
// other sections, like TimeoutMs=1 under [Other], are ignored, and a missing file yields all
// defaults.
TEST(UtilSettings, ComeFromTheInstallationFileWithDefaultsForWhatIsMissing)
{
    testsupport::TempDir dir;
    EXPECT_EQ(TUtilSettings::FromIni(dir.file("missing.ini")), TUtilSettings());
    dir.write("Carvomel.ini", "[Other]\nTimeoutMs=1\n[pixutils]\ncepservice = https://cep.example\n"
                              "QrChartUrlTemplate=https://chart.example/qr?d={data}\nTimeoutMs=900\n");
    TUtilSettings expected;
    expected.cepServiceUrl = "https://cep.example";
    expected.qrChartUrlTemplate = "https://chart.example/qr?d={data}";
    expected.timeoutMs = 900;
    EXPECT_EQ(TUtilSettings::FromIni(dir.file("Carvomel.ini")), expected);
    // Fields not named in the file keep their defaults, so expected is reset before the limits are
    // set.
    dir.write("limits.ini", "[PixUtils]\nMaxZipBytes=5000\nMaxZipRatio=20\nMaxPngPixels=40000\n");
    expected = TUtilSettings();
    expected.maxZipBytes = 5000;
    expected.maxZipRatio = 20;
    expected.maxPngPixels = 40000;
    EXPECT_EQ(TUtilSettings::FromIni(dir.file("limits.ini")), expected);
    // Non-digits, a unit suffix, zero and an empty value are all rejected with an error naming the
    // key instead of falling back to the default.
    for (const char* bad : {"abc", "10s", "0", ""}) {
        dir.write("bad.ini", std::string("[PixUtils]\nConnectTimeoutMs=") + bad + "\n");
        try {
            TUtilSettings::FromIni(dir.file("bad.ini"));
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Valor inválido na configuração dos utilitários: ConnectTimeoutMs.") << bad;
        }
    }
}

// Covers zero, 0xFF and CR LF bytes; decoding skips line breaks, accepts padding only at the end,
// returns null for bad text and gives an empty stream for empty text.
TEST(Base64, StreamsRoundTripAndBadTextGivesNoStream)
{
    const std::string bytes("\x00\xff\x10 binary\r\n", 12);
    TMemoryStream input(bytes);
    input.SetPosition(5);  // read from the start whatever the position
    const std::string text = Base64FromStream(&input);
    EXPECT_EQ(text, "AP8QIGJpbmFyeQ0K");
    const auto decoded = StreamFromBase64(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Bytes(), bytes);
    // The decoded stream is left at its start, so it can be read at once.
    EXPECT_EQ(decoded->Position(), 0u);

    EXPECT_EQ(StreamFromBase64("TWE=")->Bytes(), "Ma");
    EXPECT_EQ(StreamFromBase64("TQ==")->Bytes(), "M");
    // The CR LF between two four-character groups is skipped.
    EXPECT_EQ(StreamFromBase64("TWFu\r\nTWFu")->Bytes(), "ManMan");
    const auto empty = StreamFromBase64("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Size(), 0u);
    EXPECT_EQ(empty->Position(), 0u);
    // Length not a multiple of four, '=' before data, a character outside the alphabet, padding
    // alone and data after padding all give nullptr.
    for (const char* bad : {"TWF", "TW=u", "T*Fu", "====", "TQ==TWFu"})
        EXPECT_EQ(StreamFromBase64(bad), nullptr) << bad;
    // A null stream gives empty text rather than an error.
    EXPECT_EQ(Base64FromStream(nullptr), "");
}

TEST(Base64, OfAPngPictureIsItsPngFile)
{
    EXPECT_EQ(Base64FromBitmap(nullptr), "");
    // A 3 by 2 bitmap with one coloured pixel; the others keep the white checked below.
    TBitmap bitmap(3, 2);
    bitmap.SetPixel(1, 1, 0x123456);
    const TPngImage png = TPngImage::FromBitmap(bitmap);
    const auto stream = StreamFromBase64(Base64FromBitmap(&png));
    ASSERT_TRUE(stream);
    // The first eight bytes are the PNG signature, so the Base64 text is a whole PNG file and not
    // raw pixels.
    EXPECT_EQ(stream->Bytes().substr(0, 8), "\x89PNG\r\n\x1a\n");
    TPngImage back;
    back.LoadFromStream(*stream);
    EXPECT_EQ(back.Width(), 3);
    EXPECT_EQ(back.Height(), 2);
    // A pixel read back carries opaque alpha in its low byte: 0x123456 becomes 0x123456FF.
    EXPECT_EQ(back.Pixel(1, 1), 0x123456FFu);
    EXPECT_EQ(back.Pixel(0, 0), 0xFFFFFFFFu);
}

// A chart service's PNG of 249 KB once declared a picture of 2 GB: its size is checked
// from the header, before any pixel is decoded.
TEST(PngImage, RefusesAPictureLargerThanTheLimit)
{
    // A 300 by 200 picture has 60000 pixels.
    TMemoryStream stream;
    TPngImage::FromBitmap(TBitmap(300, 200)).SaveToStream(stream);
    const TUtilSettings saved = GetUtilSettings();
    TUtilSettings small = saved;
    // 300 * 199 = 59700, one row short of 60000, so the load must fail, and the message quotes
    // both size and limit.
    small.maxPngPixels = 300 * 199;
    SetUtilSettings(small);
    TPngImage picture;
    stream.SetPosition(0);
    EXPECT_EQ(testsupport::errorOf([&] { picture.LoadFromStream(stream); }),
              "Imagem PNG grande demais: 300x200 pixels (o máximo é 59700 pixels).");
    // A refused load leaves the picture empty.
    EXPECT_TRUE(picture.Empty());
    // A limit equal to the pixel count is accepted, so the bound is inclusive.
    small.maxPngPixels = 300 * 200;
    SetUtilSettings(small);
    stream.SetPosition(0);
    picture.LoadFromStream(stream);
    EXPECT_EQ(picture.Width(), 300);
    // Restored by hand because this test has no fixture.
    SetUtilSettings(saved);
}

// Crc16 takes the text, the polynomial and the start value; no final XOR is applied, since empty
// text returns the start value unchanged.
TEST(Crc16, IsCcittFalseOverTheLowByteOfEachCharacter)
{
    EXPECT_EQ(Crc16("123456789", 0x1021, 0xFFFF), 0x29B1);
    EXPECT_EQ(Crc16("", 0x1021, 0xFFFF), 0xFFFF);
    EXPECT_EQ(Crc16("", 0x1021, 0x1D0F), 0x1D0F);
    EXPECT_EQ(Crc16("123456789", 0x1021, 0x0000), 0x31C3);  // the XMODEM variant
    // 0x141 keeps its low byte 0x41, the code of 'A', so both texts give the same CRC.
    EXPECT_EQ(Crc16("Ł", 0x1021, 0xFFFF), Crc16("A", 0x1021, 0xFFFF));  // U+0141
    // Another polynomial (CRC-16/UMTS), not the BR Code's: its table must not be used for it.
    EXPECT_EQ(Crc16("123456789", 0x8005, 0x0000), 0xFEE8);
}

// Each character's code plus the key's low byte is taken modulo 256, which is why keys 1 and 257
// shift alike and 0 and 256 change nothing; Descriptografa undoes the shift, and
// VerificaChaveCriptografia is true when the round trip gives the text back.
TEST(Criptografa, ShiftsEachCharacterByTheKeysLowByte)
{
    struct Case {
        std::string text;
        int key;
        std::string shifted;
    };
    // Worked cases: 'a' 0x61 plus 0x7F is 0xE0, 'à'; key -1 has low byte 0xFF, so each code drops
    // by one and the space becomes 0x1F; 'ã' 0xE3 plus 2 is 0xE5, 'å'; a text of spaces only comes
    // back unchanged.
    const std::vector<Case> cases = {{"abc", 1, "bcd"},   {"abc", 257, "bcd"},    {"   ", 5, "   "},
                                     {"", 5, ""},         {"abc", 0, "abc"},      {"abc", 256, "abc"},
                                     {"a b", -1, "`\x1F" "a"}, {"a", 0x7F, "à"}, {"ã!", 2, "å#"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Criptografa(c.text, c.key), c.shifted) << c.text << " key " << c.key;
        EXPECT_EQ(Descriptografa(c.shifted, c.key), c.text) << c.text << " key " << c.key;
        EXPECT_TRUE(VerificaChaveCriptografia(c.text, c.key)) << c.text << " key " << c.key;
    }
    // Only the low byte of a character survives the shift.
    EXPECT_EQ(Criptografa("€", 1), "\xC2\xAD");  // U+20AC keeps 0xAC, shifted to U+00AD
    // With key 3, '€' loses its high byte and cannot be rebuilt, so the check fails.
    EXPECT_FALSE(VerificaChaveCriptografia("preço €", 3));
    EXPECT_TRUE(VerificaChaveCriptografia("preço €", 0));  // key 0 leaves every text as it is
}

} // namespace
} // namespace pix
