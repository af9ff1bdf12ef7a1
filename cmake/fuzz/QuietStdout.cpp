// Fuzz targets keep standard output quiet: the engine's console prints every
// refused input there, which only slows a run down (one target wrote 85 MB).
// Sanitizer and fuzzer reports go to standard error and stay visible.
#include <fcntl.h>
#include <unistd.h>

namespace
{
struct QuietStdout
{
    QuietStdout()
    {
        const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink < 0)
            return;
        dup2(sink, STDOUT_FILENO);
        close(sink);
    }
};
const QuietStdout quietStdout;
}
