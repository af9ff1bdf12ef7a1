// Script files of any bytes: either refused with the line at fault named, or
// read as messages whose frames never go back and stay within the run.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vistrel-host/HostScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // The first byte is the run's last frame.
    if (size == 0)
        return 0;
    const long lastFrame = bytes[0];
    const std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    std::vector<ScriptedMessage> messages;
    std::string error;
    if (!ParseHostScript(text, "script", lastFrame, messages, error))
    {
        if (error.rfind("script:", 0) != 0)
            __builtin_trap();
        return 0;
    }
    long previous = 0;
    for (const ScriptedMessage& message : messages)
    {
        if (message.atFrame < previous || message.atFrame > lastFrame || message.key.empty())
            __builtin_trap();
        previous = message.atFrame;
    }
    return 0;
}
