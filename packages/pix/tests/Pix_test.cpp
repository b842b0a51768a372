// The component as data: defaults, the setters' checks, the PSP presets and addresses,
// the Basic credentials and the saved settings.
#include "Pix.h"
#include "TestHelpers.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace pix;

namespace {

// Preset hosts of the tests: one fake name per PSP and environment keeps them apart.
TPixSettings testSettings()
{
    // The loop rewrites every built-in preset, so no test depends on the real PSP hosts.
    TPixSettings settings;
    for (auto& [key, preset] : settings.presets) {
        std::string host = "https://psp" + std::to_string(int(key.first)) + "-" + std::to_string(int(key.second));
        auto path = preset.tokenUrl.substr(preset.tokenUrl.find('/', 8));
        // The token address keeps its path while the API address gets only the host, because
        // BaseURLApi appends the PSP's own path to it (see the "/cooperado/pix/api/v2" cases).
        preset = {host + path, host};
    }
    return settings;
}

// The protected secret differs at every save (random nonce): its text is masked.
std::string maskSecret(std::string text)
{
    // Only the text after the marker is replaced, so the saved line still shows that the value is
    // protected.
    const std::string marker = "Client_Secret=enc:v1:";
    if (auto at = text.find(marker); at != std::string::npos) {
        auto start = at + marker.size();
        // With no newline after the secret, find gives npos and the replacement runs to the end of
        // the text.
        text.replace(start, text.find('\n', start) - start, "<protegido>");
    }
    return text;
}

} // namespace

TEST(TPix, StartsWithDeclaredDefaultsAndNoAddresses)
{
    TPix pix;
    EXPECT_EQ(pix.PSP(), TPSP::pspOutros);
    EXPECT_EQ(pix.TipoAmbiente(), TTipoAmbiente::taHomologacao);
    EXPECT_EQ(pix.TipoQrCode(), TTipoQrCode::tqEstatico);
    EXPECT_EQ(pix.TipoChavePIX(), TTipoChavePIX::tcCPF_CNPJ);
    EXPECT_EQ(pix.VersaoAPI(), TVersionAPI::Pix_API_v1);
    EXPECT_TRUE(pix.ForcarParametroDeveloperURL());
    EXPECT_FALSE(pix.AutenticarComCertificado());
    EXPECT_TRUE(pix.PrefixoPixURL());
    EXPECT_EQ(pix.Token().TipoBody(), TTipoBody::tbChaveValor);
    EXPECT_EQ(pix.Token().TipoGrantType(), TTipoGrantType::gtBody);
    EXPECT_TRUE(pix.Token().EnviarEscopo());
    EXPECT_TRUE(pix.Token().BasicOnHeader());
    EXPECT_EQ(pix.Valor(), Currency());
    // A getter for an address never set throws instead of returning an empty string; errorOf hands
    // back the thrown message.
    EXPECT_EQ(testsupport::errorOf([&] { pix.BaseURLApi(); }), "URL da API deve ser informada.");
    EXPECT_EQ(testsupport::errorOf([&] { pix.Token().URLToken(); }), "URL do Token deve ser informada.");
    // Only the payer's kind has no declared default.
    EXPECT_EQ(pix.SaveSettings(), "Devedor.TipoInscricao=pFisica\n");
}

// An empty expected error means the call must not throw (errorOf then gives "(no error)"), and a
// rejected key leaves ChavePIX empty.
TEST(TPix, ChecksThePixKeyByItsKind)
{
    struct Case {
        TTipoChavePIX tipo;
        std::string value, stored, error;
    };
    // For telephones, 11 digits are stored with "+55" in front and 10 digits are refused.
    const std::vector<Case> cases = {
        {TTipoChavePIX::tcCPF_CNPJ, "52998224725", "52998224725", ""},
        {TTipoChavePIX::tcCPF_CNPJ, "52998224726", "", "Chave Pix CPF inválida."},
        {TTipoChavePIX::tcCPF_CNPJ, "11222333000181", "11222333000181", ""},
        {TTipoChavePIX::tcCPF_CNPJ, "11222333000182", "", "Chave Pix CNPJ inválida."},
        // A formatted CPF has 14 characters and is checked as a CNPJ.
        {TTipoChavePIX::tcCPF_CNPJ, "529.982.247-25", "", "Chave Pix CNPJ inválida."},
        {TTipoChavePIX::tcCPF_CNPJ, "1234", "", "Chave Pix CPF ou CNPJ inválida."},
        {TTipoChavePIX::tcEmail, "loja@exemplo.com.br", "loja@exemplo.com.br", ""},
        {TTipoChavePIX::tcEmail, "loja.exemplo.com.br", "", "Chave Pix e-mail inválida."},
        {TTipoChavePIX::tcTelefone, "86999998888", "+5586999998888", ""},
        {TTipoChavePIX::tcTelefone, "8699999888", "", "Chave Pix Telefone inválida."},
        {TTipoChavePIX::tcChaveAleatoria, "qualquer coisa", "qualquer coisa", ""},
    };
    for (const auto& c : cases) {
        // A fresh component for each case, so a key stored by one case cannot satisfy the next
        // case's check of ChavePIX.
        TPix pix;
        pix.SetTipoChavePIX(c.tipo);
        EXPECT_EQ(testsupport::errorOf([&] { pix.SetChavePIX(c.value); }), c.error.empty() ? "(no error)" : c.error)
            << c.value;
        EXPECT_EQ(pix.ChavePIX(), c.stored) << c.value;
    }
}

TEST(TPix, BuildsTheTxidFromTheReceiversCnpj)
{
    TPix pix;
    // SetId needs the receiver's CNPJ first, since the txid is built from it.
    EXPECT_EQ(testsupport::errorOf([&] { pix.SetId("1"); }), "CNPJ do Recebedor deve ter um valor.");
    EXPECT_EQ(testsupport::errorOf([&] { pix.SetCNPJRecebedor(""); }), "CNPJ do Recebedor deve ter um valor.");
    EXPECT_EQ(testsupport::errorOf([&] { pix.SetCNPJRecebedor("11.222.333/0001-82"); }), "CNPJ do Recebedor inválido.");
    pix.SetCNPJRecebedor("11.222.333/0001-81");
    // The CNPJ keeps its punctuation until SetId uses it; after that it is stored as digits only.
    EXPECT_EQ(pix.CNPJRecebedor(), "11.222.333/0001-81");
    pix.SetId("123");
    EXPECT_EQ(pix.CNPJRecebedor(), "11222333000181");
    // FDEV + the 14 CNPJ digits + the id zero-padded to 8 digits: "123" becomes "00000123", 26
    // characters in all.
    EXPECT_EQ(pix.Id(), "FDEV1122233300018100000123");
    pix.SetId("123");
    // Setting the same id again gives the same txid, so the prefix is not applied twice.
    EXPECT_EQ(pix.Id(), "FDEV1122233300018100000123");
    // Digits mixed with letters and letters only are refused with two different messages.
    EXPECT_EQ(testsupport::errorOf([&] { pix.SetId("12a"); }), "Formato de númeração inválida para o campo \"Id\".");
    EXPECT_EQ(testsupport::errorOf([&] { pix.SetId("abc"); }), "Campo \"Id\" deve conter somente dígitos.");
    pix.SetId("1234567890");
    // An id longer than 8 digits is appended without padding: 4 + 14 + 10 = 28 characters.
    EXPECT_EQ(pix.Id(), "FDEV112223330001811234567890");
}

TEST(TPix, AppliesThePresetsOfEachPsp)
{
    struct Case {
        TPSP psp;
        TTipoAmbiente ambiente;
        std::string token, api;
        TVersionAPI versao;
        bool forcar, certificado;
        TTipoBody body;
        TTipoGrantType grant;
        bool escopo;
    };
    using enum TPSP;
    using enum TTipoAmbiente;
    const std::vector<Case> cases = {
        {pspBancoDoBrasil, taHomologacao, "https://psp0-1/oauth/token", "https://psp0-1/pix/v1",
         TVersionAPI::Pix_API_v1, true, false, TTipoBody::tbChaveValor, TTipoGrantType::gtBody, true},
        {pspGerenciaNet, taHomologacao, "https://psp1-1/oauth/token", "https://psp1-1/v2", TVersionAPI::Pix_API_v2,
         false, true, TTipoBody::tbJSON, TTipoGrantType::gtBody, false},
        {pspGerenciaNet, taProducao, "https://psp1-0/oauth/token", "https://psp1-0/v2", TVersionAPI::Pix_API_v2,
         false, true, TTipoBody::tbJSON, TTipoGrantType::gtBody, false},
        {pspSantander, taHomologacao, "https://psp2-1/sandbox/oauth/token?grant_type=client_credentials",
         "https://psp2-1/api/v1/sandbox", TVersionAPI::Pix_API_v1, false, false, TTipoBody::tbChaveValor,
         TTipoGrantType::gtParam, true},
        {pspSicoob, taProducao, "https://psp3-0/cooperado/pix/token", "https://psp3-0/cooperado/pix/api/v2",
         TVersionAPI::Pix_API_v2, false, false, TTipoBody::tbChaveValor, TTipoGrantType::gtBody, true},
        {pspBradesco, taProducao, "https://psp4-0/auth/server/oauth/token", "https://psp4-0/pix/v2",
         TVersionAPI::Pix_API_v2, true, false, TTipoBody::tbChaveValor, TTipoGrantType::gtBody, true},
    };
    for (const auto& c : cases) {
        // testSettings makes the expected addresses follow the psp<PSP>-<environment> pattern.
        TPix pix(testSettings());
        // The environment is set before the PSP, so SetPSP picks the preset of that environment.
        pix.SetTipoAmbiente(c.ambiente);
        pix.SetPSP(c.psp);
        const std::string tag = "psp " + std::to_string(int(c.psp)) + " ambiente " + std::to_string(int(c.ambiente));
        EXPECT_EQ(pix.Token().URLToken(), c.token) << tag;
        EXPECT_EQ(pix.BaseURLApi(), c.api) << tag;
        // A second read must give the same address, so composing it does not append the path
        // again.
        EXPECT_EQ(pix.BaseURLApi(), c.api) << tag << " (second composition)";
        EXPECT_EQ(pix.VersaoAPI(), c.versao) << tag;
        EXPECT_EQ(pix.ForcarParametroDeveloperURL(), c.forcar) << tag;
        EXPECT_EQ(pix.AutenticarComCertificado(), c.certificado) << tag;
        EXPECT_EQ(pix.Token().TipoBody(), c.body) << tag;
        EXPECT_EQ(pix.Token().TipoGrantType(), c.grant) << tag;
        EXPECT_EQ(pix.Token().EnviarEscopo(), c.escopo) << tag;
    }
}

TEST(TPix, SantanderInProductionHasNoPresetAddress)
{
    TPix pix(testSettings());
    pix.SetTipoAmbiente(TTipoAmbiente::taProducao);
    pix.SetPSP(TPSP::pspSantander);
    // Santander in production has no preset, so the getters fail just as they do with no address
    // at all.
    EXPECT_EQ(testsupport::errorOf([&] { pix.Token().URLToken(); }), "URL do Token deve ser informada.");
    EXPECT_EQ(testsupport::errorOf([&] { pix.BaseURLApi(); }), "URL da API deve ser informada.");
}

TEST(TPix, AssigningTheSamePspAppliesItsPresetsAgain)
{
    TPix pix(testSettings());
    pix.SetPSP(TPSP::pspBancoDoBrasil);
    pix.SetForcarParametroDeveloperURL(false);
    // Assigning the PSP it already has still reapplies its presets and overwrites the manual
    // false.
    pix.SetPSP(TPSP::pspBancoDoBrasil);
    EXPECT_TRUE(pix.ForcarParametroDeveloperURL());
}

TEST(TPix, PresetAddressesFollowPspAndEnvironmentWhileHostAddressesStay)
{
    TPix pix(testSettings());
    // The default environment is taHomologacao, hence the "-1" host.
    pix.SetPSP(TPSP::pspBradesco);
    EXPECT_EQ(pix.Token().URLToken(), "https://psp4-1/auth/server/oauth/token");
    EXPECT_EQ(pix.BaseURLApi(), "https://psp4-1/pix/v2");
    // An address composed once must not keep the payer on the test environment.
    pix.SetTipoAmbiente(TTipoAmbiente::taProducao);
    // Switching the environment after an address was read recomposes both addresses from the
    // production preset.
    EXPECT_EQ(pix.Token().URLToken(), "https://psp4-0/auth/server/oauth/token");
    EXPECT_EQ(pix.BaseURLApi(), "https://psp4-0/pix/v2");
    pix.SetPSP(TPSP::pspSicoob);
    EXPECT_EQ(pix.BaseURLApi(), "https://psp3-0/cooperado/pix/api/v2");

    // Addresses set by hand replace the preset hosts and are kept when the environment changes
    // afterwards.
    pix.SetBaseURLToken("https://auth.minhapsp");
    pix.SetBaseURLApi("https://api.minhapsp");
    pix.SetTipoAmbiente(TTipoAmbiente::taHomologacao);
    // The token address is the given host plus "/token", while BaseURLApi still appends the
    // current PSP's path.
    EXPECT_EQ(pix.Token().URLToken(), "https://auth.minhapsp/token");
    EXPECT_EQ(pix.BaseURLToken(), "https://auth.minhapsp");
    EXPECT_EQ(pix.BaseURLApi(), "https://api.minhapsp/cooperado/pix/api/v2");
}

TEST(TPix, BasicAlwaysCarriesItsSchemeOnOneLine)
{
    TPix pix;
    auto& house = pix.SoftwareHouse();
    house.SetClient_Id("client-id");
    house.SetClient_Secret("client-secret");
    EXPECT_EQ(house.Basic(), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
    // With 60-character credentials the encoded text must still come back on one line, without any
    // break inside the Base64.
    house.SetClient_Id(std::string(60, 'a'));
    house.SetClient_Secret(std::string(60, 'b'));
    EXPECT_EQ(house.Basic(), "Basic YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"
                             "OmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYg==");
    house.SetBasic("dG9rZW5CYXNpY0Zvbw==");  // contains "Basic" but has no scheme
    EXPECT_EQ(house.Basic(), "Basic dG9rZW5CYXNpY0Zvbw==");
    // A value that already starts with the scheme is kept as given.
    house.SetBasic("Basic abc");
    EXPECT_EQ(house.Basic(), "Basic abc");
    house.SetBasic("");
    // Clearing Basic makes it derive from the id and secret again, here the 60 'a' characters.
    EXPECT_EQ(house.Basic().substr(0, 10), "Basic YWFh");
}

class PixSettingsTest : public ::testing::Test {
protected:
    // Each test gets CARVOMEL_KEY_FILE pointing at a file in its own temporary directory; the
    // third argument, 1, overwrites any value already set.
    void SetUp() override { setenv("CARVOMEL_KEY_FILE", m_dir.file("secret.key").c_str(), 1); }
    // The variable is removed again so later tests do not see this temporary file.
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }
    testsupport::TempDir m_dir;
};

TEST_F(PixSettingsTest, SavesOnlyWhatDiffersAndLoadsItBack)
{
    TPix pix;
    pix.SetPSP(TPSP::pspSicoob);
    pix.SetCNPJRecebedor("11222333000181");
    pix.SetId("42");
    pix.SetTipoChavePIX(TTipoChavePIX::tcTelefone);
    pix.SetChavePIX("86999998888");
    pix.SetValor(Currency::fromText("0.29"));
    pix.SetDescricaoPagamento("Mensalidade\nde março");
    pix.Devedor().SetNome("Farmácia Exemplo");
    pix.Devedor().SetTipoInscricao(TPessoa::pJuridica);
    pix.SetAutenticarComCertificado(true);
    pix.SoftwareHouse().SetClient_Id("id-1");
    pix.SoftwareHouse().SetClient_Secret("segredo-do-cliente");
    pix.SoftwareHouse().Certificado().SetNome("/etc/pix/cert.pem");
    pix.Token().SetAcess_token("token-que-nao-se-grava");
    pix.QrCode().SetQrCodeFromAPI(true);

    // Only values that differ from the defaults are written: ForcarParametroDeveloperURL=False and
    // VersaoAPI=Pix_API_v2 appear because the Sicoob preset changed them. The access token is
    // never written, and the newline in the description is written as the two characters \n.
    const std::string saved = pix.SaveSettings();
    const std::string expected = "Id=FDEV1122233300018100000042\n"
                                 "TipoChavePIX=tcTelefone\n"
                                 "ChavePIX=+5586999998888\n"
                                 "Valor=0.29\n"
                                 "DescricaoPagamento=Mensalidade\\nde março\n"
                                 "Devedor.Nome=Farmácia Exemplo\n"
                                 "Devedor.TipoInscricao=pJuridica\n"
                                 "CNPJRecebedor=11222333000181\n"
                                 "ForcarParametroDeveloperURL=False\n"
                                 "VersaoAPI=Pix_API_v2\n"
                                 "PSP=pspSicoob\n"
                                 "AutenticarComCertificado=True\n"
                                 "QrCode.QrCodeFromAPI=True\n"
                                 "SoftwareHouse.Client_Id=id-1\n"
                                 "SoftwareHouse.Client_Secret=enc:v1:<protegido>\n"
                                 "SoftwareHouse.Certificado.Nome=/etc/pix/cert.pem\n";
    EXPECT_EQ(maskSecret(saved), expected);
    // The plain secret must not appear anywhere in the saved text.
    EXPECT_EQ(saved.find("segredo-do-cliente"), std::string::npos);

    TPix loaded;
    // A default component loads the text, and saving it again must give the same text with the
    // secret masked.
    loaded.LoadSettings(saved);
    EXPECT_EQ(maskSecret(loaded.SaveSettings()), expected);
    EXPECT_EQ(loaded.Id(), "FDEV1122233300018100000042");
    EXPECT_EQ(loaded.ChavePIX(), "+5586999998888");
    EXPECT_EQ(loaded.Valor(), Currency::fromText("0.29"));
    EXPECT_EQ(loaded.DescricaoPagamento(), "Mensalidade\nde março");
    // Loading turns the protected secret back into the plain one.
    EXPECT_EQ(loaded.SoftwareHouse().Client_Secret(), "segredo-do-cliente");
    EXPECT_EQ(loaded.Token().Acess_token(), "");
    EXPECT_TRUE(loaded.QrCode().QrCodeFromAPI());
}

TEST_F(PixSettingsTest, LoadsInDeclarationOrderSoPresetsSitBetween)
{
    TPix pix;
    // Text order is not load order: the PSP's presets replace what is declared before it
    // (ForcarParametroDeveloperURL) and yield to what is declared after it.
    pix.LoadSettings("AutenticarComCertificado=True\nPSP=pspBancoDoBrasil\nForcarParametroDeveloperURL=False\n");
    EXPECT_TRUE(pix.ForcarParametroDeveloperURL());
    // AutenticarComCertificado is declared after PSP, so the loaded True survives even though the
    // Banco do Brasil preset turns it off.
    EXPECT_TRUE(pix.AutenticarComCertificado());
    // An unknown key throws with the key's name in the message.
    EXPECT_EQ(testsupport::errorOf([&] { pix.LoadSettings("Cor=Azul\n"); }), "Configuração do Pix desconhecida: Cor.");
    // A value that names no enumerator is refused with both the property and the value in the
    // message.
    EXPECT_EQ(testsupport::errorOf([&] { pix.LoadSettings("PSP=pspNenhum\n"); }),
              "Valor inválido para a propriedade PSP: pspNenhum.");
}

TEST_F(PixSettingsTest, ReadsPresetHostsFromTheInstallationFile)
{
    // The file has a [Pix] section with the CA bundle, the timeout and Token/Api hosts keyed as
    // PSP.Environment.
    m_dir.write("Carvomel.ini", "[Pix]\nCABundle=/etc/ca.pem\nTimeoutMs=5000\n"
                                "Sicoob.Producao.Token=https://sicoob.local/cooperado/pix/token\n"
                                "Sicoob.Producao.Api=https://sicoob.local\n");
    TPixSettings settings = TPixSettings::FromIni(m_dir.file("Carvomel.ini"));
    EXPECT_EQ(settings.caBundle, "/etc/ca.pem");
    EXPECT_EQ(settings.timeoutMs, 5000);
    TPix pix(settings);
    pix.SetTipoAmbiente(TTipoAmbiente::taProducao);
    pix.SetPSP(TPSP::pspSicoob);
    EXPECT_EQ(pix.Token().URLToken(), "https://sicoob.local/cooperado/pix/token");
    // The Api host from the file gets the Sicoob path appended, just like a built-in preset.
    EXPECT_EQ(pix.BaseURLApi(), "https://sicoob.local/cooperado/pix/api/v2");
    pix.SetPSP(TPSP::pspBancoDoBrasil);
    // A PSP the file does not mention keeps its built-in host.
    EXPECT_EQ(pix.BaseURLApi(), "https://api.bb.com.br/pix/v1");
}
