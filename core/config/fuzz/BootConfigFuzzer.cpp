/*
 * Cuts one fuzz input into a text and arguments, parses them into a local store and sends
 * looked-up values through the boolean and 64-bit parsers, with no result checked.
 */
#include "core/config/BootConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Input: the text of a "boot.config", then after the first NUL byte the
// arguments, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string text = input.substr(0, split);
    std::vector<std::string> arguments;
    for (size_t start = split; start != std::string::npos && start < input.size();)
    {
        // `start` stands on a NUL, so the argument begins one past it. "a=1", NUL, "-b", NUL gives
        // "-b" and then an empty argument, because the last NUL opens one too.
        const size_t end = input.find('\0', start + 1);
        arguments.push_back(input.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = end;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    BootConfigData store;
    store.ParseText(text.c_str(), argv.data(), argv.size());
    for (const std::string& key : { std::string(""), text.substr(0, 8), std::string("a") })
    {
        for (size_t i = 0; i < 3; ++i)
        {
            BootConfigParseBool(store.GetValue(key.c_str(), i), false);
            BootConfigParseUInt64(store.GetValue(key.c_str(), i), 0);
        }
    }
    return 0;
}
