// Camera clips as the call kit reads them: any bytes either open as a clip of
// a valid size, whose frames come whole, or are refused with a reason.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/apple/foundation/fuzz/InMemoryFile.h"
#include "sdk/kits/rtckit/RtcKitHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const InMemoryFile file(bytes, size);
    if (!file.ok())
        return 0;
    rtckit::Y4mFrameReader reader;
    std::string error;
    if (!reader.open(file.path(), error))
    {
        // A refused clip leaves the reader closed: no frame comes after it.
        if (error.empty() || reader.next() || reader.width() != 0 || reader.height() != 0)
            __builtin_trap();
        return 0;
    }
    if (reader.width() < 1 || reader.height() < 1 || reader.width() > 16384 || reader.height() > 16384)
        __builtin_trap();
    // Where each frame given ends: after its FRAME line and its three planes.
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::size_t planes = std::size_t(reader.width()) * std::size_t(reader.height()) +
                               2 * std::size_t((reader.width() + 1) / 2) * std::size_t((reader.height() + 1) / 2);
    std::size_t end = std::min(size, text.find('\n')) + 1;
    // A frame is at least one byte of the file, so a clip ends before the bytes do.
    for (std::size_t frames = 0; rtckit::RefPtr<rtckit::VideoFrameBuffer> frame = reader.next(); ++frames)
    {
        if (frame->width() != reader.width() || frame->height() != reader.height() || frames >= size)
            __builtin_trap();
        const std::size_t line = text.find('\n', end);
        if (line == std::string_view::npos || size - (line + 1) < planes)
            __builtin_trap();
        end = line + 1 + planes;
    }
    // A clip stops cleanly only where its bytes end; any other stop says why, naming the clip.
    if (reader.error().empty() ? end < size : !reader.error().starts_with(file.path() + ": "))
        __builtin_trap();
    return 0;
}
