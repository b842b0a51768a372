/*
 * Builds the NFS-e messages as libxml2 documents and reads the city's answers back into a TNFSe.
 * The issue and cancel builders return the document together with the element to sign and its Id,
 * which SigningIdentity::signEnveloped needs. The RPS query is sent unsigned. soapEnvelope copies
 * a finished message into the SOAP body and serialises it. On the way back, parseUntrusted turns
 * the bytes into a document, and child, descendant and textOf walk it by local name. readNota and
 * readDeclaracao fill the note, and readMensagens collects the city's error list.
 */
#include "NFSeXml.h"

#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace nfsexml {

namespace {

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Characters that XML 1.0 cannot carry at all (control characters other than tab,
// line feed and carriage return) are left out: written as references they would make
// the whole message unreadable to the city.
QByteArray xmlText(const QString& text)
{
    // For example, "A\x01B" becomes "AB". The non-characters U+FFFE and U+FFFF are dropped too.
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 || u == 0x09 || u == 0x0A || u == 0x0D)
            if (u != 0xFFFE && u != 0xFFFF)
                clean += c;
    }
    return clean.toUtf8();
}

xmlNode* add(xmlNode* parent, const char* name, const QString& value)
{
    // xmlNewTextChild escapes markup characters such as & and <, so the value can hold any text
    // that is left after cleaning.
    const QByteArray bytes = xmlText(value);
    return xmlNewTextChild(parent, nullptr, X(name), X(bytes.constData()));
}

xmlNode* addNode(xmlNode* parent, const char* name)
{
    return xmlNewChild(parent, nullptr, X(name), nullptr);
}

void addIfAny(xmlNode* parent, const char* name, const QString& value)
{
    // The value is written trimmed, and a blank value leaves the element out entirely.
    if (!value.trimmed().isEmpty())
        add(parent, name, value.trimmed());
}

// An XML ID (letters, digits; starting with a letter) from a prefix and a number.
QString xmlId(const char* prefix, const QString& number)
{
    // Only ASCII letters and digits of the number are kept, so xmlId("rps", "12-34") gives
    // "rps1234". An empty number gives just the prefix.
    QString out = QString::fromLatin1(prefix);
    for (const QChar c : number)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
    return out;
}

QString amount(Money value)
{
    return value.wire();
}

// CpfCnpj: 11 digits are a CPF, anything else goes as a CNPJ (and the schema says
// whether it has the 14 digits it needs). A document with letters stops the note
// (BrFormat::payerDocument) rather than go out as the CPF of its digits.
void addCpfCnpj(xmlNode* parent, const QString& document)
{
    // The value is normalised to digits by BrFormat::payerDocument. Exactly 11 digits are written
    // as Cpf, and any other length is written as Cnpj.
    const QString d = BrFormat::payerDocument(document);
    xmlNode* node = addNode(parent, "CpfCnpj");
    add(node, d.size() == 11 ? "Cpf" : "Cnpj", d);
}

QString dateText(const QDateTime& moment)
{
    // Only the calendar date is written (ISO yyyy-MM-dd) and the time is dropped. An invalid
    // moment gives an empty text, and add then writes an empty element.
    return moment.isValid() ? moment.date().toString(Qt::ISODate) : QString();
}

void addEndereco(xmlNode* parent, const TEndereco& e)
{
    // The Endereco element is always written, even when every part is blank. Cep goes as digits
    // only.
    xmlNode* node = addNode(parent, "Endereco");
    addIfAny(node, "Endereco", e.Endereco);
    addIfAny(node, "Numero", e.Numero);
    addIfAny(node, "Complemento", e.Complemento);
    addIfAny(node, "Bairro", e.Bairro);
    addIfAny(node, "CodigoMunicipio", e.CodigoMunicipio);
    addIfAny(node, "Uf", e.UF);
    addIfAny(node, "Cep", BrFormat::digits(e.CEP));
}

QString str(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

bool isNamed(const xmlNode* node, const char* localName)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(localName)) == 0;
}

Money moneyOf(xmlNode* node, const char* what)
{
    // An absent or empty element gives a zero Money. Text that is not a plain decimal number
    // throws, naming the field.
    const QString text = textOf(node);
    if (text.isEmpty())
        return {};
    static const QRegularExpression plain(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!plain.match(text).hasMatch())
        throw ValidationError(QStringLiteral("Valor inválido em %1: \"%2\".").arg(QString::fromLatin1(what), text));
    // More than two decimals are rounded half away from zero: "4.9995" is read as 5.00.
    return Money::fromWire(decimalTwoPlaces(text));
}

int numberOf(xmlNode* node, int fallback)
{
    bool ok = false;
    // Missing or non-integer text gives the fallback, and that fallback is how each field's
    // default is set.
    const int value = textOf(node).toInt(&ok);
    return ok ? value : fallback;
}

QDateTime momentOf(xmlNode* node)
{
    const QString text = textOf(node);
    if (text.isEmpty())
        return {};
    // A full ISO date-time is tried first. When that fails, the first ten characters are read as a
    // date at midnight, and text that is neither gives an invalid moment.
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime(0, 0));
    return moment;
}

void readIdentificacao(xmlNode* node, TIdentificacao& id)
{
    xmlNode* doc = child(node, "CpfCnpj");
    // When both are present, Cnpj is preferred. A null node gives empty texts, because child and
    // textOf accept null.
    id.CpfCnpj = textOf(child(doc, "Cnpj"));
    if (id.CpfCnpj.isEmpty())
        id.CpfCnpj = textOf(child(doc, "Cpf"));
    id.InscricaoMunicipal = textOf(child(node, "InscricaoMunicipal"));
}

void readEndereco(xmlNode* node, TEndereco& e)
{
    e.Endereco = textOf(child(node, "Endereco"));
    e.Numero = textOf(child(node, "Numero"));
    e.Complemento = textOf(child(node, "Complemento"));
    e.Bairro = textOf(child(node, "Bairro"));
    e.CodigoMunicipio = textOf(child(node, "CodigoMunicipio"));
    e.UF = textOf(child(node, "Uf"));
    e.CEP = textOf(child(node, "Cep"));
}

void readContato(xmlNode* node, TContato& c)
{
    c.Telefone = textOf(child(node, "Telefone"));
    c.Email = textOf(child(node, "Email"));
}

} // namespace

void DocFree::operator()(xmlDoc* doc) const
{
    xmlFreeDoc(doc);
}

IssueMessage buildIssueMessage(const TNFSe& note, const QString& numeroLote, const TEmitente& emitente)
{
    IssueMessage m;
    // Element order follows the order of the addNode/add calls below, and the schema checks that
    // order, so reordering these calls changes what validates.
    m.doc.reset(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("EnviarLoteRpsSincronoEnvio"));
    xmlDocSetRootElement(m.doc.get(), root);

    const TIdentificacao& prestador = note.Prestador.IdentificacaoPrestador;
    // The issuer from the settings fills each part of the provider identification that the note
    // leaves empty, and each part falls back separately.
    const QString cnpj = prestador.CpfCnpj.isEmpty() ? emitente.CNPJ : prestador.CpfCnpj;
    const QString inscricao = prestador.InscricaoMunicipal.isEmpty() ? emitente.InscMun : prestador.InscricaoMunicipal;

    xmlNode* lote = addNode(root, "LoteRps");
    // Each batch holds a single RPS, so QuantidadeRps is always 1. The batch Id is "lote" followed
    // by the batch number's letters and digits.
    xmlNewProp(lote, X("Id"), X(xmlId("lote", numeroLote).toUtf8().constData()));
    xmlNewProp(lote, X("versao"), X(layoutVersion));
    add(lote, "NumeroLote", numeroLote);
    addCpfCnpj(lote, cnpj);
    addIfAny(lote, "InscricaoMunicipal", inscricao);
    add(lote, "QuantidadeRps", QStringLiteral("1"));
    // m.rps is the Rps element of the list, while m.signed_ below is its
    // InfDeclaracaoPrestacaoServico child. The caller signs the latter, and the signature lands
    // beside it inside Rps.
    m.rps = addNode(addNode(lote, "ListaRps"), "Rps");

    xmlNode* inf = addNode(m.rps, "InfDeclaracaoPrestacaoServico");
    m.id = xmlId("rps", note.IdentificacaoRps.Numero);
    xmlNewProp(inf, X("Id"), X(m.id.toUtf8().constData()));
    m.signed_ = inf;

    xmlNode* rps = addNode(inf, "Rps");
    xmlNode* ident = addNode(rps, "IdentificacaoRps");
    add(ident, "Numero", note.IdentificacaoRps.Numero);
    add(ident, "Serie", note.IdentificacaoRps.Serie);
    add(ident, "Tipo", QString::number(static_cast<int>(note.IdentificacaoRps.Tipo)));
    add(rps, "DataEmissao", dateText(note.DataEmissao));
    add(rps, "Status", QString::number(static_cast<int>(note.StatusRps)));
    add(inf, "Competencia", dateText(note.Competencia));

    const TDadosServico& s = note.Servico;
    xmlNode* servico = addNode(inf, "Servico");
    xmlNode* valores = addNode(servico, "Valores");
    add(valores, "ValorServicos", amount(s.Valores.ValorServicos));
    // A zero deduction is left out.
    if (s.Valores.ValorDeducoes.cents() != 0)
        add(valores, "ValorDeducoes", amount(s.Valores.ValorDeducoes));
    // The ISS is computed exactly and rounded only here, to the two decimals the
    // layout allows (99.99 at 5% is 4.9995, sent as 5.00).
    const bool hasRate = !s.Valores.Aliquota.trimmed().isEmpty();
    // A zero BaseCalculo means the base is not set, and the service value is used as the base
    // instead.
    const Money base = s.Valores.BaseCalculo.cents() != 0 ? s.Valores.BaseCalculo : s.Valores.ValorServicos;
    // A given ValorIss wins. Otherwise it is computed from the rate, and with neither no ValorIss
    // is written. For example, a base of 99.99 at "5" gives "4.9995", written as 5.00.
    const QString iss = !s.Valores.ValorIss.trimmed().isEmpty() ? s.Valores.ValorIss
                        : hasRate                              ? percentOf(base, s.Valores.Aliquota)
                                                               : QString();
    if (!iss.isEmpty())
        add(valores, "ValorIss", decimalTwoPlaces(iss));
    if (hasRate)
        add(valores, "Aliquota", decimalTwoPlaces(s.Valores.Aliquota));
    add(servico, "IssRetido", QString::number(static_cast<int>(s.Valores.IssRetido)));
    add(servico, "ItemListaServico", s.ItemListaServico.trimmed());
    addIfAny(servico, "CodigoCnae", s.CodigoCnae);
    addIfAny(servico, "CodigoTributacaoMunicipio", s.CodigoTributacaoMunicipio);
    add(servico, "Discriminacao", s.Discriminacao);
    add(servico, "CodigoMunicipio", s.CodigoMunicipio.trimmed());
    if (s.CodigoPais != 0)
        add(servico, "CodigoPais", QString::number(s.CodigoPais));
    add(servico, "ExigibilidadeISS", QString::number(static_cast<int>(s.ExigibilidadeISS)));
    if (s.MunicipioIncidencia != 0)
        add(servico, "MunicipioIncidencia", QString::number(s.MunicipioIncidencia));

    xmlNode* prestadorNode = addNode(inf, "Prestador");
    addCpfCnpj(prestadorNode, cnpj);
    addIfAny(prestadorNode, "InscricaoMunicipal", inscricao);

    const TTomador& t = note.Tomador;
    xmlNode* tomador = addNode(inf, "Tomador");
    xmlNode* identTomador = addNode(tomador, "IdentificacaoTomador");
    // The taker's document is written only when it has digits, while the IdentificacaoTomador
    // element is always present.
    if (!BrFormat::digits(t.IdentificacaoTomador.CpfCnpj).isEmpty())
        addCpfCnpj(identTomador, t.IdentificacaoTomador.CpfCnpj);
    addIfAny(identTomador, "InscricaoMunicipal", t.IdentificacaoTomador.InscricaoMunicipal);
    addIfAny(tomador, "RazaoSocial", t.RazaoSocial);
    addEndereco(tomador, t.Endereco);
    // Contato is added only when at least one of phone or e-mail is non-blank.
    if (!t.Contato.Telefone.trimmed().isEmpty() || !t.Contato.Email.trimmed().isEmpty()) {
        xmlNode* contato = addNode(tomador, "Contato");
        addIfAny(contato, "Telefone", t.Contato.Telefone);
        addIfAny(contato, "Email", t.Contato.Email);
    }

    // retNenhum, which is 0, leaves the element out.
    if (note.RegimeEspecialTributacao != SpecialTaxRegime::retNenhum)
        add(inf, "RegimeEspecialTributacao", QString::number(static_cast<int>(note.RegimeEspecialTributacao)));
    add(inf, "OptanteSimplesNacional", QString::number(static_cast<int>(note.OptanteSimplesNacional)));
    add(inf, "IncentivoFiscal", QString::number(static_cast<int>(note.IncentivadorCultural)));
    return m;
}

CancelMessage buildCancelMessage(const TInfCancelamento& info, const TEmitente& emitente, int codigoMunicipio)
{
    CancelMessage m;
    m.doc.reset(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("CancelarNfseEnvio"));
    xmlDocSetRootElement(m.doc.get(), root);
    xmlNode* pedido = addNode(root, "Pedido");
    xmlNode* inf = addNode(pedido, "InfPedidoCancelamento");
    // The Id is "cancelamento" followed by the letters and digits of the note number, and the
    // caller signs InfPedidoCancelamento under it.
    m.id = xmlId("cancelamento", info.NumeroNFSe);
    xmlNewProp(inf, X("Id"), X(m.id.toUtf8().constData()));
    m.signed_ = inf;
    xmlNode* ident = addNode(inf, "IdentificacaoNfse");
    add(ident, "Numero", info.NumeroNFSe.trimmed());
    addCpfCnpj(ident, emitente.CNPJ);
    addIfAny(ident, "InscricaoMunicipal", emitente.InscMun);
    // The municipality code on the request wins, and the argument is used only when that code is
    // 0.
    add(ident, "CodigoMunicipio", QString::number(info.CodMunicipio != 0 ? info.CodMunicipio : codigoMunicipio));
    add(inf, "CodigoCancelamento", info.CodCancelamento.trimmed());
    return m;
}

Doc buildRpsQueryMessage(const TIdentificacaoRps& rps, const TEmitente& emitente)
{
    // This message is not signed, so only the document is returned.
    Doc doc(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("ConsultarNfseRpsEnvio"));
    xmlDocSetRootElement(doc.get(), root);
    xmlNode* ident = addNode(root, "IdentificacaoRps");
    add(ident, "Numero", rps.Numero.trimmed());
    add(ident, "Serie", rps.Serie.trimmed());
    add(ident, "Tipo", QString::number(static_cast<int>(rps.Tipo)));
    xmlNode* prestador = addNode(root, "Prestador");
    addCpfCnpj(prestador, emitente.CNPJ);
    addIfAny(prestador, "InscricaoMunicipal", emitente.InscMun);
    return doc;
}

QByteArray soapEnvelope(const char* operation, xmlDoc* message)
{
    Doc doc(xmlNewDoc(X("1.0")));
    xmlNode* envelope = xmlNewNode(nullptr, X("Envelope"));
    xmlNs* soap = xmlNewNs(envelope, X(soapEnvelopeNs), X("soapenv"));
    xmlNs* nfse = xmlNewNs(envelope, X(operationNs), X("nfse"));
    xmlSetNs(envelope, soap);
    xmlDocSetRootElement(doc.get(), envelope);
    xmlNewChild(envelope, soap, X("Header"), nullptr);
    xmlNode* body = xmlNewChild(envelope, soap, X("Body"), nullptr);
    // The SOAP elements get the soapenv prefix, and the operation element gets the nfse prefix, in
    // their own namespaces.
    xmlNode* op = xmlNewChild(body, nfse, X(operation), nullptr);
    // The message's elements are in no namespace, and no default namespace is declared
    // above them, so the copy means exactly what was signed.
    xmlAddChild(op, xmlDocCopyNode(xmlDocGetRootElement(message), doc.get(), 1));
    return documentBytes(doc.get());
}

QString nodeText(xmlNode* node)
{
    xmlBuffer* buffer = xmlBufferCreate();
    // The node is serialised with no added indentation, which keeps the text of a signed element
    // byte for byte as it is in the document.
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    QString text = str(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return text;
}

QByteArray documentBytes(xmlDoc* doc)
{
    xmlChar* bytes = nullptr;
    int size = 0;
    // The bytes include the XML declaration naming UTF-8. libxml2 allocates the buffer, and it is
    // freed once it has been copied.
    xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
    QByteArray out(reinterpret_cast<const char*>(bytes), size);
    xmlFree(bytes);
    return out;
}

// reason must not be null, because it is written on every failure. On failure an empty Doc comes
// back.
Doc parseUntrusted(const QByteArray& bytes, QString* reason)
{
    xmlInitParser();
    // NONET: nothing is fetched; no NOENT and no DTDLOAD: entities stay unexpanded and
    // no outside DTD is read; NOERROR/NOWARNING: nothing goes to stderr.
    Doc doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        *reason = QStringLiteral("não é um XML válido");
        return {};
    }
    // Any DOCTYPE is refused, even an internal one.
    if (doc->intSubset || doc->extSubset) {
        *reason = QStringLiteral("traz uma declaração de tipo de documento (DTD), que não é aceita");
        return {};
    }
    return doc;
}

// Only direct children are searched, and the first one with the given local name is returned.
// Namespaces are not compared, so prefixed and unprefixed answers both match. A null node gives
// null.
xmlNode* child(xmlNode* node, const char* localName)
{
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (isNamed(c, localName))
            return c;
    return nullptr;
}

// The search is depth first and in document order, so the first matching element wins, however
// deep it is.
xmlNode* descendant(xmlNode* node, const char* localName)
{
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (isNamed(c, localName))
            return c;
        if (xmlNode* below = descendant(c, localName))
            return below;
    }
    return nullptr;
}

QString textOf(xmlNode* node)
{
    if (!node)
        return {};
    // The content is all text below the node, joined, and then trimmed.
    xmlChar* content = xmlNodeGetContent(node);
    const QString text = str(content).trimmed();
    xmlFree(content);
    return text;
}

void readDeclaracao(xmlNode* declaration, TNFSe& note)
{
    // Either the InfDeclaracaoPrestacaoServico element itself or its parent is accepted.
    xmlNode* inf = isNamed(declaration, "InfDeclaracaoPrestacaoServico")
                       ? declaration
                       : child(declaration, "InfDeclaracaoPrestacaoServico");
    if (!inf)
        throw ValidationError(QStringLiteral("Declaração do RPS não encontrada no XML."));
    xmlNode* rps = child(inf, "Rps");
    xmlNode* ident = child(rps, "IdentificacaoRps");
    note.IdentificacaoRps.Numero = textOf(child(ident, "Numero"));
    note.IdentificacaoRps.Serie = textOf(child(ident, "Serie"));
    // Missing codes fall back to the layout defaults: Tipo 1, Status 1, IssRetido 2 and
    // ExigibilidadeISS 1.
    note.IdentificacaoRps.Tipo = static_cast<RpsType>(numberOf(child(ident, "Tipo"), 1));
    note.DataEmissao = momentOf(child(rps, "DataEmissao"));
    note.StatusRps = static_cast<RpsStatus>(numberOf(child(rps, "Status"), 1));
    note.Competencia = momentOf(child(inf, "Competencia"));

    xmlNode* servico = child(inf, "Servico");
    xmlNode* valores = child(servico, "Valores");
    TDadosServico& s = note.Servico;
    s.Valores.ValorServicos = moneyOf(child(valores, "ValorServicos"), "ValorServicos");
    s.Valores.ValorDeducoes = moneyOf(child(valores, "ValorDeducoes"), "ValorDeducoes");
    // The base is derived as services minus deductions, so 100.00 − 10.00 gives 90.00. readNota
    // replaces it when the note carries its own BaseCalculo.
    s.Valores.BaseCalculo = s.Valores.ValorServicos - s.Valores.ValorDeducoes;
    // ValorIss and Aliquota are kept as the text that was sent, unrounded, as TValores holds them.
    s.Valores.ValorIss = textOf(child(valores, "ValorIss"));
    s.Valores.Aliquota = textOf(child(valores, "Aliquota"));
    s.Valores.IssRetido = numberOf(child(servico, "IssRetido"), 2) == 1 ? IssWithholding::stRetencao
                                                                           : IssWithholding::stNormal;
    s.ItemListaServico = textOf(child(servico, "ItemListaServico"));
    s.CodigoCnae = textOf(child(servico, "CodigoCnae"));
    s.CodigoTributacaoMunicipio = textOf(child(servico, "CodigoTributacaoMunicipio"));
    // The description keeps its line breaks and spaces as sent.
    if (xmlNode* d = child(servico, "Discriminacao")) {
        xmlChar* content = xmlNodeGetContent(d);
        s.Discriminacao = str(content);
        xmlFree(content);
    }
    s.CodigoMunicipio = textOf(child(servico, "CodigoMunicipio"));
    s.CodigoPais = numberOf(child(servico, "CodigoPais"), 0);
    s.ExigibilidadeISS = static_cast<IssExigibility>(numberOf(child(servico, "ExigibilidadeISS"), 1));
    s.MunicipioIncidencia = numberOf(child(servico, "MunicipioIncidencia"), 0);

    readIdentificacao(child(inf, "Prestador"), note.Prestador.IdentificacaoPrestador);
    xmlNode* tomador = child(inf, "Tomador");
    readIdentificacao(child(tomador, "IdentificacaoTomador"), note.Tomador.IdentificacaoTomador);
    note.Tomador.RazaoSocial = textOf(child(tomador, "RazaoSocial"));
    readEndereco(child(tomador, "Endereco"), note.Tomador.Endereco);
    readContato(child(tomador, "Contato"), note.Tomador.Contato);

    note.RegimeEspecialTributacao =
        static_cast<SpecialTaxRegime>(numberOf(child(inf, "RegimeEspecialTributacao"), 0));
    note.OptanteSimplesNacional = numberOf(child(inf, "OptanteSimplesNacional"), 2) == 1 ? YesNo::snSim : YesNo::snNao;
    note.IncentivadorCultural = numberOf(child(inf, "IncentivoFiscal"), 2) == 1 ? YesNo::snSim : YesNo::snNao;
}

void readNota(xmlNode* compOrNfse, TNFSe& note)
{
    // Either a CompNfse holding Nfse, or the Nfse element itself, is accepted.
    xmlNode* nfse = isNamed(compOrNfse, "Nfse") ? compOrNfse : child(compOrNfse, "Nfse");
    xmlNode* inf = child(nfse, "InfNfse");
    if (!inf)
        throw ValidationError(QStringLiteral("Nota (InfNfse) não encontrada no XML."));
    note.Numero = textOf(child(inf, "Numero"));
    note.CodigoVerificacao = textOf(child(inf, "CodigoVerificacao"));
    note.DataEmissaoNfse = momentOf(child(inf, "DataEmissao"));
    note.OutrasInformacoes = textOf(child(inf, "OutrasInformacoes"));

    // The declaration is read first, so that the note's own values below can overwrite it.
    if (xmlNode* declaracao = child(inf, "DeclaracaoPrestacaoServico"))
        readDeclaracao(declaracao, note);
    // The note's own values are what the city computed; they win over the declared ones.
    xmlNode* valores = child(inf, "ValoresNfse");
    // Each value is replaced only when the element exists. A missing ValorLiquidoNfse, however,
    // gives zero.
    if (xmlNode* base = child(valores, "BaseCalculo"))
        note.Servico.Valores.BaseCalculo = moneyOf(base, "BaseCalculo");
    if (xmlNode* rate = child(valores, "Aliquota"))
        note.Servico.Valores.Aliquota = textOf(rate);
    if (xmlNode* iss = child(valores, "ValorIss"))
        note.Servico.Valores.ValorIss = textOf(iss);
    note.Servico.Valores.ValorLiquidoNfse = moneyOf(child(valores, "ValorLiquidoNfse"), "ValorLiquidoNfse");

    xmlNode* prestador = child(inf, "PrestadorServico");
    readIdentificacao(child(prestador, "IdentificacaoPrestador"), note.Prestador.IdentificacaoPrestador);
    note.Prestador.RazaoSocial = textOf(child(prestador, "RazaoSocial"));
    note.Prestador.NomeFantasia = textOf(child(prestador, "NomeFantasia"));
    readEndereco(child(prestador, "Endereco"), note.Prestador.Endereco);
    readContato(child(prestador, "Contato"), note.Prestador.Contato);

    xmlNode* orgao = child(inf, "OrgaoGerador");
    note.OrgaoGerador.CodigoMunicipio = textOf(child(orgao, "CodigoMunicipio"));
    note.OrgaoGerador.Uf = textOf(child(orgao, "Uf"));

    // A CompNfse that carries its cancellation is a cancelled note.
    const bool cancelled = isNamed(compOrNfse, "CompNfse") && child(compOrNfse, "NfseCancelamento");
    note.SituacaoNfse = cancelled ? NoteState::snCancelado : NoteState::snNormal;
}

std::vector<TNFSeEventoErro> readMensagens(xmlNode* list)
{
    std::vector<TNFSeEventoErro> out;
    // Only direct MensagemRetorno children are read, in order. A null list gives an empty vector.
    for (xmlNode* c = list ? list->children : nullptr; c; c = c->next)
        if (isNamed(c, "MensagemRetorno"))
            out.push_back({textOf(child(c, "Codigo")), textOf(child(c, "Mensagem")), textOf(child(c, "Correcao"))});
    return out;
}

// Counts characters rather than UTF-16 units, so a surrogate pair is never split. With count 2,
// "a😀b" gives "a😀", which is three units.
QString leftCharacters(const QString& text, qsizetype count)
{
    qsizetype position = 0;
    for (qsizetype taken = 0; taken < count && position < text.size(); ++taken)
        position += text[position].isHighSurrogate() && position + 1 < text.size() ? 2 : 1;
    return text.left(position);
}

} // namespace nfsexml
