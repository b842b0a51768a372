/*
 * Tests the EFI boleto DAO against a live database, with a DAO bound to one entity and its clock
 * pinned to a fixed moment. Each test fills the entity with one charge, runs Insert, Update,
 * Delete or Get, and compares the table or the bound data source with expected rows, each written
 * as the query's columns joined by pipes. Update takes the due date as dd/MM/yyyy or yyyy-MM-dd
 * and must throw ConversionError on anything else, leaving the row as it was.
 */
#include "dao/EFIBoletoDao.h"

#include "connection/DataSource.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

namespace {

// Insert stores this as dataprocessamento, so the expected row reads 2026-03-01T14:30:05.000.
const QDateTime moment(QDate(2026, 3, 1), QTime(14, 30, 5));

class EFIBoletoTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        m_dao = TModelDAOEFIBoleto::New(m_entity, m_home.settings().database());
        // setClock is reached through the concrete type because m_dao holds the interface; it must
        // be set before any Insert for the stored timestamp to be fixed.
        static_cast<TModelDAOEFIBoleto&>(*m_dao).setClock([] { return moment; });
    }

    // Fills every stored column; numero tells the rows apart. TOTAL of 14990 cents is stored as
    // 149.90.
    void fillCharge(int numero, const QString& vencimento)
    {
        m_entity.CODIGO(77)
            .CODIGO_BARRAS("36490.00019")
            .QRCODE("00020101021226830014BR.GOV.BCB.PIX")
            .QRCODE_IMG("data:image/png;base64,iVBOR")
            .LINK("https://pay.example/123")
            .PDF("https://download.example/123.pdf")
            .VENCIMENTO(vencimento)
            .NUMERO_COBRANCA(numero)
            .STATUS("waiting")
            .TOTAL(Money::fromCents(14990))
            .BANCO("EFI")
            .TIPOBOLETO("Licença Softwere")
            .FK_EMPRESA(5)
            .CPF("12345678000190");
    }

    ModelTestHome m_home;
    TEFIBoleto m_entity;
    std::shared_ptr<iModelDAOEFIBoleto> m_dao;
};

// The column order matches the expected strings: fk_cnpj holds the CPF value, and valorpago reads
// 0.00 until an Update to paid.
const QString everyColumn = "SELECT codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, status, "
                            "total, fk_cnpj, banco, dataprocessamento, valorpago, tipoboleto, fk_empresa FROM efiboleto";

} // namespace

TEST_F(EFIBoletoTest, InsertWritesTheChargeAsOpenWithTheMomentOfTheInsert)
{
    fillCharge(123456, "2026-03-10");
    m_dao->Insert();
    EXPECT_EQ(rows(everyColumn).join("\n").toStdString(),
              QStringList({"36490.00019|00020101021226830014BR.GOV.BCB.PIX|data:image/png;base64,iVBOR|"
                           "https://pay.example/123|https://download.example/123.pdf|2026-03-10|123456|waiting|"
                           "149.90|12345678000190|EFI|2026-03-01T14:30:05.000|0.00|Licença Softwere|5"}).join("\n").toStdString());
    // The row key comes from the database and is not read back.
    EXPECT_EQ(m_entity.CODIGO(), 77);
    // The DAO works on the entity it was built with, not on a copy.
    EXPECT_EQ(&m_dao->This(), &m_entity);
}

TEST_F(EFIBoletoTest, UpdateRecordsThePaymentFromEitherDueDateForm)
{
    // Both forms land as 2025-03-10, and the paid total of 149.90 is copied into valorpago.
    for (const char* vencimento : {"10/03/2025", "2025-03-10"}) {
        db().exec("DELETE FROM efiboleto");
        fillCharge(123456, "2026-01-01");
        m_dao->Insert();
        m_entity.STATUS("paid").VENCIMENTO(vencimento).TOTAL(Money::fromCents(14990));
        m_dao->Update();
        EXPECT_EQ(rows("SELECT status, vencimento, total, valorpago FROM efiboleto"),
                  QStringList({"paid|2025-03-10|149.90|149.90"}))
            << vencimento;
    }
}

TEST_F(EFIBoletoTest, UpdateWithAnUnreadableDueDateRaisesBeforeAnyStatement)
{
    fillCharge(123456, "2026-01-01");
    m_dao->Insert();
    for (const char* vencimento :
         {"31/02/2025", "", "2025/03/10", "amanhã", "2025-02-31", "2025-3-10", "2025-03-10 "}) {
        m_entity.STATUS("paid").VENCIMENTO(vencimento);
        EXPECT_THROW(m_dao->Update(), ConversionError) << vencimento;
    }
    // After all seven throws, the row still shows its inserted status and no payment.
    EXPECT_EQ(rows("SELECT status, valorpago FROM efiboleto"), QStringList({"waiting|0.00"}));
}

TEST_F(EFIBoletoTest, DeleteRemovesTheRowOfItsCodeAndLeavesTheShownSearchAlone)
{
    fillCharge(111, "2026-03-10");
    m_dao->Insert();
    fillCharge(222, "2026-04-10");
    m_dao->Insert();
    TDataSource source;
    m_dao->DataSet(source);
    m_dao->Get(111);
    // Get with a number narrows the bound data set to that charge.
    ASSERT_EQ(source.dataSet()->rowCount(), 1);

    m_entity.CODIGO(db().scalar("SELECT codigo FROM efiboleto WHERE numero_cobranca = 111").toInt());
    m_dao->Delete();
    EXPECT_EQ(rows("SELECT numero_cobranca FROM efiboleto"), QStringList({"222"}));
    // Delete does not touch the data set, which still shows the earlier search.
    EXPECT_EQ(source.dataSet()->rowCount(), 1);

    m_dao->Get(999);
    EXPECT_EQ(source.dataSet()->rowCount(), 0);
    // Get with no number lists every row: only 222 is left.
    m_dao->Get();
    EXPECT_EQ(source.dataSet()->rowCount(), 1);
}

TEST_F(EFIBoletoTest, ScopedSearchFindsOnlyChargesOfTheResellersCompanies)
{
    using fixtures::master;
    const QString mine = fixtures::r1, theirs = fixtures::r2;
    const int myCompany = fixtures::insertCompany(db(), {.reseller = mine});
    const int theirCompany = fixtures::insertCompany(db(), {.reseller = theirs});
    fillCharge(500, "2026-03-10");
    m_entity.FK_EMPRESA(myCompany);
    m_dao->Insert();
    fillCharge(600, "2026-03-10");
    m_entity.FK_EMPRESA(theirCompany);
    m_dao->Insert();

    TDataSource source;
    m_dao->DataSet(source);
    struct Case {
        int numero;
        QString reseller;
        int rows;
    };
    const std::vector<Case> cases = {
        {500, mine, 1}, {600, mine, 0}, {600, theirs, 1}, {500, master, 1}, {600, master, 1},
    };
    for (const auto& c : cases) {
        // The master reseller sees every company's charges, and any other reseller sees only its
        // own.
        m_dao->Get(c.numero, ResellerScope{c.reseller, master});
        EXPECT_EQ(source.dataSet()->rowCount(), c.rows) << c.numero << " for " << c.reseller.toStdString();
    }
    // Without a master CNPJ configured nobody reaches other resellers' charges.
    m_dao->Get(600, ResellerScope{"", ""});
    EXPECT_EQ(source.dataSet()->rowCount(), 0);
}

TEST(EFIBoletoAccessor, WithoutAnEntityWorksOnOneOfItsOwn)
{
    ModelTestHome home;
    // Built without an entity, the DAO works on an entity of its own.
    auto dao = TModelDAOEFIBoleto::New(home.settings().database());
    dao->This().STATUS("paid");
    EXPECT_EQ(dao->This().STATUS(), "paid");
}
