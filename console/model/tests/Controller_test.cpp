/*
 * Checks how the controller builds its objects and who keeps them alive. Each accessor makes its
 * object on first use and returns the same object afterwards. Destroying the controller releases
 * the database connections those objects registered with Qt. The EFI accessor's service and DAO
 * share one charge entity, whichever of them is asked for first, and that entity stays alive while
 * any holder does. Utils points back to the controller without keeping it alive, and
 * madeOnFirstUse leaves its field empty when making the object fails.
 */
#include "controller/ControllerEFIBoleto.h"
#include "controller/Controller.h"
#include "lookups/Utils.h"

#include "DbTest.h"
#include "ModelTestHome.h"

#include <QSqlDatabase>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

namespace {

// Connection objects registered with Qt right now, by driver.
int connectionsOf(const QString& driver)
{
    // database(name, false) looks the connection up without opening it, so counting does not
    // connect anything.
    int count = 0;
    for (const QString& name : QSqlDatabase::connectionNames())
        if (QSqlDatabase::database(name, false).driverName() == driver)
            ++count;
    return count;
}

// The payer's data a charge body needs, under the given name.
void fillPayer(TEFIBoleto& charge, const QString& nome)
{
    charge.Nome(nome).Logradouro("RUA AREOLINO DE ABREU").Numero("1000").Bairro("CENTRO").Municipio("TERESINA").UF("PI");
    charge.TELEFONE("(86) 9 9912-3456");
    charge.CPF("12.345.678/0001-90");
    charge.VENCIMENTO("10/03/2026");
}

class ControllerTest : public DbTest {
protected:
    // The fallback e-mail set here is the one the shared-entity test expects the client to write
    // into the entity.
    ModelTestHome m_home{{{"EFI/FallbackEmail", "cobranca@exemplo.com.br"}}};
};

TEST_F(ControllerTest, MakesEachObjectOnFirstUseKeepsItAndReleasesItsConnections)
{
    // Each object owns its connection objects: counting them shows when an object was
    // made, that a second call made nothing more, and that the controller let go.
    struct Case {
        const char* operation;
        std::function<const void*(iController&)> call;
        int mysql;
        int firebird;
    };
    // MensalidadeSistema registers two MySQL and one Firebird connection. ControleVendas,
    // VencimentoBoleto and EmpresaOnline register one MySQL connection each. Utils and BoletoEFI
    // register none.
    const std::vector<Case> cases = {
        {"MensalidadeSistema", [](iController& c) -> const void* { return c.MensalidadeSistema().get(); }, 2, 1},
        {"ControleVendas", [](iController& c) -> const void* { return c.ControleVendas().get(); }, 1, 0},
        {"Utils", [](iController& c) -> const void* { return c.Utils().get(); }, 0, 0},
        {"BoletoEFI", [](iController& c) -> const void* { return c.BoletoEFI().get(); }, 0, 0},
        {"VencimentoBoleto", [](iController& c) -> const void* { return c.VencimentoBoleto().get(); }, 1, 0},
        {"EmpresaOnline", [](iController& c) -> const void* { return c.EmpresaOnline().get(); }, 1, 0},
    };
    const int mysqlBefore = connectionsOf("QMYSQL");
    const int firebirdBefore = connectionsOf("QIBASE");
    for (const auto& c : cases) {
        // A fresh controller per case means the counts reflect this one accessor alone.
        ControllerPtr controller = TController::New(m_home.settings());
        EXPECT_EQ(connectionsOf("QMYSQL"), mysqlBefore) << c.operation << ": a new controller holds nothing";

        const void* first = c.call(*controller);
        ASSERT_NE(first, nullptr) << c.operation;
        // A second call must return the same object and, by the counts below, register no further
        // connection.
        EXPECT_EQ(c.call(*controller), first) << c.operation;
        EXPECT_EQ(connectionsOf("QMYSQL") - mysqlBefore, c.mysql) << c.operation;
        EXPECT_EQ(connectionsOf("QIBASE") - firebirdBefore, c.firebird) << c.operation;

        // Dropping the last reference to the controller must bring both counts back to where they
        // started.
        controller.reset();
        EXPECT_EQ(connectionsOf("QMYSQL"), mysqlBefore) << c.operation;
        EXPECT_EQ(connectionsOf("QIBASE"), firebirdBefore) << c.operation;
    }
}

TEST_F(ControllerTest, BillingServiceReadsBancoIniAlsoWhenItIsMissing)
{
    struct Case {
        const char* bancoIni;  // nullptr: no file
        QString path;
    };
    // With no Banco.ini the Firebird connection gets an empty database name; with the file it
    // takes the [BD] Path value.
    const std::vector<Case> cases = {{nullptr, QString()},
                                     {"[BD]\nPath=/dados/EMPRESA.FDB\nIP=10.0.0.5\n", "/dados/EMPRESA.FDB"}};
    for (const auto& c : cases) {
        // The file is removed first so the previous case's Banco.ini cannot carry over.
        const auto banco = m_home.dir().path() / "Banco.ini";
        std::filesystem::remove(banco);
        if (c.bancoIni)
            m_home.dir().write("Banco.ini", c.bancoIni);

        const QStringList before = QSqlDatabase::connectionNames();
        ControllerPtr controller = TController::New(m_home.settings());
        ASSERT_NO_THROW(controller->MensalidadeSistema()) << (c.bancoIni ? "with" : "without") << " Banco.ini";
        // The sentinel tells a missing Firebird connection apart from one whose database name is
        // empty.
        QString firebirdPath = QStringLiteral("<none>");
        for (const QString& name : QSqlDatabase::connectionNames()) {
            const QSqlDatabase db = QSqlDatabase::database(name, false);
            if (!before.contains(name) && db.driverName() == "QIBASE") {
                firebirdPath = db.databaseName();
                EXPECT_FALSE(db.isOpen()) << "the Firebird database is never connected on creation";
            }
        }
        EXPECT_EQ(firebirdPath, c.path) << (c.bancoIni ? "with" : "without") << " Banco.ini";
    }
}

TEST_F(ControllerTest, EfiAccessorServiceAndEntityShareOneChargeInEitherOrder)
{
    // Both orders are tried, because the service and the DAO must end up on the same entity
    // whichever is made first.
    for (const bool servicesFirst : {true, false}) {
        ControllerEFIBoletoPtr efi = TControllerEFIBoleto::New(m_home.settings());
        std::shared_ptr<iEFIBoleto> service;
        std::shared_ptr<iModelDAOEFIBoleto> dao;
        if (servicesFirst) {
            service = efi->Services();
            dao = efi->DAO();
        } else {
            dao = efi->DAO();
            service = efi->Services();
        }
        EXPECT_EQ(&dao->This(), &efi->Entity()) << "servicesFirst " << servicesFirst;

        // Set through the accessor's entity, read by the client.
        fillPayer(dao->This(), QStringLiteral("FARMACIA BOA SAUDE"));
        // A total of 15050 cents must reach the body's first item as the integer 15050.
        efi->Entity().TOTAL(Money::fromCents(15050));
        const auto body = nlohmann::json::parse(service->getBody().toStdString());
        EXPECT_EQ(body.at("payment").at("banking_billet").at("customer").at("name"), "FARMACIA BOA SAUDE")
            << "servicesFirst " << servicesFirst;
        EXPECT_EQ(body.at("items").at(0).at("value"), 15050) << "servicesFirst " << servicesFirst;
        // The client's fallback e-mail went into the shared entity.
        EXPECT_EQ(efi->Entity().Email(), "cobranca@exemplo.com.br") << "servicesFirst " << servicesFirst;
    }
}

TEST_F(ControllerTest, EfiAccessorStoresWhatWasSetThroughTheEntity)
{
    ControllerPtr controller = TController::New(m_home.settings());
    TEFIBoleto& charge = controller->BoletoEFI()->Entity();
    charge.FK_EMPRESA(7).TOTAL(Money::fromCents(1999)).VENCIMENTO("10/03/2026");
    charge.NUMERO_COBRANCA(4455).STATUS("waiting").BANCO("EFI");
    charge.CPF("12345678000190");
    // Fields set through the controller's entity are what the DAO's Insert writes, so 1999 cents
    // is stored as 19.99.
    controller->BoletoEFI()->DAO()->Insert();

    EXPECT_EQ(rows("SELECT numero_cobranca, status, total, fk_cnpj, banco, fk_empresa FROM efiboleto"),
              QStringList{"4455|waiting|19.99|12345678000190|EFI|7"});
}

TEST_F(ControllerTest, EfiObjectsHeldByOthersOutliveTheControllerWithTheirEntity)
{
    // Without the entity kept alive by its holders, the client would read a freed
    // entity here (the sanitizer build reports it).
    std::shared_ptr<iEFIBoleto> service;
    std::shared_ptr<iModelDAOEFIBoleto> dao;
    {
        // The controller is destroyed at the end of this block, leaving only service and dao
        // holding the shared entity.
        ControllerEFIBoletoPtr efi = TControllerEFIBoleto::New(m_home.settings());
        fillPayer(efi->Entity(), QStringLiteral("DROGARIA CENTRAL"));
        service = efi->Services();
        dao = efi->DAO();
    }
    EXPECT_EQ(dao->This().Nome(), "DROGARIA CENTRAL");
    const auto body = nlohmann::json::parse(service->getBody().toStdString());
    EXPECT_EQ(body.at("payment").at("banking_billet").at("customer").at("name"), "DROGARIA CENTRAL");
}

TEST_F(ControllerTest, UtilsReferToTheControllerWithoutKeepingItAlive)
{
    ControllerPtr controller = TController::New(m_home.settings());
    const UtilsPtr utils = controller->Utils();
    // eEnd returns the controller as a raw pointer; the weak_ptr below expiring shows Utils holds
    // no owning reference to it.
    EXPECT_EQ(static_cast<TModelUtils&>(*utils).eEnd(), controller.get());

    const std::weak_ptr<iController> watch = controller;
    controller.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(MadeOnFirstUse, LeavesTheFieldEmptyWhenMakingFailsAndTriesAgain)
{
    std::shared_ptr<int> field;
    int attempts = 0;
    // The first attempt throws and later ones succeed, so the field must stay empty after the
    // failure. The second call then makes the object with value 2, and the third call reuses it
    // without a third attempt.
    const auto make = [&] {
        if (++attempts == 1)
            throw std::runtime_error("componente indisponível");
        return std::make_shared<int>(attempts);
    };
    EXPECT_THROW(madeOnFirstUse(field, make), std::runtime_error);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(*madeOnFirstUse(field, make), 2);
    EXPECT_EQ(*madeOnFirstUse(field, make), 2);
    EXPECT_EQ(attempts, 2);
}

} // namespace
