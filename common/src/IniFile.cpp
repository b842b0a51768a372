/*
 * Reads, edits and writes INI text. parse splits the text into sections, and each line either
 * keeps its raw text (blanks, comments, lines without a usable '=') or becomes a trimmed key and
 * value. text() writes the sections and lines back in the same order. Sections and keys are found
 * with sameName, which ignores ASCII case. The nameless first section holds the lines before any
 * header and is never found by name. load and save wrap parse and text around the file system.
 */
#include "common/IniFile.h"

#include "common/Error.h"
#include "common/WholeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

std::string trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

IniFile IniFile::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file gives an IniFile with no sections at all, not even the nameless one,
        // which is why setValue adds it before anything else.
        if (errno == ENOENT)
            return {};
        throw Error("Não foi possível ler o arquivo " + path + ".", std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

IniFile IniFile::parse(const std::string& text)
{
    IniFile ini;
    // The nameless section holds the lines before the first header, and text() writes no header
    // for it.
    ini.m_sections.push_back({});
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        // getline has already taken the '\n'; dropping the '\r' of CRLF makes the raw lines go
        // back out ending in '\n' only.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = trim(raw);
        // "[ Main ]" names the section "Main". A repeated header adds a second Section, but
        // findSection only ever returns the first.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.m_sections.push_back({trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        auto equals = line.find('=');
        // "flag", "=x" and "; note" keep their raw text. A key line loses its spacing: " a = b "
        // is written back as "a=b".
        if (line.empty() || line[0] == ';' || line[0] == '#' || equals == std::string::npos || equals == 0)
            ini.m_sections.back().lines.push_back({raw, {}, {}});
        else
            ini.m_sections.back().lines.push_back({{}, trim(line.substr(0, equals)), trim(line.substr(equals + 1))});
    }
    return ini;
}

IniFile::Section* IniFile::findSection(const std::string& name)
{
    for (auto& section : m_sections)
        if (!section.name.empty() && sameName(section.name, name))
            return &section;
    return nullptr;
}

const IniFile::Section* IniFile::findSection(const std::string& name) const
{
    // The non-const search only reads, so it can serve the const overload.
    return const_cast<IniFile*>(this)->findSection(name);
}

bool IniFile::hasSection(const std::string& section) const
{
    return findSection(section) != nullptr;
}

std::optional<std::string> IniFile::find(const std::string& section, const std::string& key) const
{
    if (const Section* found = findSection(section))
        for (const auto& line : found->lines)
            if (!line.key.empty() && sameName(line.key, key))
                return line.value;
    return std::nullopt;
}

std::string IniFile::value(const std::string& section, const std::string& key, const std::string& fallback) const
{
    return find(section, key).value_or(fallback);
}

void IniFile::setValue(const std::string& section, const std::string& key, const std::string& value)
{
    // A newline in the key or value, or an '=' in the key, would be read back as other lines or
    // another key after a save.
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        throw Error("Valor inválido para o arquivo de configuração.", section + "/" + key);
    if (m_sections.empty())
        m_sections.push_back({});
    Section* target = findSection(section);
    if (!target) {
        m_sections.push_back({section, {}});
        target = &m_sections.back();
    }
    // Only the first matching key changes; a later duplicate stays, and find also returns the
    // first.
    for (auto& line : target->lines)
        if (!line.key.empty() && sameName(line.key, key)) {
            line.value = value;
            return;
        }
    target->lines.push_back({{}, key, value});
}

void IniFile::removeKey(const std::string& section, const std::string& key)
{
    if (Section* found = findSection(section))
        std::erase_if(found->lines, [&](const Line& line) { return !line.key.empty() && sameName(line.key, key); });
}

std::string IniFile::text() const
{
    std::string out;
    for (const auto& section : m_sections) {
        if (!section.name.empty())
            out += "[" + section.name + "]\n";
        for (const auto& line : section.lines)
            out += line.key.empty() ? line.raw + "\n" : line.key + "=" + line.value + "\n";
    }
    return out;
}

void IniFile::save(const std::string& path, unsigned mode) const
{
    writeWholeFile(path, text(), mode);
}

} // namespace common
