/*
 * Encodes requests and decodes answers of the authorizer's RPC/encoded SOAP 1.1 operations with
 * libxml2, and also reads a service address from a WSDL and converts xsd:dateTime text. Each data
 * class has one SoapType field list, which Writer walks to build a request and Reader walks to
 * fill an answer. build makes an envelope whose operation element is in the target namespace and
 * whose in0 and in1 parts carry xsi:type. read checks the size, a fault, the HTTP status and the
 * Response element, then Reader decodes the return value, following href references against a byte
 * budget. Every malformed answer throws Error with a fixed text and an excerpt as detail.
 */
#include "SoapCodec.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <typeindex>
#include <mutex>
#include <unordered_map>

namespace quibeno::soap {

namespace {

// Namespace URIs of the SOAP 1.1 envelope and encoding, XML Schema and its instance attributes,
// and WSDL 1.1 with its SOAP binding; when reading, elements are matched by these URIs, never by
// prefix.
constexpr const char* envelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* encodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* schemaNs = "http://www.w3.org/2001/XMLSchema";
constexpr const char* instanceNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* wsdlNs = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* wsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";

// The user-facing text of every malformed answer; the reason and an excerpt go into the detail
// instead.
const std::string malformedText = "Resposta inválida do autorizador do Farmácia Popular.";

// Casts between libxml2's unsigned xmlChar strings and char; the bytes are unchanged, so both
// sides stay UTF-8.
const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* c(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// The start of an odd answer for Error::detail(); answers carry no credentials.
std::string excerpt(const std::string& body) { return body.substr(0, 300); }

// Callers rely on this never returning, so code after a check may assume the check passed.
[[noreturn]] void malformed(const std::string& why, const std::string& body)
{
    throw Error(malformedText, why + ": " + excerpt(body));
}

// Names, order and XML types of the fields of each class registered with the binding. One
// description serves both writing requests and reading answers, so the two cannot drift.
template <class T> struct SoapType;

// fields takes the visitor and the object as template parameters, so one list binds const objects
// for Writer and mutable ones for Reader; element names must match the service's exactly.
template <> struct SoapType<MedicamentoDTO> {
    static constexpr const char* name = "MedicamentoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("coCodigoBarra", o.coCodigoBarra);
        v("dsUnidApresentacao", o.dsUnidApresentacao);
        v("inAutorizacaoEstorno", o.inAutorizacaoEstorno);
        v("inAutorizacaoMedicamento", o.inAutorizacaoMedicamento);
        v("qtAutorizada", o.qtAutorizada);
        v("qtDevolvida", o.qtDevolvida);
        v("qtEstornada", o.qtEstornada);
        v("qtPrescrita", o.qtPrescrita);
        v("qtSolicitada", o.qtSolicitada);
        v("statusTransacao", o.statusTransacao);
        v("vlPrecoSubsidiadoMS", o.vlPrecoSubsidiadoMS);
        v("vlPrecoSubsidiadoPaciente", o.vlPrecoSubsidiadoPaciente);
        v("vlPrecoSubsidiadoPacientePosEstorno", o.vlPrecoSubsidiadoPacientePosEstorno);
        v("vlPrecoVenda", o.vlPrecoVenda);
        v("vlrSubsidiadoMSPosEstorno", o.vlrSubsidiadoMSPosEstorno);
        v("vlrTotalVendaPosEstorno", o.vlrTotalVendaPosEstorno);
    }
};

// Written as in1 of every request, so both passwords travel in each request body.
template <> struct SoapType<UsuarioFarmaciaDTO> {
    static constexpr const char* name = "UsuarioFarmaciaDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("senhaFarmacia", o.senhaFarmacia);
        v("senhaVendedor", o.senhaVendedor);
        v("usuarioFarmacia", o.usuarioFarmacia);
        v("usuarioVendedor", o.usuarioVendedor);
    }
};

// dtEmissaoReceita is optional: when unset it goes out as an empty element marked xsi:nil.
template <> struct SoapType<SolicitacaoDTO> {
    static constexpr const char* name = "SolicitacaoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("coSolicitacaoFarmacia", o.coSolicitacaoFarmacia);
        v("dnaEstacao", o.dnaEstacao);
        v("dtEmissaoReceita", o.dtEmissaoReceita);
        v("nuCnpj", o.nuCnpj);
        v("nuCpf", o.nuCpf);
        v("nuCrm", o.nuCrm);
        v("sgUfCrm", o.sgUfCrm);
    }
};

template <> struct SoapType<AutorizacaoDTO> {
    static constexpr const char* name = "AutorizacaoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("coSolicitacaoFarmacia", o.coSolicitacaoFarmacia);
        v("descMensagemErro", o.descMensagemErro);
        v("inAutorizacaoSolicitacao", o.inAutorizacaoSolicitacao);
        v("noPessoa", o.noPessoa);
        v("nuAutorizacao", o.nuAutorizacao);
    }
};

template <> struct SoapType<ConfirmacaoDTO> {
    static constexpr const char* name = "ConfirmacaoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("coSolicitacaoFarmacia", o.coSolicitacaoFarmacia);
        v("descMensagem", o.descMensagem);
        v("nuAutorizacao", o.nuAutorizacao);
        v("nuCupomFiscal", o.nuCupomFiscal);
    }
};

template <> struct SoapType<ConfirmacaoAutorizacaoDTO> {
    static constexpr const char* name = "ConfirmacaoAutorizacaoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("coSolicitacaoFarmacia", o.coSolicitacaoFarmacia);
        v("descMensagemErro", o.descMensagemErro);
        v("inAutorizacaoSolicitacao", o.inAutorizacaoSolicitacao);
        v("noPessoa", o.noPessoa);
        v("nuAutorizacao", o.nuAutorizacao);
        v("nuCupomFiscal", o.nuCupomFiscal);
        v("statusConfirmacao", o.statusConfirmacao);
    }
};

template <> struct SoapType<RecebimentoDTO> {
    static constexpr const char* name = "RecebimentoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("nuAutorizacao", o.nuAutorizacao);
        v("nuCupomFiscal", o.nuCupomFiscal);
    }
};

template <> struct SoapType<ConfirmacaoRecebimentoDTO> {
    static constexpr const char* name = "ConfirmacaoRecebimentoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("codigoRetorno", o.codigoRetorno);
        v("cupomVinculado", o.cupomVinculado);
        v("mensagemRetorno", o.mensagemRetorno);
        v("nuAutorizacao", o.nuAutorizacao);
        v("statusRecebimento", o.statusRecebimento);
    }
};

template <> struct SoapType<PesquisaDTO> {
    static constexpr const char* name = "PesquisaDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("dataFim", o.dataFim);
        v("dataInicio", o.dataInicio);
        v("nuCnpj", o.nuCnpj);
        v("nuCnpjMatriz", o.nuCnpjMatriz);
        v("numeroPagina", o.numeroPagina);
        v("statusTransacao", o.statusTransacao);
    }
};

template <> struct SoapType<ItemPesquisaDTO> {
    static constexpr const char* name = "ItemPesquisaDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("coSolicitacaoFarmacia", o.coSolicitacaoFarmacia);
        v("dtAutorizacao", o.dtAutorizacao);
        v("dtRecebimento", o.dtRecebimento);
        v("dtSolicitacao", o.dtSolicitacao);
        v("nuAutorizacao", o.nuAutorizacao);
        v("nuCpf", o.nuCpf);
        v("nuCrm", o.nuCrm);
        v("nuCupomFiscal", o.nuCupomFiscal);
        v("sgUfCrm", o.sgUfCrm);
    }
};

template <> struct SoapType<RetornoPesquisaDTO> {
    static constexpr const char* name = "RetornoPesquisaDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrItemPesquisaDTO", o.arrItemPesquisaDTO);
        v("codigoRetorno", o.codigoRetorno);
        v("dataFim", o.dataFim);
        v("dataInicio", o.dataInicio);
        v("mensagemRetorno", o.mensagemRetorno);
        v("nuCnpj", o.nuCnpj);
        v("nuCnpjMatriz", o.nuCnpjMatriz);
        v("numeroPagina", o.numeroPagina);
        v("quantidadePaginas", o.quantidadePaginas);
        v("statusTransacao", o.statusTransacao);
        v("totalTransacoes", o.totalTransacoes);
        v("totalTransacoesPagina", o.totalTransacoesPagina);
    }
};

template <> struct SoapType<EstornoDTO> {
    static constexpr const char* name = "EstornoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("nuAutorizacao", o.nuAutorizacao);
        v("nuCnpj", o.nuCnpj);
    }
};

template <> struct SoapType<ConfirmacaoEstornoDTO> {
    static constexpr const char* name = "ConfirmacaoEstornoDTO";
    template <class V, class O> static void fields(V& v, O& o)
    {
        v("arrMedicamentoDTO", o.arrMedicamentoDTO);
        v("descMensagemErro", o.descMensagemErro);
        v("inSituacaoEstorno", o.inSituacaoEstorno);
        v("nuEstorno", o.nuEstorno);
    }
};

// Array type names exist only for the two element types used in vectors; a vector of any other
// element type fails to build.
template <class E> constexpr const char* arrayTypeName();
template <> constexpr const char* arrayTypeName<MedicamentoDTO>() { return "ArrayOfMedicamentoDTO"; }
template <> constexpr const char* arrayTypeName<ItemPesquisaDTO>() { return "ArrayOfItemPesquisaDTO"; }

// An unqualified child element: RPC/encoded parts and fields carry no namespace (xmlNewChild
// would give them the parent's).
xmlNode* addChild(xmlNode* parent, const char* name, const std::string* text = nullptr)
{
    // A null namespace leaves the element unprefixed; the text is added by length with
    // xmlNodeAddContentLen, so it is stored literally and characters such as & or < are escaped
    // when written.
    xmlNode* node = xmlNewDocNode(parent->doc, nullptr, x(name), nullptr);
    if (text)
        xmlNodeAddContentLen(node, x(text->c_str()), static_cast<int>(text->size()));
    // xmlAddChild appends at the end, so children keep the order of the SoapType list.
    return xmlAddChild(parent, node);
}

// Frees the whole tree along with the document on every path out, exceptions included.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// xsd:double in its shortest form that reads back to the same value.
std::string formatDouble(double value)
{
    // xsd:double spells its special values NaN, INF and -INF, which to_chars would write in lower
    // case.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buffer[64];
    // to_chars without a precision gives the shortest text that reads back exactly: 0.1 gives
    // "0.1" and 1e21 gives "1e+21"; 64 bytes exceed the longest such text.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// Visitor that SoapType::fields calls once per field of a request; m_parent is the element the
// fields go under, and each overload adds one typed child using the namespace prefixes that build
// declared.
class Writer {
public:
    Writer(xmlNs* typeNs, xmlNs* xsiNs, xmlNs* encNs) : m_typeNs(typeNs), m_xsiNs(xsiNs), m_encNs(encNs) {}

    // Adds the struct's element with xsi:type NS1:<name>, then visits its fields with m_parent
    // pointing at it; saving and restoring m_parent brings a struct inside an array inside a
    // struct back to the right parent.
    template <class T> void writeStruct(xmlNode* parent, const char* element, const T& value)
    {
        xmlNode* node = addChild(parent, element);
        setType(node, typeName(SoapType<T>::name));
        xmlNode* saved = m_parent;
        m_parent = node;
        SoapType<T>::fields(*this, value);
        m_parent = saved;
    }

    // An empty string still produces an element, typed xsd:string with no content.
    void operator()(const char* element, const std::string& value)
    {
        setType(addChild(m_parent, element, &value), "xsd:string");
    }
    void operator()(const char* element, double value)
    {
        const std::string text = formatDouble(value);
        setType(addChild(m_parent, element, &text), "xsd:double");
    }
    // In requests only PesquisaDTO's numeroPagina uses this; it is written in plain decimal.
    void operator()(const char* element, int value)
    {
        const std::string text = std::to_string(value);
        setType(addChild(m_parent, element, &text), "xsd:int");
    }
    // An absent date is written as an empty element with xsi:nil="true" and no xsi:type, not left
    // out; a present one is written as YYYY-MM-DDThh:mm:ss.mmm plus any offset.
    void operator()(const char* element, const std::optional<TXSDateTime>& value)
    {
        const std::string text = value ? formatDateTime(*value) : std::string();
        xmlNode* node = addChild(m_parent, element, value ? &text : nullptr);
        if (value)
            setType(node, "xsd:dateTime");
        else
            xmlNewNsProp(node, m_xsiNs, x("nil"), x("true"));
    }
    // For two medicines this writes xsi:type="NS1:ArrayOfMedicamentoDTO" and
    // SOAP-ENC:arrayType="NS1:MedicamentoDTO[2]", then two item children; an empty vector gives
    // [0] and no items.
    template <class E> void operator()(const char* element, const std::vector<E>& items)
    {
        xmlNode* node = addChild(m_parent, element);
        setType(node, typeName(arrayTypeName<E>()));
        const std::string arrayType = typeName(SoapType<E>::name) + "[" + std::to_string(items.size()) + "]";
        xmlNewNsProp(node, m_encNs, x("arrayType"), x(arrayType.c_str()));
        for (const auto& item : items)
            writeStruct(node, "item", item);
    }

private:
    // Qualifies a type name with the operation namespace's prefix, for example NS1:SolicitacaoDTO;
    // build always gives that namespace a prefix.
    std::string typeName(const char* name) const { return std::string(c(m_typeNs->prefix)) + ":" + name; }
    void setType(xmlNode* node, const std::string& type) { xmlNewNsProp(node, m_xsiNs, x("type"), x(type.c_str())); }

    xmlNs* m_typeNs;
    xmlNs* m_xsiNs;
    xmlNs* m_encNs;
    // Null until writeStruct sets it; the scalar overloads are reached only from inside
    // writeStruct's field walk.
    xmlNode* m_parent = nullptr;
};

// libxml2 wants its parser set up once before threads use it; hosts may call from several.
void initParser()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Builds one request envelope: namespaces declared on Envelope, SOAP-ENV:encodingStyle on Body,
// the operation element in ns under prefix NS1, and the parts in0 and in1 as unqualified typed
// structs.
template <class T>
std::string build(const std::string& ns, const std::string& operation, const T& in0, const UsuarioFarmaciaDTO& in1)
{
    initParser();
    DocPtr doc(xmlNewDoc(x("1.0")));
    xmlNode* envelope = xmlNewNode(nullptr, x("Envelope"));
    xmlDocSetRootElement(doc.get(), envelope);
    // Declarations sit on the root so every descendant can use the SOAP-ENV, SOAP-ENC, xsd and xsi
    // prefixes; xsd is referred to only inside attribute values such as xsi:type="xsd:string", so
    // its pointer is not kept.
    xmlNs* envNs = xmlNewNs(envelope, x(envelopeNs), x("SOAP-ENV"));
    xmlSetNs(envelope, envNs);
    xmlNs* encNs = xmlNewNs(envelope, x(encodingNs), x("SOAP-ENC"));
    xmlNewNs(envelope, x(schemaNs), x("xsd"));
    xmlNs* xsiNs = xmlNewNs(envelope, x(instanceNs), x("xsi"));

    xmlNode* body = xmlNewChild(envelope, envNs, x("Body"), nullptr);
    xmlNewNsProp(body, envNs, x("encodingStyle"), x(encodingNs));
    // xmlNewChild gives the operation element its parent's namespace; xmlSetNs then moves it into
    // the target namespace declared on the element itself.
    xmlNode* call = xmlNewChild(body, nullptr, x(operation.c_str()), nullptr);
    xmlNs* typeNs = xmlNewNs(call, x(ns.c_str()), x("NS1"));
    xmlSetNs(call, typeNs);

    Writer writer(typeNs, xsiNs, encNs);
    writer.writeStruct(call, "in0", in0);
    writer.writeStruct(call, "in1", in1);

    xmlChar* text = nullptr;
    int size = 0;
    // Serialises with an XML declaration naming UTF-8; the buffer belongs to libxml2 and is freed
    // with xmlFree once copied.
    xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
    // A null buffer means serialisation failed; the operation name is the only detail given.
    if (!text)
        throw Error("Não foi possível montar a mensagem para o autorizador.", operation);
    std::string result(c(text), static_cast<size_t>(size));
    xmlFree(text);
    return result;
}

// Parses an answer with no DTD loading, no entity substitution and no network access. SOAP
// messages must not carry a document type declaration, so one is refused outright; that also
// keeps internal entities (and their expansion) out.
DocPtr parse(const std::string& body)
{
    initParser();
    // xmlReadMemory takes an int length, so a longer body cannot be passed at all; read's own size
    // limit usually stops it first.
    if (body.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        malformed("answer too large", {});
    // Without XML_PARSE_NOENT or XML_PARSE_DTDLOAD, entities are not substituted and no external
    // subset is fetched; a body that does not parse returns null, which read reports as an HTTP
    // error or as not a SOAP envelope.
    DocPtr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return nullptr;
    if (doc->intSubset || doc->extSubset)
        malformed("document type declaration in a SOAP message", body);
    return doc;
}

// A null or non-element node never matches; with ns null any namespace, or none, is accepted, as
// the unqualified parts and fields need.
bool hasName(const xmlNode* node, const char* name, const char* ns = nullptr)
{
    if (!node || node->type != XML_ELEMENT_NODE || std::strcmp(c(node->name), name) != 0)
        return false;
    return !ns || (node->ns && std::strcmp(c(node->ns->href), ns) == 0);
}

// Skips text, comment and other non-element nodes, so whitespace between elements is ignored; a
// null parent gives null.
xmlNode* firstElement(xmlNode* parent)
{
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            return n;
    return nullptr;
}

xmlNode* nextElement(xmlNode* node)
{
    for (xmlNode* n = node->next; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            return n;
    return nullptr;
}

// The first element child with that local name in any namespace; a later duplicate is ignored.
xmlNode* childNamed(xmlNode* parent, const char* name)
{
    for (xmlNode* n = firstElement(parent); n; n = nextElement(n))
        if (hasName(n, name))
            return n;
    return nullptr;
}

// xmlNodeGetContent joins all descendant text, so an element with child elements reads as their
// texts run together; no content reads as empty.
std::string textOf(xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? c(content) : "";
    xmlFree(content);
    return text;
}

// With ns the attribute must be in that namespace; without it, xmlGetNoNsProp matches only an
// unprefixed attribute, so id and href must carry no prefix.
std::string attribute(xmlNode* node, const char* name, const char* ns = nullptr)
{
    xmlChar* value = ns ? xmlGetNsProp(node, x(name), x(ns)) : xmlGetNoNsProp(node, x(name));
    std::string text = value ? c(value) : "";
    xmlFree(value);
    return text;
}

// Trims space, tab, CR and LF at both ends only: "  12.5" followed by a newline gives "12.5", and
// blank text gives empty; string fields are read without this trimming.
std::string collapse(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads an answer into the binding's value types. A multi-reference element is decoded
// once however often it is referred to, and what the answer unfolds into (texts, items) is
// counted against a budget: a small answer that refers to one large element many times
// once grew to gigabytes of copies.
class Reader {
public:
    // Indexes every id under Body before reading, because multi-reference elements are siblings of
    // the response element and may come after their references; raw is held by reference for error
    // excerpts, so it must outlive the Reader.
    Reader(xmlNode* body, const std::string& raw, std::size_t budget) : m_raw(raw), m_budget(budget)
    {
        indexIds(body);
    }

    // An element without href is decoded in place. A referenced element is decoded once per C++
    // type and cached, and each later reference copies it and spends again what the first decoding
    // spent: a 1000-byte element referred to 10000 times needs about 10 MB and fails under the
    // default 8 MiB.
    template <class T> void readStruct(xmlNode* node, T& out)
    {
        xmlNode* target = resolve(node);
        if (target == node || !target) {
            decodeStruct(target, out);
            return;
        }
        // The key includes the type, so one element read as two different classes never shares a
        // cached value.
        const auto key = std::make_pair(target, std::type_index(typeid(T)));
        auto found = m_decoded.find(key);
        if (found == m_decoded.end()) {
            auto value = std::make_shared<T>();
            const std::size_t before = m_spent;
            decodeStruct(target, *value);
            found = m_decoded.emplace(key, Decoded{value, m_spent - before}).first;
        } else {
            spend(found->second.size);
        }
        // The cast matches the stored object because the key's type_index is T's.
        out = *static_cast<const T*>(found->second.value.get());
    }

    // The length is charged to the budget as it is read; the text is kept exactly, whitespace
    // included.
    void operator()(const char* element, std::string& out)
    {
        xmlNode* node = field(element);
        out = node ? textOf(node) : std::string();
        spend(out.size());
    }
    // Absent or nil gives 0.0; present text is trimmed first, so " 3.5 " reads as 3.5, while an
    // empty element throws.
    void operator()(const char* element, double& out)
    {
        xmlNode* node = field(element);
        out = node ? parseDouble(collapse(textOf(node)), element) : 0.0;
    }
    // Absent or nil gives 0; an empty element or a fractional text such as "2.0" throws.
    void operator()(const char* element, int& out)
    {
        xmlNode* node = field(element);
        out = node ? parseInt(collapse(textOf(node)), element) : 0;
    }
    // Reset first so an absent or nil date leaves no value from an earlier read; a present one
    // must parse or the call throws.
    void operator()(const char* element, std::optional<TXSDateTime>& out)
    {
        xmlNode* node = field(element);
        out.reset();
        if (node)
            out = parseDateTime(collapse(textOf(node)));
    }
    // Every element child counts as an item whatever its name, and each may itself be an href to a
    // shared item; arrayType is not consulted, so the count comes from the children.
    template <class E> void operator()(const char* element, std::vector<E>& out)
    {
        out.clear();
        xmlNode* node = field(element);
        if (!node)
            return;
        for (xmlNode* item = firstElement(node); item; item = nextElement(item)) {
            E value;
            readStruct(item, value);
            out.push_back(std::move(value));
        }
    }

private:
    struct Decoded {
        std::shared_ptr<const void> value;
        std::size_t size;  // what decoding it spent, spent again by every copy
    };

    // Starts from a default T and spends sizeof(T) even for a nil or absent struct, so a long list
    // of empty items still uses budget; fields are read relative to m_node, which is restored
    // afterwards for the enclosing struct.
    template <class T> void decodeStruct(xmlNode* node, T& out)
    {
        out = T{};
        spend(sizeof(T));
        if (!node || isNil(node))
            return;
        xmlNode* saved = m_node;
        m_node = node;
        SoapType<T>::fields(*this, out);
        m_node = saved;
    }

    // m_spent never exceeds m_budget, so comparing with the remainder cannot wrap around the way
    // m_spent + bytes could.
    void spend(std::size_t bytes)
    {
        if (bytes > m_budget - m_spent)
            malformed("answer unfolds past " + std::to_string(m_budget) + " bytes", m_raw);
        m_spent += bytes;
    }

    // Recurses through all descendants; with a duplicate id the first element in document order
    // wins, since emplace keeps the existing entry.
    void indexIds(xmlNode* parent)
    {
        for (xmlNode* n = firstElement(parent); n; n = nextElement(n)) {
            const std::string id = attribute(n, "id");
            if (!id.empty())
                m_ids.emplace(id, n);
            indexIds(n);
        }
    }

    // Follows href="#id" to the multi-reference element; a chain that does not end is an error.
    xmlNode* resolve(xmlNode* node)
    {
        // Follows up to 8 references; a ninth in the chain, a cycle such as #a pointing to itself,
        // an href not starting with '#' or an unknown id throws. A null node comes back null.
        for (int hops = 0; node; ++hops) {
            const std::string href = attribute(node, "href");
            if (href.empty())
                return node;
            auto found = href[0] == '#' ? m_ids.find(href.substr(1)) : m_ids.end();
            if (found == m_ids.end() || hops >= 8)
                malformed("unresolved reference " + href, m_raw);
            node = found->second;
        }
        return node;
    }

    // Accepts both xsd:boolean spellings of true; the attribute must be in the XMLSchema-instance
    // namespace.
    static bool isNil(xmlNode* node)
    {
        const std::string nil = attribute(node, "nil", instanceNs);
        return nil == "true" || nil == "1";
    }

    // The named child of the current element; absent, nil or an empty reference reads as empty.
    xmlNode* field(const char* element)
    {
        xmlNode* node = resolve(childNamed(m_node, element));
        return node && !isNil(node) ? node : nullptr;
    }

    // Accepts the xsd special values and an optional leading '+', which from_chars does not; inf
    // or nan in other spellings parse but are refused as not finite, as are values beyond double
    // range and trailing text.
    double parseDouble(const std::string& text, const char* element) const
    {
        if (text == "INF" || text == "+INF")
            return std::numeric_limits<double>::infinity();
        if (text == "-INF")
            return -std::numeric_limits<double>::infinity();
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (begin != end && *begin == '+')
            ++begin;
        double value = 0;
        auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
        if (begin == end || ec != std::errc() || stop != end || !std::isfinite(value))
            malformed(std::string("bad xsd:double in ") + element, m_raw);
        return value;
    }

    // Decimal only, with an optional sign: "+7" gives 7, while "2147483648" overflows and throws,
    // as does "7.0".
    int parseInt(const std::string& text, const char* element) const
    {
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (begin != end && *begin == '+')
            ++begin;
        int value = 0;
        auto [stop, ec] = std::from_chars(begin, end, value);
        if (begin == end || ec != std::errc() || stop != end)
            malformed(std::string("bad xsd:int in ") + element, m_raw);
        return value;
    }

    const std::string& m_raw;
    std::size_t m_budget;
    std::size_t m_spent = 0;
    // Maps an id, without the leading '#', to its element; the pointers stay valid only while
    // read's document lives.
    std::unordered_map<std::string, xmlNode*> m_ids;
    // Decoded values keyed by element and type; std::map works here because type_index is ordered
    // and the pair needs no hash.
    std::map<std::pair<xmlNode*, std::type_index>, Decoded> m_decoded;
    // The struct whose fields are being read; null outside decodeStruct.
    xmlNode* m_node = nullptr;
};

// The checks run in a fixed order: size before parsing, then a SOAP Fault before the HTTP status,
// so a fault sent with status 500 becomes SoapFault and not an HTTP error, and only then the shape
// of a success answer.
template <class T>
void read(const std::string& raw, long status, const std::string& operation, std::size_t maxBytes, T& out)
{
    if (raw.size() > maxBytes)
        malformed("answer of " + std::to_string(raw.size()) + " bytes", raw);
    DocPtr doc = parse(raw);
    xmlNode* envelope = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Body is searched among Envelope's element children, passing over a Header; a missing
    // Envelope or Body leaves message null.
    xmlNode* body = hasName(envelope, "Envelope", envelopeNs) ? firstElement(envelope) : nullptr;
    while (body && !hasName(body, "Body", envelopeNs))
        body = nextElement(body);
    xmlNode* message = firstElement(body);
    if (hasName(message, "Fault", envelopeNs)) {
        // Fault children are looked up by local name; an empty faultstring gets a fixed text, and
        // faultcode is kept trimmed as found.
        const std::string faultString = collapse(textOf(childNamed(message, "faultstring")));
        throw SoapFault(faultString.empty() ? "Falha sem descrição no autorizador do Farmácia Popular." : faultString,
                        collapse(textOf(childNamed(message, "faultcode"))));
    }
    if (status < 200 || status >= 300)
        throw Error("O autorizador do Farmácia Popular respondeu com erro HTTP " + std::to_string(status) + ".",
                    "HTTP " + std::to_string(status) + ": " + excerpt(raw));
    if (!message)
        malformed("not a SOAP envelope", raw);
    // The response element must be named operation plus "Response", for example
    // executarSolicitacaoResponse; its namespace is not checked.
    if (!hasName(message, (operation + "Response").c_str()))
        malformed("unexpected message " + std::string(c(message->name)), raw);
    // The return part is the first element child whatever its name; it may be an href to a
    // multi-reference element elsewhere in Body.
    xmlNode* answer = firstElement(message);
    if (!answer)
        malformed("no return value", raw);
    // The unfold budget equals the size limit, so maxBytes bounds both the raw answer and what it
    // expands into.
    Reader reader(body, raw, maxBytes);
    reader.readStruct(answer, out);
}

} // namespace

// One overload per request class keeps the build template and SoapType inside this file; ns is the
// service's target namespace and operation the element name.
std::string buildRequest(const std::string& ns, const std::string& operation, const SolicitacaoDTO& in0,
                         const UsuarioFarmaciaDTO& in1)
{
    return build(ns, operation, in0, in1);
}
std::string buildRequest(const std::string& ns, const std::string& operation, const ConfirmacaoDTO& in0,
                         const UsuarioFarmaciaDTO& in1)
{
    return build(ns, operation, in0, in1);
}
std::string buildRequest(const std::string& ns, const std::string& operation, const RecebimentoDTO& in0,
                         const UsuarioFarmaciaDTO& in1)
{
    return build(ns, operation, in0, in1);
}
std::string buildRequest(const std::string& ns, const std::string& operation, const PesquisaDTO& in0,
                         const UsuarioFarmaciaDTO& in1)
{
    return build(ns, operation, in0, in1);
}
std::string buildRequest(const std::string& ns, const std::string& operation, const EstornoDTO& in0,
                         const UsuarioFarmaciaDTO& in1)
{
    return build(ns, operation, in0, in1);
}

// Fills out from an answer or throws SoapFault or Error; operation is the request's name and is
// used to find the Response element.
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                AutorizacaoDTO& out)
{
    read(body, status, operation, maxBytes, out);
}
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoAutorizacaoDTO& out)
{
    read(body, status, operation, maxBytes, out);
}
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoRecebimentoDTO& out)
{
    read(body, status, operation, maxBytes, out);
}
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                RetornoPesquisaDTO& out)
{
    read(body, status, operation, maxBytes, out);
}
void readAnswer(const std::string& body, long status, const std::string& operation, std::size_t maxBytes,
                ConfirmacaoEstornoDTO& out)
{
    read(body, status, operation, maxBytes, out);
}

// Finds the wsdl:service named service, then its wsdl:port named port, and returns the location of
// the first soap:address that has one; names must match exactly, and no match throws with
// service/port as detail.
std::string wsdlAddress(const std::string& wsdl, const std::string& service, const std::string& port)
{
    const std::string failure = "Não foi possível ler o WSDL do autorizador do Farmácia Popular.";
    initParser();
    DocPtr doc(xmlReadMemory(wsdl.data(), static_cast<int>(std::min<size_t>(wsdl.size(), std::numeric_limits<int>::max())),
                             nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A document with an internal DTD subset is refused in the same way as one that does not
    // parse.
    xmlNode* definitions = doc && !doc->intSubset ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!hasName(definitions, "definitions", wsdlNs))
        throw Error(failure, "not a WSDL document: " + excerpt(wsdl));
    for (xmlNode* s = firstElement(definitions); s; s = nextElement(s)) {
        if (!hasName(s, "service", wsdlNs) || attribute(s, "name") != service)
            continue;
        for (xmlNode* p = firstElement(s); p; p = nextElement(p)) {
            if (!hasName(p, "port", wsdlNs) || attribute(p, "name") != port)
                continue;
            for (xmlNode* a = firstElement(p); a; a = nextElement(a))
                if (hasName(a, "address", wsdlSoapNs) && !attribute(a, "location").empty())
                    return attribute(a, "location");
        }
    }
    throw Error(failure, "no soap:address for " + service + "/" + port);
}

// Writes the wall-clock value with milliseconds always present, then Z for offset zero, ±hh:mm for
// any other offset, or nothing when there is no offset: 90 minutes west gives -01:30.
std::string formatDateTime(const TXSDateTime& value)
{
    using namespace std::chrono;
    // floor rather than truncation, so times before 1970 still get a time of day between 0 and 24
    // hours.
    const auto day = floor<days>(value.value);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{value.value - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    std::string result = text;
    if (value.utcOffset) {
        const long total = value.utcOffset->count();
        if (total == 0) {
            result += "Z";
        } else {
            // labs keeps both parts non-negative and the sign comes from total, so -30 gives
            // -00:30.
            std::snprintf(text, sizeof text, "%c%02ld:%02ld", total < 0 ? '-' : '+', std::labs(total) / 60,
                          std::labs(total) % 60);
            result += text;
        }
    }
    return result;
}

// Accepts YYYY-MM-DDThh:mm:ss with a four-digit year, an optional fraction and an optional Z or
// ±hh:mm; any other shape throws Error with the first 64 characters as detail.
TXSDateTime parseDateTime(const std::string& text)
{
    using namespace std::chrono;
    // Declared to return TXSDateTime only so it fits the return statements; it always throws.
    auto bad = [&text]() -> TXSDateTime {
        throw Error(malformedText, "bad xsd:dateTime: " + text.substr(0, 64));
    };
    // Reads exactly width digits starting at at; from_chars would accept a leading '-', so signs
    // are refused explicitly.
    auto number = [&text](size_t at, size_t width, int& out) {
        if (at + width > text.size())
            return false;
        auto [stop, ec] = std::from_chars(text.data() + at, text.data() + at + width, out);
        return ec == std::errc() && stop == text.data() + at + width && text[at] != '-' && text[at] != '+';
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || !number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) ||
        !number(14, 2, mi) || !number(17, 2, s))
        return bad();
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // 24:00:00 is accepted and becomes midnight of the next day when the hours are added below;
    // the date must exist, so February 30 throws.
    if (!date.ok() || h > 24 || mi > 59 || s > 59 || (h == 24 && (mi || s)))
        return bad();
    size_t at = 19;
    milliseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        size_t digits = 0;
        int scale = 100;
        // Only the first three digits count, since scale reaches 0 after them: .5 gives 500 ms and
        // .1239 gives 123 ms, truncated, not rounded.
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            fraction += milliseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        if (digits == 0)
            return bad();
    }
    TXSDateTime result;
    result.value = local_days{date} + hours{h} + minutes{mi} + seconds{s} + fraction;
    if (at == text.size())
        return result;
    // Z must end the text; anything after the seconds other than Z or a six-character ±hh:mm
    // offset throws.
    if (text[at] == 'Z' && at + 1 == text.size()) {
        result.utcOffset = minutes{0};
        return result;
    }
    int oh = 0, om = 0;
    if ((text[at] != '+' && text[at] != '-') || text.size() != at + 6 || text[at + 3] != ':' ||
        !number(at + 1, 2, oh) || !number(at + 4, 2, om) || oh > 14 || om > 59)
        return bad();
    // Offset hours go up to 14: +05:30 gives 330 minutes and -03:00 gives -180.
    result.utcOffset = minutes{(text[at] == '-' ? -1 : 1) * (oh * 60 + om)};
    return result;
}

} // namespace quibeno::soap
