#pragma once
// Test views of SOAP messages: an outline of every element (namespace, name, XML type,
// array type, text) with namespaces shown by fixed aliases, so prefixes chosen by the
// writer do not matter but names, order, types and namespaces do.
#include <string>

namespace quibenotest {

inline constexpr const char* testNamespace = "urn:teste:autorizador";

// One line per element: two blanks per level, the name, its attributes, " = text" for leaves.
std::string outline(const std::string& xml);
// The outline of the first element of that name, with its descendants (levels from zero).
std::string outlineOf(const std::string& xml, const std::string& element);
// The text of the first element of that name; empty when absent.
std::string textOf(const std::string& xml, const std::string& element);

} // namespace quibenotest
