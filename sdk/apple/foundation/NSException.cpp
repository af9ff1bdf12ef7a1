/*
 * Records the call stack when an exception is built and passes uncaught ones to a handler. The
 * handler sits in an atomic that the terminate hook reads, so it can be swapped later without
 * touching the hook.
 */
#include "sdk/apple/foundation/NSException.h"

#include <atomic>
#include <cstdlib>
#include <execinfo.h>

namespace {

std::atomic<NSUncaughtExceptionHandler*> uncaughtHandler{nullptr};
std::terminate_handler previousTerminate = nullptr;

void terminateWithHandler()
{
    if (NSUncaughtExceptionHandler* handler = uncaughtHandler.load()) {
        // Null when terminate was called with no exception in flight; the handler is then skipped.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const NSException& exception) {
                handler(exception);
            } catch (...) {
            }
        }
    }
    if (previousTerminate)
        previousTerminate();
    // A terminate handler must not return, so the process ends here if the previous one does or
    // there was none.
    std::abort();
}

} // namespace

NSException::NSException(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason))
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    if (char** symbols = backtrace_symbols(frames, count)) {
        // One allocation holds both the array and its strings, so a single free releases them
        // after the copy.
        callStackSymbols_.assign(symbols, symbols + count);
        std::free(symbols);
    }
}

void NSException::raise(std::string name, std::string reason)
{
    throw NSException(std::move(name), std::move(reason));
}

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler)
{
    uncaughtHandler = handler;
    // Runs once, even with threads racing. A second set_terminate would return
    // terminateWithHandler as the previous handler, and it would then call itself without end.
    static const bool installed = [] {
        previousTerminate = std::set_terminate(terminateWithHandler);
        return true;
    }();
    (void)installed;
}

NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler()
{
    return uncaughtHandler.load();
}
