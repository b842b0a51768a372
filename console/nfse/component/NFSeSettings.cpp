/*
 * Copies the installation's settings into the component's configuration. issuerFromSettings builds
 * the issuer from the [Issuer] section with every value trimmed. applyInstallationSettings puts
 * that issuer, the [NFSe] endpoints and limits, and the console's HTTP trust store and connect
 * time-out into config, and leaves its other fields untouched.
 */
#include "NFSeSettings.h"

namespace {

const QString issuer = QStringLiteral("Issuer");
const QString nfse = QStringLiteral("NFSe");

} // namespace

TEmitente issuerFromSettings(const InstallationSettings& settings)
{
    auto value = [&](const char* key) { return settings.value(issuer, QString::fromLatin1(key)).trimmed(); };
    TEmitente e;
    e.CNPJ = value("Cnpj");
    e.InscMun = value("InscricaoMunicipal");
    e.RazSocial = value("RazaoSocial");
    e.DadosEmitente.NomeFantasia = value("NomeFantasia");
    e.DadosEmitente.Endereco = value("Endereco");
    e.DadosEmitente.Numero = value("Numero");
    e.DadosEmitente.Bairro = value("Bairro");
    e.DadosEmitente.CEP = value("Cep");
    e.DadosEmitente.Municipio = value("Municipio");
    e.DadosEmitente.UF = value("Uf");
    e.DadosEmitente.Telefone = value("Telefone");
    return e;
}

void applyInstallationSettings(TConfiguracoes& config, const InstallationSettings& settings)
{
    config.Geral.Emitente = issuerFromSettings(settings);
    auto& ws = config.WebServices;
    ws.UrlProducao = settings.value(nfse, QStringLiteral("UrlProducao")).trimmed();
    ws.UrlHomologacao = settings.value(nfse, QStringLiteral("UrlHomologacao")).trimmed();
    // Only "S" or "s" turns on sending the client certificate; any other text, or none, leaves it
    // off.
    ws.EnviarCertificadoCliente =
        settings.value(nfse, QStringLiteral("ClientCertificate")).trimmed().compare(u"S", Qt::CaseInsensitive) == 0;
    // Without the key, the default is 8 × 1024 × 1024 = 8388608 bytes.
    ws.TamanhoMaximoResposta = settings.number(nfse, QStringLiteral("MaxAnswerBytes"), 8 * 1024 * 1024);
    // The codes that mean "RPS not found" to the city's query, comma separated.
    const QString notFound = settings.value(nfse, QStringLiteral("CodigosRpsNaoEncontrado")).trimmed();
    // The default list in config is replaced only when the key has some text. A list such as "E4,
    // ,E10" keeps "E4" and "E10", each trimmed, and drops the blank entry.
    if (!notFound.isEmpty()) {
        ws.CodigosRpsNaoEncontrado.clear();
        for (const QString& code : notFound.split(u',', Qt::SkipEmptyParts))
            if (!code.trimmed().isEmpty())
                ws.CodigosRpsNaoEncontrado << code.trimmed();
    }
    // The trust store and the connect time-out are the console's, as for every call;
    // the whole exchange keeps the NFS-e's own time-out.
    const common::HttpSettings httpSettings = settings.http();
    ws.CaBundle = QString::fromStdString(httpSettings.caBundle);
    ws.ConnectTimeOut = static_cast<int>(httpSettings.connectTimeoutMs);
}
