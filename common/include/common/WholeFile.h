#pragma once
// The one way a file is written for a user or a setting: whole, or not at all. The
// bytes go to a new file in the same folder, every write is checked, the data is
// flushed to the disk (fsync) and the file closed without error before it takes the
// name, so a full disk leaves the previous file as it was. Throws common::Error whose
// text names the file and, where it is known, why (the system's words go to detail).
#include "common/Error.h"

#include <string>
#include <string_view>

namespace common {

// mode: the new file's permissions, less the process's umask (0600 for what only the
// user may read).
void writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode = 0666);

} // namespace common
