#include "platform/ios/PlayerExit.h"

#include <cstdio>
#include <cstdlib>

void PlayerFatalStartupFailure(const char* message)
{
    std::printf("   %s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void PlayerExitProcess(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

void PlayerAssertionFailed(const char* condition, const char* function, const char* source)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s.\n", condition, function, source);
    std::abort();
}
