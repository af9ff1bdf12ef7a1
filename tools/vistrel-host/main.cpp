// vistrel-host --bundle DIR [options]: plays the host application around the
// engine and writes what the views show (README.md beside this file).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vistrel-host/HostDriver.h"
#include "tools/vistrel-host/HostOptions.h"

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "vistrel-host: %s\n%s", error.c_str(), kHostUsage);
        return 1;
    }
    const int code = RunHost(options);
    // The unloaded player keeps its threads (a host may start it again), so the
    // process ends without running exit handlers over them.
    std::fflush(nullptr);
    std::_Exit(code);
}
