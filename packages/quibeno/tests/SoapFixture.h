/*
 * Provides test scaffolding for the package's SOAP client. SoapServerTest starts a fake HTTPS
 * server on the test certificates and fills a ServiceSettings whose URLs and CA bundle point at
 * it. Tests pair soapAnswer or soapFault bodies with xmlResponse to get a status and an XML
 * content type. The envelopes are built by plain concatenation, so arguments are inserted exactly
 * as given, without escaping.
 */
#pragma once
// A fake authorizer on 127.0.0.1 over TLS, and settings that point the package at it.
#include "SoapOutline.h"

#include "uClass.FPopular.WSDL.h"

#include "FakeHttpServer.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <string>

namespace quibenotest {

inline const testsupport::TestCertificates& certificates()
{
    // The certificates are created on first use and shared by every test in the process.
    static const testsupport::TestCertificates made;
    return made;
}

// Both environment URLs end with this path; production adds "/producao" in front, so a test can
// tell which one the client used.
inline constexpr const char* servicePath = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

// An answer as the authorizer writes it: the response element, then any multi-reference values.
inline std::string soapAnswer(const std::string& operation, const std::string& returnValue,
                              const std::string& multiRefs = {})
{
    // returnValue goes inside the <operation>Response element and multiRefs after it, still within
    // Body. For example, "executarSolicitacao" gives ns1:executarSolicitacaoResponse in
    // testNamespace.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<soapenv:Body>"
           "<ns1:" + operation + "Response soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
           " xmlns:ns1=\"" + testNamespace + "\">" + returnValue +
           "</ns1:" + operation + "Response>" + multiRefs +
           "</soapenv:Body></soapenv:Envelope>";
}

inline std::string soapFault(const std::string& code, const std::string& text)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body><soapenv:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
           "</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
}

inline testsupport::FakeResponse xmlResponse(std::string body, int status = 200)
{
    return testsupport::FakeResponse(status, std::move(body), "text/xml; charset=utf-8");
}

class SoapServerTest : public ::testing::Test {
protected:
    SoapServerTest() : server(testsupport::TlsFiles{certificates().serverCert(), certificates().serverKey(), {}})
    {
        settings.targetNamespace = testNamespace;
        settings.productionUrl = server.baseUrl() + "/producao" + servicePath;
        settings.homologationUrl = server.baseUrl() + servicePath;
        // defaultUrl uses a third path, distinct from both environment URLs.
        settings.defaultUrl = server.baseUrl() + "/farmaciahomologa/services/ServicoSolicitacaoWS";
        settings.defaultWsdlUrl = settings.defaultUrl + "?wsdl";
        // The client verifies the server against the test CA.
        settings.caBundle = certificates().caFile();
        settings.connectTimeoutMs = 5000;
        settings.timeoutMs = 10000;
    }

    testsupport::FakeHttpServer server;
    quibeno::ServiceSettings settings;
};

} // namespace quibenotest
