#pragma once
// Where the installation's files are, and its settings in Carvomel.ini.
#include "common/IniFile.h"

#include <string>

namespace quibeno {

// $CARVOMEL_HOME when set, else the folder of the host executable; without a trailing slash.
std::string installationFolder();

// Carvomel.ini of the installation folder (empty when missing). Throws quibeno::Error when
// it cannot be read.
common::IniFile installationSettings();

// The value of a setting of section [Quibeno] as a number, fallback when absent. Throws
// quibeno::Error when it is not a whole number.
long numberSetting(const common::IniFile& ini, const std::string& key, long fallback);

inline constexpr const char* settingsSection = "Quibeno";

} // namespace quibeno
