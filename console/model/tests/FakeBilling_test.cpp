// The hand-test fake of EFI and the bank (tools/fake_billing) answers the bank's query
// of each title as the bank would. Before, every query got one fixed body ("found", no
// due date), so a bank run tried by hand left every pending registration blocked.
#include "bank/MensalidadeSistema.h"

#include "FakeBilling.h"
#include "ModelTestHome.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(FakeBilling, AnswersTheBanksQueryOfEachTitleAsRegistered)
{
    // The fake serves HTTPS with these certificates, and Http/CaBundle points the service at their
    // CA file so it accepts the fake.
    const testsupport::TestCertificates certificates;
    std::ostringstream log;
    // The fake writes each request it receives to log, which the last check searches.
    testsupport::FakeBilling billing(certificates, log);
    const ModelTestHome home({{"Http/CaBundle", certificates.caFile()},
                              {"BoletoBB/OAuthUrl", billing.url() + "/oauth/token"},
                              {"BoletoBB/ApiUrl", billing.url()},
                              {"BoletoBB/ClientId", "client-id"},
                              {"BoletoBB/ClientSecret", "client-secret"},
                              {"BoletoBB/DeveloperKey", "devkey"},
                              {"BoletoBB/Convenio", "1234567"}});
    // The service is built with no collaborators, only the settings. The cast reaches the concrete
    // type for component(), through which lookupTitle queries the bank.
    auto service = TModelMensalidadeSistema::New(nullptr, nullptr, nullptr, home.settings());
    auto& impl = static_cast<TModelMensalidadeSistema&>(*service);
    // The two titles have different due dates and amounts, so a single fixed reply could not
    // satisfy both lookups.
    const struct { const char* numero; QDate due; qint64 cents; const char* numeroTitulo; } titles[] = {
        {"1234", QDate(2026, 3, 10), 14990, "00012345670000171234"},
        {"1235", QDate(2026, 4, 10), 15050, "00012345670000171235"}};
    for (const auto& t : titles) {
        service->This().NUMERODOCUMENTO(t.numero).CARTEIRA("17").VENCIMENTO(t.due).ID_CNPJ("12345678000190");
        service->This().VALORDOCUMENTO(Money::fromCents(t.cents)).DATADOCUMENTO(QDate(2026, 1, 5));
        // Registers the title with the fake, then clears the list so the next pass sends only its
        // own title.
        service->ConfiguraBoleto().PreencheBoleto().EnviaBoleto().ZerarListaBoletos();
    }

    for (const auto& t : titles) {
        const auto found = impl.component().lookupTitle(t.numero, "17");
        ASSERT_TRUE(found.has_value()) << t.numero;
        EXPECT_EQ(found->numeroTitulo, t.numeroTitulo) << t.numero;
        EXPECT_EQ(found->vencimento, t.due) << t.numero;
        EXPECT_EQ(found->valorDocumento, Money::fromCents(t.cents)) << t.numero;
        EXPECT_FALSE(found->emv.isEmpty()) << t.numero;
    }
    // A number never registered gets no title, yet the log proves the query still reached the
    // fake.
    EXPECT_FALSE(impl.component().lookupTitle("1236", "17").has_value());
    EXPECT_NE(log.str().find("GET /cobrancas/v2/boletos/00012345670000171236?"), std::string::npos) << log.str();
}
