// Stage lines as a library source holds them: the hand-written reader must
// agree with the pattern it replaced on every line, in match and in captures.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The pattern backtracks by recursion: past a few thousand bytes it runs out of stack.
    constexpr size_t kLongestLine = 2000;
    if (size > kLongestLine)
        return 0;
    static const std::regex pattern(R"(^\s*#\s*pragma\s+stage\s*\(\s*(\w+)\s*\)\s*(\w+)\s*$)");
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::smatch expected;
    const bool expectedMatch = std::regex_match(line, expected, pattern);
    std::string kind, name;
    const bool matched = mtlvk::parseStageLine(line, &kind, &name);
    if (matched != expectedMatch || (matched && (kind != expected.str(1) || name != expected.str(2))))
        __builtin_trap();
    return 0;
}
