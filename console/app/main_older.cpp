// The older build of the console: the same program with the differences its profile
// lists (ConsoleEdition::older).
#include "ConsoleMain.h"

int main(int argc, char** argv)
{
    return runConsole(argc, argv, ConsoleEdition::older());
}
