// The data layer of the two builds side by side: each case runs against the current
// and the older profile on the real MariaDB and the fake EFI API.
#include "core/ConsoleEdition.h"

#include "BillingFixture.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TestHelpers.h"
#include "dao/EmpresaOnlineDao.h"
#include "rules/CompanyList.h"
#include "rules/CompanyRecord.h"
#include "rules/EfiBoletoRuns.h"

#include "common/SecretProtection.h"

#include "connection/DataSource.h"
#include "connection/RowSet.h"

#include <QByteArray>
#include <QSqlQuery>

using namespace billingtest;
using testsupport::errorOf;

namespace {

// r1 is a reseller other than the master. olderReseller is the value put in
// OlderBuild/NewCompanyResellerCnpj, so a created row carrying it shows the older build took the
// reseller from that setting and not from the scope.
const QString r1 = QStringLiteral("11111111000111");
const QString olderReseller = QStringLiteral("33333333000133");
// A fixed date passed to CompanyRecord::blank, save and the runs keeps the stored rows independent
// of the clock.
const QDate today(2026, 1, 10);

// Every case table picks one of these two editions, and it reaches settingsOf, listStatement and
// EfiBoletoRuns, so the edition is the only thing that differs between cases.
const ConsoleEdition& current = ConsoleEdition::current();
const ConsoleEdition& older = ConsoleEdition::older();

// This is the Authorization value the fake server must see on /v1/authorize: "Basic " followed by
// the Base64 of id, a colon and secret. For example, basic("older-id", "older-secret") encodes
// "older-id:older-secret".
std::string basic(const std::string& id, const std::string& secret)
{
    return "Basic " + QByteArray::fromStdString(id + ":" + secret).toBase64().toStdString();
}

// Fixture holding one installation whose settings carry both the [EFI] keys and the [OlderBuild]
// keys. Each test then tells the builds apart only by the edition bound through settingsOf.
class ConsoleEditionTest : public BillingTest {
protected:
    // The settings of each build's installation, its EFI credentials protected as the
    // program stores them.
    ConsoleEditionTest()
        : m_editionHome({{"Representative/MasterCnpj", master.toStdString()},
                         {"EFI/ApiUrl", m_server.baseUrl()},
                         {"EFI/ClientId", common::protectSecret("id")},
                         {"EFI/ClientSecret", common::protectSecret("secret")},
                         {"OlderBuild/EfiClientId", common::protectSecret("older-id")},
                         {"OlderBuild/EfiClientSecret", common::protectSecret("older-secret")},
                         {"OlderBuild/NewCompanyResellerCnpj", olderReseller.toStdString()},
                         {"Lookups/ViaCEP", m_server.baseUrl()}})
    {
    }

    // Every controller, save and run in these tests takes its settings through here, with the
    // edition bound on top of the same stored keys.
    InstallationSettings settingsOf(const ConsoleEdition& edition) const
    {
        return m_editionHome.settings().withEdition(edition);
    }
    // The facade as the main window of that build makes it after the login.
    ControllerPtr controllerOf(const ConsoleEdition& edition) const
    {
        ControllerPtr controller = TController::New(settingsOf(edition));
        // The scope is set on MensalidadeSistema before the controller is handed out, so its
        // queries are limited to the logged-in reseller from the start.
        controller->MensalidadeSistema()->Scope(scope());
        return controller;
    }
    // Members are built in declaration order, so m_keyDir and m_keyFile exist before
    // m_editionHome's initializer calls protectSecret. This means CARVOMEL_KEY_FILE already points
    // at the temporary key when the credentials are protected.
    testsupport::TempDir m_keyDir;
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_keyDir.file("secret.key")};
    ModelTestHome m_editionHome;
};

TEST_F(ConsoleEditionTest, CompanyListScopeOfEachBuild)
{
    // There are four companies: one of the master, one of r1, and two without a reseller. Those
    // two are one NULL and one empty string, because the older build's empty-reseller view must
    // list both.
    insertCompany("1", "DO MASTER", "N", master);
    insertCompany("2", "DO R1", "N", r1);
    const int none = insertCompany("3", "SEM REPRESENTANTE NULL");
    // The third row's reseller is forced to NULL after insertion, so the NULL case sits beside the
    // empty-string one.
    db().exec("UPDATE empresa SET cnpj_representante = NULL WHERE codigo = :c", {{":c", none}});
    insertCompany("4", "SEM REPRESENTANTE VAZIO", "N", "");
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        QString reseller;
        QString resellerFilter;
        QStringList expected;
    };
    // The lists are compared as ordered QStringLists, so the statement must return rows in this
    // insertion order.
    const QStringList all = {"DO MASTER", "DO R1", "SEM REPRESENTANTE NULL", "SEM REPRESENTANTE VAZIO"};
    const std::vector<Case> cases = {
        {"current: the master sees every company", current, master, "", all},
        {"current: the master narrows by the reseller filter", current, master, r1, {"DO R1"}},
        {"current: a reseller sees its own", current, r1, master, {"DO R1"}},
        {"current: no reseller sees nothing", current, "", "", {}},
        // The master gets no wider view, and the reseller filter is not read.
        {"older: the master sees its own only", older, master, r1, {"DO MASTER"}},
        {"older: a reseller sees its own", older, r1, master, {"DO R1"}},
        {"older: an empty reseller sees the companies without one", older, "", "",
         {"SEM REPRESENTANTE NULL", "SEM REPRESENTANTE VAZIO"}},
    };
    for (const auto& c : cases) {
        CompanyFilter filter;
        filter.resellerFilter = c.resellerFilter;
        // listStatement receives the filter, the pair of logged-in reseller and master CNPJ, and
        // the edition. Its SQL and parameters are run directly, so the scope is checked without
        // any view.
        const Statement s = CompanyList::listStatement(filter, {c.reseller, master}, c.edition);
        QSqlQuery query = db().select(s.sql, s.params);
        QStringList listed;
        while (query.next())
            listed << query.value(QStringLiteral("razao")).toString();
        EXPECT_EQ(listed, c.expected) << c.name;
    }
}

TEST_F(ConsoleEditionTest, SavingACompanyOfEachBuild)
{
    // rows() is compared with pipe-separated strings, so this column order fixes the field order
    // in each expected string.
    const QString stored = "SELECT vlmensal, vladesao, codibge, cnpj_representante FROM empresa WHERE codigo = :c";
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        QString existing;  // the row after saving an existing company
        QString created;   // the new company's row
    };
    // In the current case, the typed 1.250,00, 999,00 and 1111111 are all stored, and a company
    // created under scope(r1) still gets the master as its reseller. In the older case, vladesao
    // 300.00 and codibge 2211001 survive the update.
    const std::vector<Case> cases = {
        {"current", current, "1250.00|999.00|1111111|" + master, "99.90|15.00||" + master},
        // The update leaves the adhesion value and the IBGE code as they were; a new
        // company goes to the older build's own reseller, with its adhesion value.
        {"older", older, "1250.00|300.00|2211001|" + master, "99.90|15.00||" + olderReseller},
    };
    for (const auto& c : cases) {
        // The table is cleared on each pass so the same CNPJ can be inserted again and each case
        // starts from a single company.
        db().exec("DELETE FROM empresa");
        const int codigo = insertCompany("12345678000190", "ALFA LTDA");
        // These values differ from what the form will carry, so the older case can show that save
        // leaves them untouched.
        db().exec("UPDATE empresa SET vladesao = 300, codibge = '2211001' WHERE codigo = :c", {{":c", codigo}});
        const ControllerPtr controller = controllerOf(c.edition);
        CompanyForm form = CompanyRecord::fromRow(record(codigo));
        form.vlMensal = "1.250,00";
        form.vlAdesao = "999,00";
        form.codibge = "1111111";
        // The existing company is saved under the default scope; the new one below is saved under
        // scope(r1), and save returns its codigo for the lookup.
        CompanyRecord::save(form, *controller->EmpresaOnline(), db(), scope(), today, settingsOf(c.edition));
        EXPECT_EQ(rows(stored, {{":c", codigo}}), QStringList{c.existing}) << c.name;

        CompanyForm created = CompanyRecord::blank(today);
        created.razao = "BETA LTDA";
        created.cnpj = "11444777000161";
        created.email = "b@beta.com.br";
        created.vlMensal = "99,90";
        created.vlAdesao = "15,00";
        const int novo = CompanyRecord::save(created, *controller->EmpresaOnline(), db(), scope(r1), today,
                                             settingsOf(c.edition));
        EXPECT_EQ(rows(stored, {{":c", novo}}), QStringList{c.created}) << c.name;
    }

    // Without its reseller setting the older build refuses a new company rather than
    // storing one that no list of it would show.
    ModelTestHome bare;
    CompanyForm created = CompanyRecord::blank(today);
    created.email = "c@gama.com.br";
    // errorOf returns the text of the error thrown by the lambda, and the whole message, including
    // the setting to fill, is compared.
    EXPECT_EQ(errorOf([&] {
                  CompanyRecord::save(created, *controllerOf(older)->EmpresaOnline(), db(), scope(), today,
                                      bare.settings().withEdition(older));
              }),
              "Erro:CNPJ do representante das novas empresas não configurado: preencha [OlderBuild] "
              "NewCompanyResellerCnpj em Carvomel.ini e abra o console de novo.");
}

TEST_F(ConsoleEditionTest, EfiRunsOfEachBuild)
{
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        bool openRunFirst;  // an open-company run with "Compra/Serviço" before the marked run
        std::string authorization;
        std::vector<std::string> kinds;     // item name of each charge posted, in order
        std::vector<std::string> messages;  // message of each charge posted
    };
    const std::string currentMessage =
        "Pague seu boleto em dias e mantenha seu sistema atualizado e suporte de qualidade!";
    const std::vector<Case> cases = {
        {"current", current, true, basic("id", "secret"),
         {"Compra/Serviço", "Licença Softwere", "Licença Softwere"}, {"", currentMessage, currentMessage}},
        // The marked run keeps the kind the open-company run left on the shared entity.
        {"older", older, true, basic("older-id", "older-secret"),
         {"Compra/Serviço", "Compra/Serviço", "Compra/Serviço"}, {"", "teste", "teste"}},
        // None left yet: the client's default.
        {"older, marked run first", older, false, basic("older-id", "older-secret"),
         {"Licença Softwere", "Licença Softwere"}, {"", "teste"}},
    };
    // Companies, charges and recorded requests are cleared so that kinds, messages and tokens
    // cover this case alone.
    for (const auto& c : cases) {
        db().exec("DELETE FROM empresa");
        db().exec("DELETE FROM efiboleto");
        m_server.clearRequests();
        const int open = insertCompany("12345678000190", "ABERTA LTDA");
        // Only b and g are inserted with selecao 'S'; the open company uses the default.
        const int b = insertCompany("22345678000190", "BETA LTDA", "S");
        const int g = insertCompany("32345678000190", "GAMA LTDA", "S");
        const ControllerPtr controller = controllerOf(c.edition);
        EfiBoletoRuns runs(*controller->BoletoEFI(), db(), scope(), c.edition);
        if (c.openRunFirst) {
            QString vencimento = "31/01/2026";
            runs.runOpenCompany(CompanyRecord::fromRow(record(open)), 1, EfiBoletoRuns::compra, vencimento);
            // After the open-company run, b and g are marked 'S' again before the marked run reads
            // them.
            db().exec("UPDATE empresa SET selecao = 'S' WHERE codigo IN (:b, :g)", {{":b", b}, {":g", g}});
        }
        // Each of the two rows posts one charge, after the open run's charge when there is one,
        // giving three or two entries.
        runs.runMarked({row(b), row(g)});

        std::vector<std::string> kinds, messages;
        // The item name and billet message are read from each charge body, in the order the fake
        // server received them.
        for (const auto& request : requestsTo("/v1/charge/one-step")) {
            const auto body = nlohmann::json::parse(request.body);
            kinds.push_back(body.at("items").at(0).at("name"));
            messages.push_back(body.at("payment").at("banking_billet").at("message"));
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        // There must be at least one token request, and each must carry the edition's own
        // credentials. For the older build that means older-id and older-secret, never the [EFI]
        // ones.
        const auto tokens = requestsTo("/v1/authorize");
        ASSERT_FALSE(tokens.empty()) << c.name;
        for (const auto& token : tokens)
            EXPECT_EQ(token.header("Authorization"), c.authorization) << c.name;
        // The stored rows carry the same kinds.
        QStringList stored;
        for (const std::string& kind : c.kinds)
            stored << QString::fromStdString(kind);
        // The tipoboleto of the stored charges, ordered by codigo, must equal the kinds posted.
        EXPECT_EQ(rows("SELECT tipoboleto FROM efiboleto ORDER BY codigo"), stored) << c.name;
    }
}

// Without its own keys the older build sent the token request with empty credentials
// (the current build's [EFI] keys are not its own); it refuses before calling, naming
// the settings to fill.
TEST_F(ConsoleEditionTest, EfiWithoutTheBuildsCredentialsRefusesBeforeCalling)
{
    // One company serves both cases, since neither case writes anything.
    const int open = insertCompany("12345678000190", "ABERTA LTDA");
    struct Case {
        const char* name;
        std::map<std::string, std::string> keys;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no older keys",
         {},
         "Credenciais da API EFI não configuradas: preencha [OlderBuild] EfiClientId e [OlderBuild] EfiClientSecret "
         "em Carvomel.ini."},
        {"no secret",
         {{"OlderBuild/EfiClientId", common::protectSecret("older-id")}},
         "Credenciais da API EFI não configuradas: preencha [OlderBuild] EfiClientSecret em Carvomel.ini."},
    };
    for (const auto& c : cases) {
        m_server.clearRequests();
        // The [EFI] keys are always present, so a refusal proves the older build does not fall
        // back on them.
        std::map<std::string, std::string> keys = {
            {"Representative/MasterCnpj", master.toStdString()},
            {"EFI/ApiUrl", m_server.baseUrl()},
            {"EFI/ClientId", common::protectSecret("id")},
            {"EFI/ClientSecret", common::protectSecret("secret")},
            {"Lookups/ViaCEP", m_server.baseUrl()}};
        // The case's [OlderBuild] keys are added to the base map; none of them overlap it.
        keys.insert(c.keys.begin(), c.keys.end());
        ModelTestHome home(keys);
        // The controller is built as controllerOf does, but from this case's home, so only the
        // listed keys exist.
        ControllerPtr controller = TController::New(home.settings().withEdition(older));
        controller->MensalidadeSistema()->Scope(scope());
        EfiBoletoRuns runs(*controller->BoletoEFI(), db(), scope(), older);
        QString vencimento = "31/01/2026";
        // The message names exactly the missing settings: both keys when none is set, only
        // EfiClientSecret when the id is present.
        EXPECT_EQ(errorOf([&] {
                      runs.runOpenCompany(CompanyRecord::fromRow(record(open)), 1, EfiBoletoRuns::compra, vencimento);
                  }),
                  c.error)
            << c.name;
        // No token request and no efiboleto row show that the refusal happens before any call or
        // write.
        EXPECT_TRUE(requestsTo("/v1/authorize").empty()) << c.name;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM efiboleto"), QStringList{"0"}) << c.name;
    }
}

TEST_F(ConsoleEditionTest, OpenBoletoListColumnsOfEachBuild)
{
    insertCompany("12345678000190", "ALFA LTDA");
    // A single open charge for the company carries a tipoboleto, so its column would show if the
    // list selected it.
    db().exec("INSERT INTO efiboleto (numero_cobranca, vencimento, total, valorpago, fk_cnpj, banco, pdf, tipoboleto) "
              "VALUES (5001, '2026-02-10', 150.50, 0, '12345678000190', 'EFI', 'https://d/5001.pdf', 'Compra/Serviço')");
    const QStringList shared = {"fantasia",   "razao",     "codigo",     "numerodocumento", "nossonumero",
                                "dataprocessamento", "datadocumento", "vencimento", "valordocumento", "especiedoc",
                                "especiemod", "qrcode_emv", "carteira",  "valorpago",       "fk_cnpj",
                                "banco",      "pdf"};
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        QStringList fields;
    };
    // The current build's list ends with tipoboleto after the shared columns; the older build's
    // list omits it.
    const std::vector<Case> cases = {{"current", current, shared + QStringList{"tipoboleto"}},
                                     {"older", older, shared}};
    for (const auto& c : cases) {
        const ControllerPtr controller = controllerOf(c.edition);
        TDataSource source;
        // The source is bound before ID_CNPJ and GetBoletoAberto, so the result set lands in it.
        controller->MensalidadeSistema()->DataSet(source);
        controller->MensalidadeSistema()->This().ID_CNPJ("12345678000190");
        controller->MensalidadeSistema()->GetBoletoAberto();
        // qobject_cast yields null when the data set is not a RowSet, and ASSERT stops the case
        // before it is dereferenced.
        const auto* list = qobject_cast<const RowSet*>(source.dataSet());
        ASSERT_NE(list, nullptr) << c.name;
        QStringList fields;
        for (int i = 0; i < list->record().count(); ++i)
            fields << list->record().fieldName(i);
        EXPECT_EQ(fields, c.fields) << c.name;
        EXPECT_EQ(list->rowCount(), 1) << c.name;
    }
}

TEST(CompanyRecordAmountEdit, ReadsBackItsOwnFormatWhenLeft)
{
    struct Case {
        const char* typed;
        const char* shown;
    };
    // 1.234,56 is what the edit itself shows after the first exit: it must read back
    // as the same value on the next exit, not fail or lose its thousands.
    const std::vector<Case> cases = {{"123,5", "123,50"},     {"1.234,56", "1.234,56"}, {"1234,56", "1.234,56"},
                                     {"1.250.000", "1.250.000,00"}, {" 7 ", "7,00"}, {"", "0,00"}};
    for (const auto& c : cases)
        EXPECT_EQ(CompanyRecord::amountEditExit(c.typed), c.shown) << c.typed;
    // A non-numeric entry throws, and the message quotes the text as typed.
    EXPECT_EQ(errorOf([] { CompanyRecord::amountEditExit("12a"); }), "'12a' não é um valor válido");
}

} // namespace
