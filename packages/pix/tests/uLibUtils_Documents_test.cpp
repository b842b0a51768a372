// Document checks, digit predicates, masks and field range checks.
#include "uLibUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace pix {
namespace {

// Pairs one input with its expected boolean; the text is printed with any failing case.
struct BoolCase {
    const char* text;
    bool expected;
};

// The two expectAll overloads differ only in the std::function's result type. A predicate
// returning bool resolves to this one, and a converter returning a string to the other.
void expectAll(const std::function<bool(const std::string&)>& check, const std::vector<BoolCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(check(c.text), c.expected) << "text: \"" << c.text << "\"";
}

struct TextCase {
    const char* text;
    const char* expected;
};

void expectAll(const std::function<std::string(const std::string&)>& convert, const std::vector<TextCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.text), c.expected) << "text: \"" << c.text << "\"";
}

TEST(Filters, KeepOnlyTheirCharacterClasses)
{
    // The input mixes accented letters, digits, punctuation and a blank, so each filter's class
    // can be told apart.
    const std::string mixed = "Aé-1.b/2,c 3çZ";
    EXPECT_EQ(ExDigits(mixed), "123");
    EXPECT_EQ(Digitos(mixed), "123");
    EXPECT_EQ(ExAlpha(mixed), "AbcZ");  // accented letters are not letters here
    EXPECT_EQ(ExAlphaDigits(mixed), "A1b2c3Z");
    // DigitosFloat drops the sign and the dot but keeps the comma.
    EXPECT_EQ(DigitosFloat("-1.234,56"), "1234,56");
    // RemoveCaracteres removes the dots, slash and dash but keeps the blank and the letter.
    EXPECT_EQ(RemoveCaracteres("11.222.333/0001-81 x"), "11222333000181 x");
    EXPECT_EQ(RemoveDigiosCPF_CNPJ("529.982.247-25"), "52998224725");
}

TEST(CharInSet, IsFalseForEveryCodeAbove0xFF)
{
    // all.set() turns on every bit of the set. Codes 0x100 and above still test false against it.
    TSysCharSet all;
    all.set();
    EXPECT_TRUE(CharInSet(u'\u00FF', all));
    EXPECT_FALSE(CharInSet(u'\u0100', all));
    EXPECT_FALSE(CharInSet(u'\u2013', all));
    // MakeCharSet builds the set from the characters of its string argument.
    EXPECT_TRUE(CharInSet(u';', MakeCharSet(";,")));
    EXPECT_FALSE(CharInSet(u'.', MakeCharSet(";,")));
}

TEST(DigitPredicates, FollowTheirRules)
{
    // The empty string counts as all digits. A digit outside ASCII fails.
    expectAll(IsDigitos, {{"", true}, {"0123456789", true}, {"12a", false}, {"1 2", false}, {"١", false}});
    // Only equality of characters is checked, so "aaa" passes as well.
    expectAll(ExDigitosIguais, {{"", true}, {"7", true}, {"1111", true}, {"1112", false}, {"aaa", true}});
    // Sequences rise by one and wrap from 9 to 0, as "7890123" and "90" show. A letter after
    // digits gives false, while a leading letter throws, as the next line shows.
    expectAll(ExDigitosSequenciais,
              {{"", true}, {"7890123", true}, {"1235", false}, {"5", true}, {"90", true}, {"12a", false}});
    EXPECT_THROW(ExDigitosSequenciais("a12"), ConversionError);
    // Only digit characters are summed: 1 + 2 + 9 = 12.
    EXPECT_EQ(SomaDigitos(""), 0);
    EXPECT_EQ(SomaDigitos("1a2b9"), 12);
}

TEST(VerificaCPF, ChecksBothDigitsWhateverThePunctuation)
{
    // Dots, dashes and blanks are ignored, but the input must hold exactly 11 digits; 10 or 12
    // fail.
    expectAll(VerificaCPF, {{"52998224725", true},
                            {"529.982.247-25", true},
                            {" 529 982 247 25 ", true},
                            {"111.444.777-35", true},
                            {"52998224726", false},   // second digit wrong
                            {"52998224715", false},   // first digit wrong
                            {"11111111111", false},   // equal digits pass the arithmetic
                            {"5299822472", false},
                            {"529982247250", false},
                            {"", false}});
}

TEST(IsCNPJ, ChecksBothDigitsAndNeverThrows)
{
    // Unlike VerificaCPF, a blank makes the text invalid. All-zero keys are refused, and letters
    // return false rather than throwing.
    expectAll(IsCNPJ, {{"11222333000181", true},
                       {"11.222.333/0001-81", true},
                       {"11222333000182", false},
                       {"11222333000191", false},
                       {"00000000000000", false},
                       {"00.000.000/0000-00", false},
                       {"11 222333000181", false},  // a blank is not removed
                       {"1122233300018A", false},
                       {"1122233300018", false},
                       {"", false}});
}

TEST(Masks, CutAndPunctuateByPosition)
{
    // Masks punctuate by position without checking length, so "5299" becomes "529.9.-".
    expectAll(ImprimeCPF, {{"52998224725", "529.982.247-25"}, {"5299", "529.9.-"}});
    expectAll(ImprimeCNPJ, {{"11222333000181", "11.222.333/0001-81"}});
    expectAll(ImprimeCPF_CNPJ,
              {{"", ""}, {"52998224725", "529.982.247-25"}, {"11222333000181", "11.222.333/0001-81"}});
    expectAll(ImprimeCEP, {{"64000123", "64000-123"}, {"640", "640-"}});
    // The phone mask is chosen by digit count. 8, 9, 10 and 11 digits each get a mask, and any
    // other length comes back unchanged.
    expectAll(ImprimeTelefone, {{"32211234", "3221-1234"},
                                {"988776655", "98877-6655"},
                                {"1234567890", "(12) 3456-7890"},
                                {"86988776655", "(86) 98877-6655"},
                                {"123456789012", "123456789012"},
                                {"123", "123"}});
    // A blank in the fourth place is replaced by a dash. A six-character plate, or one containing
    // a non-ASCII letter, is returned unchanged.
    expectAll(ImprimePlaca, {{"ABC1D23", "ABC-1D23"}, {"abc 1d23", "abc-1d23"}, {"ABC-1234", "ABC-1234"},
                             {"AB1234", "AB1234"}, {"ABÇ1234", "ABÇ1234"}});
    // Keeps the first four characters, a dash and the next two, and drops the rest: "123456789"
    // becomes "1234-56".
    expectAll(ImprimeCodigoSeloIPI, {{"123456789", "1234-56"}, {"12", "12-"}});
}

TEST(ImprimeCPF_CNPJ, RefusesOtherLengths)
{
    // Only the 11 and 14 character forms are masked. An empty input returns empty (see above),
    // while 12, 1 and 13 characters throw the same message.
    for (const char* text : {"123456789012", "1", "1122233300018"}) {
        try {
            ImprimeCPF_CNPJ(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "CPF ou CNPJ inválido.") << text;
        }
    }
}

TEST(IsValidEmail, AppliesTheSimpleAddressRule)
{
    expectAll(IsValidEmail, {{"a@b.com", true},
                             {"a@b.co", false},   // four-character domain
                             {"a@bcd.e", false},  // one character after the first dot
                             {"a@bb.cd", true},
                             {"a+b@b.com", false},
                             {"a@b@c.com", false},
                             {"a@.bcom", true},
                             {"@b.com", false},
                             {"ab.com", false},
                             {"a@bcdef", false},
                             {"nome.sobre_nome-x@empresa.com.br", true},
                             {"joão@b.com", false}});
}

TEST(NFeKey, CheckDigitAndValidation)
{
    // A 44-digit key whose check digit is 9.
    const std::string valid = "22241211222333000181550010000001231123456789";
    EXPECT_EQ(DigitoVerificadorNFe(valid), 9);
    // Character 44 is not read: a placeholder gets its digit computed.
    EXPECT_EQ(DigitoVerificadorNFe(valid.substr(0, 43) + "X"), 9);
    EXPECT_EQ(DigitoVerificadorNFe("22241211222333000181550010000000031123456780"), 0);  // remainder 0
    EXPECT_EQ(DigitoVerificadorNFe("22241211222333000181550010000000071123456780"), 0);  // remainder 1
    // A letter in the middle of the key makes the digit computation throw ConversionError.
    // IsChaveNFe returns false for the same key instead of throwing.
    std::string letter = valid;
    letter[10] = 'A';
    EXPECT_THROW(DigitoVerificadorNFe(letter), ConversionError);
    EXPECT_FALSE(IsChaveNFe(letter));
    try {
        // A 43-character key is too short and throws Error with the message below.
        DigitoVerificadorNFe(valid.substr(0, 43));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Chave de NF-e inválida.");
    }

    // Besides length and check digit, the cases show that the model, state code and issuer CNPJ
    // inside the key are validated.
    expectAll(IsChaveNFe, {{"22241211222333000181550010000001231123456789", true},
                           {"35241211222333000181650010000000011000000017", true},   // NFC-e
                           {"22241211222333000181550010000001231123456788", false},  // check digit
                           {"2224121122233300018155001000000123112345678", false},
                           {"222412112223330001815500100000012311234567890", false},
                           {"22241211222333000181570010000001231123456786", false},  // model 57
                           {"10241211222333000181550010000001231123456788", false},  // state 10
                           {"22241211222333000182550010000001231123456780", false}}); // issuer CNPJ
}

TEST(Ean, CheckDigitValidationAndGeneratedCodes)
{
    // Twelve digits give the check digit, a full 13-digit code gives an empty string, and a letter
    // throws.
    EXPECT_EQ(DigitoEAN13("789123456789"), "5");
    EXPECT_EQ(DigitoEAN13("7891234567895"), "");
    EXPECT_THROW(DigitoEAN13("78912345678A"), ConversionError);

    // Empty input, blanks and the exact text "SEM GTIN" are accepted. Both 8 and 13 digit codes
    // are checked, and 12 digits fail.
    expectAll(VerificaEAN, {{"", true},
                            {"   ", true},
                            {"SEM GTIN", true},
                            {"7891234567895", true},
                            {" 7891234567895 ", true},
                            {"7891234567894", false},
                            {"96385074", true},
                            {"96385075", false},
                            {"789123456789", false},
                            {"7894900011517", true}});
    // Only the upper-case "SEM GTIN" is special; the lower-case form is parsed as digits and
    // throws.
    EXPECT_THROW(VerificaEAN("sem gtin"), ConversionError);
    EXPECT_THROW(VerificaEAN("78912345678X5"), ConversionError);
    // The check position is read as a number only when the weighted sum ends in 0.
    EXPECT_THROW(VerificaEAN("000000000000X"), ConversionError);
    EXPECT_FALSE(VerificaEAN("789123456789X"));

    // The code is built as 789, the first four characters of the document, the item code padded
    // with zeros or cut to five, and an EAN-13 check digit. "123" gives 789 1122 12300 4, and
    // "1234567" gives 789 1122 12345 5.
    EXPECT_EQ(GerarCodigoBarras("11222333000181", "123"), "7891122123004");
    EXPECT_EQ(GerarCodigoBarras("11222333000181", "1234567"), "7891122123455");
    // A document too short to supply four characters gives an empty string, while punctuation in
    // the document throws.
    EXPECT_EQ(GerarCodigoBarras("112", "123"), "");
    EXPECT_THROW(GerarCodigoBarras("11.222", "1"), ConversionError);
}

// Holds one optional number, where nullopt makes IsNull true. The label is always "Código", which
// is why the expected message contains it.
class FakeField : public TField {
public:
    FakeField(std::optional<double> value) : m_value(value) {}
    bool IsNull() const override { return !m_value; }
    std::int32_t AsInteger() const override { return static_cast<std::int32_t>(*m_value); }
    double AsFloat() const override { return *m_value; }
    std::string DisplayLabel() const override { return "Código"; }

private:
    std::optional<double> m_value;
};

// The maximum is passed before the minimum, and both bounds are inclusive. Swapped bounds (1, 10)
// refuse even 5, and a null field is refused.
TEST(FieldRangeChecks, TakeTheLargestValueFirst)
{
    struct Case {
        std::optional<double> value;
        int maximum, minimum;
        bool passes;
    };
    const std::vector<Case> cases = {{5, 10, 1, true},  {1, 10, 1, true},     {10, 10, 1, true},
                                     {11, 10, 1, false}, {0, 10, 1, false},   {5, 1, 10, false},
                                     {std::nullopt, 10, 1, false}};
    for (const auto& c : cases) {
        const FakeField field(c.value);
        const std::string label = c.value ? std::to_string(*c.value) : "null";
        // Both functions share one signature, so every case runs through each of them.
        for (auto check : {VerificaCodigo, VerificaPercentual}) {
            if (c.passes) {
                EXPECT_NO_THROW(check(field, c.maximum, c.minimum)) << label;
                continue;
            }
            try {
                check(field, c.maximum, c.minimum);
                ADD_FAILURE() << "no error for " << label;
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Valor inválido para o campo 'Código'.") << label;
            }
        }
    }
    // VerificaPercentual keeps fractions: 2.5 within 2 to 3 passes, 3.5 is refused, and NaN is
    // refused.
    EXPECT_NO_THROW(VerificaPercentual(FakeField(2.5), 3, 2));
    EXPECT_THROW(VerificaPercentual(FakeField(3.5), 3, 2), Error);
    EXPECT_THROW(VerificaPercentual(FakeField(std::nan("")), 3, 2), Error);
}

} // namespace
} // namespace pix
