/*
 * Tests the company DAO against a real database prepared by DbTest. Each test seeds rows with
 * fixtures::insertCompany, builds the DAO on the test home's database settings, edits its entity
 * through the chained setters reached by This(), and saves with Update(). Results are read back
 * from the empresa table as pipe-joined rows, so any column the DAO wrongly writes or skips shows
 * up as a text difference. Lookups by Get are checked through a TDataSource, which the test binds
 * with DataSet before calling Get.
 */
#include "dao/EmpresaOnlineDao.h"

#include "connection/DataSource.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

namespace {

// m_home supplies the settings from which each DAO takes its database.
class EmpresaOnlineTest : public DbTest {
protected:
    // Seeds a company whose editable fields all differ from what fill writes. Fill never sets
    // selecao, boletosabertos or the r1 reseller, so those columns reveal whether Update touches
    // anything outside the entity. Returns the new codigo.
    int insertCompany(const QString& cnpj)
    {
        return fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = "Antiga", .endereco = "Rua A",
                                              .complemento = "Sala 1", .bairro = "Centro", .cidade = "Teresina",
                                              .data = "2024-05-02", .ativo = {}, .selecao = "S",
                                              .boletosabertos = 2, .reseller = fixtures::r1});
    }

    // Sets every field the first test expects Update to write. DT_CADASTRO becomes 2020-01-01, yet
    // the row keeps the seeded data of 2024-05-02, so the registration date is not among the
    // columns Update writes.
    void fill(TEmpresaOnline& e, int codigo)
    {
        e.CODIGO(codigo)
            .CNPJ("12345678000190")
            .RAZAO("Farmácia Nova")
            .ENDERECO("Av. Frei Serafim")
            .CIDADE("Teresina")
            .UF("PI")
            .CEP("64001020")
            .BAIRRO("Centro")
            .EMAIL("contato@nova.com.br")
            .FONE("86999998888")
            .DT_CADASTRO(QDate(2020, 1, 1))
            .VENCIMENTO(QDate(2025, 12, 31))
            .FANTASIA("Nova")
            .ATIVO("S")
            .OBSERVACAO("CLIENTE ANTIGO")
            .NUMERO("100")
            .RESPONSAVEL("Maria")
            .VLMENSAL(Money::fromCents(14990))
            .VLANUAL(Money::fromCents(179880))
            .VLADESAO(Money::fromCents(50000))
            .CODIBGE("2211001")
            .TIPOPLANO("MENSAL");
    }

    ModelTestHome m_home;
};

// Ordering by codigo keeps the two seeded rows in a fixed order for the text comparison.
const QString everyColumn =
    "SELECT codigo, cnpj, razao, fantasia, endereco, numero, complemento, bairro, cidade, uf, cep, codibge, email, "
    "fone, responsavel, observacao, data, vencimento, ativo, selecao, vlmensal, vlanual, vladesao, tipoplano, "
    "boletosabertos, cnpj_representante FROM empresa ORDER BY codigo";

} // namespace

TEST_F(EmpresaOnlineTest, UpdateWritesEveryEditedColumnOfTheCompanyAndNothingElse)
{
    const int codigo = insertCompany("00000000000000");
    // This second company, with another CNPJ, must come through untouched, which shows that Update
    // is limited to the edited codigo.
    const int other = insertCompany("99999999000199");
    auto dao = TModelEmpresaOnline::New(m_home.settings().database());
    fill(dao->This(), codigo);
    dao->This().eEnd().Update();

    // Money prints with two decimals: 14990 cents becomes 149.90 and 179880 becomes 1798.80.
    EXPECT_EQ(rows(everyColumn).join("\n").toStdString(),
              QStringList({QString::number(codigo) +
                               "|12345678000190|Farmácia Nova|Nova|Av. Frei Serafim|100|Sala 1|Centro|Teresina|PI|"
                               "64001020|2211001|contato@nova.com.br|86999998888|Maria|CLIENTE ANTIGO|"
                               "2024-05-02T00:00:00.000|2025-12-31|S|S|149.90|1798.80|500.00|MENSAL|2|11111111000111",
                           QString::number(other) +
                               "|99999999000199|Antiga|NULL|Rua A|NULL|Sala 1|Centro|Teresina|PI|64000000|NULL|"
                               "NULL|NULL|NULL|NULL|2024-05-02T00:00:00.000|NULL|NULL|S|NULL|NULL|NULL|NULL|2|"
                               "11111111000111"}).join("\n").toStdString());
}

TEST_F(EmpresaOnlineTest, SecondSaveSendsEveryFieldAgainAndAnUnknownCodeChangesNothing)
{
    const int codigo = insertCompany("00000000000000");
    auto dao = TModelEmpresaOnline::New(m_home.settings().database());
    fill(dao->This(), codigo);
    dao->Update();
    // Another writer changes razao and clears vencimento between the two saves. The next Update
    // restores both from the entity.
    db().exec("UPDATE empresa SET razao = 'Mudada por outro console', vencimento = NULL");
    // Only the fee changes in the entity; the rest is written again as it stands.
    dao->This().VLMENSAL(Money::fromCents(20000)).eEnd().Update();
    EXPECT_EQ(rows("SELECT razao, vencimento, vlmensal FROM empresa"),
              QStringList({"Farmácia Nova|2025-12-31|200.00"}));

    // A codigo 1000 past the seeded one matches no row, so Update changes nothing and raises no
    // error.
    dao->This().CODIGO(codigo + 1000).RAZAO("Ninguém");
    EXPECT_NO_THROW(dao->Update());
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"Farmácia Nova"}));
    // The same entity object for the accessor's life.
    EXPECT_EQ(&dao->This(), &dao->This().eEnd().This());
}

TEST_F(EmpresaOnlineTest, GetFindsByCodeOrExactCnpjAndShowsInTheBoundDataSource)
{
    const int codigo = insertCompany("12.345.678/0001-90");
    // The two CNPJs differ only in punctuation, so an exact match must pick exactly one of them.
    insertCompany("12345678000190");
    auto dao = TModelEmpresaOnline::New(m_home.settings().database());
    TDataSource source;
    dao->DataSet(source);
    ASSERT_NE(source.dataSet(), nullptr);

    dao->Get(codigo);
    ASSERT_EQ(source.dataSet()->rowCount(), 1);
    const int cnpjColumn = 1;
    EXPECT_EQ(source.dataSet()->index(0, cnpjColumn).data().toString(), "12.345.678/0001-90");

    // CNPJs are compared as stored: punctuation matters.
    dao->Get(QStringLiteral("12345678000190"));
    ASSERT_EQ(source.dataSet()->rowCount(), 1);
    EXPECT_EQ(source.dataSet()->index(0, cnpjColumn).data().toString(), "12345678000190");
}
