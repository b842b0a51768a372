/*
 * Exercises CompanyRecord against a database fixture. It loads an empresa row into the form's text
 * fields, and saves forms back with Brazilian-formatted amounts and dd/MM/yyyy dates. A refused
 * save must name its cause and leave the table exactly as it was, and CNPJ rules depend on who
 * owns a company, on boletos and charges, and on external calls or claims in progress.
 * CompanyRecordTest inserts rows through fixtures, reads them back with load, and calls save with
 * a saver/master pair, a fixed today and the home's settings. CompanyLookupTest sends the CNPJ and
 * postal-code lookups to a FakeHttpServer.
 */
#include "rules/CompanyRecord.h"
#include "outside/OutsideCalls.h"

#include "dao/EmpresaOnlineDao.h"
#include "lookups/Utils.h"
#include "settings/InstallationSettings.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "FakeHttpServer.h"
#include "core/Errors.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include <QSqlQuery>

using testsupport::errorOf;

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;
// Fixed date handed to blank and save, so every "today" outcome is predictable: it is stored as
// 2026-04-10 and shown as 10/04/2026.
const QDate today(2026, 4, 10);

// Column order fixes the order of the |-joined row strings that rows() returns and that the
// expectations below spell out.
const QString companyRow = "SELECT razao, cnpj, fantasia, endereco, numero, bairro, cidade, uf, cep, email, fone, "
                           "responsavel, codibge, observacao, vlmensal, vlanual, vladesao, vencimento, data, "
                           "tipoplano, ativo, cnpj_representante FROM empresa";

class CompanyRecordTest : public DbTest {
protected:
    // Fields not named here, such as endereco, bairro, cidade, uf and cep, take fixture values;
    // the expected forms below show them as RUA A, CENTRO, TERESINA, PI and 64000000. vlanual is
    // left unset and loads as "0,00".
    int insert(const QString& tipoplano, const QString& rep = r1)
    {
        return fixtures::insertCompany(db(), {.cnpj = "12345678000190", .razao = "ALFA LTDA", .fantasia = "ALFA",
                                              .numero = "10", .codibge = "2211001", .email = "a@alfa.com.br",
                                              .fone = "8632221111", .responsavel = "ANA", .observacao = "OBS",
                                              .data = "2025-01-02", .vencimento = "2026-05-31", .vlmensal = "1234.5",
                                              .vladesao = 300, .tipoplano = tipoplano, .reseller = rep});
    }

    // Reads the whole row by codigo and converts it with fromRow. A missing row is reported by
    // EXPECT_TRUE, but the method still goes on to build a form from the record.
    CompanyForm load(int codigo)
    {
        QSqlQuery query = db().select("SELECT * FROM empresa WHERE codigo = :codigo", {{":codigo", codigo}});
        EXPECT_TRUE(query.next());
        return CompanyRecord::fromRow(query.record());
    }

    // The master CNPJ comes from this setting; save also receives master in its {saver, master}
    // pair, and new companies end up owned by it.
    ModelTestHome m_home{{{"Representative/MasterCnpj", master.toStdString()}}};
    DAOPtr<TEmpresaOnline> m_companies = TModelEmpresaOnline::New(m_home.settings().database());
};

// tipoplano maps MENSAL to 0, SEMESTRAL to 1, ANUAL to 2, and any other text, including empty, to
// -1. The stored amount 1234.5 shows as "1.234,50", and ISO dates show as dd/MM/yyyy.
TEST_F(CompanyRecordTest, LoadsAListRowAsTheEditsShowIt)
{
    struct Case { const char* tipoplano; int plano; };
    const std::vector<Case> cases = {{"MENSAL", 0}, {"SEMESTRAL", 1}, {"ANUAL", 2}, {"TRIMESTRAL", -1}, {"", -1}};
    for (const auto& c : cases) {
        const int codigo = insert(c.tipoplano);
        // The values follow CompanyForm's member order, from codigo to plano and ativo, so a
        // reordered struct breaks this list.
        CompanyForm expected{QString::number(codigo), "12345678000190", "ALFA LTDA", "ALFA", "RUA A", "10", "CENTRO",
                             "TERESINA", "PI", "64000000", "a@alfa.com.br", "8632221111", "ANA", "2211001", "OBS",
                             "1.234,50", "0,00", "300,00", "31/05/2026", "02/01/2025", c.plano, true};
        EXPECT_EQ(load(codigo), expected) << c.tipoplano;
    }
}

// Saving an existing company returns its own codigo. Amounts with dot thousands and comma decimals
// are stored as plain decimals (1.250,00 becomes 1250.00), and an unticked ativo is stored as N.
TEST_F(CompanyRecordTest, SavesAnExistingCompanyWithAmountsReadTheBrazilianWay)
{
    const int codigo = insert("TRIMESTRAL");
    CompanyForm form = load(codigo);
    form.vlMensal = "1.250,00";
    form.vlAnual = "15.000,00";
    form.ativo = false;
    form.vencimento = "10/06/2026";
    EXPECT_EQ(CompanyRecord::save(form, *m_companies, db(), {r1, master}, today, m_home.settings()), codigo);

    // A plan that is none of the three is stored as MENSAL.
    EXPECT_EQ(rows(companyRow).join(";").toStdString(),
              QString{"ALFA LTDA|12345678000190|ALFA|RUA A|10|CENTRO|TERESINA|PI|64000000|a@alfa.com.br|"
                          "8632221111|ANA|2211001|OBS|1250.00|15000.00|300.00|2026-06-10|2025-01-02T00:00:00.000|MENSAL|N|" + r1}.toStdString());
}

// r1 saves here, yet the stored cnpj_representante is master. A blank vlAdesao is stored as NULL,
// and the registration date is blank's today.
TEST_F(CompanyRecordTest, ANewCompanyBelongsToTheMasterWhoeverSavesIt)
{
    CompanyForm form = CompanyRecord::blank(today);
    form.razao = "BETA LTDA";
    form.cnpj = "98765432000198";
    form.email = "b@beta.com.br";
    form.vlMensal = "99,90";
    form.vlAnual = "1.198,80";
    form.codibge = "2211001";
    form.vencimento = "  /  /    ";  // an unfilled date becomes today
    form.plano = 2;
    const int codigo = CompanyRecord::save(form, *m_companies, db(), {r1, master}, today, m_home.settings());

    // The returned codigo is the newest row's key.
    EXPECT_EQ(db().scalar("SELECT MAX(codigo) FROM empresa").toInt(), codigo);
    // Plan, annual fee and IBGE code as typed; active at once, so the refreshed list shows it.
    EXPECT_EQ(rows(companyRow).join(";").toStdString(),
              QString{"BETA LTDA|98765432000198||||||||b@beta.com.br|||2211001||99.90|1198.80|NULL|"
                      "2026-04-10|2026-04-10T00:00:00.000|ANUAL|S|" + master}.toStdString());
    // Without a plan chosen it is MENSAL.
    form.cnpj = "11444777000161";
    // plano -1, meaning no plan chosen, is stored as MENSAL, as with the TRIMESTRAL row above.
    form.plano = -1;
    CompanyRecord::save(form, *m_companies, db(), {r1, master}, today, m_home.settings());
    EXPECT_EQ(db().scalar("SELECT tipoplano FROM empresa WHERE cnpj = '11444777000161'").toString(), "MENSAL");
}

// Each case runs against a row owned by r2 and must leave the whole empresa table as it was
// before.
TEST_F(CompanyRecordTest, AFailedSaveNamesItsCauseAndChangesNothing)
{
    const int codigo = insert("MENSAL", r2);
    const QStringList before = rows(companyRow);
    const CompanyForm existing = load(codigo);
    struct Case {
        const char* what;
        CompanyForm form;
        QString reseller;
        std::string error;
    };
    CompanyForm noEmail = CompanyRecord::blank(today);
    noEmail.razao = "GAMA";
    // 31/02/2026 matches the date pattern but is not a real day, so it is refused and not rolled
    // into March.
    CompanyForm badDate = existing;
    badDate.vencimento = "31/02/2026";
    // A new company's impossible date used to be stored as today, with "Cadastro Atualizado!".
    CompanyForm newBadDate = CompanyRecord::blank(today);
    newBadDate.razao = "GAMA";
    newBadDate.cnpj = "11222333000181";
    newBadDate.email = "g@gama.com.br";
    newBadDate.vencimento = "31/02/2026";
    // The due date here is valid, so only the registration date can cause the refusal: both dates
    // are checked.
    CompanyForm newBadCadastro = newBadDate;
    newBadCadastro.vencimento = "10/05/2026";
    newBadCadastro.cadastro = "30/02/2026";
    CompanyForm badAmount = existing;
    badAmount.vlMensal = "abc";
    // The texts carry the "Erro:" prefix that errorOf returns from save.
    const std::vector<Case> cases = {
        {"new without e-mail", noEmail, r2, "Erro:Informe um email"},
        {"impossible date", badDate, r2, "Erro:'31/02/2026' não é uma data válida"},
        {"new company with an impossible due date", newBadDate, r2, "Erro:'31/02/2026' não é uma data válida"},
        {"new company with an impossible registration date", newBadCadastro, r2,
         "Erro:'30/02/2026' não é uma data válida"},
        {"amount that is no number", badAmount, r2, "Erro:'abc' não é um valor válido"},
        // Read the old way, "12.3.4" was stored as 1.234,00.
        {"amount with stray dots", [&] { CompanyForm f = existing; f.vlAnual = "12.3.4"; return f; }(), r2,
         "Erro:'12.3.4' não é um valor válido"},
        // Without the check a reseller could change another's company by its code.
        {"another reseller's company", existing, r1, "Erro:Empresa não encontrada."},
        {"existing company without a due date", [&] { CompanyForm f = existing; f.vencimento = "  /  /    "; return f; }(),
         r2, "Erro:Informe a data de vencimento."},
    };
    // The same r2 row stays in place across all cases, so the before snapshot must hold after
    // every one.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { CompanyRecord::save(c.form, *m_companies, db(), {c.reseller, master}, today, m_home.settings()); }),
                  c.error)
            << c.what;
        EXPECT_EQ(rows(companyRow), before) << c.what;
    }
}

// Five rows are set up: r1's company under edit, a second r1 company, one of r2's, one of the
// master's, and one with a NULL owner.
TEST_F(CompanyRecordTest, ACnpjThatACompanyOfAnotherResellerHoldsIsRefused)
{
    // Boletos find their company by CNPJ: one held by two resellers would hand one's
    // boletos to the other. The same owner may hold a CNPJ twice, as before.
    const auto company = [&](const QString& cnpj, const QVariant& owner) {
        return fixtures::insertCompany(db(), {.cnpj = cnpj, .vencimento = "2026-05-31", .reseller = owner});
    };
    const int own = company("12345678000195", r1);
    company("11111111000191", r1);
    company("22222222000191", r2);
    company("00000000000272", master);
    company("33333333000191", QVariant());
    // Takes r1's own row and changes only its CNPJ, so the save is an update of an existing
    // company.
    const auto existing = [&](const QString& cnpj) {
        CompanyForm f = load(own);
        f.cnpj = cnpj;
        return f;
    };
    // A blank form with the fields a new company needs, so only the CNPJ rule can refuse it.
    const auto fresh = [&](const QString& cnpj) {
        CompanyForm f = CompanyRecord::blank(today);
        f.razao = "NOVA";
        f.cnpj = cnpj;
        f.email = "n@nova.com.br";
        return f;
    };
    const QString table = "SELECT codigo, cnpj, cnpj_representante FROM empresa ORDER BY codigo";
    const QStringList before = rows(table);
    struct Case {
        const char* what;
        CompanyForm form;
        QString saver;
        QString holder;  // CNPJ named in the refusal, empty when the save goes through
    };
    // Even the master, saving an existing company, cannot take a CNPJ that belongs to another
    // owner.
    const std::vector<Case> refused = {
        {"existing, another reseller's CNPJ", existing("22222222000191"), r1, "22222222000191"},
        {"existing, the same saved by the master", existing("22222222000191"), master, "22222222000191"},
        {"existing, a CNPJ of the master's", existing("00000000000272"), r1, "00000000000272"},
        {"existing, a company without a reseller", existing("33333333000191"), r1, "33333333000191"},
        {"new, a reseller's CNPJ", fresh("22222222000191"), master, "22222222000191"},
        // A new company is the master's, so its reseller's own CNPJ is someone else's to it.
        {"new, the saving reseller's own CNPJ", fresh("12345678000195"), r1, "12345678000195"},
    };
    // Each refusal names the CNPJ in conflict and must leave codigo, cnpj and owner of every row
    // untouched.
    for (const auto& c : refused) {
        EXPECT_EQ(errorOf([&] { CompanyRecord::save(c.form, *m_companies, db(), {c.saver, master}, today, m_home.settings()); }),
                  ("Erro:O CNPJ " + c.holder + " já está cadastrado em uma empresa de outro representante.").toStdString())
            << c.what;
        EXPECT_EQ(rows(table), before) << c.what;
    }

    // A new company may reuse the master's CNPJ or the unowned one's, and r1 may move its company
    // to its other CNPJ.
    const std::vector<Case> saved = {
        {"new, a CNPJ of the master's", fresh("00000000000272"), r1, ""},
        {"new, a company without a reseller", fresh("33333333000191"), master, ""},
        {"existing, the same reseller's other CNPJ", existing("11111111000191"), r1, ""},
    };
    for (const auto& c : saved) {
        const int codigo = CompanyRecord::save(c.form, *m_companies, db(), {c.saver, master}, today, m_home.settings());
        // The owner expected follows from the form: new ones, with an empty codigo, belong to
        // master, and the edited one stays r1's.
        EXPECT_EQ(rows("SELECT cnpj, cnpj_representante FROM empresa WHERE codigo = :c", {{":c", codigo}}),
                  QStringList({c.form.cnpj + "|" + (c.form.codigo.isEmpty() ? master : r1)}))
            << c.what;
    }
}

// After "Gravar" the record showed the edits as typed: a new company stored active
// kept its box unticked (the next save cancelled it) and an unfilled due date stayed in
// the edit while today was stored.
TEST_F(CompanyRecordTest, ASavedCompanyReadsBackAsStored)
{
    CompanyForm form = CompanyRecord::blank(today);
    form.razao = "BETA LTDA";
    // A punctuated CNPJ is accepted, and expected, being a copy of form, keeps it in the same
    // text.
    form.cnpj = "11.222.333/0001-81";
    form.email = "b@beta.com.br";
    // "1.250" reads the dot as a thousands separator, giving 1250, shown as "1.250,00".
    form.vlMensal = "1.250";
    form.vencimento = "  /  /    ";
    const int codigo = CompanyRecord::save(form, *m_companies, db(), {r1, master}, today, m_home.settings());

    CompanyForm expected = form;
    expected.codigo = QString::number(codigo);
    expected.vlMensal = "1.250,00";
    expected.vlAnual = "0,00";
    expected.vlAdesao = "0,00";
    expected.vencimento = "10/04/2026";
    expected.plano = 0;
    expected.ativo = true;
    // stored reads the row back, so the form shows what was written: ativo true, plano 0 for
    // MENSAL, and today's due date.
    const CompanyForm shown = CompanyRecord::stored(db(), codigo);
    EXPECT_EQ(shown, expected);
    // Unmarked, so the list's check cell can mark it.
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList{"N"});

    // Saved again as shown (by the master, whose it now is), it stays active; a
    // cancelled one read back stays cancelled.
    CompanyRecord::save(shown, *m_companies, db(), {master, master}, today, m_home.settings());
    // Saving the read-back form keeps ativo S and leaves the amount and date unchanged.
    EXPECT_EQ(rows("SELECT ativo, vlmensal, vencimento FROM empresa"), QStringList{"S|1250.00|2026-04-10"});
    CompanyForm cancelled = shown;
    cancelled.ativo = false;
    CompanyRecord::save(cancelled, *m_companies, db(), {master, master}, today, m_home.settings());
    EXPECT_FALSE(CompanyRecord::stored(db(), codigo).ativo);
}

// "ABC12345678901" was saved, then shown, registered and sent to the city as the CPF
// of its digits; a CNPJ with wrong check digits went through as well.
TEST_F(CompanyRecordTest, RefusesACnpjTypedOrChangedThatIsNoCnpj)
{
    // The fixture's CNPJ is saved back unchanged here, so an invalid CNPJ already stored does not
    // stop other edits.
    const int old = insert("MENSAL");  // its CNPJ never had the right check digits
    CompanyForm kept = load(old);
    kept.fone = "86999990000";
    CompanyRecord::save(kept, *m_companies, db(), {r1, master}, today, m_home.settings());
    EXPECT_EQ(rows("SELECT fone FROM empresa"), QStringList{"86999990000"});

    const QString table = "SELECT codigo, cnpj FROM empresa ORDER BY codigo";
    const QStringList before = rows(table);
    // Inputs include letters, thirteen digits, all zeros, spaced groups and an empty string; each
    // must be refused word for word with the typed text quoted.
    for (const char* typed : {"ABC12345678901", "12345678000191", "1122233300018", "00000000000000",
                              "11 222 333 0001 81", ""}) {
        CompanyForm changed = load(old);
        changed.cnpj = typed;
        CompanyForm fresh = CompanyRecord::blank(today);
        fresh.razao = "NOVA";
        fresh.email = "n@nova.com.br";
        fresh.cnpj = typed;
        const std::string error = "Erro:CNPJ inválido: \"" + std::string(typed) +
                                  "\". Informe os 14 dígitos de um CNPJ com os dígitos verificadores corretos.";
        // A changed CNPJ on an existing row and one typed into a new form are held to the same
        // check and the same message.
        for (const CompanyForm& f : {changed, fresh})
            EXPECT_EQ(errorOf([&] { CompanyRecord::save(f, *m_companies, db(), {r1, master}, today, m_home.settings()); }),
                      error)
                << typed << (f.codigo.isEmpty() ? " new" : " changed");
        // Neither attempt may add or alter a row.
        EXPECT_EQ(rows(table), before) << typed;
    }
}

// A console was killed after EFI made a charge; the CNPJ was then corrected and the next
// run's lookup, by the new CNPJ, missed the charge and billed again. A CNPJ is not
// changed while a call for the company is unsettled or on its way; the other edits are.
TEST_F(CompanyRecordTest, TheCnpjIsNotChangedUnderACallOfTheCompany)
{
    // The saver is always r1, the row's owner, so only the call and claim checks can refuse.
    const int codigo = insert("MENSAL");
    const auto save = [&](const CompanyForm& f) {
        return errorOf([&] { CompanyRecord::save(f, *m_companies, db(), {r1, master}, today, m_home.settings()); });
    };
    CompanyForm changed = load(codigo);
    changed.cnpj = "11222333000181";
    CompanyForm sameCnpj = load(codigo);
    sameCnpj.fone = "86999990000";

    // A PENDENTE EFI charge row for the company. The refusal quotes its reference, summary and
    // creation time, shown as dd/MM/yyyy hh:mm:ss.
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, criada, console, usuario)"
              " VALUES ('EFI_COBRANCA', 'C1-L-a1', :empresa, 'R$ 1.234,50, vencimento 31/05/2026', 'PENDENTE',"
              " '2026-04-10 09:15:00', 'caixa-2 (4242)', 'ana')",
              {{":empresa", codigo}});
    EXPECT_EQ(save(changed),
              "Erro:O CNPJ desta empresa não pode ser alterado agora: a cobrança EFI C1-L-a1 (R$ 1.234,50, vencimento "
              "31/05/2026), de 10/04/2026 09:15:00, ainda não teve resposta do serviço. Essa chamada é conferida com o "
              "serviço antes da próxima cobrança ou nota fiscal desta empresa; tente de novo depois disso.");
    // errorOf returns "(no error)" when nothing is thrown: the phone change goes through while the
    // call is pending.
    EXPECT_EQ(save(sameCnpj), "(no error)");
    EXPECT_EQ(rows("SELECT cnpj, fone FROM empresa"), QStringList({"12345678000190|86999990000"}));

    // With the call settled, the remaining block comes from a Claim held on a separate connection
    // for this company.
    db().exec("UPDATE chamada_externa SET estado = 'FEITA'");
    {
        // The claim is held only inside this scope; once otherConsole and billing are destroyed at
        // its end, the save below goes through.
        DbConnection otherConsole(settings());
        const std::optional<Claim> billing = Claim::take(otherConsole, Claim::Target::Company, codigo);
        ASSERT_TRUE(billing);
        EXPECT_EQ(save(changed), "Erro:O CNPJ desta empresa não pode ser alterado agora: outro console está gerando "
                                 "um boleto ou uma nota fiscal desta empresa neste momento. Tente de novo em instantes.");
        EXPECT_EQ(rows("SELECT cnpj FROM empresa"), QStringList({"12345678000190"}));
    }
    EXPECT_EQ(save(changed), "(no error)");
    EXPECT_EQ(rows("SELECT cnpj FROM empresa"), QStringList({"11222333000181"}));
    // The claim taken for the change is let go: another console's run can take it at once.
    DbConnection nextRun(settings());
    EXPECT_TRUE(Claim::take(nextRun, Claim::Target::Company, codigo));
}

// A company's CNPJ was corrected and its boletos kept the old one; another reseller then
// saved a company with the old CNPJ and saw, and deleted, them.
TEST_F(CompanyRecordTest, ACnpjWhoseBoletosTheUserDoesNotReachIsRefused)
{
    // Two CNPJs with no company: one has a bank boleto and the other an EFI charge. r1Own is a
    // CNPJ that r1's own company holds along with its charge.
    const QString orphanBoletos = "11222333000181", orphanCharges = "11444777000161", r1Own = "00000000000191";
    fixtures::insertBankBoleto(db(), {.cnpj = orphanBoletos});
    fixtures::insertEfiCharge(db(), {.cnpj = orphanCharges});
    const int mine = fixtures::insertCompany(db(), {.cnpj = r1Own, .vencimento = "2026-05-31", .reseller = r1});
    fixtures::insertEfiCharge(db(), {.numero = 5002, .cnpj = r1Own});
    const int theirs = fixtures::insertCompany(db(), {.cnpj = "12345678000195", .vencimento = "2026-05-31", .reseller = r2});
    const auto changed = [&](int codigo, const QString& cnpj) {
        CompanyForm f = load(codigo);
        f.cnpj = cnpj;
        return f;
    };
    const auto fresh = [&](const QString& cnpj) {
        CompanyForm f = CompanyRecord::blank(today);
        f.razao = "NOVA";
        f.email = "n@nova.com.br";
        f.cnpj = cnpj;
        return f;
    };
    const QString table = "SELECT codigo, cnpj, cnpj_representante FROM empresa ORDER BY codigo";
    const QStringList before = rows(table);
    struct Case { const char* what; CompanyForm form; QString saver; QString cnpj; };
    // A CNPJ reached only through boletos or charges with no company is refused to a reseller,
    // even r1 moving its own company.
    const std::vector<Case> refused = {
        {"a reseller's company takes a CNPJ with boletos", changed(theirs, orphanBoletos), r2, orphanBoletos},
        {"a reseller's company takes a CNPJ with charges", changed(theirs, orphanCharges), r2, orphanCharges},
        {"a reseller's new company", fresh(orphanBoletos), r2, orphanBoletos},
        {"even its own other company", changed(mine, orphanCharges), r1, orphanCharges},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(errorOf([&] { CompanyRecord::save(c.form, *m_companies, db(), {c.saver, master}, today, m_home.settings()); }),
                  ("Erro:O CNPJ " + c.cnpj + " tem boletos ou cobranças de outra empresa, fora do seu acesso, e não "
                                             "pode ser usado neste cadastro.").toStdString())
            << c.what;
        EXPECT_EQ(rows(table), before) << c.what;
    }

    // Its own company keeps the CNPJ of its own charges; the master reaches every boleto.
    CompanyForm same = load(mine);
    same.fone = "86999990000";
    CompanyRecord::save(same, *m_companies, db(), {r1, master}, today, m_home.settings());
    // The same change refused to r2 is accepted when the master saves it.
    CompanyRecord::save(changed(theirs, orphanBoletos), *m_companies, db(), {master, master}, today, m_home.settings());
    EXPECT_EQ(rows("SELECT cnpj FROM empresa WHERE codigo = :c", {{":c", theirs}}), QStringList{orphanBoletos});
}

// One month later, kept within the target month: 31/01 becomes 28/02, or 29/02 in 2028, a leap
// year. December moves on to January of the next year.
TEST(CompanyRecord, IncVencimentoMovesOneCalendarMonth)
{
    struct Case { const char* from; const char* to; };
    const std::vector<Case> cases = {
        {"31/01/2026", "28/02/2026"}, {"15/12/2026", "15/01/2027"}, {"31/01/2028", "29/02/2028"}};
    for (const auto& c : cases)
        EXPECT_EQ(CompanyRecord::incVencimento(c.from), c.to) << c.from;
    // An unfilled date throws; this message has no "Erro:" prefix, unlike the ones from save.
    EXPECT_EQ(errorOf([] { CompanyRecord::incVencimento("  /  /    "); }), "'  /  /    ' não é uma data válida");
}

// ReceitaWS-style answer with a punctuated cep and telephone; the expected edits show them reduced
// to digits.
const char* receitaAnswer = R"({"status": "OK", "nome": "FARMACIA BOA SAUDE LTDA", "fantasia": "BOA SAUDE",
  "logradouro": "RUA AREOLINO DE ABREU", "numero": "1000", "bairro": "CENTRO", "municipio": "TERESINA", "uf": "PI",
  "cep": "64.001-020", "email": "contato@boasaude.com.br", "complemento": null, "telefone": "(86) 9 9912-3456"})";
// ViaCEP-style answer; the lookups take endereco, bairro, cidade and codibge from it.
const char* viaCepAnswer = R"({"cep": "64001-020", "logradouro": "Rua Areolino de Abreu", "complemento": "",
  "bairro": "Centro", "localidade": "Teresina", "uf": "PI", "ibge": "2211001"})";

class CompanyLookupTest : public ::testing::Test {
protected:
    // All three services point at the same fake server, so the request paths alone tell them
    // apart.
    CompanyLookupTest()
        : m_home({{"Lookups/ReceitaWS", m_server.baseUrl()},
                  {"Lookups/BrasilAPI", m_server.baseUrl()},
                  {"Lookups/ViaCEP", m_server.baseUrl()},
                  {"Lookups/PlaceholderEmail", "sem.email@exemplo.com.br"}})
    {
        // Paths starting with /ws/ are postal-code lookups and get m_cep; every other path gets
        // m_cnpj, which each case sets.
        m_server.setHandler([this](const testsupport::RecordedRequest& r) {
            if (r.path.rfind("/ws/", 0) == 0)
                return m_cep;
            return m_cnpj;
        });
    }

    // Old values in the edits show which ones a lookup replaces, keeps or clears.
    CompanyForm typed() const
    {
        CompanyForm f;
        f.cnpj = "12.345.678/0001-90";
        f.razao = "ANTIGA";
        f.fantasia = "ANTIGA";
        f.bairro = "ANTIGO";
        f.codibge = "0000000";
        f.cep = "00000000";
        return f;
    }

    testsupport::FakeHttpServer m_server;
    ModelTestHome m_home;
    // m_cep answers with viaCepAnswer unless a case replaces it.
    testsupport::FakeResponse m_cnpj, m_cep{200, viaCepAnswer};
};

TEST_F(CompanyLookupTest, FillsTheEditsInTheMenusOrderFromEachRegistry)
{
    struct Case {
        const char* what;
        CompanyRecord::CnpjRegistry registry;
        testsupport::FakeResponse cnpj;
        std::string error;
        // fantasia, endereco, cidade, uf, cep, bairro, razao, email, fone, codibge
        QStringList edits;
        std::vector<std::string> paths;
    };
    // In the first case ViaCEP is asked twice and its mixed-case text wins over Receita's. Without
    // a district, the lookup stops after one CEP request with a message: razao, email, fone and
    // codibge are not filled and bairro keeps ANTIGO. On a 404 some edits are already cleared
    // while cep, bairro and codibge keep their old values.
    const std::vector<Case> cases = {
        {"ReceitaWS, then the postal code", CompanyRecord::CnpjRegistry::ReceitaWS, {200, receitaAnswer}, "(no error)",
         {"BOA SAUDE", "Rua Areolino de Abreu", "Teresina", "PI", "64001020", "Centro", "FARMACIA BOA SAUDE LTDA",
          "contato@boasaude.com.br", "86999123456", "2211001"},
         {"/v1/cnpj/12345678000190", "/ws/64001020/json/", "/ws/64001020/json/"}},
        {"ReceitaWS without a district", CompanyRecord::CnpjRegistry::ReceitaWS,
         {200, QByteArray(receitaAnswer).replace("\"CENTRO\"", "\"\"").toStdString()}, "Preencha o bairro",
         {"BOA SAUDE", "RUA AREOLINO DE ABREU", "TERESINA", "PI", "64001020", "ANTIGO", "ANTIGA", "", "", "0000000"},
         {"/v1/cnpj/12345678000190", "/ws/64001020/json/"}},
        {"API Brasil with the IBGE code, no postal code lookup of the record", CompanyRecord::CnpjRegistry::BrasilAPI,
         {200, R"({"razao_social": "FARMACIA BOA SAUDE LTDA", "nome_fantasia": "BOA SAUDE",
                   "descricao_tipo_de_logradouro": "RUA", "logradouro": "A", "numero": "1", "bairro": "FATIMA",
                   "municipio": "TERESINA", "uf": "PI", "cep": "64001-020", "email": "a@b.com.br",
                   "ddd_telefone_1": "86999123456", "codigo_municipio_ibge": 2211001})"},
         "(no error)",
         {"BOA SAUDE", "RUA A", "TERESINA", "PI", "64001020", "FATIMA", "FARMACIA BOA SAUDE LTDA", "a@b.com.br",
          "86999123456", "2211001"},
         {"/api/cnpj/v1/12345678000190", "/ws/64001020/json/"}},
        {"API Brasil refusal", CompanyRecord::CnpjRegistry::BrasilAPI, {404, R"({"message": "CNPJ não encontrado"})"},
         "Erro ao consultar CNPJ na Brasil API. Status: 404",
         {"ANTIGA", "", "", "", "00000000", "ANTIGO", "ANTIGA", "", "", "0000000"},
         {"/api/cnpj/v1/12345678000190"}},
    };
    for (const auto& c : cases) {
        m_server.clearRequests();
        m_cnpj = c.cnpj;
        CompanyForm form = typed();
        // TModelUtils is built with a null first argument and the home's settings, and is created
        // fresh for each case.
        auto utils = TModelUtils::New(nullptr, m_home.settings());
        PostalCodeLookup postalCodes(m_home.settings());
        EXPECT_EQ(errorOf([&] { CompanyRecord::lookupCnpj(form, *utils, postalCodes, c.registry); }), c.error) << c.what;
        EXPECT_EQ(QStringList({form.fantasia, form.endereco, form.cidade, form.uf, form.cep, form.bairro, form.razao,
                               form.email, form.fone, form.codibge}),
                  c.edits)
            << c.what;
        std::vector<std::string> paths;
        for (const auto& r : m_server.requests())
            paths.push_back(r.path);
        EXPECT_EQ(paths, c.paths) << c.what;
    }
}

// Punctuation is removed before the length check: "12.345-678" becomes 12345678 and is looked up.
// Seven or nine digits make no request. An {"erro": true} answer leaves the edits as they were.
TEST_F(CompanyLookupTest, PostalCodeLookupTakesOnlyEightCharactersAndKeepsTheEditsOnAnUnknownCep)
{
    struct Case { const char* cep; testsupport::FakeResponse answer; std::vector<std::string> paths; QString endereco; };
    const std::vector<Case> cases = {
        {"12.345-678", {200, viaCepAnswer}, {"/ws/12345678/json/"}, "Rua Areolino de Abreu"},
        {"1234567", {200, viaCepAnswer}, {}, "RUA VELHA"},
        {"12345-6789", {200, viaCepAnswer}, {}, "RUA VELHA"},
        {"99999999", {200, R"({"erro": true})"}, {"/ws/99999999/json/"}, "RUA VELHA"},
    };
    for (const auto& c : cases) {
        m_server.clearRequests();
        m_cep = c.answer;
        CompanyForm form;
        form.cep = c.cep;
        form.endereco = "RUA VELHA";
        PostalCodeLookup postalCodes(m_home.settings());
        CompanyRecord::buscaCep(form, postalCodes);
        EXPECT_EQ(form.endereco, c.endereco) << c.cep;
        std::vector<std::string> paths;
        for (const auto& r : m_server.requests())
            paths.push_back(r.path);
        EXPECT_EQ(paths, c.paths) << c.cep;
    }
}

} // namespace
