/*
 * Cuts the fuzz input at its NUL bytes into a process argument vector and runs the command-line
 * queries over it.
 */
#include "core/config/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Input: arguments separated by NUL bytes; the first one is also the queried name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            arguments.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // Pushed even when empty, so arguments[0] exists for an input of no bytes.
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    // Drops the leading dash so that "-abc" is queried as "abc" and can match itself.
    const core::string_ref name(arguments[0].c_str() + (arguments[0].size() > 1 ? 1 : 0));
    HasCommandLineFlag(name);
    GetValuesForArgument(name);
    GetFirstValueForArgument("logFile");
    IsHeadless();
    // The parser keeps the pointer, so it is reset before `argv` goes.
    ParseCommandLine(0, nullptr);
    return 0;
}
