// Metal program blobs come from serialized shaders: parsing must stay inside
// the bytes whatever they hold, and whatever it accepts must lie inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "graphics/metal/MetalProgramBlob.h"

namespace
{
bool Inside(std::string_view view, const uint8_t* data, size_t size)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(view.data());
    return begin >= data && begin + view.size() <= data + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that reading one byte past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size != 0)
        std::memcpy(bytes.get(), data, size);
    MetalProgramBlob blob;
    if (ParseMetalProgramBlob(bytes.get(), size, blob) != MetalProgramBlobStatus::kOk)
        return 0;
    if (!Inside(blob.source, bytes.get(), size) || !Inside(blob.entryName, bytes.get(), size) ||
        blob.entryName.data()[blob.entryName.size()] != 0 || blob.entryName.find('\0') != std::string_view::npos)
        std::abort();
    return 0;
}
