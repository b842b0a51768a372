#pragma once
// Running the government's station tool and handling its files. The files are created for
// the owner only and never opened through a symbolic link: the command file holds the
// patient's CPF. File failures throw quibeno::Error.
#include <chrono>
#include <string>
#include <vector>

namespace quibeno {

struct StationToolRun {
    bool started = false;   // false: the program could not be started
    bool finished = false;  // ended on its own within the limit
    int exitCode = -1;
};

// Starts argv (no shell) with its standard output in outputPath, created anew, and waits at
// most timeLimit; past it the tool is ended. Never returns while the tool still runs.
StationToolRun ExecutaComando(const std::vector<std::string>& argv, const std::string& outputPath,
                              std::chrono::milliseconds timeLimit);

// Replaces path's content with text.
void writeOwnerOnlyFile(const std::string& path, const std::string& text);

// The whole file as UTF-8 (a byte-order mark selects UTF-8 or UTF-16; otherwise the bytes are
// taken as they are, this platform's code page being UTF-8). Empty when the file is missing.
std::string readTextFile(const std::string& path);

// text without leading and trailing blanks and line breaks.
std::string trimBlanks(const std::string& text);

} // namespace quibeno
