// vistrel-host --bundle DIR [options]: plays the host application around the
// engine and writes what the views show (README.md beside this file).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vistrel-host/ExtensionRun.h"
#include "tools/vistrel-host/HostDriver.h"
#include "tools/vistrel-host/HostOptions.h"

namespace
{
// A slow reader may take the line in parts, and the run's own SIGINT,
// SIGTERM or SIGHUP handler may cut a write that waits for it.
bool WriteWhole(int file, const std::string& text)
{
    for (size_t written = 0; written < text.size();)
    {
        const ssize_t count = write(file, text.data() + written, text.size() - written);
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            written += static_cast<size_t>(count);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    // A standard stream started closed (`2>&-`) would be the lowest free
    // descriptor the dup below takes, and leave nothing to move the engine's
    // messages onto: they would go to standard output with the summary line.
    // The null device opens on the lowest free descriptor: the closed one.
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
        if (fcntl(stream, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    // A reader gone from either stream must not end the run before its files
    // and exit status are its own; the engine ignores it too, but only once it starts.
    std::signal(SIGPIPE, SIG_IGN);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "vistrel-host: %s\n%s", error.c_str(), kHostUsage);
        return 1;
    }
    // Standard output carries the summary line alone; what the engine prints goes to standard error.
    std::fflush(stdout);
    const int output = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Standard error is a log file more often than a terminal: fully buffered, the
    // player's printed lines would come after everything else, or not at all at a second signal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::string summary;
    const int code = options.extension ? RunExtension(options, summary) : RunHost(options, summary);
    std::fflush(nullptr);
    if (!summary.empty())
    {
        summary += '\n';
        if (!WriteWhole(output, summary))
            std::perror("vistrel-host");
    }
    // The unloaded player keeps its threads (a host may start it again), so the
    // process ends without running exit handlers over them.
    std::_Exit(code);
}
