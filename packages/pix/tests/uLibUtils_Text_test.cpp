// Padding, cutting, joining, replacing, rounding, fractions and dates.
#include "uLibUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pix {
namespace {

// StrZero and the 2 variants only pad; PadL and PadR also cut, keeping the first characters;
// PadCenter adds (width minus length) / 2 on each side, so "ab" in 5 gets one '*' each side and
// length 4.
TEST(Padding, CutsOrKeepsAsEachRoutineSays)
{
    EXPECT_EQ(StrZero("7", 2, u'0'), "07");
    EXPECT_EQ(StrZero("123", 2, u'0'), "123");
    EXPECT_EQ(PadL("123", u'0', 2), "12");
    EXPECT_EQ(PadL("7", u'0', 3), "007");
    EXPECT_EQ(PadR("123", u'0', 2), "12");
    EXPECT_EQ(PadR("7", u'*', 3), "7**");
    EXPECT_EQ(PadRZero("12", 4), "1200");
    EXPECT_EQ(PadCenter("ab", 5, u'*'), "*ab*");
    EXPECT_EQ(PadCenter("ab", 6, u'*'), "**ab**");
    EXPECT_EQ(PadCenter("abcdef", 2, u'*'), "abcdef");
    EXPECT_EQ(PadR2("abc", 2, u'-'), "abc");
    EXPECT_EQ(PadR2("abc", 5, u'-'), "abc--");
    EXPECT_EQ(PadL2("abc", 5, u'-'), "--abc");
    EXPECT_EQ(PadL2("abc", 1, u'-'), "abc");
    EXPECT_EQ(Replica(u'x', 3), "xxx");
    // A negative count gives an empty string.
    EXPECT_EQ(Replica(u'x', -1), "");
    EXPECT_EQ(FormataTexto("ab", u'.', 4), "ab..");
    // Lengths count UTF-16 code units: "ã" is one, a character beyond U+FFFF two.
    EXPECT_EQ(PadR("ação", u'_', 6), "ação__");
    // The emoji is two units, so one '0' reaches length 3.
    EXPECT_EQ(PadL("😀", u'0', 3), "0😀");
    // '€' is one unit, so the fill is not limited to one byte.
    EXPECT_EQ(PadR("ção", u'€', 4), "ção€");
}

TEST(FormataCampo, CutsByCountAndAligns)
{
    const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25 characters
    // The text is cut every 10 characters and joined with CR LF; only the short last piece is
    // aligned: right gets 5 spaces, centre (10 - 5) / 2 = 2, left none.
    EXPECT_EQ(FormataCampo(text, 10, TAlinhamento::alDireita), "abcdefghij\r\nklmnopqrst\r\n     uvwxy");
    EXPECT_EQ(FormataCampo(text, 10, TAlinhamento::alEsquerda), "abcdefghij\r\nklmnopqrst\r\nuvwxy");
    EXPECT_EQ(FormataCampo(text, 10, TAlinhamento::alCentro), "abcdefghij\r\nklmnopqrst\r\n  uvwxy");
    // Width zero and empty text both give an empty result.
    EXPECT_EQ(FormataCampo(text, 0, TAlinhamento::alDireita), "");
    EXPECT_EQ(FormataCampo("", 10, TAlinhamento::alDireita), "");
}

TEST(ExLeftAndExRight, CutAtTheFirstSeparatorOrByCount)
{
    // Text forms split at the first separator; ExRight is empty when the separator is absent or
    // empty, while ExLeft then returns the whole text.
    EXPECT_EQ(ExLeft("1.2.3", "."), "1");
    EXPECT_EQ(ExRight("1.2.3", "."), "2.3");
    EXPECT_EQ(ExLeft("1.2.3", u'.'), "1");
    EXPECT_EQ(ExRight("1.2.3", u'.'), "2.3");
    EXPECT_EQ(ExLeft("123", "."), "123");
    EXPECT_EQ(ExRight("123", "."), "");
    EXPECT_EQ(ExRight("123", ""), "");
    EXPECT_EQ(ExLeft("a::b", "::"), "a");
    EXPECT_EQ(ExRight("a::b", "::"), "b");
    // Count forms take the first or last n characters, and the whole text when n is larger.
    EXPECT_EQ(ExLeft("abc", 2), "ab");
    EXPECT_EQ(ExLeft("abc", 5), "abc");
    EXPECT_EQ(ExRight("abc", 5), "abc");
    EXPECT_EQ(ExRight("abc", 0), "");
    EXPECT_EQ(ExRight("abcdé", 2), "dé");
}

// When nothing is left, the text-separator form returns false and keeps piece, while the set,
// character and count forms empty it; without a separator the whole rest is taken and s emptied.
TEST(ExExtractLeft, TakesPiecesOffTheFront)
{
    std::string s = "a;b", piece = "untouched";
    EXPECT_TRUE(ExExtractLeft(s, piece, std::string(";")));
    EXPECT_EQ(piece, "a");
    EXPECT_EQ(s, "b");
    EXPECT_TRUE(ExExtractLeft(s, piece, std::string(";")));
    EXPECT_EQ(piece, "b");
    EXPECT_EQ(s, "");
    EXPECT_FALSE(ExExtractLeft(s, piece, std::string(";")));
    EXPECT_EQ(piece, "b");  // the text form leaves the piece as it was

    s = "x,y;z";
    EXPECT_TRUE(ExExtractLeft(s, piece, MakeCharSet(";,")));
    EXPECT_EQ(piece, "x");
    EXPECT_EQ(s, "y;z");
    // The one-argument overloads return the piece instead of a flag.
    EXPECT_EQ(ExExtractLeft(s, MakeCharSet(";,")), "y");
    EXPECT_EQ(ExExtractLeft(s, u';'), "z");
    EXPECT_EQ(s, "");
    piece = "old";
    EXPECT_FALSE(ExExtractLeft(s, piece, u';'));
    EXPECT_EQ(piece, "");  // the set form empties it

    s = "abcdef";
    EXPECT_TRUE(ExExtractLeft(s, piece, 4));
    EXPECT_EQ(piece, "abcd");
    EXPECT_EQ(ExExtractLeft(s, 4), "ef");
    EXPECT_FALSE(ExExtractLeft(s, piece, 4));
    EXPECT_EQ(piece, "");

    s = "no separator";
    EXPECT_EQ(ExExtractLeft(s, std::string("|")), "no separator");
    EXPECT_EQ(s, "");
}

TEST(ExConcate, SkipsEmptyTextsButJoinsEveryNumber)
{
    // Empty texts are skipped and pieces are joined by the separator plus a space; numbers are
    // never skipped, zero included.
    EXPECT_EQ(ExConcate(std::vector<std::string>{"a", "", "b"}, u','), "a, b");
    EXPECT_EQ(ExConcate(std::vector<std::string>{"", ""}, u','), "");
    EXPECT_EQ(ExConcate(std::vector<std::int32_t>{1, 0, -3}, u';'), "1; 0; -3");
}

TEST(ReplaceString, RestartsTheSearchAndEndsWhenTheNewTextHoldsTheOld)
{
    // After each replacement the search restarts from the start: "aab" gives "ab", then "b".
    EXPECT_EQ(ReplaceString("aab", "ab", "b"), "b");
    EXPECT_EQ(ReplaceString("a.b.c", ".", "/"), "a/b/c");
    EXPECT_EQ(ReplaceString("abc", "", "x"), "abc");
    // Repeating the replacement would never end here.
    EXPECT_EQ(ReplaceString("a-b", "-", "--"), "a--b");
    // When the new text contains the old, each occurrence is replaced once only.
    EXPECT_EQ(ReplaceString("xx", "x", "yxy"), "yxyyxy");
}

TEST(Characters, AccentsHexAndCodes)
{
    EXPECT_EQ(RemoveAcento("Ação"), "Acao");
    EXPECT_EQ(RemoveAcento("ÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ àâêôûãõáéíóúçüñý"), "AAEOUAOAEIOUCUNY aaeouaoaeioucuny");
    // These grave accents are not in the table and stay as they are.
    EXPECT_EQ(RemoveAcento("è ì ò ù"), "è ì ò ù");
    // Pairs of hex digits in either case become character codes, and a lone trailing digit is
    // ignored; 0xE9 gives "é", and a bad digit throws ConversionError.
    EXPECT_EQ(HexToString("414"), "A");
    EXPECT_EQ(HexToString("4a6B"), "Jk");
    EXPECT_EQ(HexToString("E9"), "é");
    EXPECT_THROW(HexToString("4G"), ConversionError);
    // Tab and '€' both give 255, like U+00FF, while space and U+00FE keep their own codes.
    EXPECT_EQ(ASCIIToInt(u'\t'), 255);
    EXPECT_EQ(ASCIIToInt(u' '), 32);
    EXPECT_EQ(ASCIIToInt(u'\u00FE'), 254);
    EXPECT_EQ(ASCIIToInt(u'\u00FF'), 255);
    EXPECT_EQ(ASCIIToInt(u'\u20AC'), 255);
}

// Halves round away from zero on the decimal digits as written, so 2.675, not exact in binary,
// still gives 2.68; negative decimals round left of the point: 1234.5678 to -2 is 1200.
TEST(ExRound, RoundsDecimalHalvesAsWritten)
{
    struct Case {
        long double value;
        int decimals;
        long double expected;
    };
    const std::vector<Case> cases = {{2.675L, 2, 2.68L}, {1.005L, 2, 1.01L},   {2.5L, 0, 3.0L},
                                     {-2.5L, 0, -3.0L},  {1234.5678L, -2, 1200.0L}, {0.125L, 2, 0.13L},
                                     {-1.45L, 1, -1.5L}, {1.444L, 2, 1.44L},   {0.0L, 2, 0.0L}};
    for (const auto& c : cases) {
        EXPECT_NEAR(static_cast<double>(ExRound(c.value, c.decimals)), static_cast<double>(c.expected), 1e-12)
            << static_cast<double>(c.value) << " to " << c.decimals;
        EXPECT_EQ(TBRound(c.value, c.decimals), ExRound(c.value, c.decimals));
    }
}

TEST(DisplayPatterns, ChangeOnlyForKnownIndexes)
{
    // These set shared globals; index n gives n + 1 decimals for 1 to 3, while 4 for prices and 0
    // for discounts leave the previous pattern.
    FormataCasasPreco(3);
    EXPECT_EQ(ExStrFmtMonet, "#,####0.0000");
    FormataCasasPreco(4);
    EXPECT_EQ(ExStrFmtMonet, "#,####0.0000");
    FormataCasasPreco(2);
    EXPECT_EQ(ExStrFmtMonet, "#,###0.000");
    FormataCasasPreco(1);
    EXPECT_EQ(ExStrFmtMonet, "#,##0.00");
    FormataCasasDescto(2);
    EXPECT_EQ(ExStrFmtPerc, "0.000 %");
    FormataCasasDescto(0);
    EXPECT_EQ(ExStrFmtPerc, "0.000 %");
    FormataCasasDescto(3);
    EXPECT_EQ(ExStrFmtPerc, "0.0000 %");
    FormataCasasDescto(1);
    EXPECT_EQ(ExStrFmtPerc, "0.00 %");
}

TEST(Fractions, BothDirections)
{
    // 0.3 gives the nearest simple fraction 1/3, whole values print as numbers, 2.5 prints with a
    // comma, and zero and negatives give "0".
    EXPECT_EQ(DecimalToFracStr(0.25), "1/4");
    EXPECT_EQ(DecimalToFracStr(0.3), "1/3");
    EXPECT_EQ(DecimalToFracStr(1), "1");
    EXPECT_EQ(DecimalToFracStr(2.5), "2,5");  // the host's default decimal separator
    EXPECT_EQ(DecimalToFracStr(0), "0");
    EXPECT_EQ(DecimalToFracStr(-0.5), "0");
    // Text without a slash gives 0; a non-number throws ConversionError, and a zero denominator
    // throws Error with its own message.
    EXPECT_EQ(FracStrToDecimal("1/4"), 0.25);
    EXPECT_EQ(FracStrToDecimal("-3/2"), -1.5);
    EXPECT_EQ(FracStrToDecimal("4"), 0);
    EXPECT_THROW(FracStrToDecimal("a/2"), ConversionError);
    try {
        FracStrToDecimal("1/0");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Divisão por zero.");
    }
}

TEST(Fatorial, ExactWithin32BitsAndAnErrorBeyond)
{
    // 12! = 479001600 still fits in 32 bits; 13! and negatives throw instead.
    EXPECT_EQ(Fatorial(0), 1);
    EXPECT_EQ(Fatorial(5), 120);
    EXPECT_EQ(Fatorial(12), 479001600);
    // 13! would wrap to 1932053504 in 32 bits.
    EXPECT_THROW(Fatorial(13), Error);
    EXPECT_THROW(Fatorial(-1), Error);
}

// The numbers go through the messageBox hook between an opening and a closing line; 4 is allowed,
// 5 and -1 throw.
TEST(Perfeitos, ShowsTheNumbersThroughTheHostAndIsBounded)
{
    std::vector<std::string> shown;
    const THostHooks saved = GetHostHooks();
    THostHooks hooks = saved;
    hooks.messageBox = [&](const std::string& text, TMsgDlgType) { shown.push_back(text); };
    SetHostHooks(hooks);
    Perfeitos(4);
    EXPECT_THROW(Perfeitos(5), Error);
    EXPECT_THROW(Perfeitos(-1), Error);
    SetHostHooks(saved);
    EXPECT_EQ(shown, (std::vector<std::string>{"Os numeros perfeitos sao ", "6", "28", "496", "8128",
                                               "Pressione qualquer tecla para finalizar..."}));
}

TEST(ImprimeData, MasksSixAndEightDigits)
{
    // A two-digit year gets "20" in front, masked text and four digits pass unchanged, and a
    // letter in eight digits raises Error with its message.
    EXPECT_EQ(ImprimeData("31122024"), "31/12/2024");
    EXPECT_EQ(ImprimeData("311224"), "31/12/2024");
    EXPECT_EQ(ImprimeData("31/12/2024"), "31/12/2024");
    EXPECT_EQ(ImprimeData("3112"), "3112");
    try {
        ImprimeData("3112202a");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Formato de data inválido.");
    }
    EXPECT_THROW(ImprimeData("3112/2"), ConversionError);  // year part "/2"
}

class FakeEdit : public TEditControl {
public:
    std::string text;
    std::string Text() const override { return text; }
    void SetText(const std::string& value) override { text = value; }
};

// Eight digits in the edit are masked and the key is cleared; digits, '/' and backspace (8) pass,
// and four digits stay unmasked.
TEST(VerificaData, MasksEightDigitsAndDropsOtherKeys)
{
    FakeEdit edit;
    edit.text = "31122024";
    char16_t key = u'a';
    VerificaData(edit, key);
    EXPECT_EQ(edit.text, "31/12/2024");
    EXPECT_EQ(key, 0);
    for (char16_t allowed : {u'5', u'/', char16_t(8)}) {
        key = allowed;
        VerificaData(edit, key);
        EXPECT_EQ(key, allowed);
    }
    edit.text = "3112";
    VerificaData(edit, key);
    EXPECT_EQ(edit.text, "3112");
}

TEST(DatesForDatabases, ConvertBetweenForms)
{
    // SQLite dates run year-month-day with a four-digit year; the Firebird form uses dots.
    EXPECT_EQ(DateSQLiteToDateFirebird("2024-12-31"), "31/12/2024");
    EXPECT_EQ(DateToStrSQLite(std::chrono::year(2024) / 2 / 9), "2024-02-09");
    // Year 999 is zero-padded to 0999.
    EXPECT_EQ(DateToStrSQLite(std::chrono::sys_days(std::chrono::year(999) / 1 / 1)), "0999-01-01");
    EXPECT_EQ(DateFirebirdFromLocal("31/12/2024"), "31.12.2024");
}

// Each invalid date shows an error message through the host and then throws Abort, so four inputs
// give four messages.
TEST(DateFirebirdFromLocal, TellsTheUserAndAbortsSilentlyOnAnInvalidDate)
{
    std::vector<std::pair<std::string, TMsgDlgType>> shown;
    const THostHooks saved = GetHostHooks();
    THostHooks hooks = saved;
    hooks.messageBox = [&](const std::string& text, TMsgDlgType type) { shown.emplace_back(text, type); };
    SetHostHooks(hooks);
    for (const char* text : {"31/02/2024", "2024-12-31", "", "1/1"})
        EXPECT_THROW(DateFirebirdFromLocal(text), Abort) << text;
    SetHostHooks(saved);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].first, "A data informada não é válida.");
    EXPECT_EQ(shown[0].second, TMsgDlgType::mtError);
}

} // namespace
} // namespace pix
