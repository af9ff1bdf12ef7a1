/*
 * Formats a message once, then gives it to the installed capture or writes it to standard error
 * with local time, process id and thread id.
 */
#include "sdk/apple/foundation/NSLog.h"

#include "sdk/apple/foundation/NSString.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex captureMutex;
NSLogCapture& capture()
{
    static auto* installed = new NSLogCapture;
    return *installed;
}

} // namespace

NSLogCapture NSLogSetCapture(NSLogCapture replacement)
{
    std::lock_guard lock(captureMutex);
    // After the swap, replacement holds the old capture, which the caller can keep and install
    // again later.
    std::swap(capture(), replacement);
    return replacement;
}

void NSLogv(const char* format, va_list args)
{
    const std::string message = stringWithFormatV(format, args);
    NSLogCapture current;
    {
        std::lock_guard lock(captureMutex);
        // Copied so that it runs without the lock; a capture that itself logs would otherwise
        // deadlock on the mutex.
        current = capture();
    }
    if (current) {
        current(message);
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // A message that already ends its line gets no second newline.
    const bool newline = !message.empty() && message.back() == '\n';
    std::fprintf(stderr, "%s [%d:%d] %s%s", stamp, getpid(), gettid(), message.c_str(), newline ? "" : "\n");
}

void NSLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    NSLogv(format, args);
    va_end(args);
}
