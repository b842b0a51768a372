#pragma once
// The NFS-e component: configuration, the list of notes, issue of one note as a
// synchronous batch of one RPS and cancellation, against the city's ABRASF 2.03 web
// service (provider layout DSF). Messages are written with libxml2, signed with the
// key and certificate of a PKCS#12 file (xmlsec, enveloped XMLDSig), validated against
// the provider's schema (Configuracoes.Arquivos.PathSchemas) and sent as SOAP 1.1 over
// common::HttpClient.
//
// What the city answers, and every failure to reach it, lands in WebService.Emite or
// WebService.CancelaNFSe (Sucesso false with the city's errors, or a failure kind and
// its reason); Emitir and CancelarNFSe throw NFSeError only when the operation cannot
// start: no usable certificate, no endpoint address, no schema files, an empty list.
#include "NFSeNota.h"

#include "core/Errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

// Stops an NFS-e operation before anything is sent; what() is the user's text.
class NFSeError : public Error {
public:
    using Error::Error;
};

enum class Environment { taProducao, taHomologacao };
enum class LayoutVersion { ve203 };
enum class SendMode { meLoteSincrono };

// Configuracoes.Geral.Emitente: the issuer's identity from the installation's settings.
struct TDadosEmitente {
    QString NomeFantasia;
    QString Endereco;
    QString Numero;
    QString Bairro;
    QString CEP;
    QString Municipio;
    QString UF;
    QString Telefone;
};

struct TEmitente {
    QString CNPJ;
    QString InscMun;
    QString RazSocial;
    TDadosEmitente DadosEmitente;
};

struct TConfiguracoesGeral {
    int CodigoMunicipio = 0;  // 2211001: the only city this component speaks to
    LayoutVersion Versao = LayoutVersion::ve203;
    TEmitente Emitente;
};

struct TConfiguracoesWebServices {
    Environment Ambiente = Environment::taHomologacao;
    int TimeOut = 120000;              // ms, the whole exchange
    int AguardarConsultaRet = 5000;    // ms; unused by the synchronous batch
    // [NFSe] of Carvomel.ini: the endpoint addresses, whether the TLS client
    // certificate is presented, and the bounds of the exchange.
    QString UrlProducao;
    QString UrlHomologacao;
    bool EnviarCertificadoCliente = false;
    QString CaBundle;                  // empty: the system's trust store
    int ConnectTimeOut = 10000;        // ms
    qint64 TamanhoMaximoResposta = 8 * 1024 * 1024;  // bytes
    // The codes of the provider's "RPS not found" answer to the query by RPS: ABRASF's
    // E4 ("Esse RPS não foi enviado para a nossa base de dados"); some providers use
    // another. Any other message list cannot tell whether the RPS was issued.
    QStringList CodigosRpsNaoEncontrado{QStringLiteral("E4")};
};

struct TConfiguracoesCertificados {
    QString NumeroSerie;   // hexadecimal serial; compared without case, leading zeros or separators
    QString Senha;         // password of the PKCS#12 file
    // Folder of the certificate store; empty: the store the dialog service shows
    // ($CARVOMEL_CERT_STORE, else $XDG_DATA_HOME/carvomel/certificados).
    QString Pasta;
};

struct TConfiguracoesArquivos {
    QString PathSchemas;   // folder holding nfse.xsd and the xmldsig schema
    QString PathSalvar;    // the XMLs folder; the component writes nothing there itself
};

struct TConfiguracoes {
    TConfiguracoesGeral Geral;
    TConfiguracoesWebServices WebServices;
    TConfiguracoesCertificados Certificados;
    TConfiguracoesArquivos Arquivos;
};

// The list of notes of the component.
class TNotasFiscais {
public:
    void Clear() { m_notes.clear(); }
    TNFSe& New();
    int Count() const { return static_cast<int>(m_notes.size()); }
    TNFSe& Items(int index);              // throws std::out_of_range
    const TNFSe& Items(int index) const;
    TNFSe& operator[](int index) { return Items(index); }

    // Adds the note of a stored XML: the city's CompNfse (or its Nfse) or the Rps
    // that was sent (alone, or inside a batch or a GerarNfse message). Returns false and
    // adds nothing for text that holds neither (malformed XML included). No DTD, no
    // entities, no network; the text is bounded like an answer.
    bool LoadFromString(const QString& xml);

private:
    std::deque<TNFSe> m_notes;  // references handed out stay valid while notes are added
};

// One entry of the city's error list.
struct TNFSeEventoErro {
    QString Codigo;
    QString Descricao;
    QString Correcao;
    bool operator==(const TNFSeEventoErro&) const = default;
};

// Why an operation failed without an answer of the city's own: the message did not
// pass the schema (nothing was sent), the city was provably not reached (NotSent: its
// name did not resolve, the connection or its TLS handshake failed, so nothing of an
// issue or cancellation left), the exchange broke off or did not end in time (Transport:
// the city may have acted on it), or it answered something that is no answer of this
// operation (HTTP error status, SOAP fault, garbage, too long), or answered for another
// request than the one sent (Mismatch: another RPS, issuer, taker or value; another note
// cancelled).
enum class FailureKind { None, Validation, NotSent, Transport, Answer, Mismatch };

struct TRetornoWebService {
    bool Sucesso = false;
    std::vector<TNFSeEventoErro> Erros;   // the city's messages, in its order
    std::vector<TNFSeEventoErro> Alertas; // its warnings beside an authorised note
    FailureKind Falha = FailureKind::None;
    QString MotivoFalha;                  // the reason of Falha, in Portuguese; empty when None
    QString XmlEnvio;                     // the signed message that was (or would have been) sent
    QString XmlRetorno;                   // the answer body as received (bounded)
    int HttpStatus = 0;
};

struct TRetornoEmite : TRetornoWebService {
    QString NumeroLote;
    QString Protocolo;
    QDateTime DataRecebimento;
};

struct TRetornoCancelaNFSe : TRetornoWebService {
    QString Protocolo;      // the layout's answer has none; kept for a city that sends one
    QDateTime DataHora;     // moment of the cancellation the city confirmed
};

// The query of a note by its RPS: Sucesso with the note the city issued for it
// (Encontrada), or Sucesso with the provider's own "RPS not found" message (Erros
// filled, Encontrada false); anything else, another message list included (an internal
// error, a schema complaint), is a failure, and what became of the RPS stays unknown.
struct TRetornoConsultaRps : TRetornoWebService {
    bool Encontrada = false;
    TNFSe Nota;             // the city's note, XmlNfse its CompNfse as sent
};

struct TWebServices {
    TRetornoEmite Emite;
    TRetornoCancelaNFSe CancelaNFSe;
    TRetornoConsultaRps ConsultaRps;
};

// The cancellation request.
struct TInfCancelamento {
    QString NumeroNFSe;
    QString SerieNFSe;         // kept for the caller; the layout does not send it
    QString CodCancelamento;   // "1" to "5"
    int CodMunicipio = 0;
};

class TACBrNFSeX {
public:
    TACBrNFSeX();
    ~TACBrNFSeX();
    TACBrNFSeX(const TACBrNFSeX&) = delete;
    TACBrNFSeX& operator=(const TACBrNFSeX&) = delete;

    TConfiguracoes Configuracoes;
    TNotasFiscais NotasFiscais;
    TWebServices WebService;

    // Opens the PKCS#12 file of the store whose certificate has
    // Configuracoes.Certificados.NumeroSerie, with its Senha, and checks it can sign
    // today. Done once: later calls (and Emitir/CancelarNFSe, which call it) reuse the
    // key until the serial, password or folder change. Throws NFSeError: no serial,
    // no such certificate, wrong password, certificate not yet or no longer valid.
    void CarregarCertificado();

    // Issues the first note of the list as a synchronous batch of one RPS numbered
    // numeroLote; fills WebService.Emite and, when authorised, the note's Numero,
    // CodigoVerificacao and XmlNfse. The note's XmlRps is the signed Rps either way. A
    // note for another RPS, issuer, taker or value is no authorisation (Falha Mismatch):
    // what became of this RPS is then unknown.
    // imprimir must be false: printing belongs to the print component.
    void Emitir(const QString& numeroLote, SendMode modo = SendMode::meLoteSincrono, bool imprimir = false);

    // Asks the city to cancel a note; fills WebService.CancelaNFSe. A confirmation of
    // another note or another issuer is no confirmation (Falha Mismatch).
    void CancelarNFSe(const TInfCancelamento& info);

    // Asks the city which note, if any, it issued for the RPS; fills
    // WebService.ConsultaRps. How an issue whose answer was lost is settled.
    void ConsultarNFSePorRps(const TIdentificacaoRps& rps);

private:
    struct Session;
    Session& session();
    std::unique_ptr<Session> m_session;  // certificate, key and HTTP client of this operation
};
