/*
 * Tests the service catalog's lookup and the check of the service-line dialog. The search
 * statement is run against three seeded services, a code is looked up exactly, and the dialog's
 * text fields are checked in order and turned into a draft line.
 */
#include "NFSeServiceCatalog.h"

#include "NFSeRows.h"

using namespace nfsetest;
using Field = ServiceItemProblem::Field;

namespace {

class ServiceCatalogTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        NFSeDbTest::SetUp();
        service("01.07", "SUPORTE TECNICO EM INFORMATICA");
        service("01.05", "LICENCIAMENTO DE PROGRAMAS");
        // The percent sign in this description lets the test show that a searched '%' matches only
        // itself.
        service("08.02", "TREINAMENTO 100% PRESENCIAL");
    }
    QStringList listed(const QString& busca)
    {
        const Statement s = ServiceCatalog::listStatement(busca);
        QStringList out;
        for (const QString& row : rows(s.sql, s.params))
            out << row.section('|', 1);  // without the id
        return out;
    }
};

} // namespace

TEST_F(ServiceCatalogTest, TheLookupListsByDescriptionContainingTheText)
{
    // An empty search lists every service, ordered by code.
    EXPECT_EQ(listed(""), QStringList({"01.05|LICENCIAMENTO DE PROGRAMAS", "01.07|SUPORTE TECNICO EM INFORMATICA",
                                       "08.02|TREINAMENTO 100% PRESENCIAL"}));
    EXPECT_EQ(listed("  "), listed(""));
    // The search text is trimmed, and lower-case text finds the upper-case description.
    EXPECT_EQ(listed(" tec "), QStringList({"01.07|SUPORTE TECNICO EM INFORMATICA"}));
    // The text may match anywhere in the description: "AM" is inside both PROGRAMAS and
    // TREINAMENTO.
    EXPECT_EQ(listed("AM"), QStringList({"01.05|LICENCIAMENTO DE PROGRAMAS", "08.02|TREINAMENTO 100% PRESENCIAL"}));
    EXPECT_EQ(listed("0%"), QStringList({"08.02|TREINAMENTO 100% PRESENCIAL"}));  // % is only text
    EXPECT_EQ(listed("01.07"), QStringList());  // the code is not searched
}

TEST_F(ServiceCatalogTest, ACodeIsLookedUpTrimmedAndExactly)
{
    EXPECT_EQ(ServiceCatalog::description(db(), " 01.07 "), std::optional<QString>("SUPORTE TECNICO EM INFORMATICA"));
    // Only the whole code matches: neither a prefix nor a '%' in it finds 01.07.
    EXPECT_EQ(ServiceCatalog::description(db(), "01.0"), std::nullopt);
    EXPECT_EQ(ServiceCatalog::description(db(), "01.0%"), std::nullopt);
}

TEST(ServiceItemChecks, ChecksInTheDialogsOrder)
{
    struct Case { ServiceItemForm form; std::optional<ServiceItemProblem> problem; };
    const ServiceItemProblem codigo{Field::Codigo, "Informe o código do serviço!"};
    const ServiceItemProblem descricao{Field::Descricao, "A descrição do serviço não pode ficar em branco!"};
    const ServiceItemProblem quantidade{Field::Quantidade, "Informe uma quantidade válida!"};
    const ServiceItemProblem valor{Field::Valor, "Informe um valor válido!"};
    // Each case fixes the field that the previous case failed on, so the first failing field, in
    // dialog order, is reported.
    const std::vector<Case> cases = {
        {{"  ", "", "0", "0"}, codigo},  // every field wrong: the code first
        {{"01.07", " ", "0", "0"}, descricao},
        {{"01.07", "SUPORTE", "0", "0"}, quantidade},
        {{"01.07", "SUPORTE", "-1", "10"}, quantidade},
        {{"01.07", "SUPORTE", "abc", "10"}, quantidade},
        {{"01.07", "SUPORTE", "1", "0,00"}, valor},
        {{"01.07", "SUPORTE", "1", ""}, valor},
        {{"01.07", "SUPORTE", "1", "12,3,4"}, valor},  // once read as 123,40
        {{"01.07", "SUPORTE", "1", "12.3.4"}, valor},
        {{"01.07", "SUPORTE", "1,5.0", "10"}, quantidade},
        {{"01.07", "SUPORTE", "0,5", "0,01"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceItemChecks::check(c.form), c.problem)
            << c.form.codigo.toStdString() << "|" << c.form.quantidade.toStdString() << "|"
            << c.form.valor.toStdString();

    // The numbers are read in Brazilian form, so "1.234,56" is 1234.56. With four decimals that is
    // 12345600 units, and the quantity 2 is 20000 units. The total is 2 × 1234.56 = 2469.12, which
    // is 246912 cents.
    const NFSeDraftLine line = ServiceItemChecks::line({"01.07", "SUPORTE", "2", "1.234,56"});
    EXPECT_EQ(line, NFSeDraftLine::make("01.07", "SUPORTE", Decimal4::fromUnits(20000), Decimal4::fromUnits(12345600)));
    EXPECT_EQ(line.valor_total, Money::fromCents(246912));
}
