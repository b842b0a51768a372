// A small program the process tests start. Arguments: "exit=N" ends with code N,
// "sleep=MS" waits first; every argument and the working folder are written, one per
// line, to the file named by PIX_HELPER_OUT when it is set.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    int code = 0;
    std::string lines;
    char cwd[4096] = {};
    lines += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        lines += arg + "\n";
        if (arg.rfind("exit=", 0) == 0)
            code = std::atoi(arg.c_str() + 5);
        else if (arg.rfind("sleep=", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str() + 6)));
    }
    if (const char* out = std::getenv("PIX_HELPER_OUT"))
        std::ofstream(out) << lines;
    return code;
}
