#pragma once
// Envelopes of the authorizer's RPC/encoded SOAP 1.1 messages, built and read with libxml2's
// tree API. Answers are parsed without DTDs, entity expansion or network access; multi-reference
// values (href="#id") are resolved. A field missing from an answer is left empty.
#include "uClass.FPopular.WSDL.h"

#include <cstddef>
#include <string>

namespace quibeno::soap {

std::string buildRequest(const std::string& ns, const std::string& operation, const SolicitacaoDTO& in0,
                         const UsuarioFarmaciaDTO& in1);
std::string buildRequest(const std::string& ns, const std::string& operation, const ConfirmacaoDTO& in0,
                         const UsuarioFarmaciaDTO& in1);
std::string buildRequest(const std::string& ns, const std::string& operation, const RecebimentoDTO& in0,
                         const UsuarioFarmaciaDTO& in1);
std::string buildRequest(const std::string& ns, const std::string& operation, const PesquisaDTO& in0,
                         const UsuarioFarmaciaDTO& in1);
std::string buildRequest(const std::string& ns, const std::string& operation, const EstornoDTO& in0,
                         const UsuarioFarmaciaDTO& in1);

// Reads the return value of operation from an answer body. Throws SoapFault for a fault,
// Error for an HTTP error status, an answer that is not the expected message, or one that is
// longer than maxBytes or unfolds (multi-references copied where they are used) past it.
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                AutorizacaoDTO& out);
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoAutorizacaoDTO& out);
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoRecebimentoDTO& out);
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                RetornoPesquisaDTO& out);
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoEstornoDTO& out);

// The soap:address of the given service and port in a WSDL document; throws Error when absent.
std::string wsdlAddress(const std::string& wsdl, const std::string& service, const std::string& port);

// xsd:dateTime text, e.g. "2024-05-03T00:00:00.000-03:00"; parse throws Error when malformed.
std::string formatDateTime(const TXSDateTime& value);
TXSDateTime parseDateTime(const std::string& text);

} // namespace quibeno::soap
