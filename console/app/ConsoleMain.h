#pragma once
// The start-up of a console executable: the set-up run (--setup) or the program with
// the main window of the given build. Each build's main only picks its profile.
#include "core/ConsoleEdition.h"

int runConsole(int argc, char** argv, const ConsoleEdition& edition);
