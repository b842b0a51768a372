/*
 * Checks two DAOs against the test database: ControleVendas appends payment records and lists them
 * by CNPJ, and VencimentoBoleto moves a company's due date. Each test builds its DAO from the
 * home's database settings, sets fields through This()'s chained setters closed with eEnd(), runs
 * the operation, and reads the table back through rows().
 */
#include "dao/ControleVendasDao.h"
#include "dao/VencimentoBoletoDao.h"

#include "connection/DataSource.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

using fixtures::insertCompany;

namespace {

// The fixture adds to DbTest a home whose settings give each DAO its database.
class PaymentTest : public DbTest {
protected:

    ModelTestHome m_home;
};

} // namespace

TEST_F(PaymentTest, InsertAppendsTheRecordAndGetListsItByExactCnpj)
{
    auto dao = TModelControleVendas::New(m_home.settings().database());
    dao->This()
        .CNPJCLIENTE("12345678000190")
        .RAZAO("Farmácia Nova")
        .DATASITUACAO(QDate(2026, 3, 10))
        .FORMAPAGAMENTO("BOLETO EFI")
        .NUMEROBOLETO("778899")
        .VALORMES(Money::fromDouble(149.9))
        .eEnd()
        .Insert();
    // valormes comes back with four decimal places, so 149.9 is stored as 149.9000.
    EXPECT_EQ(rows("SELECT cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes FROM ControleVendas"),
              QStringList({"12345678000190|Farmácia Nova|2026-03-10|BOLETO EFI|778899|149.9000"}));

    TDataSource source;
    dao->DataSet(source);
    struct Case {
        QString cnpj;
        int rows;
    };
    // Get matches the CNPJ exactly: the punctuated form of the same CNPJ lists nothing, and an
    // unknown one lists nothing.
    for (const Case& c : {Case{"12345678000190", 1}, Case{"12.345.678/0001-90", 0}, Case{"99999999000199", 0}}) {
        dao->Get(c.cnpj);
        EXPECT_EQ(source.dataSet()->rowCount(), c.rows) << c.cnpj.toStdString();
    }
}

TEST_F(PaymentTest, DueDateMovesOneMonthAndThreeDaysFromTheStoredDate)
{
    struct Case {
        const char* stored;
        const char* moved;
    };
    // Worked examples: 2025-01-31 plus one month is clamped to 2025-02-28, and three more days
    // give 2025-03-03. 2024-01-28 goes to 2024-02-28, then 2024-03-02 in the leap year. 2025-12-30
    // goes to 2026-01-30, then 2026-02-02.
    const std::vector<Case> cases = {
        {"2025-01-31", "2025-03-03"},  // 28 February plus three days
        {"2024-01-31", "2024-03-03"},  // 29 February plus three days
        {"2025-01-28", "2025-03-03"},
        {"2024-01-28", "2024-03-02"},
        {"2025-03-10", "2025-04-13"},
        {"2025-12-30", "2026-02-02"},
    };
    auto dao = TModelDAOVencimentoBoleto::New(m_home.settings().database());
    for (const auto& c : cases) {
        db().exec("DELETE FROM empresa");
        // A second company with the same date must stay as stored, showing only the given CNPJ
        // moves.
        insertCompany(db(), {.cnpj = "12345678000190", .vencimento = c.stored, .vlmensal = "99.90"});
        insertCompany(db(), {.cnpj = "99999999000199", .vencimento = c.stored, .vlmensal = "99.90"});
        dao->This().CNPJ("12345678000190").eEnd().Update();
        EXPECT_EQ(rows("SELECT cnpj, vencimento FROM empresa ORDER BY cnpj"),
                  QStringList({QString("12345678000190|") + c.moved, QString("99999999000199|") + c.stored}))
            << c.stored;
    }
}

TEST_F(PaymentTest, TwoMovesMoveTwiceAndAnUnknownCnpjMovesNothing)
{
    insertCompany(db(), {.cnpj = "12345678000190", .vencimento = "2025-03-10", .vlmensal = "99.90"});
    auto dao = TModelDAOVencimentoBoleto::New(m_home.settings().database());
    dao->This().CNPJ("12345678000190");
    // Two moves in a row: 2025-03-10 goes to 2025-04-13, then to 2025-05-16.
    dao->Update().UpdateVencimento();
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2025-05-16"}));

    // The punctuated CNPJ matches no row, so the date stays at 2025-05-16.
    dao->This().CNPJ("12.345.678/0001-90").eEnd().Update();
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2025-05-16"}));

    // ReturnsVencimento writes the given date as is, without the month-and-three-days shift.
    dao->This().CNPJ("12345678000190").eEnd().ReturnsVencimento(QDate(2025, 12, 31));
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2025-12-31"}));
}
