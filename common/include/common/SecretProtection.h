#pragma once
// Per-user protection of local secrets (database passwords, API credentials):
// AES-256-GCM under a random key kept in a 0600 file of the user's configuration
// folder. A protected value starts with protectedPrefix; unprotect() returns any
// other text unchanged, so plain values in older files keep working.
#include "common/Error.h"

#include <string>

namespace common {

inline constexpr const char* protectedPrefix = "enc:v1:";

// $CARVOMEL_KEY_FILE, else $XDG_CONFIG_HOME/carvomel/secret.key, else ~/.config/carvomel/secret.key.
std::string secretKeyPath();

bool isProtected(const std::string& text);
// Throws common::Error when the key file cannot be created or read.
std::string protectSecret(const std::string& plain);
// Throws common::Error when a protected value does not decrypt with this user's key.
std::string unprotectSecret(const std::string& text);

// The same form under a key that is given rather than the user's key file: for values
// several machines must read (a key kept as a setting of each installation). keyText is
// the base64 text of 32 random bytes, as newSecretKeyText() makes it; a key of another
// size, or a protected value that does not decrypt with it, throws common::Error.
// Plain text is returned unchanged by unprotectSecretWithKey, as by unprotectSecret.
std::string newSecretKeyText();
std::string protectSecretWithKey(const std::string& plain, const std::string& keyText);
std::string unprotectSecretWithKey(const std::string& text, const std::string& keyText);

} // namespace common
