// The current build of the console.
#include "ConsoleMain.h"

int main(int argc, char** argv)
{
    return runConsole(argc, argv, ConsoleEdition::current());
}
