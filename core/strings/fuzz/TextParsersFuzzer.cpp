// Feeds arbitrary bytes to the UTF-8 and UTF-16 converters and the number parsers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strings/NumberParsing.h"
#include "core/strings/UTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const core::string_ref view(text, size);

    std::vector<uint16_t> units(size + 1);
    size_t unitCount = 0;
    ConvertUTF8ToUTF16(text, size, units.data(), unitCount);
    if (unitCount > size)
        __builtin_trap();

    std::vector<char> bytes(3 * unitCount + 1);
    size_t byteCount = 0;
    ConvertUTF16ToUTF8(units.data(), unitCount, bytes.data(), byteCount);
    if (byteCount > 3 * unitCount)
        __builtin_trap();
    // Decoded units hold no unpaired surrogate: they come back unchanged.
    std::vector<uint16_t> again(byteCount + 1);
    size_t againCount = 0;
    ConvertUTF8ToUTF16(bytes.data(), byteCount, again.data(), againCount);
    if (againCount != unitCount || std::memcmp(again.data(), units.data(), unitCount * sizeof(uint16_t)) != 0)
        __builtin_trap();

    // The raw bytes as UTF-16 units, unpaired surrogates included.
    std::vector<uint16_t> raw(size / 2);
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 2);
    core::string converted(MemLabelId::TempAlloc);
    ConvertUTF16ToUTF8String(raw.data(), raw.size(), converted);

    // Every width accumulates the same 64 bits and keeps its low ones.
    if (StringToInt(view) != int32_t(uint32_t(StringToInt64(view))) || StringToUInt32(view) != uint32_t(StringToUInt64(view)))
        __builtin_trap();
    StringToIntClamped(view);
    size_t consumed = 0;
    StringToFloat(view, &consumed);
    if (consumed > size)
        __builtin_trap();
    return 0;
}
