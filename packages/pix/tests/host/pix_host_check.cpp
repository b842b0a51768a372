// A host program that links nothing but libpix.so: every routine of the utility unit
// must resolve (a missing export fails the link), the package's errors must be caught
// by their types across the library boundary, and a BR Code must decode to its payload.
#include "QRCode.h"
#include "uLibUtils.h"

#include <zbar.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

// Records a failure by printing it to standard error and counting it, rather than stopping. One
// run therefore reports every check that fails, and main turns the count into the exit status.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// Each routine is named as a function pointer, which makes the linker resolve every export from
// the library. Converting each to an address and testing it for null keeps every reference in use.
template <typename... F>
void referenceAll(F... functions)
{
    // The pack expansion builds one array element per routine passed. An overloaded name cannot
    // deduce a template parameter, so the caller casts each overload to one signature first.
    const void* addresses[] = {reinterpret_cast<const void*>(functions)...};
    for (const void* address : addresses)
        check(address != nullptr, "exported routine");
}

// Renders the bitmap as an 8-bit grayscale image for zbar and returns the text of the first symbol
// found. It returns an empty string when nothing is recognised, which makes the comparison in main
// fail.
std::string decode(const pix::TBitmap& bitmap)
{
    using namespace zbar;
    // Each module becomes a 4 by 4 block of pixels. For example, a bitmap 25 modules wide gives an
    // image 100 pixels wide.
    const int scale = 4, width = bitmap.Width() * scale, height = bitmap.Height() * scale;
    std::vector<unsigned char> gray(static_cast<size_t>(width) * height);
    // Dividing by scale maps every output pixel back to its module: a set module gives 255 and a
    // clear one 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            gray[static_cast<size_t>(y) * width + x] = bitmap.Pixel(x / scale, y / scale) ? 255 : 0;
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // Only QR decoding is enabled on the scanner.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    // Y800 is a single-channel 8-bit gray format with one byte per pixel, which matches the layout
    // of gray.
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The null cleanup handler leaves the buffer owned by the vector. The vector outlives the
    // image, because the image is destroyed before the function returns.
    zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
    std::string text;
    // zbar_scan_image returns the number of symbols found. The first symbol is read only when that
    // number is positive.
    if (zbar_scan_image(scanner, image) > 0)
        text = zbar_symbol_get_data(zbar_image_first_symbol(image));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return text;
}

} // namespace

int main()
{
    using namespace pix;
    using S = std::string;
    // Every routine of the utility unit is named in this one call. For overloaded names, the casts
    // select each signature, so every overload is referenced separately.
    referenceAll(MakeCharSet, SetUtilSettings, GetUtilSettings, TUtilSettings::FromIni, CharInSet, ExDigits, Digitos, ExAlpha, ExAlphaDigits,
                 DigitosFloat, RemoveCaracteres, RemoveDigiosCPF_CNPJ, IsDigitos, ExDigitosIguais,
                 ExDigitosSequenciais, SomaDigitos, VerificaCPF, IsCNPJ, ImprimeCPF, ImprimeCNPJ, ImprimeCPF_CNPJ,
                 IsValidEmail, IsChaveNFe, DigitoVerificadorNFe, DigitoEAN13, VerificaEAN, GerarCodigoBarras,
                 ImprimeCEP, ImprimeTelefone, ImprimePlaca, ImprimeCodigoSeloIPI, VerificaCodigo, VerificaPercentual,
                 PadR, PadRZero, PadL, StrZero, PadCenter, PadR2, PadL2, Replica, FormataTexto, FormataCampo,
                 static_cast<S (*)(const S&, const S&)>(ExLeft), static_cast<S (*)(const S&, char16_t)>(ExLeft),
                 static_cast<S (*)(const S&, std::int32_t)>(ExLeft), static_cast<S (*)(const S&, char16_t)>(ExRight),
                 static_cast<S (*)(const S&, const S&)>(ExRight), static_cast<S (*)(const S&, std::int32_t)>(ExRight),
                 static_cast<bool (*)(S&, S&, const S&)>(ExExtractLeft),
                 static_cast<bool (*)(S&, S&, const TSysCharSet&)>(ExExtractLeft),
                 static_cast<bool (*)(S&, S&, char16_t)>(ExExtractLeft),
                 static_cast<bool (*)(S&, S&, std::int32_t)>(ExExtractLeft),
                 static_cast<S (*)(S&, const S&)>(ExExtractLeft),
                 static_cast<S (*)(S&, const TSysCharSet&)>(ExExtractLeft),
                 static_cast<S (*)(S&, char16_t)>(ExExtractLeft), static_cast<S (*)(S&, std::int32_t)>(ExExtractLeft),
                 static_cast<S (*)(const std::vector<S>&, char16_t)>(ExConcate),
                 static_cast<S (*)(const std::vector<std::int32_t>&, char16_t)>(ExConcate), ReplaceString,
                 RemoveAcento, HexToString, ASCIIToInt, ExRound, TBRound, FormataCasasPreco, FormataCasasDescto,
                 DecimalToFracStr, FracStrToDecimal, Fatorial, Perfeitos, ImprimeData, VerificaData,
                 DateFirebirdFromLocal, DateSQLiteToDateFirebird, DateToStrSQLite, GetNetUserName,
                 GetNetComputerName, GetSOComputer, GetSOVersao, GetSOCompilacao, GetSOInformacaoAdicionais,
                 GetVersaoExe, ObterVersaoLocal, MacAdress, GetIP, RemoteConnection, GetTemporaryDir, GetExeDir,
                 GetSysDir, ExecApp, ExecProcess, ExecutarCommand, AppRestart, IsProcessRunning,
                 VerificarSeAplicaticoEstarRodandoPeloNomeDoExecutavel, ImprimirImpressoraSpooler, TestLPT,
                 WinInet_HttpGet, BuscaCEPNet, StreamFromBase64, Base64FromStream, Base64FromBitmap, Crc16,
                 Criptografa, Descriptografa, VerificaChaveCriptografia, Comprimir, ZipFileDecompress,
                 SetHostHooks, GetHostHooks, HostMessageBox, HostProcessMessages, SetDefaultPrinter, QrImgCorrStr);
    // The two format strings are compared before any other library call runs, so this checks the
    // values they hold as soon as the library is loaded.
    check(ExStrFmtMonet == "#,##0.00" && ExStrFmtPerc == "#,##0.00 %", "display patterns at load");

    TQrCode code;
    code.SetPixKey("11222333000181");
    code.SetMerchantName("LOJA EXEMPLO");
    code.SetMerchantCity("TERESINA");
    code.SetTxId("***");
    code.SetAmount(Currency::fromText("10.50"));
    // The expected text is written out in full. PayLoad must match it byte for byte.
    const std::string expected = "00020126360014br.gov.bcb.pix011411222333000181520400005303986540510.505802BR"
                                 "5912LOJA EXEMPLO6008TERESINA62070503***6304F594";
    check(code.PayLoad() == expected, "payload");
    // The decoded text is compared with the same literal rather than with PayLoad, so a wrong
    // payload cannot pass through the round trip.
    check(decode(*code.QrCodeBitmap()) == expected, "decoded symbol");
    // A zero Currency must throw pix::Error; reaching the check right after SetAmount counts as a
    // failure.
    try {
        code.SetAmount(Currency());
        check(false, "zero amount refused");
    } catch (const pix::Error& e) {
        // Comparing the whole message checks that its text, accented character included, arrives
        // unchanged on this side of the library.
        check(std::string(e.what()) == "Valor inválido para PIX.", "error text across the boundary");
    }
    // "zz" holds no hex digit, so HexToString must throw. Catching the exception by its own type
    // checks that the type is matched outside the library.
    try {
        HexToString("zz");
        check(false, "conversion error");
    } catch (const pix::ConversionError&) {
    }
    // The success line and the exit status both follow the failure count: 0 when nothing failed, 1
    // otherwise.
    if (failures == 0)
        std::puts("libpix host check passed");
    return failures == 0 ? 0 : 1;
}
