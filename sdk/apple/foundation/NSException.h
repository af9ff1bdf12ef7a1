#pragma once

#include <exception>
#include <string>
#include <vector>

// A platform exception. Raised as a C++ exception; one that nobody catches
// reaches the uncaught-exception handler from the terminate handler before the
// process aborts.
class NSException : public std::exception {
public:
    NSException(std::string name, std::string reason);

    [[noreturn]] static void raise(std::string name, std::string reason);

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    // The stack where the exception was made, one frame a line.
    const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
    std::vector<std::string> callStackSymbols_;
};

using NSUncaughtExceptionHandler = void(const NSException&);

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler* handler);
NSUncaughtExceptionHandler* NSGetUncaughtExceptionHandler();
