#pragma once
// INI files as the console's configuration files use them: [section] and key=value
// lines, section and key names compared without case, values trimmed. Unknown lines
// and the order of sections and keys survive a read and write.
#include "common/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace common {

class IniFile {
public:
    IniFile() = default;
    // Missing file: an empty IniFile. Throws common::Error when the file cannot be read.
    static IniFile load(const std::string& path);
    static IniFile parse(const std::string& text);

    std::optional<std::string> find(const std::string& section, const std::string& key) const;
    std::string value(const std::string& section, const std::string& key,
                      const std::string& fallback = {}) const;
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    void removeKey(const std::string& section, const std::string& key);
    bool hasSection(const std::string& section) const;

    std::string text() const;
    // Written whole or not at all (common::writeWholeFile), with the given mode.
    void save(const std::string& path, unsigned mode = 0600) const;

private:
    struct Line {
        std::string raw;       // comment or blank line when key is empty
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    Section* findSection(const std::string& name);
    const Section* findSection(const std::string& name) const;
    std::vector<Section> m_sections;  // the first has an empty name: lines before any header
};

} // namespace common
