/*
 * Tests how customer listings load and lay out. `load` keeps only active companies in a reseller
 * scope and orders them by legal name. `layout` places the rows on fixed-size pages, where each
 * page repeats the date, the title, the page number, the column headers and the total count.
 */
#include "rules/CustomerListing.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "QtPrinters.h"

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class CustomerListingTest : public DbTest {
protected:
    // Derives the CNPJ as "CNPJ " plus the legal name, so each company gets a distinct key and the
    // expected rows can name it. Companies default to active "S".
    void insert(const QString& razao, const QString& fantasia, const QVariant& vlmensal, const QString& rep,
                const QVariant& ativo = QStringLiteral("S"))
    {
        fixtures::insertCompany(db(), {.cnpj = "CNPJ " + razao, .razao = razao, .fantasia = fantasia, .ativo = ativo,
                                       .vlmensal = vlmensal, .reseller = rep});
    }
};

TEST_F(CustomerListingTest, ListsActiveCompaniesOfTheScopeByLegalName)
{
    insert("ZETA", "Z", "1234.50", r1);
    insert("ALFA", "A", "10.00", r2);
    // A null monthly value still lists the company, with std::nullopt as its amount.
    insert("BETA", "B", QVariant(), r1);
    // Only "S" counts as active: "N", a null flag and an empty flag all keep a company out of
    // every listing below.
    insert("CANCELADA", "C", "1.00", r1, "N");
    insert("SEM FLAG", "S", "1.00", r1, QVariant());
    insert("VAZIA", "V", "1.00", r1, "");

    // ALFA belongs to r2 and is left out. BETA comes before ZETA by legal name, and "1234.50"
    // becomes 123450 cents.
    const std::vector<CustomerListingRow> mine = {{"CNPJ BETA", "BETA", "B", std::nullopt},
                                                  {"CNPJ ZETA", "ZETA", "Z", Money::fromCents(123450)}};
    EXPECT_EQ(CustomerListing::load(db(), {r1, master}).rows, mine);

    const std::vector<CustomerListingRow> all = {{"CNPJ ALFA", "ALFA", "A", Money::fromCents(1000)},
                                                 {"CNPJ BETA", "BETA", "B", std::nullopt},
                                                 {"CNPJ ZETA", "ZETA", "Z", Money::fromCents(123450)}};
    // A scope whose reseller is the master sees every reseller's active companies.
    EXPECT_EQ(CustomerListing::load(db(), {master, master}).rows, all);
    // An empty reseller CNPJ is no master, even when no master is configured.
    EXPECT_TRUE(CustomerListing::load(db(), {QString(), QString()}).rows.empty());
}

// The texts of one page as "text@row" lines, rows counted in line heights.
QStringList texts(const ReportPage& page, qreal lineHeight)
{
    QStringList out;
    // Converts each item's top edge to lines, so a top of 15 at height 10 reads as 1.5.
    for (const auto& item : page)
        out << item.text + "@" + QString::number(item.rect.top() / lineHeight);
    return out;
}

TEST(CustomerListingLayout, EmptyListingShowsHeadersAndZero)
{
    // A page 200 high at 10 a line holds 20 lines, so the total sits on the last line, 19. With no
    // rows, one page is still produced.
    const auto pages = CustomerListing::layout({}, QDate(2026, 12, 16), QSizeF(1000, 200), 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(texts(pages[0], 10), QStringList({"16/12/2026@0", "LISTAGEM DE CLIENTES@0", "1@0", "Cnpj@1.5",
                                                "Razão@1.5", "Fantasia@1.5", "VL. Mensal@1.5",
                                                "TOTAL DE CLIENTES@19", "0@19"}));
}

TEST(CustomerListingLayout, BreaksPagesAndRepeatsHeadersAndTotal)
{
    CustomerListingReport report;
    for (int i = 1; i <= 5; ++i)
        report.rows.push_back({QString("C%1").arg(i), QString("R%1").arg(i), QString("F%1").arg(i),
                               i == 2 ? std::nullopt : std::optional(Money::fromCents(123450 * i))});
    // 90 high at 10 a line: header 3 lines, footer and a gap 2 lines, so 4 details a page.
    const auto pages = CustomerListing::layout(report, QDate(2026, 1, 2), QSizeF(1000, 90), 10);
    ASSERT_EQ(pages.size(), 2u);
    // C2 has no amount, so its text is empty. Amounts print in Brazilian form: 123450 × 3 cents
    // gives "3.703,50". The total on each page shows all 5 rows, not the page's count.
    EXPECT_EQ(texts(pages[0], 10), QStringList({"02/01/2026@0", "LISTAGEM DE CLIENTES@0", "1@0", "Cnpj@1.5", "Razão@1.5",
                                  "Fantasia@1.5", "VL. Mensal@1.5", "C1@3", "R1@3", "F1@3", "1.234,50@3", "C2@4",
                                  "R2@4", "F2@4", "@4", "C3@5", "R3@5", "F3@5", "3.703,50@5", "C4@6", "R4@6",
                                  "F4@6", "4.938,00@6", "TOTAL DE CLIENTES@8", "5@8"}));
    EXPECT_EQ(texts(pages[1], 10), QStringList({"02/01/2026@0", "LISTAGEM DE CLIENTES@0", "2@0", "Cnpj@1.5",
                                                "Razão@1.5", "Fantasia@1.5", "VL. Mensal@1.5", "C5@3", "R5@3",
                                                "F5@3", "6.172,50@3", "TOTAL DE CLIENTES@8", "5@8"}));
    // The amounts stand right-aligned in the last column band.
    const ReportText& amount = pages[0][10];
    // Item 10 is the first amount: 7 header texts come first, then C1, R1 and F1. Its right edge
    // meets the page width of 1000.
    EXPECT_EQ(amount.align, ReportText::Align::Right);
    EXPECT_DOUBLE_EQ(amount.rect.right(), 1000);
}

} // namespace
