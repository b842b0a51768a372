/*
 * Builds the textual outlines declared in SoapOutline.h by parsing a message with libxml2 and
 * walking its elements depth first. Namespace URIs are replaced by fixed aliases in element and
 * attribute names and inside xsi:type and arrayType values. Attributes are listed sorted by name,
 * so messages that differ only in prefixes or attribute order give the same text. Each public
 * function parses its own copy through Doc, which frees the tree on return and throws on input
 * that is not XML.
 */
#include "SoapOutline.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace quibenotest {

namespace {

const char* c(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string alias(const std::string& uri)
{
    // A URI missing from this table is shown in braces, such as "{urn:x}", so an unexpected
    // namespace still shows in the outline.
    static const std::map<std::string, std::string> aliases = {
        {"http://schemas.xmlsoap.org/soap/envelope/", "env"},
        {"http://schemas.xmlsoap.org/soap/encoding/", "enc"},
        {"http://www.w3.org/2001/XMLSchema", "xsd"},
        {"http://www.w3.org/2001/XMLSchema-instance", "xsi"},
        {testNamespace, "ns"},
    };
    auto found = aliases.find(uri);
    return found != aliases.end() ? found->second : "{" + uri + "}";
}

std::string qualified(const xmlNs* ns, const xmlChar* name)
{
    return ns ? alias(c(ns->href)) + ":" + c(name) : c(name);
}

// "p:Local" in an attribute value resolved against the element's namespaces.
std::string resolveQName(xmlNode* node, const std::string& value)
{
    // A value without a prefix, or with a prefix not declared in scope, is returned unchanged.
    // "s:string" with s bound to the XML Schema URI becomes "xsd:string", whatever prefix the
    // writer chose.
    const auto colon = value.find(':');
    if (colon == std::string::npos)
        return value;
    const std::string prefix = value.substr(0, colon);
    xmlNs* ns = xmlSearchNs(node->doc, node, reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return ns ? alias(c(ns->href)) + ":" + value.substr(colon + 1) : value;
}

void walk(xmlNode* node, int depth, std::string& out)
{
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + qualified(node->ns, node->name);
    std::map<std::string, std::string> attributes;
    // libxml2 keeps namespace declarations outside properties, so xmlns attributes never reach the
    // outline.
    for (xmlAttr* a = node->properties; a; a = a->next) {
        xmlChar* raw = xmlNodeListGetString(node->doc, a->children, 1);
        std::string value = raw ? c(raw) : "";
        xmlFree(raw);
        const std::string name = c(a->name);
        if (name == "type" || name == "arrayType")
            value = resolveQName(node, value);
        // The map orders attributes by their aliased name, and a later attribute with the same
        // aliased name replaces an earlier one.
        attributes[qualified(a->ns, a->name)] = value;
    }
    for (const auto& [name, value] : attributes)
        out += " " + name + "=" + value;
    bool hasElements = false;
    for (xmlNode* child = node->children; child; child = child->next)
        hasElements = hasElements || child->type == XML_ELEMENT_NODE;
    // Text is shown only for elements with no element children, and an empty leaf gets no " = "
    // part. For <ns1:x xsi:type="xsd:string">a</ns1:x> at depth 1, the line is "  ns:x
    // xsi:type=xsd:string = a".
    if (!hasElements) {
        xmlChar* text = xmlNodeGetContent(node);
        if (text && *text)
            out += std::string(" = ") + c(text);
        xmlFree(text);
    }
    out += "\n";
    // Only element children are visited; other node kinds appear only through a leaf's content.
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            walk(child, depth + 1, out);
}

struct Doc {
    explicit Doc(const std::string& xml)
        : doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
              xmlFreeDoc)
    {
        if (!doc)
            throw std::runtime_error("not XML: " + xml.substr(0, 200));
    }
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc;
};

// Searches in pre-order over the node, its descendants and its following siblings. Only the local
// name is matched, so an element of that name in any namespace counts.
xmlNode* find(xmlNode* node, const std::string& name)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && name == c(node->name))
            return node;
        if (xmlNode* inner = find(node->children, name))
            return inner;
    }
    return nullptr;
}

} // namespace

std::string outline(const std::string& xml)
{
    Doc doc(xml);
    std::string out;
    walk(xmlDocGetRootElement(doc.doc.get()), 0, out);
    return out;
}

std::string outlineOf(const std::string& xml, const std::string& element)
{
    Doc doc(xml);
    std::string out;
    // An absent element gives an empty outline, not an error.
    if (xmlNode* node = find(xmlDocGetRootElement(doc.doc.get()), element))
        walk(node, 0, out);
    return out;
}

std::string textOf(const std::string& xml, const std::string& element)
{
    Doc doc(xml);
    xmlNode* node = find(xmlDocGetRootElement(doc.doc.get()), element);
    if (!node)
        return {};
    // xmlNodeGetContent joins the text of all descendants, so an element with children yields
    // their texts run together.
    xmlChar* text = xmlNodeGetContent(node);
    std::string value = text ? c(text) : "";
    xmlFree(text);
    return value;
}

} // namespace quibenotest
