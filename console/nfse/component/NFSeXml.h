#pragma once
// The NFS-e component's XML: the provider's 2.03 messages written with libxml2's tree
// API (every text through it, so it is escaped), the SOAP 1.1 envelope, defensive
// parsing of what comes back, and the reading of a note (CompNfse/Nfse) and of an
// RPS declaration. Elements are matched by local name: the city's prefixes vary.
#include "NFSeComponent.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace nfsexml {

struct DocFree {
    void operator()(xmlDoc* doc) const;
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

constexpr const char* soapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* operationNs = "http://nfse.abrasf.org.br";
constexpr const char* layoutVersion = "2.03";

// The synchronous batch of one RPS; signed is the InfDeclaracaoPrestacaoServico to sign,
// id its Id. Throws ValidationError for an amount or rate that is no number.
struct IssueMessage {
    Doc doc;
    xmlNode* signed_ = nullptr;
    QString id;
    xmlNode* rps = nullptr;  // the Rps element holding it (and, once signed, the signature)
};
IssueMessage buildIssueMessage(const TNFSe& note, const QString& numeroLote, const TEmitente& emitente);

// The cancellation request; signed is its InfPedidoCancelamento.
struct CancelMessage {
    Doc doc;
    xmlNode* signed_ = nullptr;
    QString id;
};
CancelMessage buildCancelMessage(const TInfCancelamento& info, const TEmitente& emitente, int codigoMunicipio);

// The query of a note by its RPS (ConsultarNfseRpsEnvio); the layout signs it optionally,
// and nothing is signed here since it bills and changes nothing.
Doc buildRpsQueryMessage(const TIdentificacaoRps& rps, const TEmitente& emitente);

// The SOAP 1.1 envelope with `operation` (in the provider's namespace) holding the message.
QByteArray soapEnvelope(const char* operation, xmlDoc* message);

// Serialised without declaration or indentation: what was signed stays byte for byte.
QString nodeText(xmlNode* node);
QByteArray documentBytes(xmlDoc* doc);

// Parses outside text: no network, no DTD (a document carrying one is refused, so no
// entity of its own is ever expanded), no huge-document mode. Empty Doc and a
// Portuguese reason when it is no XML.
Doc parseUntrusted(const QByteArray& bytes, QString* reason);

xmlNode* child(xmlNode* node, const char* localName);
xmlNode* descendant(xmlNode* node, const char* localName);  // depth first, node itself excluded
QString textOf(xmlNode* node);  // trimmed; empty for a missing node

// The city's note (a CompNfse or an Nfse element) into note, with its RPS declaration.
// Throws ValidationError for a value that cannot be read.
void readNota(xmlNode* compOrNfse, TNFSe& note);
// An InfDeclaracaoPrestacaoServico (or the Rps holding it) into note's RPS fields.
void readDeclaracao(xmlNode* declaration, TNFSe& note);

// The city's messages of a ListaMensagemRetorno / ListaMensagemRetornoLote /
// ListaMensagemAlertaRetorno element.
std::vector<TNFSeEventoErro> readMensagens(xmlNode* list);

// At most `count` characters of text, never half a surrogate pair.
QString leftCharacters(const QString& text, qsizetype count);

} // namespace nfsexml
