/*
 * Tests how PendingCharges reports external calls still waiting for an answer. companyNotice
 * builds one sentence per unanswered charge of a single company, and listNotice counts the
 * companies with such calls within a reseller scope. Each test inserts companies through the
 * fixture helper, then raw chamada_externa rows through call(). Every row gets the same summary,
 * creation time, console and user, so only type, reference, company and state vary between cases.
 * Expected notices are compared as whole strings, so any wording change fails them.
 */
#include "rules/PendingCharges.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "QtPrinters.h"

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class PendingChargesTest : public DbTest {
protected:
    // The razao default matters only when fantasia is blank, as in the list test where it supplies
    // the shown name.
    int company(const QString& fantasia, const QString& reseller, const QString& razao = QStringLiteral("RAZAO"))
    {
        return fixtures::insertCompany(db(), {.razao = razao, .fantasia = fantasia, .reseller = reseller});
    }

    // State defaults to PENDENTE. Fixing the other columns lets one expected sentence body serve
    // every pending row.
    void call(const char* tipo, const QString& referencia, int empresa, const char* estado = "PENDENTE")
    {
        db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, criada, console, usuario)"
                  " VALUES (:tipo, :referencia, :empresa, 'R$ 99,90, vencimento 10/01/2027', :estado,"
                  " '2026-12-16 14:05:09', 'caixa-2 (4242)', 'ana')",
                  {{":tipo", tipo}, {":referencia", referencia}, {":empresa", empresa}, {":estado", estado}});
    }
};

// The editor must name each unanswered charge of the open company, and only those:
// a settled call, another company's call or a note's call would send the user
// looking for a charge that is not in doubt.
TEST_F(PendingChargesTest, TheRecordNamesEachUnansweredChargeOfItsCompany)
{
    const int alfa = company("ALFA", r1);
    const int beta = company("BETA", r1);
    call("EFI_COBRANCA", "C1-L-a1", alfa);
    // FEITA and NAO_ENVIADA rows of the same company must not appear. NFSE_EMISSAO is pending but
    // is not a charge type, so it is left out too.
    call("EFI_COBRANCA", "C1-L-a0", alfa, "FEITA");
    call("EFI_COBRANCA", "C1-L-a2", alfa, "NAO_ENVIADA");
    call("BB_REGISTRO", "000123", alfa);
    call("NFSE_EMISSAO", "900001", alfa);
    call("EFI_COBRANCA", "C2-L-b1", beta, "RECUSADA");

    EXPECT_EQ(PendingCharges::companyNotice(db(), alfa),
              QStringLiteral("Chamada sem resposta: a cobrança EFI C1-L-a1 (R$ 99,90, vencimento 10/01/2027), de "
                             "16/12/2026 14:05:09, no console caixa-2 (4242) (usuário ana). Antes de qualquer nova "
                             "cobrança desta empresa, ela será conferida com o serviço.\n"
                             "Chamada sem resposta: o registro do boleto 000123 no banco (R$ 99,90, vencimento "
                             "10/01/2027), de 16/12/2026 14:05:09, no console caixa-2 (4242) (usuário ana). Antes de "
                             "qualquer nova cobrança desta empresa, ela será conferida com o serviço."));
    // BETA's only call is RECUSADA, so the expected notice is an empty string rather than a
    // sentence.
    EXPECT_EQ(PendingCharges::companyNotice(db(), beta), QString());
}

// The list line counts companies, not calls, only within the user's scope: a reseller
// must not learn of another reseller's customers, and a scope never set reaches none.
TEST_F(PendingChargesTest, TheListCountsCompaniesWithUnansweredChargesInScope)
{
    const int alfa = company("ALFA", r1);
    // A fantasia of only blanks makes the list show the razao instead, as GAMA LTDA in the
    // expected texts.
    const int semFantasia = company("  ", r1, QStringLiteral("GAMA LTDA"));
    const int beta = company("BETA", r2);
    const int quieta = company("QUIETA", r1);
    call("EFI_COBRANCA", "A1", alfa);
    call("BB_REGISTRO", "A2", alfa);
    call("EFI_COBRANCA", "G1", semFantasia);
    call("EFI_COBRANCA", "B1", beta);
    call("EFI_COBRANCA", "Q1", quieta, "FEITA");
    // QUIETA has a settled charge and a pending non-charge call, so it is never counted. ALFA's
    // two calls count once, which gives three companies for master.
    call("NFSE_EMISSAO", "Q2", quieta);

    struct Case { const char* who; ResellerScope scope; QString text; };
    const std::vector<Case> cases = {
        {"master", {master, master}, "3 empresa(s) com cobrança pendente de conferência: ALFA, BETA, GAMA LTDA."},
        {"r1", {r1, master}, "2 empresa(s) com cobrança pendente de conferência: ALFA, GAMA LTDA."},
        {"r2", {r2, master}, "1 empresa(s) com cobrança pendente de conferência: BETA."},
        {"no scope", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PendingCharges::listNotice(db(), c.scope), c.text) << c.who;
}

TEST_F(PendingChargesTest, TheListNamesAFewCompaniesAndCountsTheRest)
{
    // With no rows at all the notice is empty, not a sentence with a zero count.
    EXPECT_EQ(PendingCharges::listNotice(db(), {master, master}), QString());
    for (int i = 1; i <= 7; ++i)
        call("EFI_COBRANCA", QStringLiteral("R%1").arg(i), company(QStringLiteral("EMPRESA %1").arg(i), r1));
    // Only the first five names are listed. The remaining 7 - 5 = 2 appear as "e mais 2".
    EXPECT_EQ(PendingCharges::listNotice(db(), {master, master}),
              QStringLiteral("7 empresa(s) com cobrança pendente de conferência: EMPRESA 1, EMPRESA 2, EMPRESA 3, "
                             "EMPRESA 4, EMPRESA 5 e mais 2."));
}

} // namespace
