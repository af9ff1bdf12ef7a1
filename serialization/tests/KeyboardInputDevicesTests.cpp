#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "serialization/KeyboardInputDevices.h"

namespace
{
// The answer is a 16-bit unit count then the units; a text whose count does not fit must be refused, not cut,
// and one that fits the buffer answered whatever its UTF-8 length.
TEST(KeyboardLayoutAnswer, CountsUpTo65535UnitsAndRefusesLongerTexts)
{
    const std::string euro = "\xE2\x82\xAC";
    const struct
    {
        std::string text;
        int32_t bufferSize;
        int64_t result;
        uint16_t count;
        uint16_t last;
    } cases[] = {
        {"en-US", 64, 1, 5, 'S'},
        {"en-US", 12, -1, 0, 0},
        // Three units in nine UTF-8 bytes: the room is that of the units.
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 12, 1, 3, 0x8A9E},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 8, -1, 0, 0},
        {std::string(65535, 'a'), 200000, 1, 65535, 'a'},
        {std::string(65536, 'a'), 200000, -1, 0, 0},
        {std::string(70000, 'a'), 200000, -1, 0, 0},
        {[&] {
             std::string s;
             for (int i = 0; i < 30000; ++i)
                 s += euro;
             return s;
         }(),
         200000, 1, 30000, 0x20AC},
    };
    for (const auto& c : cases)
    {
        std::vector<uint16_t> buffer(size_t(c.bufferSize) / 2, 0xBEEF);
        const core::string text(c.text.c_str(), c.text.size(), MemLabelId::TempAlloc);
        EXPECT_EQ(CopyStringAsUtf16Command(buffer.data(), text, c.bufferSize), c.result) << c.text.size();
        if (c.result == 1)
        {
            EXPECT_EQ(buffer[0], c.count) << c.text.size();
            EXPECT_EQ(buffer[c.count], c.last) << c.text.size();
        }
        else
        {
            EXPECT_EQ(buffer[0], 0xBEEF) << "written though refused: " << c.text.size();
        }
    }
}

// The layout query comes on the thread that sends it while the keyboard's
// notifications change the name on main: every answer is one whole name.
TEST(KeyboardLayoutAnswer, QueriedWhileTheNameChangesOnAnotherThread)
{
    KeyboardDeviceState state;
    const std::string names[] = {std::string(40, 'a'), std::string(300, 'b')};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        std::vector<uint16_t> buffer(512);
        while (!done.load())
        {
            if (state.callbacks.DeviceCommand(kKeyboardLayoutCommand, buffer.data(), 1024) != 1)
                continue;
            const uint16_t count = buffer[0];
            const uint16_t expected = count == 40 ? 'a' : count == 300 ? 'b' : 0;
            for (uint16_t i = 1; i <= count && expected != 0; ++i)
                if (buffer[i] != expected)
                {
                    ++torn;
                    break;
                }
            if (count != 0 && expected == 0)
                ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i)
        SetKeyboardLayoutName(state, core::string(names[i % 2].c_str(), names[i % 2].size(), MemLabelId::TempAlloc));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
}  // namespace
