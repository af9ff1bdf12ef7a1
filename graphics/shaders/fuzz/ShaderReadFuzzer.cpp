// Serialized shader data read into a fresh shader by either read (first byte
// even: streamed, odd: type-checked against the shader's own tree) on a Metal-type
// device, then every program entry of the kept blob looked up and touched end to
// end. Damaged data must leave no entry pointing outside decompressed bytes.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/Shader.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
class MetalTypeDevice : public StubGfxDevice
{
public:
    MetalTypeDevice() { m_Renderer = kGfxRendererMetal; }
};

// Enough to walk every table the seeds hold and more, without quadratic runs.
constexpr uint32_t kMaxEntriesTouched = 4096;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    static MetalTypeDevice device;
    SetRealGfxDevice(&device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* shader = static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*shader, data, size);
    if (const BlobStore* blobs = shader->GetPlatformBlobs())
    {
        volatile uint8_t sink = 0;
        for (uint32_t entry = 0; entry < kMaxEntriesTouched; ++entry)
        {
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            if (blobs->FindEntry(entry, bytes, length) && length > 0)
                sink = sink + bytes[0] + bytes[length - 1];
        }
    }
    Object::DestroyAndUnregister(shader);
    return 0;
}
