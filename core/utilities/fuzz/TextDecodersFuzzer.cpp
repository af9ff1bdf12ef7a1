#include "core/utilities/Base64.h"
#include "core/utilities/EngineVersion.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/PathUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Base64 into buffers smaller and larger than the result, version parsing and
// path normalisation of the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t exact = GetBase64DecodedSize(text.data(), text.size());
    // A buffer size of 0 asks for the size instead, so every size here is at least 1.
    for (size_t bufferSize : { size_t{ 1 }, exact / 2 + 1, exact + 1, exact + 3 })
    {
        std::vector<uint8_t> buffer(bufferSize + 1, 0xAB);
        const size_t written = DecodeBase64(text.data(), text.size(), buffer.data(), bufferSize);
        if (written > bufferSize || buffer[bufferSize] != 0xAB)
            std::abort();
    }

    EngineVersion version;
    ParseVersion(version, text.c_str());
    // A hash read from any text writes a text that reads back as it.
    const Hash128 hash = StringToHash128(core::string_ref(text.data(), text.size()));
    if (!(StringToHash128(Hash128ToString(hash)) == hash))
        std::abort();

    const core::string normalized = NormalizePath(core::string_ref(text.data(), text.size()));
    // Normalising twice changes nothing more.
    if (!(NormalizePath(normalized) == normalized))
        std::abort();
    return 0;
}
