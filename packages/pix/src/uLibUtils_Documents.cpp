// Document numbers, digit predicates, e-mail check and masks of the utility unit.
#include "uLibUtils.h"

#include "Utf16.h"

#include <algorithm>
#include <cmath>

namespace pix {

using detail::copy;
using detail::digitValue;
using detail::isDigit;
using detail::isLetter;
using detail::toUtf16;
using detail::toUtf8;

namespace {

template <typename Keep>
std::string filter(const std::string& text, Keep keep)
{
    std::u16string out;
    for (char16_t c : toUtf16(text))
        if (keep(c))
            out += c;
    return toUtf8(out);
}

std::u16string withoutPunctuation(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text)
        if (c != u'-' && c != u'.' && c != u'/')
            out += c;
    return out;
}

// Weights 2..9 from the right, cycling: the modulo-11 rule of the NF-e key and the CNPJ.
// Reads every character as a digit (ConversionError otherwise).
int modulo11(const std::u16string& digits, int maxWeight)
{
    int sum = 0, weight = 2;
    // The index counts down from size to zero with the decrement in the condition, so the unsigned
    // index never wraps and the rightmost digit is read first with weight 2.
    for (size_t i = digits.size(); i-- > 0;) {
        sum += digitValue(digits[i]) * weight;
        // After maxWeight the weight returns to 2. With maxWeight 9 the weights from the right run
        // 2,3,…,9,2,3,…
        weight = weight == maxWeight ? 2 : weight + 1;
    }
    // Example: "123" with maxWeight 9 gives 3*2 + 2*3 + 1*4 = 16, and 16 % 11 = 5, so the result
    // is 6. Remainders 0 and 1 both give 0, which keeps every result within 0..9.
    const int r = sum % 11;
    return r <= 1 ? 0 : 11 - r;
}

// Linear search in a fixed list of 27 codes. Zero, negatives and any value outside the list are
// rejected.
bool isUfCode(int code)
{
    static constexpr int codes[] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27,
                                    28, 29, 31, 32, 33, 35, 41, 42, 43, 50, 51, 52, 53};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// An empty string passes because all_of is true on an empty range. '@' is not in the allowed set,
// so a second '@' that ends up in the domain fails here.
bool allowedInEmail(const std::u16string& s)
{
    return std::all_of(s.begin(), s.end(), [](char16_t c) {
        return isLetter(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_';
    });
}

// The message is built from the field's display label. Being noreturn lets the checks below call
// it without an else.
[[noreturn]] void fieldValueError(const TField& field)
{
    throw Error("Valor inválido para o campo '" + field.DisplayLabel() + "'.");
}

} // namespace

// Code units of 0x100 and above are dropped without error, because the set has room for
// single-byte members only. A repeated character just sets the same bit again.
TSysCharSet MakeCharSet(const std::string& latin1Members)
{
    TSysCharSet set;
    for (char16_t c : toUtf16(latin1Members))
        if (c < 0x100)
            set.set(c);
    return set;
}

// The range test comes before test(), so a wide character never reaches the set with an index out
// of range.
bool CharInSet(char16_t C, const TSysCharSet& ASep) { return C < 0x100 && ASep.test(C); }

std::string ExDigits(const std::string& S) { return filter(S, isDigit); }
std::string Digitos(const std::string& AStr) { return ExDigits(AStr); }
std::string ExAlpha(const std::string& S) { return filter(S, isLetter); }
std::string ExAlphaDigits(const std::string& S)
{
    return filter(S, [](char16_t c) { return isLetter(c) || isDigit(c); });
}
// The comma is kept as the decimal separator, and signs and dots are dropped: "-1.234,5" gives
// "1234,5".
std::string DigitosFloat(const std::string& AValue)
{
    return filter(AValue, [](char16_t c) { return isDigit(c) || c == u','; });
}
// The work is done on UTF-16 text, so multi-byte characters pass through whole and only the three
// separators are removed.
std::string RemoveCaracteres(const std::string& ATexto)
{
    return toUtf8(withoutPunctuation(toUtf16(ATexto)));
}
std::string RemoveDigiosCPF_CNPJ(const std::string& ACPF_CNPJ) { return RemoveCaracteres(ACPF_CNPJ); }

// Empty input gives true.
bool IsDigitos(const std::string& AValor)
{
    const auto text = toUtf16(AValor);
    return std::all_of(text.begin(), text.end(), isDigit);
}

// Each unit is compared with the first. For empty text all_of never runs the lambda, so text[0] is
// not read and the result is true. "1111" gives true, "1121" gives false.
bool ExDigitosIguais(const std::string& ATexto)
{
    const auto text = toUtf16(ATexto);
    return std::all_of(text.begin(), text.end(), [&](char16_t c) { return c == text[0]; });
}

// Each unit must be the previous digit plus one, modulo 10. So "7890" passes, while "3210" and
// "1357" fail. Empty and one-character texts give true.
bool ExDigitosSequenciais(const std::string& ATexto)
{
    const auto text = toUtf16(ATexto);
    if (text.empty())
        return true;
    int expected = digitValue(text[0]);
    for (size_t i = 1; i < text.size(); ++i) {
        expected = (expected + 1) % 10;
        // A later non-digit simply fails this comparison. Only the first character goes through
        // digitValue.
        if (text[i] != u'0' + expected)
            return false;
    }
    return true;
}

// Non-digits are skipped: "12-3a" sums to 6.
std::int32_t SomaDigitos(const std::string& ATexto)
{
    std::int32_t sum = 0;
    for (char16_t c : toUtf16(ATexto))
        if (isDigit(c))
            sum += c - u'0';
    return sum;
}

// ExDigits strips masks and any other non-digit. Eleven equal digits are rejected first, because
// such numbers would otherwise pass both check-digit tests.
bool VerificaCPF(const std::string& ACPF)
{
    const auto d = toUtf16(ExDigits(ACPF));
    if (d.size() != 11 || ExDigitosIguais(toUtf8(d)))
        return false;
    // For count 9 the weights run 10 down to 2 over the first nine digits. For count 10 they run
    // 11 down to 2 and include the first check digit.
    auto checkDigit = [&](int count) {
        int sum = 0;
        for (int k = 1; k <= count; ++k)
            sum += (d[k - 1] - u'0') * (count + 2 - k);
        // Example: a sum of 295 gives 295 % 11 = 9, then 11 - 9 = 2. Remainder 0 gives 11 % 11 =
        // 0, and remainder 1 gives 10 % 11 % 10 = 0.
        return (11 - sum % 11) % 11 % 10;
    };
    return checkDigit(9) == d[9] - u'0' && checkDigit(10) == d[10] - u'0';
}

// Only '-', '.' and '/' are removed, so a blank or any other character makes the digit test fail
// rather than being ignored.
bool IsCNPJ(const std::string& CNPJ)
{
    const auto d = withoutPunctuation(toUtf16(CNPJ));
    if (d.size() != 14 || !std::all_of(d.begin(), d.end(), isDigit) || ExDigitosIguais(toUtf8(d)))
        return false;
    // The first check digit comes from the first 12 digits. The second comes from 13 digits, which
    // include the first check digit.
    return modulo11(d.substr(0, 12), 9) == d[12] - u'0' && modulo11(d.substr(0, 13), 9) == d[13] - u'0';
}

// Takes 3+3+3+2 characters starting at positions 1, 4, 7 and 10: "12345678909" becomes
// "123.456.789-09".
std::string ImprimeCPF(const std::string& ACPF)
{
    const auto s = toUtf16(ACPF);
    return toUtf8(copy(s, 1, 3) + u"." + copy(s, 4, 3) + u"." + copy(s, 7, 3) + u"-" + copy(s, 10, 2));
}

std::string ImprimeCNPJ(const std::string& CNPJ)
{
    const auto s = toUtf16(CNPJ);
    return toUtf8(copy(s, 1, 2) + u"." + copy(s, 3, 3) + u"." + copy(s, 6, 3) + u"/" + copy(s, 9, 4) +
                  u"-" + copy(s, 13, 2));
}

// The choice rests on length alone. Empty input gives an empty string, 11 units is treated as a
// CPF, 14 units as a CNPJ, and any other length throws.
std::string ImprimeCPF_CNPJ(const std::string& ACPF_CNPJ)
{
    const size_t length = toUtf16(ACPF_CNPJ).size();
    if (length == 0)
        return {};
    if (length == 11)
        return ImprimeCPF(ACPF_CNPJ);
    if (length == 14)
        return ImprimeCNPJ(ACPF_CNPJ);
    throw Error("CPF ou CNPJ inválido.");
}

// The text is split at the first '@'. The local part must be non-empty. The domain needs at least
// five units and a dot that is not among its last two units.
bool IsValidEmail(const std::string& Value)
{
    const auto text = toUtf16(Value);
    const size_t at = text.find(u'@');
    if (at == std::u16string::npos)
        return false;
    const auto local = text.substr(0, at);
    const auto domain = text.substr(at + 1);
    // Checking domain.size() here first keeps the later size() - 2 from wrapping around.
    if (local.empty() || domain.size() < 5)
        return false;
    const size_t dot = domain.find(u'.');
    // 1-based position of the dot must be at most length - 2.
    if (dot == std::u16string::npos || dot + 1 > domain.size() - 2)
        return false;
    return allowedInEmail(local) && allowedInEmail(domain);
}

bool IsChaveNFe(const std::string& AChaveNfe)
{
    const auto key = toUtf16(AChaveNfe);
    if (key.size() != 44)
        return false;
    // A non-digit in the first 43 characters cannot carry a valid check digit.
    if (!std::all_of(key.begin(), key.begin() + 43, isDigit))
        return false;
    // The 44th character is compared as text with the single digit that modulo11 returns, so a
    // non-digit there fails.
    if (toUtf8(key.substr(43, 1)) != std::to_string(modulo11(key.substr(0, 43), 9)))
        return false;
    // Characters 7 to 20 must form a valid CNPJ.
    if (!IsCNPJ(toUtf8(copy(key, 7, 14))))
        return false;
    // Characters 21 and 22 were already checked to be digits above. The model must be 55 or 65.
    const int model = detail::toInt(copy(key, 21, 2));
    if (model != 55 && model != 65)
        return false;
    return isUfCode(detail::toInt(copy(key, 1, 2)));
}

// The 44th character is not read. The result is the digit that position should hold, so callers
// can compare or fill it in.
std::int32_t DigitoVerificadorNFe(const std::string& AChaveNFe)
{
    const auto key = toUtf16(AChaveNFe);
    if (key.size() != 44)
        throw Error("Chave de NF-e inválida.");
    return modulo11(key.substr(0, 43), 9);
}

std::string DigitoEAN13(const std::string& ACodigoBarras)
{
    const auto code = toUtf16(ACodigoBarras);
    // Twelve positions are read; a shorter body cannot give a check digit.
    if (code.size() != 12)
        return {};
    int sum = 0;
    // Walks from the right: position 12 gets weight 3 and the weights alternate 3,1,3,… Example:
    // "000000000001" sums to 3, so the digit is "7".
    for (int i = 12; i >= 1; --i)
        sum += digitValue(code[i - 1]) * ((12 - i) % 2 == 0 ? 3 : 1);
    // The outer % 10 turns a sum that is a multiple of 10 into "0" instead of "10".
    return std::to_string((10 - sum % 10) % 10);
}

bool VerificaEAN(const std::string& ACodigoBarras)
{
    const auto original = toUtf16(ACodigoBarras);
    const auto t = detail::trim(original);
    // A blank code counts as valid. "SEM GTIN" is compared against the untrimmed text, so it only
    // matches exactly.
    if (t.empty() || original == u"SEM GTIN")
        return true;
    if (t.size() != 13 && t.size() != 8)
        return false;
    std::u16string body = t.substr(0, t.size() - 1);
    // Five leading zeros bring an 8-digit body up to 12. This gives it the same weights as an
    // EAN-13 body, with 3 on the rightmost digit.
    if (t.size() == 8)
        body = u"00000" + body;
    int sum = 0;
    for (size_t i = 0; i < body.size(); ++i)
        sum += digitValue(body[i]) * (i % 2 == 0 ? 1 : 3);
    const int last = sum % 10;
    const std::u16string check = t.substr(t.size() - 1);
    // Example: a sum of 93 leaves 3, so the last character must be "7". A remainder of 0 requires
    // a check character that converts to 0.
    if (last == 0)
        return detail::toInt(check) == 0;
    return toUtf8(check) == std::to_string(10 - last);
}

std::string GerarCodigoBarras(const std::string& ACNPJ, const std::string& ACodProduto)
{
    // The code is "789", then the first four CNPJ characters, then the product code padded by
    // PadR. If these do not add up to 12 units, an empty string is returned instead of a digit
    // computed on the wrong body.
    const auto product = PadR(ACodProduto, u'0', 5);
    const auto code = toUtf16("789") + copy(toUtf16(ACNPJ), 1, 4) + toUtf16(product);
    if (code.size() != 12)
        return {};
    return toUtf8(code) + DigitoEAN13(toUtf8(code));
}

// "01310100" becomes "01310-100".
std::string ImprimeCEP(const std::string& ACEP)
{
    const auto s = toUtf16(ACEP);
    return toUtf8(copy(s, 1, 5) + u"-" + copy(s, 6, 3));
}

// Lengths 10 and 11 include a two-digit prefix shown in parentheses: "11987654321" becomes "(11)
// 98765-4321". Any other length comes back unchanged.
std::string ImprimeTelefone(const std::string& ATelefone)
{
    const auto s = toUtf16(ATelefone);
    switch (s.size()) {
    case 8: return toUtf8(copy(s, 1, 4) + u"-" + copy(s, 5, 4));
    case 9: return toUtf8(copy(s, 1, 5) + u"-" + copy(s, 6, 4));
    case 10: return toUtf8(u"(" + copy(s, 1, 2) + u") " + copy(s, 3, 4) + u"-" + copy(s, 7, 4));
    case 11: return toUtf8(u"(" + copy(s, 1, 2) + u") " + copy(s, 3, 5) + u"-" + copy(s, 8, 4));
    default: return ATelefone;
    }
}

// Masks are stripped first, so "abc-1234" and "abc1234" both give "abc-1234". If the stripped text
// is not 7 units long, the input is returned as given.
std::string ImprimePlaca(const std::string& APlaca)
{
    const auto kept = toUtf16(ExAlphaDigits(APlaca));
    if (kept.size() != 7)
        return APlaca;
    return toUtf8(kept.substr(0, 3) + u"-" + kept.substr(3));
}

// Only the first six characters are used, split 4-2. Anything after them is dropped.
std::string ImprimeCodigoSeloIPI(const std::string& AcSelo)
{
    const auto s = toUtf16(AcSelo);
    return toUtf8(copy(s, 1, 4) + u"-" + copy(s, 5, 2));
}

// Note the parameter order: maximum before minimum. Both bounds are inclusive, and a null field
// fails the same way as a value out of range.
void VerificaCodigo(const TField& AField, std::int32_t AMaximo, std::int32_t AMinimo)
{
    if (AField.IsNull())
        fieldValueError(AField);
    const std::int32_t value = AField.AsInteger();
    if (value < AMinimo || value > AMaximo)
        fieldValueError(AField);
}

// Same rule as VerificaCodigo, but the field is read as a floating-point value.
void VerificaPercentual(const TField& AField, std::int32_t AMaximo, std::int32_t AMinimo)
{
    if (AField.IsNull())
        fieldValueError(AField);
    const double value = AField.AsFloat();
    // Written so that a NaN, which compares false with everything, fails too.
    if (!(value >= AMinimo && value <= AMaximo))
        fieldValueError(AField);
}

} // namespace pix
