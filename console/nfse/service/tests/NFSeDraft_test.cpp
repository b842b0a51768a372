/*
 * Tests for editing NFS-e drafts: how typed decimals are parsed, how one line works out its total
 * and ISS, and how NFSeDraft creates, opens, edits and saves a note and its lines through the
 * NFSeDbTest database. The helpers notes() and lines() return the stored rows as pipe-joined
 * strings, so each check compares exact column text. Changes stay in memory until save, which
 * writes the note and its lines together or writes nothing. Reseller scopes limit which notes and
 * customers can be reached, and the stored situacao decides whether a draft may be changed or
 * transmitted.
 */
#include "NFSeDraft.h"

#include "NFSeRows.h"
#include "TestHelpers.h"

#include <functional>

using namespace nfsetest;
using testsupport::errorOf;

namespace {

// A scope that is master on both sides sees every reseller's companies; its picker returns both of
// them at the end of the scope test.
const ResellerScope masterScope{master, master};

// Quantity and unit value are read as typed pt_BR text, with a comma for decimals.
NFSeDraftLine item(const char* codigo, const char* descricao, const char* quantidade, const char* valor)
{
    return NFSeDraftLine::make(codigo, descricao, Decimal4::parse(quantidade), Decimal4::parse(valor));
}

class NFSeDraftTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        NFSeDbTest::SetUp();
        // The two customers belong to different resellers, r1 and r2, which the scope test relies
        // on.
        m_alfa = company("ALFA FARMA", "12345678000190", r1);
        m_beta = company("BETA DROGARIA", "98765432000110", r2);
    }
    int m_alfa = 0;
    int m_beta = 0;
};

} // namespace

// Typed text follows the one pt_BR rule: "12,3,4" once became 123,40 on an authorised note.
TEST(Decimal4, ReadsTypedTextTheBrazilianWayAndColumnTextApart)
{
    struct Case { const char* text; std::int64_t units; };
    // Units are ten-thousandths. A dot only groups thousands, so "1.250" is 1250, or 12500000
    // units. Surrounding spaces are trimmed, and trailing zeros beyond four decimals are accepted,
    // as in "1,50000".
    const std::vector<Case> cases = {{"1", 10000},        {"1,5", 15000},        {"1.250", 12500000},
                                     {"33,33", 333300},   {"1.234,5678", 12345678}, {"1.234.567", 12345670000},
                                     {"-2", -20000}, {" 0,0001 ", 1}, {"1,50000", 15000}};
    for (const auto& c : cases)
        EXPECT_EQ(Decimal4::parse(c.text).units(), c.units) << c.text;
    // A dot followed by anything other than a group of three digits is rejected, as are a second
    // comma, a fifth significant decimal and exponents.
    for (const char* bad : {"", "abc", "1,00001", "1e5", "1,2,3x", "12,3,4", "12.3.4", "1.5", "1234.5",
                            "1,234.5", "1.23,4"})
        EXPECT_EQ(errorOf([&] { Decimal4::parse(bad); }), "'" + std::string(bad) + "' não é um valor válido")
            << bad;
    // Stored column text uses a dot as the decimal point, and fromWire rejects commas.
    const std::vector<Case> columns = {{"1234.5678", 12345678}, {"5", 50000}, {"0.05", 500}, {"-7.5", -75000}};
    for (const auto& c : columns)
        EXPECT_EQ(Decimal4::fromWire(c.text).units(), c.units) << c.text;
    for (const char* bad : {"1,5", "1.234,5", "1.00001"})
        EXPECT_THROW(Decimal4::fromWire(bad), ConversionError) << bad;
    // wire prints four decimals with a dot; text(2) rounds to two decimals in pt_BR form, so
    // 1234.5678 gives 1.234,57.
    EXPECT_EQ(Decimal4::fromUnits(16665).wire(), "1.6665");
    EXPECT_EQ(Decimal4::fromUnits(-5).wire(), "-0.0005");
    EXPECT_EQ(Decimal4::fromUnits(12345678).text(2), "1.234,57");
}

TEST(NFSeDraftLine, ANewLineTotalsToTheCentAndKeepsTheExactIss)
{
    struct Case { const char* quantidade; const char* valor; std::int64_t totalCents; std::int64_t issUnits; };
    // ISS is 5% of the total already rounded to cents, not of the exact product. For example 1,5 x
    // 10,01 is 15,015, which rounds to 15,02, and 5% of that gives 7510 units; 5% of 15,015 would
    // have given 0,75075.
    const std::vector<Case> cases = {{"1", "33,33", 3333, 16665},
                                     {"3", "33,33", 9999, 49995},
                                     {"1,5", "10,01", 1502, 7510},  // 15,015 rounds half away from zero
                                     {"0,3333", "0,03", 1, 5},       // 0,009999 is a cent
                                     {"2", "0,0049", 1, 5}};          // 0,0098
    for (const auto& c : cases) {
        const NFSeDraftLine line = item("01.07", "SUPORTE", c.quantidade, c.valor);
        EXPECT_EQ(line.valor_total.cents(), c.totalCents) << c.quantidade << " x " << c.valor;
        EXPECT_EQ(line.valor_iss.units(), c.issUnits) << c.quantidade << " x " << c.valor;
        EXPECT_EQ(line.aliquota_iss.units(), 50000);
    }
}

TEST_F(NFSeDraftTest, SavesTheNoteAndItsLinesTogetherWithTheSumAsItsValue)
{
    // create gives the draft its id and the DIGITACAO state without writing any row.
    NFSeDraft draft = NFSeDraft::create(db());
    EXPECT_EQ(draft.id(), 1);
    EXPECT_EQ(draft.situacao(), "DIGITACAO");
    draft.setCustomer(m_alfa);
    for (int i = 0; i < 3; ++i)
        draft.addLine(item("01.07", "SUPORTE", "1", "33,33"));
    EXPECT_EQ(draft.totals(), (NFSeTotals{Money::fromCents(9999), Decimal4::fromUnits(49995)}));
    EXPECT_TRUE(notes().isEmpty());  // lines and note wait for the save

    draft.save(db(), masterScope);
    // A note row reads id|customer|value|situacao; 99.99 is 3 x 33.33.
    EXPECT_EQ(notes(), QStringList({QString("1|%1|99.99|DIGITACAO").arg(m_alfa)}));
    // A line row reads note id, code, description, quantity, unit value to four places, total,
    // rate and ISS to four places.
    const QString stored = "1|01.07|SUPORTE|1|33.3300|33.33|5|1.6665";
    EXPECT_EQ(lines(), QStringList({stored, stored, stored}));
    EXPECT_FALSE(draft.isEditing());
    EXPECT_FALSE(draft.hasPendingLines());

    // Lines changed after the first save change the note's value too.
    draft.removeLine(0);
    draft.addLine(item("01.08", "TREINAMENTO", "2", "50"));
    draft.save(db(), masterScope);
    // 2 x 33.33 + 2 x 50 gives the saved value 166.66.
    EXPECT_EQ(notes(), QStringList({QString("1|%1|166.66|DIGITACAO").arg(m_alfa)}));
    EXPECT_EQ(lines(), QStringList({stored, stored, "1|01.08|TREINAMENTO|2|50.0000|100.00|5|5.0000"}));
}

TEST_F(NFSeDraftTest, PendingLinesLiveOnlyUntilTheEditorIsLeft)
{
    note({7, m_alfa, "DIGITACAO", {}, {}, {}, {}, {}, "10.00"});
    line(7, "01.07", "GUARDADA", "10.00");
    {
        NFSeDraft draft = NFSeDraft::open(db(), masterScope, 7);
        ASSERT_EQ(draft.lines().size(), 1u);
        EXPECT_EQ(draft.lines()[0].discriminacao, "GUARDADA");
        draft.addLine(item("01.07", "NOVA", "1", "5"));
        draft.removeLine(0);
    }  // left without saving
    EXPECT_EQ(lines(), QStringList({"7|01.07|GUARDADA|1|10.0000|10.00|5|0.5000"}));
    EXPECT_EQ(notes(), QStringList({QString("7|%1|10.00|DIGITACAO").arg(m_alfa)}));

    // Deleting the only line and saving leaves the note at 0.
    NFSeDraft draft = NFSeDraft::open(db(), masterScope, 7);
    draft.removeLine(0);
    // Once no lines are left, the totals equal a default NFSeTotals.
    EXPECT_EQ(draft.totals(), NFSeTotals{});
    draft.save(db(), masterScope);
    EXPECT_EQ(lines(), QStringList());
    EXPECT_EQ(notes(), QStringList({QString("7|%1|0.00|DIGITACAO").arg(m_alfa)}));
}

TEST_F(NFSeDraftTest, TypedCellsStayAsTypedAndAreStored)
{
    NFSeDraft draft = NFSeDraft::create(db());
    draft.setCustomer(m_alfa);
    draft.addLine(item("01.07", "SUPORTE", "1", "100"));
    draft.save(db(), masterScope);
    // Cells can still be changed after a save; they edit the loaded lines, which only reach the
    // database on the next save.
    draft.setCell(0, NFSeLineField::Quantidade, "2");
    draft.setCell(0, NFSeLineField::ValorIss, "3,1234");
    // A value that cannot be parsed fails with the same message Decimal4::parse gives and leaves
    // the line as it was.
    EXPECT_EQ(errorOf([&] { draft.setCell(0, NFSeLineField::ValorTotal, "x"); }), "'x' não é um valor válido");
    // Nothing recomputes the line from a typed quantity.
    EXPECT_EQ(draft.totals(), (NFSeTotals{Money::fromCents(10000), Decimal4::fromUnits(31234)}));
    draft.save(db(), masterScope);
    EXPECT_EQ(lines(), QStringList({"1|01.07|SUPORTE|2|100.0000|100.00|5|3.1234"}));
}

TEST_F(NFSeDraftTest, AFailedSaveWritesNeitherNoteNorLines)
{
    NFSeDraft draft = NFSeDraft::create(db());
    draft.addLine(item("01.07", "SUPORTE", "1", "10"));
    // A missing customer is caught before anything is written.
    EXPECT_EQ(errorOf([&] { draft.save(db(), masterScope); }), "Selecione o cliente (Razao) da nota.");

    // A code longer than its column fails the second statement, after the note's insert.
    draft.setCustomer(m_alfa);
    draft.addLine(item("01.07.99999", "SUPORTE", "1", "10"));
    EXPECT_THROW(draft.save(db(), masterScope), DbError);
    // Both tables are empty even though the note's insert ran, so the note and its lines are
    // undone together; the draft stays editing with its lines pending, so it can be saved again.
    EXPECT_EQ(notes(), QStringList());
    EXPECT_EQ(lines(), QStringList());
    EXPECT_TRUE(draft.isEditing());
    EXPECT_TRUE(draft.hasPendingLines());

    // The same draft saves once the bad line is gone.
    draft.removeLine(1);
    draft.save(db(), masterScope);
    EXPECT_EQ(notes(), QStringList({QString("1|%1|10.00|DIGITACAO").arg(m_alfa)}));
}

TEST_F(NFSeDraftTest, ReachesOnlyNotesAndCustomersOfTheScope)
{
    const ResellerScope r1Scope{r1, master};
    NFSeDraft draft = NFSeDraft::create(db());
    draft.setCustomer(m_beta);  // r2's company
    // A customer outside the scope fails as if it did not exist, and no note is written.
    EXPECT_EQ(errorOf([&] { draft.save(db(), r1Scope); }), "Cliente não encontrado.");
    EXPECT_EQ(notes(), QStringList());

    note({8, m_beta, "ERRO"});
    EXPECT_EQ(errorOf([&] { NFSeDraft::open(db(), r1Scope, 8); }), "NFS-e não encontrada.");
    NFSeDraft theirs = NFSeDraft::open(db(), {r2, master}, 8);
    theirs.addLine(item("01.07", "SUPORTE", "1", "10"));
    // Authorised by another console meanwhile: the note is left as the city has it.
    db().exec("UPDATE nfse_emitidas SET situacao = 'AUTORIZADA' WHERE id = 8");
    EXPECT_EQ(errorOf([&] { theirs.save(db(), {r2, master}); }),
              "Apenas notas em DIGITAÇÃO ou com ERRO podem ser alteradas.");
    EXPECT_EQ(lines(), QStringList());

    // read returns nothing for a customer outside the scope instead of failing.
    EXPECT_EQ(NFSeCustomers::read(db(), r1Scope, m_beta), std::nullopt);
    EXPECT_EQ(NFSeCustomers::read(db(), r1Scope, m_alfa)->razao, "ALFA FARMA");
    EXPECT_EQ(rows(NFSeCustomers::pickerStatement(r1Scope).sql, NFSeCustomers::pickerStatement(r1Scope).params),
              QStringList({QString("%1|ALFA FARMA|ALFA FARMA F|12345678000190").arg(m_alfa)}));
    EXPECT_EQ(rows(NFSeCustomers::pickerStatement(masterScope).sql).size(), 2);
}

TEST_F(NFSeDraftTest, TransmitIsOfferedOnlyForASavedDraftOrFailedNote)
{
    note({10, m_alfa, "DIGITACAO"});
    // Stored in lower case with spaces, it still counts as ERRO, so situacao is compared trimmed
    // and without regard to case.
    note({11, m_alfa, " erro "});
    note({12, m_alfa, "AUTORIZADA"});
    note({13, m_alfa, "CANCELADA"});
    // A note with id 0 may be changed but not transmitted, even though it is in DIGITACAO.
    note({0, m_alfa, "DIGITACAO"});
    // Opened as stored: a pending note is transmitted without a needless "Salvar" (it
    // once had to be saved first); an authorised or cancelled one takes no change.
    struct Case { int id; bool mayTransmit; bool mayChange; };
    const std::vector<Case> cases = {{10, true, true}, {11, true, true}, {12, false, false},
                                     {13, false, false}, {0, false, true}};
    for (const auto& c : cases) {
        NFSeDraft draft = NFSeDraft::open(db(), masterScope, c.id);
        EXPECT_EQ(draft.mayTransmit(), c.mayTransmit) << c.id;
        EXPECT_EQ(draft.mayChange(), c.mayChange) << c.id;
        EXPECT_FALSE(draft.isEditing()) << c.id;
        if (!c.mayChange) {
            // Each of the four edits is refused on an authorised or cancelled note and none of
            // them starts editing.
            for (const auto& change : std::vector<std::function<void()>>{
                     [&] { draft.addLine(item("01.07", "SUPORTE", "1", "1")); }, [&] { draft.setCustomer(m_alfa); },
                     [&] { draft.removeLine(0); }, [&] { draft.setCell(0, NFSeLineField::ValorTotal, "1"); }})
                EXPECT_EQ(errorOf(change), "Apenas notas em DIGITAÇÃO ou com ERRO podem ser alteradas.") << c.id;
            EXPECT_FALSE(draft.isEditing()) << c.id;
            continue;
        }
        draft.addLine(item("01.07", "SUPORTE", "1", "1"));    // pending lines are saved by "Transmitir"
        EXPECT_EQ(draft.mayTransmit(), c.mayTransmit) << c.id;
        draft.setCustomer(m_alfa);                             // a new customer must be saved first
        EXPECT_FALSE(draft.mayTransmit()) << c.id;
    }
    // A new draft can be transmitted only once it has been saved with a customer.
    NFSeDraft fresh = NFSeDraft::create(db());
    EXPECT_FALSE(fresh.mayTransmit());
    fresh.setCustomer(m_alfa);
    fresh.save(db(), masterScope);
    EXPECT_TRUE(fresh.mayTransmit());
}
