// Text, number and date helpers of the utility unit.
#include "uLibUtils.h"

#include "Utf16.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pix {

using detail::copy;
using detail::isDigit;
using detail::toUtf16;
using detail::toUtf8;

std::string ExStrFmtMonet = "#,##0.00";
std::string ExStrFmtPerc = "#,##0.00 %";

namespace {

std::u16string repeat(char16_t c, long count)
{
    return count > 0 ? std::u16string(static_cast<size_t>(count), c) : std::u16string();
}

// The general floating text of the platform: at most 15 significant digits, no
// trailing zeros, the host's decimal separator.
std::string generalFloat(long double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15Lg", value);
    std::string text = buffer;
    const char16_t separator = GetHostHooks().formatSettings.DecimalSeparator;
    std::replace(text.begin(), text.end(), '.', '\x01');
    const std::string sep = toUtf8(separator);
    std::string out;
    for (char c : text)
        out += c == '\x01' ? sep : std::string(1, c);
    return out;
}

bool extractAt(std::u16string& s, std::u16string& piece, size_t sepPos, size_t sepLength)
{
    if (sepPos == std::u16string::npos) {
        piece = s;
        s.clear();
    } else {
        piece = s.substr(0, sepPos);
        s.erase(0, sepPos + sepLength);
    }
    return true;
}

size_t findInSet(const std::u16string& s, const TSysCharSet& set)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (CharInSet(s[i], set))
            return i;
    return std::u16string::npos;
}

} // namespace

std::string PadR(const std::string& AStr, char16_t ACaractere, std::int32_t ATamanho)
{
    const auto s = toUtf16(AStr);
    const long size = std::max<long>(ATamanho, 0);
    if (static_cast<long>(s.size()) >= size)
        return toUtf8(s.substr(0, static_cast<size_t>(size)));
    return toUtf8(s + repeat(ACaractere, size - static_cast<long>(s.size())));
}

std::string PadRZero(const std::string& S1, std::int32_t Tamanho) { return PadR(S1, u'0', Tamanho); }

std::string PadL(const std::string& AStr, char16_t ACaractere, std::int32_t ATamanho)
{
    const auto s = toUtf16(AStr);
    const long size = std::max<long>(ATamanho, 0);
    if (static_cast<long>(s.size()) >= size)
        return toUtf8(s.substr(0, static_cast<size_t>(size)));
    return toUtf8(repeat(ACaractere, size - static_cast<long>(s.size())) + s);
}

std::string StrZero(const std::string& ATexto, std::int32_t ATamanho, char16_t ACaracter)
{
    if (static_cast<long>(toUtf16(ATexto).size()) < ATamanho)
        return PadL(ATexto, ACaracter, ATamanho);
    return ATexto;
}

std::string PadCenter(const std::string& AString, std::int32_t nLen, char16_t Caracter)
{
    const auto s = toUtf16(AString);
    const long n = (static_cast<long>(nLen) - static_cast<long>(s.size())) / 2;
    if (n <= 0)
        return AString;
    return toUtf8(repeat(Caracter, n) + s + repeat(Caracter, n));
}

std::string PadR2(const std::string& S1, std::int32_t Tamanho, char16_t C)
{
    const auto s = toUtf16(S1);
    return toUtf8(s + repeat(C, static_cast<long>(Tamanho) - static_cast<long>(s.size())));
}

std::string PadL2(const std::string& S1, std::int32_t Tamanho, char16_t C)
{
    const auto s = toUtf16(S1);
    return toUtf8(repeat(C, static_cast<long>(Tamanho) - static_cast<long>(s.size())) + s);
}

std::string Replica(char16_t C, std::int32_t Tamanho) { return toUtf8(repeat(C, Tamanho)); }

std::string FormataTexto(const std::string& ATexto, char16_t ACaractere, std::int32_t ATamanho)
{
    return PadR2(ATexto, ATamanho, ACaractere);
}

std::string FormataCampo(const std::string& ATexto, std::int32_t AColuna, TAlinhamento AAlinhamento)
{
    std::u16string rest = toUtf16(ATexto), result;
    bool first = true;
    while (AColuna > 0 && !rest.empty()) {
        const std::u16string piece = rest.substr(0, static_cast<size_t>(AColuna));
        rest.erase(0, piece.size());
        const long gap = static_cast<long>(AColuna) - static_cast<long>(piece.size());
        std::u16string line;
        switch (AAlinhamento) {
        case TAlinhamento::alDireita: line = repeat(u' ', gap) + piece; break;
        case TAlinhamento::alEsquerda: line = piece; break;
        case TAlinhamento::alCentro: line = repeat(u' ', gap / 2) + piece; break;
        }
        result += first ? line : u"\r\n" + line;
        first = false;
    }
    return toUtf8(result);
}

std::string ExLeft(const std::string& S, const std::string& Sep)
{
    const auto s = toUtf16(S);
    const size_t at = s.find(toUtf16(Sep));
    return at == std::u16string::npos ? S : toUtf8(s.substr(0, at));
}

std::string ExLeft(const std::string& S, char16_t Sep) { return ExLeft(S, toUtf8(Sep)); }

std::string ExLeft(const std::string& S, std::int32_t Count)
{
    return toUtf8(copy(toUtf16(S), 1, Count));
}

std::string ExRight(const std::string& S, char16_t Sep) { return ExRight(S, toUtf8(Sep)); }

std::string ExRight(const std::string& S, const std::string& Sep)
{
    const auto s = toUtf16(S);
    const auto sep = toUtf16(Sep);
    if (sep.empty())
        return {};
    const size_t at = s.find(sep);
    return at == std::u16string::npos ? std::string() : toUtf8(s.substr(at + sep.size()));
}

std::string ExRight(const std::string& S, std::int32_t Count)
{
    const auto s = toUtf16(S);
    if (Count <= 0)
        return {};
    if (static_cast<size_t>(Count) >= s.size())
        return S;
    return toUtf8(s.substr(s.size() - static_cast<size_t>(Count)));
}

bool ExExtractLeft(std::string& S, std::string& SubStr, const std::string& Sep)
{
    auto s = toUtf16(S);
    if (s.empty())
        return false;
    const auto sep = toUtf16(Sep);
    std::u16string piece;
    extractAt(s, piece, sep.empty() ? std::u16string::npos : s.find(sep), sep.size());
    S = toUtf8(s);
    SubStr = toUtf8(piece);
    return true;
}

bool ExExtractLeft(std::string& S, std::string& SubStr, const TSysCharSet& Sep)
{
    auto s = toUtf16(S);
    if (s.empty()) {
        SubStr.clear();
        return false;
    }
    std::u16string piece;
    extractAt(s, piece, findInSet(s, Sep), 1);
    S = toUtf8(s);
    SubStr = toUtf8(piece);
    return true;
}

bool ExExtractLeft(std::string& S, std::string& SubStr, char16_t Sep)
{
    TSysCharSet set;
    if (Sep < 0x100)
        set.set(Sep);
    return ExExtractLeft(S, SubStr, set);
}

bool ExExtractLeft(std::string& S, std::string& SubStr, std::int32_t Len)
{
    auto s = toUtf16(S);
    const auto piece = copy(s, 1, Len);
    s.erase(0, piece.size());
    S = toUtf8(s);
    SubStr = toUtf8(piece);
    return !piece.empty();
}

std::string ExExtractLeft(std::string& S, const std::string& Sep)
{
    std::string piece;
    ExExtractLeft(S, piece, Sep);
    return piece;
}

std::string ExExtractLeft(std::string& S, const TSysCharSet& Sep)
{
    std::string piece;
    ExExtractLeft(S, piece, Sep);
    return piece;
}

std::string ExExtractLeft(std::string& S, char16_t Sep)
{
    std::string piece;
    ExExtractLeft(S, piece, Sep);
    return piece;
}

std::string ExExtractLeft(std::string& S, std::int32_t Len)
{
    std::string piece;
    ExExtractLeft(S, piece, Len);
    return piece;
}

std::string ExConcate(const std::vector<std::string>& ACampos, char16_t ACaractere)
{
    const std::string separator = toUtf8(ACaractere) + " ";
    std::string out;
    for (const auto& item : ACampos) {
        if (item.empty())
            continue;
        out += out.empty() ? item : separator + item;
    }
    return out;
}

std::string ExConcate(const std::vector<std::int32_t>& ACampos, char16_t ACaractere)
{
    const std::string separator = toUtf8(ACaractere) + " ";
    std::string out;
    for (size_t i = 0; i < ACampos.size(); ++i)
        out += (i == 0 ? "" : separator) + std::to_string(ACampos[i]);
    return out;
}

std::string ReplaceString(const std::string& AStr, const std::string& OldPart, const std::string& NewPart)
{
    if (OldPart.empty())
        return AStr;
    // Searching from the start after each replacement never ends when the new text
    // brings the old one back; then each occurrence of the original text is replaced once.
    if (NewPart.find(OldPart) != std::string::npos) {
        std::string out;
        size_t from = 0;
        for (size_t at; (at = AStr.find(OldPart, from)) != std::string::npos; from = at + OldPart.size())
            out += AStr.substr(from, at - from) + NewPart;
        return out + AStr.substr(from);
    }
    std::string text = AStr;
    for (size_t at; (at = text.find(OldPart)) != std::string::npos;)
        text.replace(at, OldPart.size(), NewPart);
    return text;
}

std::string RemoveAcento(const std::string& aText)
{
    static const std::u16string from = u"àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ";
    static const std::u16string to = u"aaeouaoaeioucunyAAEOUAOAEIOUCUNY";
    auto text = toUtf16(aText);
    for (auto& c : text) {
        const size_t at = from.find(c);
        if (at != std::u16string::npos)
            c = to[at];
    }
    return toUtf8(text);
}

std::string HexToString(const std::string& H)
{
    const auto hex = toUtf16(H);
    std::u16string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int value = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char16_t c = hex[k];
            int v = -1;
            if (c >= u'0' && c <= u'9')
                v = c - u'0';
            else if (c >= u'a' && c <= u'f')
                v = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                v = c - u'A' + 10;
            if (v < 0)
                throw ConversionError("'$" + toUtf8(hex.substr(i, 2)) + "' não é um valor inteiro válido");
            value = value * 16 + v;
        }
        out += static_cast<char16_t>(value);
    }
    return toUtf8(out);
}

std::int32_t ASCIIToInt(char16_t ACaracter)
{
    return ACaracter >= 32 && ACaracter <= 254 ? ACaracter : 255;
}

long double ExRound(long double Value, std::int32_t Decimals)
{
    const long double factor = std::pow(10.0L, static_cast<long double>(Decimals));
    // Reducing to 15 significant digits first makes decimal halves that the binary
    // value misses by a hair (2.675, 1.005) round as they are written.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15Lg", Value * factor);
    const long double x = std::strtold(buffer, nullptr);
    long double integral = std::trunc(x);
    const long double fraction = x - integral;
    if (fraction >= 0.5L)
        integral += 1;
    else if (fraction <= -0.5L)
        integral -= 1;
    return integral / factor;
}

long double TBRound(long double Value, std::int32_t Decimals) { return ExRound(Value, Decimals); }

void FormataCasasPreco(std::int32_t AIndice)
{
    switch (AIndice) {
    case 1: ExStrFmtMonet = "#,##0.00"; break;
    case 2: ExStrFmtMonet = "#,###0.000"; break;
    case 3: ExStrFmtMonet = "#,####0.0000"; break;
    default: break;
    }
}

void FormataCasasDescto(std::int32_t AIndice)
{
    switch (AIndice) {
    case 1: ExStrFmtPerc = "0.00 %"; break;
    case 2: ExStrFmtPerc = "0.000 %"; break;
    case 3: ExStrFmtPerc = "0.0000 %"; break;
    default: break;
    }
}

std::string DecimalToFracStr(double AValor)
{
    if (std::isnan(AValor) || AValor >= 1)
        return generalFloat(AValor);
    if (AValor > 0)
        return "1/" + generalFloat(std::trunc(1 / static_cast<long double>(AValor)));
    return "0";
}

double FracStrToDecimal(const std::string& AFrac)
{
    const auto text = toUtf16(AFrac);
    const size_t slash = text.find(u'/');
    if (slash == std::u16string::npos)
        return 0;
    const std::int32_t numerator = detail::toInt(text.substr(0, slash));
    const std::int32_t denominator = detail::toInt(text.substr(slash + 1));
    if (denominator == 0)
        throw Error("Divisão por zero.");
    return static_cast<double>(numerator) / denominator;
}

std::int32_t Fatorial(std::int32_t N)
{
    if (N < 0)
        throw Error("Fatorial de número negativo.");
    // 13! no longer fits in 32 bits; a wrapped product would be a wrong answer.
    if (N > 12)
        throw Error("Fatorial grande demais.");
    std::int32_t result = 1;
    for (std::int32_t k = 2; k <= N; ++k)
        result *= k;
    return result;
}

void Perfeitos(std::int32_t N)
{
    // The divisor-sum search reaches the fifth perfect number (33550336) only after
    // hours, so the routine stops at the fourth.
    if (N < 0 || N > 4)
        throw Error("Quantidade de números perfeitos inválida.");
    HostMessageBox("Os numeros perfeitos sao ", TMsgDlgType::mtInformation);
    int found = 0;
    for (int candidate = 2; found < N; ++candidate) {
        int sum = 1;
        for (int d = 2; d * d <= candidate; ++d)
            if (candidate % d == 0)
                sum += d + (d * d == candidate ? 0 : candidate / d);
        if (sum == candidate) {
            HostMessageBox(std::to_string(candidate), TMsgDlgType::mtInformation);
            ++found;
        }
    }
    HostMessageBox("Pressione qualquer tecla para finalizar...", TMsgDlgType::mtInformation);
}

std::string ImprimeData(const std::string& AData)
{
    const auto s = toUtf16(AData);
    if (!std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u'/' || isDigit(c); }))
        throw Error("Formato de data inválido.");
    if (s.size() == 8)
        return toUtf8(copy(s, 1, 2) + u"/" + copy(s, 3, 2) + u"/" + copy(s, 5, 4));
    if (s.size() == 6)
        return toUtf8(copy(s, 1, 2) + u"/" + copy(s, 3, 2) + u"/") +
               std::to_string(2000 + detail::toInt(copy(s, 5, 2)));
    return AData;
}

void VerificaData(TEditControl& Sender, char16_t& Key)
{
    const auto text = toUtf16(Sender.Text());
    if (text.size() == 8)
        Sender.SetText(toUtf8(copy(text, 1, 2) + u"/" + copy(text, 3, 2) + u"/" + copy(text, 5, 4)));
    if (Key != 8 && Key != u'/' && !isDigit(Key))
        Key = 0;
}

namespace {

// Reads text in the host's short date format (d, m and y runs between date separators).
bool readsAsShortDate(const std::u16string& text)
{
    const auto settings = GetHostHooks().formatSettings;
    std::vector<char16_t> order;
    for (char16_t c : toUtf16(settings.ShortDateFormat)) {
        const char16_t lower = c | 0x20;
        if ((lower == u'd' || lower == u'm' || lower == u'y') && (order.empty() || order.back() != lower))
            order.push_back(lower);
    }
    if (order.size() != 3)
        return false;
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == settings.DateSeparator)
            parts.emplace_back();
        else if (isDigit(c))
            parts.back() += c;
        else
            return false;
    }
    if (parts.size() != 3)
        return false;
    int day = 0, month = 0, year = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (parts[i].empty() || parts[i].size() > 4)
            return false;
        const int value = detail::toInt(parts[i]);
        if (order[i] == u'd')
            day = value;
        else if (order[i] == u'm')
            month = value;
        else
            year = parts[i].size() <= 2 ? 2000 + value : value;
    }
    using namespace std::chrono;
    return year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                          std::chrono::day(static_cast<unsigned>(day)))
        .ok();
}

} // namespace

std::string DateFirebirdFromLocal(const std::string& AData)
{
    const auto text = toUtf16(AData);
    if (!readsAsShortDate(text)) {
        HostMessageBox("A data informada não é válida.", TMsgDlgType::mtError);
        throw Abort();
    }
    return ReplaceString(AData, "/", ".");
}

std::string DateSQLiteToDateFirebird(const std::string& AData)
{
    const auto s = toUtf16(AData);
    return toUtf8(copy(s, 9, 2) + u"/" + copy(s, 6, 2) + u"/" + copy(s, 1, 4));
}

std::string DateToStrSQLite(std::chrono::year_month_day AData)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(AData.year()),
                  static_cast<unsigned>(AData.month()), static_cast<unsigned>(AData.day()));
    return buffer;
}

} // namespace pix
