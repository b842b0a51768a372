#pragma once
// The vendor's utility routines for host programs: document checks and masks, text,
// number and date helpers, facts about the user, machine and processes, HTTP, Base64,
// CRC-16, the character shift and archives. Texts are UTF-8; where a rule counts or
// places characters it counts UTF-16 code units. Failures throw pix::Error (its
// subclass ConversionError where a text does not read as a number).
#include "PixErrors.h"
#include "PixExport.h"
#include "PixGraphics.h"
#include "PixHost.h"
#include "PixStreams.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pix {

// A set of 8-bit character codes.
using TSysCharSet = std::bitset<256>;
PIX_API TSysCharSet MakeCharSet(const std::string& latin1Members);

// Settings of the network routines; the host may change them at start-up.
struct TUtilSettings {
    std::string cepServiceUrl = "http://cep.republicavirtual.com.br";
    // {width}, {height}, {level} and {data} (already URL-encoded) are filled in.
    std::string qrChartUrlTemplate =
        "https://chart.googleapis.com/chart?chs={width}x{height}&cht=qr&chld={level}&chl={data}";
    std::string caBundle;  // empty: the system's
    long connectTimeoutMs = 10000;
    long timeoutMs = 30000;
    // What ZipFileDecompress may write in all, and how much larger than its compressed
    // size an entry of more than 1 MiB may unfold.
    std::uint64_t maxZipBytes = 512ull * 1024 * 1024;
    std::uint32_t maxZipRatio = 100;
    // Pixels (width times height) a PNG picture that is read may have.
    std::uint64_t maxPngPixels = 4096ull * 4096;

    // Section [PixUtils] of an installation file: CepService, QrChartUrlTemplate,
    // CABundle, ConnectTimeoutMs, TimeoutMs, MaxZipBytes, MaxZipRatio, MaxPngPixels.
    // A missing file or key keeps the default.
    PIX_API static TUtilSettings FromIni(const std::string& path);
    bool operator==(const TUtilSettings&) const = default;
};
PIX_API void SetUtilSettings(const TUtilSettings& settings);
PIX_API TUtilSettings GetUtilSettings();

// Character classes and filters.
PIX_API bool CharInSet(char16_t C, const TSysCharSet& ASep);
PIX_API std::string ExDigits(const std::string& S);
PIX_API std::string Digitos(const std::string& AStr);
PIX_API std::string ExAlpha(const std::string& S);
PIX_API std::string ExAlphaDigits(const std::string& S);
PIX_API std::string DigitosFloat(const std::string& AValue);
PIX_API std::string RemoveCaracteres(const std::string& ATexto);
PIX_API std::string RemoveDigiosCPF_CNPJ(const std::string& ACPF_CNPJ);

// Digit predicates.
PIX_API bool IsDigitos(const std::string& AValor);
PIX_API bool ExDigitosIguais(const std::string& ATexto);
PIX_API bool ExDigitosSequenciais(const std::string& ATexto);
PIX_API std::int32_t SomaDigitos(const std::string& ATexto);

// CPF, CNPJ, e-mail, NF-e key, GTIN.
PIX_API bool VerificaCPF(const std::string& ACPF);
PIX_API bool IsCNPJ(const std::string& CNPJ);
PIX_API std::string ImprimeCPF(const std::string& ACPF);
PIX_API std::string ImprimeCNPJ(const std::string& CNPJ);
PIX_API std::string ImprimeCPF_CNPJ(const std::string& ACPF_CNPJ);
PIX_API bool IsValidEmail(const std::string& Value);
PIX_API bool IsChaveNFe(const std::string& AChaveNfe);
PIX_API std::int32_t DigitoVerificadorNFe(const std::string& AChaveNFe);
PIX_API std::string DigitoEAN13(const std::string& ACodigoBarras);
PIX_API bool VerificaEAN(const std::string& ACodigoBarras);
PIX_API std::string GerarCodigoBarras(const std::string& ACNPJ, const std::string& ACodProduto);

// Masks.
PIX_API std::string ImprimeCEP(const std::string& ACEP);
PIX_API std::string ImprimeTelefone(const std::string& ATelefone);
PIX_API std::string ImprimePlaca(const std::string& APlaca);
PIX_API std::string ImprimeCodigoSeloIPI(const std::string& AcSelo);

// Range checks of data-set fields: the largest accepted value comes first.
PIX_API void VerificaCodigo(const TField& AField, std::int32_t AMaximo, std::int32_t AMinimo);
PIX_API void VerificaPercentual(const TField& AField, std::int32_t AMaximo, std::int32_t AMinimo);

// Padding and alignment (mind the parameter order).
enum class TAlinhamento { alDireita, alEsquerda, alCentro };
PIX_API std::string PadR(const std::string& AStr, char16_t ACaractere, std::int32_t ATamanho);
PIX_API std::string PadRZero(const std::string& S1, std::int32_t Tamanho);
PIX_API std::string PadL(const std::string& AStr, char16_t ACaractere, std::int32_t ATamanho);
PIX_API std::string StrZero(const std::string& ATexto, std::int32_t ATamanho, char16_t ACaracter);
PIX_API std::string PadCenter(const std::string& AString, std::int32_t nLen, char16_t Caracter);
PIX_API std::string PadR2(const std::string& S1, std::int32_t Tamanho, char16_t C);
PIX_API std::string PadL2(const std::string& S1, std::int32_t Tamanho, char16_t C);
PIX_API std::string Replica(char16_t C, std::int32_t Tamanho);
PIX_API std::string FormataTexto(const std::string& ATexto, char16_t ACaractere, std::int32_t ATamanho);
PIX_API std::string FormataCampo(const std::string& ATexto, std::int32_t AColuna, TAlinhamento AAlinhamento);

// Cutting at a separator or a count. A plain char argument would silently pick the
// count form, so it is refused: pass u'.' or ".".
PIX_API std::string ExLeft(const std::string& S, const std::string& Sep);
PIX_API std::string ExLeft(const std::string& S, char16_t Sep);
PIX_API std::string ExLeft(const std::string& S, std::int32_t Count);
std::string ExLeft(const std::string& S, char Sep) = delete;
PIX_API std::string ExRight(const std::string& S, char16_t Sep);
PIX_API std::string ExRight(const std::string& S, const std::string& Sep);
PIX_API std::string ExRight(const std::string& S, std::int32_t Count);
std::string ExRight(const std::string& S, char Sep) = delete;

// Taking pieces off the front of S (S is shortened).
PIX_API bool ExExtractLeft(std::string& S, std::string& SubStr, const std::string& Sep);
PIX_API bool ExExtractLeft(std::string& S, std::string& SubStr, const TSysCharSet& Sep);
PIX_API bool ExExtractLeft(std::string& S, std::string& SubStr, char16_t Sep);
PIX_API bool ExExtractLeft(std::string& S, std::string& SubStr, std::int32_t Len);
bool ExExtractLeft(std::string& S, std::string& SubStr, char Sep) = delete;
PIX_API std::string ExExtractLeft(std::string& S, const std::string& Sep);
PIX_API std::string ExExtractLeft(std::string& S, const TSysCharSet& Sep);
PIX_API std::string ExExtractLeft(std::string& S, char16_t Sep);
PIX_API std::string ExExtractLeft(std::string& S, std::int32_t Len);
std::string ExExtractLeft(std::string& S, char Sep) = delete;

// Joining and replacing.
PIX_API std::string ExConcate(const std::vector<std::string>& ACampos, char16_t ACaractere);
PIX_API std::string ExConcate(const std::vector<std::int32_t>& ACampos, char16_t ACaractere);
PIX_API std::string ReplaceString(const std::string& AStr, const std::string& OldPart,
                                  const std::string& NewPart);

// Characters and codes.
PIX_API std::string RemoveAcento(const std::string& aText);
PIX_API std::string HexToString(const std::string& H);
PIX_API std::int32_t ASCIIToInt(char16_t ACaracter);

// Rounding, display patterns, fractions and integers.
PIX_API long double ExRound(long double Value, std::int32_t Decimals);
PIX_API long double TBRound(long double Value, std::int32_t Decimals);
PIX_API extern std::string ExStrFmtMonet;  // "#,##0.00" when loaded
PIX_API extern std::string ExStrFmtPerc;   // "#,##0.00 %" when loaded
PIX_API void FormataCasasPreco(std::int32_t AIndice);
PIX_API void FormataCasasDescto(std::int32_t AIndice);
PIX_API std::string DecimalToFracStr(double AValor);
PIX_API double FracStrToDecimal(const std::string& AFrac);
// Throws for a negative N and for a result beyond 32 bits (above 12!).
PIX_API std::int32_t Fatorial(std::int32_t N);
// Shows the first N perfect numbers (N from 0 to 4; other values throw).
PIX_API void Perfeitos(std::int32_t N);

// Dates.
PIX_API std::string ImprimeData(const std::string& AData);
PIX_API void VerificaData(TEditControl& Sender, char16_t& Key);
PIX_API std::string DateFirebirdFromLocal(const std::string& AData);
PIX_API std::string DateSQLiteToDateFirebird(const std::string& AData);
PIX_API std::string DateToStrSQLite(std::chrono::year_month_day AData);

// User, computer and operating system.
PIX_API std::string GetNetUserName();
PIX_API std::string GetNetComputerName();
PIX_API std::string GetSOComputer();
PIX_API std::string GetSOVersao();
PIX_API std::string GetSOCompilacao();
PIX_API std::string GetSOInformacaoAdicionais();
PIX_API std::string GetVersaoExe();
PIX_API std::string ObterVersaoLocal();
PIX_API std::string MacAdress();
PIX_API std::string GetIP(const std::string& Host);
PIX_API bool RemoteConnection();

// Folders.
PIX_API std::string GetTemporaryDir();
PIX_API std::string GetExeDir();
PIX_API std::string GetSysDir();

// Processes. Programs are started with an argument vector, never through a shell.
PIX_API bool ExecApp(const std::string& AFileName, std::uint16_t SW, bool WaitProcess);
PIX_API bool ExecProcess(const std::string& FileName, const std::string& Params,
                         std::uint16_t WindowState, const std::string& ProcessName, bool Wait);
PIX_API void ExecutarCommand(const std::string& AComando);
PIX_API void AppRestart();
PIX_API bool IsProcessRunning(const std::string& exeFileName);
PIX_API bool VerificarSeAplicaticoEstarRodandoPeloNomeDoExecutavel(const std::string& ANome);

// Printing.
PIX_API void ImprimirImpressoraSpooler(const std::vector<std::string>& ATexto);
PIX_API bool TestLPT(std::uint8_t Port);

// Network, encoding and compression.
PIX_API void WinInet_HttpGet(const std::string& Url, TStream& Stream);
PIX_API void BuscaCEPNet(const TCheckBox& aCheckBox, const std::string& aTFieldCEP,
                         std::string& aTFieldEndereco, std::string& aTFieldBairro,
                         std::string& aTFieldCidade, std::string& aTFieldUf);
PIX_API std::unique_ptr<TMemoryStream> StreamFromBase64(const std::string& base64);
PIX_API std::string Base64FromStream(TStream* Input);
PIX_API std::string Base64FromBitmap(const TPngImage* Bitmap);
PIX_API std::uint16_t Crc16(const std::string& texto, std::uint16_t Polynom, std::uint16_t Seed);
// A reversible shift kept for data hosts already hold; it protects nothing.
PIX_API std::string Criptografa(const std::string& ATexto, std::int32_t AChave);
PIX_API std::string Descriptografa(const std::string& ATexto, std::int32_t AChave);
PIX_API bool VerificaChaveCriptografia(const std::string& ATexto, std::int32_t AChave);
PIX_API void Comprimir(const std::string& ArquivoCompacto, const std::vector<std::string>& Arquivos);
PIX_API std::int32_t ZipFileDecompress(const std::string& FZipfile, const std::string& APath);

} // namespace pix
