/*
 * Locates the installation folder and reads Carvomel.ini from it, turning the shared INI helper's
 * read failures into quibeno::Error and parsing numeric settings strictly.
 */
#include "Installation.h"

#include "CommonErrors.h"
#include "uClass.FPopular.WSDL.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace quibeno {

std::string installationFolder()
{
    if (const char* home = std::getenv("CARVOMEL_HOME"); home && *home)
        return std::filesystem::path(home).lexically_normal().string();
    std::error_code error;
    // On Linux /proc/self/exe links to the running executable; when that link cannot be read, the
    // current directory is used instead.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path().string();
    return executable.parent_path().string();
}

common::IniFile installationSettings()
{
    const std::string path = installationFolder() + "/Carvomel.ini";
    return detail::translatingCommonErrors([&] { return common::IniFile::load(path); });
}

long numberSetting(const common::IniFile& ini, const std::string& key, long fallback)
{
    const auto text = ini.find(settingsSection, key);
    if (!text)
        return fallback;
    long value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Rejects empty text, trailing characters and negatives: "15000" passes, while "15s", " 15" or
    // "-1" throw with the raw text as detail.
    if (text->empty() || ec != std::errc() || end != text->data() + text->size() || value < 0)
        throw Error("Configuração inválida em Carvomel.ini: [" + std::string(settingsSection) + "] " + key + ".",
                    "value: " + *text);
    return value;
}

} // namespace quibeno
