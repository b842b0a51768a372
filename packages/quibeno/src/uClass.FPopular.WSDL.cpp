/*
 * Defines the error types, the authorizer's service settings, and the SOAP client that calls it.
 * ServiceSettings::load starts from built-in defaults and lets the installation's ini override
 * them. THTTPRIO keeps those settings and a Transport that wraps an HTTP client and turns common
 * errors into quibeno errors. Every operation goes through call: it resolves the endpoint, either
 * directly from URL or from the WSDL's address (cached per location), builds the envelope, posts
 * it, and parses the answer into a new DTO. GetServicoSolicitacaoWS prepares a THTTPRIO for one of
 * those two addressing modes.
 */
#include "uClass.FPopular.WSDL.h"

#include "CommonErrors.h"
#include "Installation.h"
#include "SoapCodec.h"

#include "common/HttpClient.h"

namespace quibeno {

// what() returns message; detail carries the technical cause separately.
Error::Error(const std::string& message, std::string detail)
    : std::runtime_error(message), m_detail(std::move(detail))
{
}

// The fault string becomes the message, and the detail reads "SOAP fault " followed by the code,
// which is also kept.
SoapFault::SoapFault(const std::string& faultString, std::string faultCode)
    : Error(faultString, "SOAP fault " + faultCode), m_faultCode(std::move(faultCode))
{
}

ServicoSolicitacaoWS::~ServicoSolicitacaoWS() = default;

ServiceSettings ServiceSettings::load()
{
    // The host names and the namespace belong to the Ministry's service; they are settings
    // so an installation can follow the service when it moves.
    ServiceSettings settings;
    settings.targetNamespace = "http://ws.autorizador.farmaciapopular.saude.gov.br";
    settings.productionUrl =
        "https://farmaciapopular-autorizador.saude.gov.br/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
    settings.homologationUrl =
        "https://farmaciapopular-autorizador-h.saude.gov.br/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";
    settings.defaultUrl = "https://homologacao.farmaciapopular.saude.gov.br:9443/farmaciahomologa/services/ServicoSolicitacaoWS";
    // This default is derived from the built-in defaultUrl before the ini is read. An ini
    // DefaultUrl alone therefore leaves DefaultWsdlUrl unchanged.
    settings.defaultWsdlUrl = settings.defaultUrl + "?wsdl";

    const common::IniFile ini = installationSettings();
    auto text = [&ini](const char* key, std::string& target) {
        // A key absent from the ini keeps its default. A key that is present replaces it.
        if (auto value = ini.find(settingsSection, key))
            target = *value;
    };
    text("TargetNamespace", settings.targetNamespace);
    text("ProductionUrl", settings.productionUrl);
    text("HomologationUrl", settings.homologationUrl);
    text("DefaultUrl", settings.defaultUrl);
    text("DefaultWsdlUrl", settings.defaultWsdlUrl);
    text("CaBundle", settings.caBundle);
    settings.connectTimeoutMs = numberSetting(ini, "ConnectTimeoutMs", settings.connectTimeoutMs);
    settings.timeoutMs = numberSetting(ini, "TimeoutMs", settings.timeoutMs);
    // The byte limit goes through numberSetting as a long and back to size_t.
    settings.maxAnswerBytes = static_cast<std::size_t>(
        numberSetting(ini, "MaxAnswerBytes", static_cast<long>(settings.maxAnswerBytes)));
    return settings;
}

struct THTTPRIO::Transport {
    common::HttpClient client;

    // A function-try-block lets a failure to construct the client be rethrown as a quibeno error.
    explicit Transport(const ServiceSettings& settings)
    try : client(httpSettings(settings)) {
    } catch (const common::Error& error) {
        detail::rethrowAsQuibenoError(error);
    }

    static common::HttpSettings httpSettings(const ServiceSettings& settings)
    {
        common::HttpSettings http{settings.caBundle, settings.connectTimeoutMs, settings.timeoutMs};
        // Both the HTTP client and readAnswer use maxAnswerBytes as their limit.
        http.maxResponseBytes = settings.maxAnswerBytes;
        return http;
    }

    common::HttpResponse send(const common::HttpRequest& request)
    {
        return detail::translatingCommonErrors([&] { return client.send(request); });
    }
};

THTTPRIO::THTTPRIO(ServiceSettings settings)
    : m_settings(std::move(settings)), m_transport(std::make_unique<Transport>(m_settings))
{
}

THTTPRIO::~THTTPRIO() = default;

std::string THTTPRIO::endpoint()
{
    if (WSDLLocation.empty())
        return URL;
    // The WSDL is fetched only when the location changed since the last success. m_wsdlFetchedFrom
    // is set only after an address is found, so a failed fetch is retried on the next call.
    if (m_wsdlFetchedFrom != WSDLLocation) {
        common::HttpRequest request;
        request.url = WSDLLocation;
        const auto response = m_transport->send(request);
        if (!response.isSuccess())
            throw Error("Não foi possível ler o WSDL do autorizador do Farmácia Popular.",
                        "HTTP " + std::to_string(response.status) + " from " + WSDLLocation);
        m_wsdlAddress = soap::wsdlAddress(response.body, Service, Port);
        m_wsdlFetchedFrom = WSDLLocation;
    }
    return m_wsdlAddress;
}

template <class Answer, class Request>
std::unique_ptr<Answer> THTTPRIO::call(const char* operation, const Request& in0, const UsuarioFarmaciaDTO& in1)
{
    common::HttpRequest request;
    request.method = "POST";
    // In WSDL mode this may trigger an HTTP fetch before the POST.
    request.url = endpoint();
    if (request.url.empty())
        throw Error("Endereço do autorizador do Farmácia Popular não informado.");
    // The binding's default SOAP action is empty; SOAP 1.1 still wants the header.
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"\""}};
    request.body = soap::buildRequest(m_settings.targetNamespace, operation, in0, in1);
    const auto response = m_transport->send(request);
    // If readAnswer throws, the unique_ptr frees the half-filled answer.
    auto answer = std::make_unique<Answer>();
    // The status is not checked here, because readAnswer throws Error for an HTTP error status and
    // SoapFault for a fault.
    soap::readAnswer(response.body, response.status, operation, m_settings.maxAnswerBytes, *answer);
    return answer;
}

// Each operation passes its own name, which call uses both to build the envelope and to check the
// answer.
std::unique_ptr<AutorizacaoDTO> THTTPRIO::executarSolicitacao(const SolicitacaoDTO& in0, const UsuarioFarmaciaDTO& in1)
{
    return call<AutorizacaoDTO>("executarSolicitacao", in0, in1);
}

std::unique_ptr<ConfirmacaoAutorizacaoDTO> THTTPRIO::confirmarAutorizacao(const ConfirmacaoDTO& in0,
                                                                          const UsuarioFarmaciaDTO& in1)
{
    return call<ConfirmacaoAutorizacaoDTO>("confirmarAutorizacao", in0, in1);
}

std::unique_ptr<ConfirmacaoRecebimentoDTO> THTTPRIO::confirmarRecebimento(const RecebimentoDTO& in0,
                                                                          const UsuarioFarmaciaDTO& in1)
{
    return call<ConfirmacaoRecebimentoDTO>("confirmarRecebimento", in0, in1);
}

std::unique_ptr<RetornoPesquisaDTO> THTTPRIO::pesquisarAutorizacoes(const PesquisaDTO& in0,
                                                                    const UsuarioFarmaciaDTO& in1)
{
    return call<RetornoPesquisaDTO>("pesquisarAutorizacoes", in0, in1);
}

std::unique_ptr<ConfirmacaoEstornoDTO> THTTPRIO::executarEstorno(const EstornoDTO& in0, const UsuarioFarmaciaDTO& in1)
{
    return call<ConfirmacaoEstornoDTO>("executarEstorno", in0, in1);
}

std::shared_ptr<ServicoSolicitacaoWS> GetServicoSolicitacaoWS(bool UseWSDL, const std::string& Addr,
                                                              std::shared_ptr<THTTPRIO> HTTPRIO)
{
    // With no shared client, one is made with THTTPRIO's no-argument construction.
    if (!HTTPRIO)
        HTTPRIO = std::make_shared<THTTPRIO>();
    std::string address = Addr;
    if (address.empty())
        address = UseWSDL ? HTTPRIO->settings().defaultWsdlUrl : HTTPRIO->settings().defaultUrl;
    // WSDL mode sets the location, service and port that endpoint uses, and leaves URL as it was.
    if (UseWSDL) {
        HTTPRIO->WSDLLocation = address;
        HTTPRIO->Service = "ServicoSolicitacaoWSService";
        HTTPRIO->Port = "ServicoSolicitacaoWS";
    } else {
        HTTPRIO->URL = address;
        HTTPRIO->WSDLLocation.clear();  // the given address wins over a WSDL set before
    }
    return HTTPRIO;
}

} // namespace quibeno
