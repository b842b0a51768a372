#include "rules/CompanyRecord.h"

#include "dao/EmpresaOnlineDao.h"

#include "DbTest.h"
#include "core/Errors.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include <QSqlQuery>

using testsupport::errorOf;

namespace {

const QString master = QStringLiteral("00000000000191");
const QString r1 = QStringLiteral("11111111000111");
const QString r2 = QStringLiteral("22222222000122");
const QDate today(2026, 4, 10);

const QString companyRow = "SELECT razao, cnpj, fantasia, endereco, numero, bairro, cidade, uf, cep, email, fone, "
                           "responsavel, codibge, observacao, vlmensal, vlanual, vladesao, vencimento, data, "
                           "tipoplano, ativo, cnpj_representante FROM empresa";

class CompanyRecordTest : public DbTest {
protected:
    int insert(const QString& tipoplano, const QString& rep = r1)
    {
        db().exec("INSERT INTO empresa (cnpj, razao, fantasia, endereco, numero, bairro, cidade, uf, cep, email, fone, "
                  "responsavel, codibge, observacao, data, vencimento, ativo, vlmensal, vlanual, vladesao, tipoplano, "
                  "cnpj_representante) VALUES ('12345678000190', 'ALFA LTDA', 'ALFA', 'RUA A', '10', 'CENTRO', "
                  "'TERESINA', 'PI', '64000000', 'a@alfa.com.br', '8632221111', 'ANA', '2211001', 'OBS', "
                  "'2025-01-02', '2026-05-31', 'S', 1234.5, NULL, 300, :plano, :rep)",
                  {{":plano", tipoplano}, {":rep", rep}});
        return db().scalar("SELECT LAST_INSERT_ID()").toInt();
    }

    CompanyForm load(int codigo)
    {
        QSqlQuery query = db().select("SELECT * FROM empresa WHERE codigo = :codigo", {{":codigo", codigo}});
        EXPECT_TRUE(query.next());
        return CompanyRecord::fromRow(query.record());
    }

    ModelTestHome m_home;
    DAOPtr<TEmpresaOnline> m_companies = TModelEmpresaOnline::New();
};

TEST_F(CompanyRecordTest, LoadsAListRowAsTheEditsShowIt)
{
    struct Case { const char* tipoplano; int plano; };
    const std::vector<Case> cases = {{"MENSAL", 0}, {"SEMESTRAL", 1}, {"ANUAL", 2}, {"TRIMESTRAL", -1}, {"", -1}};
    for (const auto& c : cases) {
        const int codigo = insert(c.tipoplano);
        CompanyForm expected{QString::number(codigo), "12345678000190", "ALFA LTDA", "ALFA", "RUA A", "10", "CENTRO",
                             "TERESINA", "PI", "64000000", "a@alfa.com.br", "8632221111", "ANA", "2211001", "OBS",
                             "1.234,50", "0,00", "300,00", "31/05/2026", "02/01/2025", c.plano, true};
        EXPECT_EQ(load(codigo), expected) << c.tipoplano;
    }
}

TEST_F(CompanyRecordTest, SavesAnExistingCompanyWithAmountsReadTheBrazilianWay)
{
    const int codigo = insert("TRIMESTRAL");
    CompanyForm form = load(codigo);
    form.vlMensal = "1.250,00";
    form.vlAnual = "15.000,00";
    form.ativo = false;
    form.vencimento = "10/06/2026";
    EXPECT_EQ(CompanyRecord::save(form, *m_companies, db(), {r1, master}, today), codigo);

    // A plan that is none of the three is stored as MENSAL.
    EXPECT_EQ(rows(companyRow).join(";").toStdString(),
              QString{"ALFA LTDA|12345678000190|ALFA|RUA A|10|CENTRO|TERESINA|PI|64000000|a@alfa.com.br|"
                          "8632221111|ANA|2211001|OBS|1250.00|15000.00|300.00|2026-06-10|2025-01-02T00:00:00.000|MENSAL|N|" + r1}.toStdString());
}

TEST_F(CompanyRecordTest, ANewCompanyBelongsToTheMasterWhoeverSavesIt)
{
    CompanyForm form = CompanyRecord::blank(today);
    form.razao = "BETA LTDA";
    form.cnpj = "98765432000110";
    form.email = "b@beta.com.br";
    form.vlMensal = "99,90";
    form.vencimento = "  /  /    ";  // an unfilled date becomes today
    form.plano = 2;
    form.ativo = true;
    const int codigo = CompanyRecord::save(form, *m_companies, db(), {r1, master}, today);

    EXPECT_EQ(db().scalar("SELECT MAX(codigo) FROM empresa").toInt(), codigo);
    // Plan, annual fee, IBGE code and the active flag keep the table's defaults.
    EXPECT_EQ(rows(companyRow).join(";").toStdString(), QString{"BETA LTDA|98765432000110||||||||b@beta.com.br|||NULL||99.90|NULL|NULL|"
                                            "2026-04-10|2026-04-10T00:00:00.000|NULL|NULL|" + master}.toStdString());
}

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
    CompanyForm badDate = existing;
    badDate.vencimento = "31/02/2026";
    CompanyForm badAmount = existing;
    badAmount.vlMensal = "abc";
    const std::vector<Case> cases = {
        {"new without e-mail", noEmail, r2, "Erro:Informe um email"},
        {"impossible date", badDate, r2, "Erro:'31/02/2026' não é uma data válida"},
        {"amount that is no number", badAmount, r2, "Erro:'abc' não é um valor válido"},
        // Without the check a reseller could change another's company by its code.
        {"another reseller's company", existing, r1, "Erro:Empresa não encontrada."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { CompanyRecord::save(c.form, *m_companies, db(), {c.reseller, master}, today); }),
                  c.error)
            << c.what;
        EXPECT_EQ(rows(companyRow), before) << c.what;
    }
}

TEST(CompanyRecord, IncVencimentoMovesOneCalendarMonth)
{
    struct Case { const char* from; const char* to; };
    const std::vector<Case> cases = {
        {"31/01/2026", "28/02/2026"}, {"15/12/2026", "15/01/2027"}, {"31/01/2028", "29/02/2028"}};
    for (const auto& c : cases)
        EXPECT_EQ(CompanyRecord::incVencimento(c.from), c.to) << c.from;
    EXPECT_EQ(errorOf([] { CompanyRecord::incVencimento("  /  /    "); }), "'  /  /    ' não é uma data válida");
}

} // namespace
