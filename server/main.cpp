/*
 * Turns the command line, without the program's own name, into options and hands them to
 * runServer(), whose result becomes the exit status.
 */
#include "server/app/options.h"
#include "server/app/serverapp.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = parseOptions(args, error);
    if (!options) {
        // No options and no error means that only the usage text is wanted, so this counts as
        // success.
        if (error.empty()) {
            std::fputs(optionsUsage().c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "mirelune-server: %s\n%s", error.c_str(), optionsUsage().c_str());
        return 2;
    }
    return runServer(*options);
}
