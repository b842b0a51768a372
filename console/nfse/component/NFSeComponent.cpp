/*
 * Runs the city operations (issue, cancellation and query by RPS), and each follows the same path.
 * It clears the operation's result, opens or reuses the session, and builds the libxml2 message,
 * signing it for issue and cancellation. exchange then validates the message against the schema
 * and posts it, and findAnswer unwraps the SOAP envelope before the operation reads its own answer
 * element. The Session is made by CarregarCertificado and rebuilt only when serial, password or
 * store folder change; it holds the signing identity, a schema reloaded when its folder changes,
 * and one HTTP client that every call reuses. Validation, transport and answer failures are
 * written into the result's Falha and MotivoFalha rather than thrown, and an issue or cancellation
 * answer naming another RPS, issuer, taker, value or note is refused as Mismatch. TNotasFiscais
 * keeps notes in a deque and can add one read from a stored CompNfse, Nfse or RPS declaration.
 */
#include "NFSeComponent.h"

#include "CertificateStore.h"
#include "NFSeSecurity.h"
#include "NFSeXml.h"

#include "common/HttpClient.h"
#include "core/BrFormat.h"

#include <libxml/tree.h>

#include <string_view>

using namespace nfsexml;

namespace {

// How much of an odd answer is quoted back in a failure reason.
constexpr qsizetype quotedAnswerCharacters = 200;
// What a reason quotes of the schema's complaints.
constexpr qsizetype quotedViolations = 5;

// Decodes the body as UTF-8 and collapses every whitespace run into one space, so a multi-line
// page fits one log line, then keeps at most quotedAnswerCharacters of it.
QString quoted(const QByteArray& body)
{
    return leftCharacters(QString::fromUtf8(body).simplified(), quotedAnswerCharacters);
}

// The answer element of an operation inside the SOAP body, or the failure it is.
struct AnswerLookup {
    // answer points into this document's tree, so it is only usable while the lookup that holds
    // the document is alive.
    Doc doc;
    xmlNode* answer = nullptr;
};

// What the city answered in place of the operation's answer, as the user reads it: the
// status, and the city's own messages (Codigo - Mensagem) when its body gives them. The
// body may be anything on the way (a proxy's page, a maintenance notice): it goes to the
// log, cut, and never to the user.
QString cityAnswered(const common::HttpResponse& response, xmlDoc* doc, const QString& opening)
{
    qWarning("Prefeitura: HTTP %ld: %s", response.status, qUtf8Printable(quoted(QByteArray::fromStdString(response.body))));
    QString text = opening;
    QStringList said;
    // Without a parsed document the text is the opening alone. With one, each message found under
    // a ListaMensagemRetorno below the root adds "Codigo - Descricao", or Descricao alone when the
    // code is empty. For example, "A prefeitura respondeu com o status HTTP 500" plus E1/xyz gives
    // "...HTTP 500: E1 - xyz".
    if (xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr)
        for (const TNFSeEventoErro& e : readMensagens(descendant(root, "ListaMensagemRetorno")))
            said << BrFormat::shownLine(e.Codigo.isEmpty() ? e.Descricao : e.Codigo + QStringLiteral(" - ") + e.Descricao);
    if (!said.isEmpty())
        text += QStringLiteral(": ") + said.join(QStringLiteral("; "));
    return text;
}

AnswerLookup findAnswer(const common::HttpResponse& response, const char* answerName, TRetornoWebService& result)
{
    // Status and raw body are stored first, so XmlRetorno and HttpStatus are kept whatever the
    // outcome; callers return as soon as answer is null, leaving the reason set here.
    result.HttpStatus = static_cast<int>(response.status);
    result.XmlRetorno = QString::fromUtf8(response.body);
    AnswerLookup lookup;
    QString reason;
    // reason receives the parser's complaint, quoted below when the body is no XML.
    lookup.doc = parseUntrusted(QByteArray::fromStdString(response.body), &reason);
    xmlNode* root = lookup.doc ? xmlDocGetRootElement(lookup.doc.get()) : nullptr;
    // Body is looked for only when the root element is named Envelope; any other root leaves body
    // null, so it can only match as the answer when the root itself carries the answer's name.
    xmlNode* body = root && xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("Envelope")) == 0
                        ? child(root, "Body")
                        : nullptr;
    // Falha starts as Answer and turns to None only once the answer element is found, so every
    // early return below is a failure.
    result.Falha = FailureKind::Answer;
    const QString status = QStringLiteral("A prefeitura respondeu com o status HTTP %1").arg(response.status);
    // Without a parseable document, a status of 400 or more is reported as that status; a lower
    // one, such as a 200 with a broken body, is reported with the parser's reason, e.g. "A
    // resposta da prefeitura <reason> (HTTP 200)".
    if (!lookup.doc) {
        result.MotivoFalha = cityAnswered(response, nullptr,
                                          response.status >= 400
                                              ? status
                                              : QStringLiteral("A resposta da prefeitura %1 (HTTP %2)")
                                                    .arg(reason)
                                                    .arg(response.status));
        return lookup;
    }
    // A SOAP Fault is reported by its faultstring and faultcode, each passed through
    // BrFormat::shownLine; the city's message list is not read for it.
    if (xmlNode* fault = child(body, "Fault")) {
        result.MotivoFalha = QStringLiteral("A prefeitura respondeu com uma falha SOAP: %1 (%2)")
                                 .arg(BrFormat::shownLine(textOf(child(fault, "faultstring"))),
                                      BrFormat::shownLine(textOf(child(fault, "faultcode"))));
        return lookup;
    }
    // The answer is the root itself when it has the operation's answer name (e.g.
    // EnviarLoteRpsSincronoResposta), else a descendant of Body with that name.
    lookup.answer = xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>(answerName)) == 0
                        ? root
                        : descendant(body, answerName);
    if (!lookup.answer) {
        // An envelope without the answer element fails even with status 200; from 400 up the
        // status is reported, below it the missing element is named.
        result.MotivoFalha = cityAnswered(response, lookup.doc.get(),
                                          response.status >= 400
                                              ? status
                                              : QStringLiteral("A resposta da prefeitura não traz %1 (HTTP %2)")
                                                    .arg(QString::fromLatin1(answerName))
                                                    .arg(response.status));
        return lookup;
    }
    result.Falha = FailureKind::None;
    return lookup;
}

// The city's CompNfse alone, as it sent it, in a document of its own: the copy
// declares on its root any namespace it uses that was declared above it, and leaves
// the declarations inside it (the signature's) as they were.
QString compNfseText(xmlNode* comp)
{
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // The 1 asks for a recursive copy into the new document, so the returned text is built from a
    // tree of its own, apart from the answer's document.
    xmlNode* copy = xmlDocCopyNode(comp, doc.get(), 1);
    xmlDocSetRootElement(doc.get(), copy);
    return nodeText(copy);
}

QString digitsOf(const QString& text)
{
    // Keeps only the characters QChar::isDigit accepts, so "12.345.678/0001-90" and
    // "12345678000190" compare equal.
    QString out;
    for (const QChar c : text)
        if (c.isDigit())
            out += c;
    return out;
}

// Why the city's note is not the answer to what was sent; empty when it is. A city that
// mixes answers up must never make one customer's row hold another's note.
QString mismatchOf(const TNFSe& sent, const TNFSe& city, const TEmitente& emitente)
{
    // The checks run in this order and only the first difference is reported: RPS number (trimmed
    // on both sides), issuer digits against the configured CNPJ, taker digits, then the service
    // value.
    if (city.IdentificacaoRps.Numero.trimmed() != sent.IdentificacaoRps.Numero.trimmed())
        return QStringLiteral("a prefeitura respondeu com a nota do RPS %1, não do RPS %2 enviado")
            .arg(city.IdentificacaoRps.Numero, sent.IdentificacaoRps.Numero);
    if (digitsOf(city.Prestador.IdentificacaoPrestador.CpfCnpj) != digitsOf(emitente.CNPJ))
        return QStringLiteral("a nota respondida é de outro prestador (%1)")
            .arg(city.Prestador.IdentificacaoPrestador.CpfCnpj);
    if (digitsOf(city.Tomador.IdentificacaoTomador.CpfCnpj) != digitsOf(sent.Tomador.IdentificacaoTomador.CpfCnpj))
        return QStringLiteral("a nota respondida é de outro tomador (%1)").arg(city.Tomador.IdentificacaoTomador.CpfCnpj);
    // Money values are compared directly; wire() is used only to show both values in the reason.
    if (city.Servico.Valores.ValorServicos != sent.Servico.Valores.ValorServicos)
        return QStringLiteral("a nota respondida tem outro valor (%1, enviado %2)")
            .arg(city.Servico.Valores.ValorServicos.wire(), sent.Servico.Valores.ValorServicos.wire());
    return {};
}

} // namespace

// What one operation keeps: the signing key, the schema and one HTTP client, so a
// batch opens the certificate once and reuses its connection to the city.
struct TACBrNFSeX::Session {
    // The serial, password and resolved folder the identity was opened with; CarregarCertificado
    // compares them to decide whether this session can be reused.
    QString serial, password, folder;
    SigningIdentity identity;
    // Null until exchange first loads it, and replaced there when PathSchemas changes.
    std::unique_ptr<NfseSchema> schema;
    std::unique_ptr<common::HttpClient> http;
};

TNFSe& TNotasFiscais::New()
{
    // Appends a default TNFSe and returns it for the caller to fill.
    return m_notes.emplace_back();
}

TNFSe& TNotasFiscais::Items(int index)
{
    // A negative index cast to size_t becomes a huge value (-1 gives SIZE_MAX), so it is refused
    // by at() with std::out_of_range like any index past the end.
    return m_notes.at(static_cast<size_t>(index));
}

const TNFSe& TNotasFiscais::Items(int index) const
{
    return m_notes.at(static_cast<size_t>(index));
}

bool TNotasFiscais::LoadFromString(const QString& xml)
{
    // Surrounding whitespace is trimmed before the size check, so a blank string is refused
    // without being parsed.
    const QByteArray bytes = xml.trimmed().toUtf8();
    // A stored note is a few kilobytes; anything near this size is not one.
    constexpr qsizetype largestNote = 4 * 1024 * 1024;
    if (bytes.isEmpty() || bytes.size() > largestNote)
        return false;
    QString reason;
    const Doc doc = parseUntrusted(bytes, &reason);
    if (!doc)
        return false;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    auto named = [](xmlNode* node, const char* name) {
        return node && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
    };
    TNFSe note;
    try {
        // The order decides what a text holding several kinds is read as: a CompNfse first, then
        // an Nfse, then an RPS declaration; each may be the root itself or a descendant of it.
        if (xmlNode* comp = named(root, "CompNfse") ? root : descendant(root, "CompNfse")) {
            readNota(comp, note);
            // The kept XML is the CompNfse (or Nfse) element alone, copied into a document of its
            // own.
            note.XmlNfse = compNfseText(comp);
        } else if (xmlNode* nfse = named(root, "Nfse") ? root : descendant(root, "Nfse")) {
            readNota(nfse, note);
            note.XmlNfse = compNfseText(nfse);
        } else if (xmlNode* inf = named(root, "InfDeclaracaoPrestacaoServico")
                                      ? root
                                      : descendant(root, "InfDeclaracaoPrestacaoServico")) {
            readDeclaracao(inf, note);
            // The kept XmlRps is the declaration's parent element when that is an element (the
            // Rps); when the declaration is the root, its parent is the document node, so the
            // declaration alone is kept.
            note.XmlRps = compNfseText(inf->parent && inf->parent->type == XML_ELEMENT_NODE ? inf->parent : inf);
        } else {
            return false;
        }
    } catch (const Error&) {
        return false;  // a note whose values cannot be read is no note
    }
    // Only a note read without error is added, so a false return leaves the list as it was.
    m_notes.push_back(std::move(note));
    return true;
}

TACBrNFSeX::TACBrNFSeX() = default;
TACBrNFSeX::~TACBrNFSeX() = default;

TACBrNFSeX::Session& TACBrNFSeX::session()
{
    // Every operation passes through CarregarCertificado, so m_session is set on return; otherwise
    // its exception has already left this call.
    CarregarCertificado();
    return *m_session;
}

void TACBrNFSeX::CarregarCertificado()
{
    const auto& c = Configuracoes.Certificados;
    // The resolved folder is what gets compared, so an empty Pasta and an explicit path to the
    // default store count as the same folder and do not reopen the certificate.
    const QString folder = c.Pasta.isEmpty() ? certificateStoreFolder() : c.Pasta;
    if (m_session && m_session->serial == c.NumeroSerie && m_session->password == c.Senha &&
        m_session->folder == folder)
        return;
    // The old session is dropped before the new one is opened, so if fromStore throws, no session
    // of the previous certificate is left to be reused.
    m_session.reset();
    auto session = std::make_unique<Session>();
    // The current UTC time is passed so the certificate's validity is checked at this moment.
    session->identity = SigningIdentity::fromStore(folder, c.NumeroSerie, c.Senha, QDateTime::currentDateTimeUtc());
    session->serial = c.NumeroSerie;
    session->password = c.Senha;
    session->folder = folder;
    // Each new certificate gets a fresh HTTP client; the schema stays null until exchange loads
    // it.
    session->http = std::make_unique<common::HttpClient>();
    m_session = std::move(session);
}

namespace {

QString endpointOf(const TConfiguracoesWebServices& ws)
{
    // Any Ambiente other than taProducao uses the homologação address; an address of only spaces
    // counts as missing.
    const bool production = ws.Ambiente == Environment::taProducao;
    const QString url = (production ? ws.UrlProducao : ws.UrlHomologacao).trimmed();
    if (url.isEmpty())
        throw NFSeError(production ? QStringLiteral("Endereço do serviço de NFS-e de produção não configurado "
                                                    "([NFSe] UrlProducao em Carvomel.ini).")
                                   : QStringLiteral("Endereço do serviço de NFS-e de homologação não configurado "
                                                    "([NFSe] UrlHomologacao em Carvomel.ini)."));
    return url;
}

} // namespace

namespace {

// Validates, sends and returns the answer; false (with result's failure filled) when
// the message is invalid or the city was not reached.
bool exchange(std::unique_ptr<NfseSchema>& schema, common::HttpClient& http, const SigningIdentity& identity,
              const TConfiguracoes& config, const char* operation, xmlDoc* message, TRetornoWebService& result,
              common::HttpResponse& response);

} // namespace

void TACBrNFSeX::Emitir(const QString& numeroLote, SendMode, bool imprimir)
{
    // These two refusals come before the result is cleared, so they leave WebService.Emite as the
    // previous operation left it.
    if (imprimir)
        throw NFSeError(QStringLiteral("A impressão da NFS-e é feita pelo componente de impressão."));
    if (NotasFiscais.Count() == 0)
        throw NFSeError(QStringLiteral("Nenhuma NFS-e para emitir."));
    // Cleared before session() and endpointOf, which may throw, so a start that throws never
    // leaves the previous issue's result behind.
    WebService.Emite = {};
    WebService.Emite.NumeroLote = numeroLote;
    Session& s = session();
    // Called only for its throw: a missing address stops the issue before the note is built or
    // signed.
    endpointOf(Configuracoes.WebServices);

    // Only the first note of the list is issued.
    TNFSe& note = NotasFiscais.Items(0);
    // Cleared so that a failed issue never leaves an earlier authorised XML on the note.
    note.XmlNfse.clear();
    IssueMessage message;
    // A ValidationError while building becomes a Validation failure with nothing sent; other
    // exceptions propagate to the caller.
    try {
        message = buildIssueMessage(note, numeroLote, Configuracoes.Geral.Emitente);
    } catch (const ValidationError& e) {
        WebService.Emite.Falha = FailureKind::Validation;
        WebService.Emite.MotivoFalha = e.message();
        return;
    }
    // Signed before XmlRps is taken, so the stored Rps carries its signature even when the
    // exchange then fails.
    s.identity.signEnveloped(message.doc.get(), message.signed_, message.id);
    note.XmlRps = nodeText(message.rps);

    common::HttpResponse response;
    // On false, exchange has already filled XmlEnvio, Falha and MotivoFalha (Validation, NotSent
    // or Transport).
    if (!exchange(s.schema, *s.http, s.identity, Configuracoes, "RecepcionarLoteRpsSincrono", message.doc.get(), WebService.Emite, response))
        return;
    TRetornoEmite& r = WebService.Emite;
    const AnswerLookup lookup = findAnswer(response, "EnviarLoteRpsSincronoResposta", r);
    if (!lookup.answer)
        return;
    // The city's batch number replaces the one asked for only when it sends one.
    if (const QString lote = textOf(child(lookup.answer, "NumeroLote")); !lote.isEmpty())
        r.NumeroLote = lote;
    r.Protocolo = textOf(child(lookup.answer, "Protocolo"));
    r.DataRecebimento = QDateTime::fromString(textOf(child(lookup.answer, "DataRecebimento")), Qt::ISODate);
    // Messages of the answer and of the batch are merged, answer first; any entry makes the issue
    // a rejection even when a CompNfse came with it.
    r.Erros = readMensagens(child(lookup.answer, "ListaMensagemRetorno"));
    const auto lote = readMensagens(child(lookup.answer, "ListaMensagemRetornoLote"));
    r.Erros.insert(r.Erros.end(), lote.begin(), lote.end());

    xmlNode* lista = child(lookup.answer, "ListaNfse");
    xmlNode* comp = child(lista, "CompNfse");
    // Read here only to choose between the two reasons at the end; with no CompNfse it comes out
    // empty.
    const QString numero = textOf(descendant(comp, "Numero"));
    if (comp && r.Erros.empty()) {
        r.Alertas = readMensagens(child(lista, "ListaMensagemAlertaRetorno"));
        TNFSe city;
        try {
            readNota(comp, city);
        } catch (const Error& e) {
            // The city issued the note: its XML is kept whole even when a value of it
            // cannot be read, and the issue is no failure.
            r.Alertas.push_back({QString(), QStringLiteral("Nota autorizada com valor ilegível: %1").arg(e.message()),
                                 QString()});
        }
        // A city note without Numero skips the comparison and ends below as an Answer failure
        // naming the missing number.
        if (const QString mismatch = city.Numero.isEmpty() ? QString() : mismatchOf(note, city, Configuracoes.Geral.Emitente);
            !mismatch.isEmpty()) {
            r.Falha = FailureKind::Mismatch;
            r.MotivoFalha = QStringLiteral("Resposta recusada: %1.").arg(mismatch);
            return;
        }
        if (!city.Numero.isEmpty()) {
            // Only what the city decides is copied onto the sent note; taker, service and RPS stay
            // as sent, except ValorLiquidoNfse.
            note.Numero = city.Numero;
            note.CodigoVerificacao = city.CodigoVerificacao;
            note.DataEmissaoNfse = city.DataEmissaoNfse;
            note.OutrasInformacoes = city.OutrasInformacoes;
            note.OrgaoGerador = city.OrgaoGerador;
            note.Prestador = city.Prestador;
            note.Servico.Valores.ValorLiquidoNfse = city.Servico.Valores.ValorLiquidoNfse;
            note.XmlNfse = compNfseText(comp);
            r.Sucesso = true;
            return;
        }
    }
    // When Erros is filled, Falha stays None and Sucesso false: the city rejected the note and its
    // messages are the reason.
    if (r.Erros.empty()) {
        r.Falha = FailureKind::Answer;
        r.MotivoFalha = numero.isEmpty() && !comp
                            ? QStringLiteral("A prefeitura não enviou a nota nem o motivo da rejeição.")
                            : QStringLiteral("A nota enviada pela prefeitura não traz o seu número.");
    }
}

void TACBrNFSeX::CancelarNFSe(const TInfCancelamento& info)
{
    WebService.CancelaNFSe = {};
    Session& s = session();
    // Called only so that a missing address throws before the cancellation is built and signed.
    endpointOf(Configuracoes.WebServices);

    // An exception from building is not caught here; it leaves the call with
    // WebService.CancelaNFSe already cleared.
    CancelMessage message = buildCancelMessage(info, Configuracoes.Geral.Emitente, Configuracoes.Geral.CodigoMunicipio);
    s.identity.signEnveloped(message.doc.get(), message.signed_, message.id);

    TRetornoCancelaNFSe& r = WebService.CancelaNFSe;
    common::HttpResponse response;
    if (!exchange(s.schema, *s.http, s.identity, Configuracoes, "CancelarNfse", message.doc.get(), r, response))
        return;
    const AnswerLookup lookup = findAnswer(response, "CancelarNfseResposta", r);
    if (!lookup.answer)
        return;
    r.Erros = readMensagens(child(lookup.answer, "ListaMensagemRetorno"));
    // The confirmation may sit at any depth under RetCancelamento; without it, or with any error
    // message, the cancellation is not confirmed.
    xmlNode* confirmacao = descendant(child(lookup.answer, "RetCancelamento"), "Confirmacao");
    if (confirmacao && r.Erros.empty()) {
        xmlNode* asked = descendant(confirmacao, "IdentificacaoNfse");
        const QString numero = textOf(child(asked, "Numero"));
        // The Cnpj and Cpf texts are concatenated and reduced to digits, so whichever one the
        // confirmation carries is compared with the configured CNPJ's digits.
        const QString issuer = digitsOf(textOf(descendant(child(asked, "CpfCnpj"), "Cnpj")) +
                                        textOf(descendant(child(asked, "CpfCnpj"), "Cpf")));
        // The city's number is compared untrimmed with the trimmed request, as text: "0012" from
        // the city does not match "12" asked for.
        if (numero != info.NumeroNFSe.trimmed() || issuer != digitsOf(Configuracoes.Geral.Emitente.CNPJ)) {
            // A confirmation of another note says nothing of ours.
            r.Falha = FailureKind::Mismatch;
            r.MotivoFalha = QStringLiteral("Resposta recusada: a prefeitura confirmou o cancelamento da NFS-e %1 do "
                                           "prestador %2, não da NFS-e %3 pedida.")
                                .arg(numero, issuer, info.NumeroNFSe.trimmed());
            return;
        }
        r.DataHora = QDateTime::fromString(textOf(child(confirmacao, "DataHora")), Qt::ISODate);
        // Read from anywhere under RetCancelamento; left empty when the city sends none.
        r.Protocolo = textOf(descendant(child(lookup.answer, "RetCancelamento"), "Protocolo"));
        r.Sucesso = true;
        return;
    }
    if (r.Erros.empty()) {
        r.Falha = FailureKind::Answer;
        r.MotivoFalha = QStringLiteral("A prefeitura não confirmou o cancelamento nem enviou o motivo.");
    }
}

void TACBrNFSeX::ConsultarNFSePorRps(const TIdentificacaoRps& rps)
{
    WebService.ConsultaRps = {};
    Session& s = session();
    endpointOf(Configuracoes.WebServices);
    // The query is not signed; the identity serves it only as the TLS client certificate, when
    // EnviarCertificadoCliente is set.
    const Doc message = buildRpsQueryMessage(rps, Configuracoes.Geral.Emitente);
    TRetornoConsultaRps& r = WebService.ConsultaRps;
    common::HttpResponse response;
    if (!exchange(s.schema, *s.http, s.identity, Configuracoes, "ConsultarNfsePorRps", message.get(), r, response))
        return;
    const AnswerLookup lookup = findAnswer(response, "ConsultarNfseRpsResposta", r);
    if (!lookup.answer)
        return;
    // A CompNfse directly under the answer counts as the note found, whatever messages came beside
    // it.
    if (xmlNode* comp = child(lookup.answer, "CompNfse")) {
        TNFSe city;
        try {
            readNota(comp, city);
        } catch (const Error& e) {
            // An unreadable value makes the query fail, and no note is stored in the result.
            r.Falha = FailureKind::Answer;
            r.MotivoFalha = QStringLiteral("A nota consultada tem valor ilegível: %1").arg(e.message());
            return;
        }
        // Only the RPS number and the issuer are compared here, and a difference is reported as an
        // Answer failure.
        if (city.IdentificacaoRps.Numero.trimmed() != rps.Numero.trimmed() ||
            digitsOf(city.Prestador.IdentificacaoPrestador.CpfCnpj) != digitsOf(Configuracoes.Geral.Emitente.CNPJ)) {
            r.Falha = FailureKind::Answer;
            r.MotivoFalha = QStringLiteral("A prefeitura respondeu à consulta com a nota do RPS %1 do prestador %2.")
                                .arg(city.IdentificacaoRps.Numero, city.Prestador.IdentificacaoPrestador.CpfCnpj);
            return;
        }
        city.XmlNfse = compNfseText(comp);
        r.Nota = std::move(city);
        r.Encontrada = true;
        r.Sucesso = true;
        return;
    }
    r.Erros = readMensagens(child(lookup.answer, "ListaMensagemRetorno"));
    if (r.Erros.empty()) {
        r.Falha = FailureKind::Answer;
        r.MotivoFalha = QStringLiteral("A prefeitura não enviou a nota nem a mensagem da consulta.");
        return;
    }
    // Only the provider's own "RPS not found" says the RPS is not there; a message list
    // of another kind ("E999 Erro interno", a schema complaint) says nothing of it.
    const QStringList& notFound = Configuracoes.WebServices.CodigosRpsNaoEncontrado;
    // Codes are trimmed and matched without regard to case, so " e4 " matches the default E4; the
    // not-found answer keeps its messages in Erros.
    for (const TNFSeEventoErro& e : r.Erros)
        if (notFound.contains(e.Codigo.trimmed(), Qt::CaseInsensitive)) {
            r.Sucesso = true;
            return;
        }
    // Any other message list becomes the failure reason, each entry as "Codigo - Descricao".
    QStringList messages;
    for (const TNFSeEventoErro& e : r.Erros)
        messages << e.Codigo.trimmed() + QStringLiteral(" - ") + e.Descricao.trimmed();
    r.Falha = FailureKind::Answer;
    r.MotivoFalha = QStringLiteral("A prefeitura respondeu à consulta do RPS %1 com: %2")
                        .arg(rps.Numero.trimmed(), messages.join(QStringLiteral("; ")));
}

namespace {

bool exchange(std::unique_ptr<NfseSchema>& schema, common::HttpClient& http, const SigningIdentity& identity,
              const TConfiguracoes& config, const char* operation, xmlDoc* message, TRetornoWebService& result,
              common::HttpResponse& response)
{
    // XmlEnvio holds the message before SOAP wrapping and is set before validation, so it is kept
    // even when nothing is sent.
    result.XmlEnvio = QString::fromUtf8(documentBytes(message));
    // The schema lives in the session and is reused by later operations; it is reloaded only when
    // PathSchemas differs from the folder it was loaded from.
    if (!schema || schema->folder() != config.Arquivos.PathSchemas)
        schema = std::make_unique<NfseSchema>(config.Arquivos.PathSchemas);
    // Validation comes before any HTTP setup; at most quotedViolations (5) complaints are joined
    // into the reason.
    if (const QStringList problems = schema->violations(message); !problems.isEmpty()) {
        result.Falha = FailureKind::Validation;
        result.MotivoFalha = QStringLiteral("O XML da NFS-e não passou na validação do esquema do provedor: %1")
                                 .arg(problems.mid(0, quotedViolations).join(QStringLiteral("; ")));
        return false;
    }

    const auto& ws = config.WebServices;
    common::HttpSettings settings;
    // Settings are applied to the shared client on every call, so changed values take effect
    // without opening a new session.
    settings.caBundle = ws.CaBundle.toStdString();
    settings.connectTimeoutMs = ws.ConnectTimeOut;
    settings.timeoutMs = ws.TimeOut;
    settings.maxResponseBytes = static_cast<std::size_t>(ws.TamanhoMaximoResposta);
    http.setSettings(settings);

    common::HttpRequest request;
    request.method = "POST";
    request.url = endpointOf(ws).toStdString();
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"\""}};
    request.body = soapEnvelope(operation, message).toStdString();
    // Issuing and cancelling go out once; the query may be asked again.
    request.sendsOnce = std::string_view(operation) != "ConsultarNfsePorRps";
    if (ws.EnviarCertificadoCliente) {
        // The same certificate that signs identifies the issuer to the city's server.
        request.clientCert = identity.path().toStdString();
        request.clientCertType = "P12";
        request.clientKeyPassword = config.Certificados.Senha.toStdString();
    }
    try {
        response = http.send(request);
    } catch (const common::TransportError& e) {
        result.Falha = e.neverSent() ? FailureKind::NotSent : FailureKind::Transport;
        // The transport error's text becomes the reason as it is.
        result.MotivoFalha = QString::fromStdString(e.what());
        return false;
    }
    // true means only that an HTTP response of some status arrived; findAnswer judges what it
    // holds.
    return true;
}

} // namespace
