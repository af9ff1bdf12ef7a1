#pragma once
// The device's table of textures and samplers for the compute, vertex and
// fragment stages. Binding only records a slot and widens the stage's dirty
// ranges; applying sends each range to an encoder in as few calls as possible.
// Range A covers every slot changed since the stage was last reset (for a
// fresh encoder), range B those changed since the last apply.

#include <cstdint>
#include <memory>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/metal/MetalSamplers.h"

class MTLComputeCommandEncoder;
class MTLDevice;
class MTLRenderCommandEncoder;
class MTLSamplerState;
class MTLTexture;
struct TextureMetal;

enum MetalTextureStage : int32_t
{
    kMetalTextureStageCompute = 0,
    kMetalTextureStageVertex = 1,
    kMetalTextureStageFragment = 2,
    kMetalTextureStageCount = 3,
};

struct MetalSlotRanges
{
    int32_t minA = -1, maxA = -1;
    int32_t minB = -1, maxB = -1;

    void MarkDirty(int32_t slot);
    void Reset() { *this = MetalSlotRanges(); }
};

class MetalTextureBindings
{
public:
    static constexpr int32_t kTextureSlots = 64;
    static constexpr int32_t kSamplerSlots = 32;

    // `device` makes the default texture and the samplers.
    explicit MetalTextureBindings(MTLDevice& device);
    ~MetalTextureBindings();
    MetalTextureBindings(const MetalTextureBindings&) = delete;
    MetalTextureBindings& operator=(const MetalTextureBindings&) = delete;

    // Binds the texture version `frame` sees (the default texture when the id
    // has none); a slot below 0 is left alone, `mip` >= 0 binds that level's
    // view of a shader-writable texture. False for id 0 without a texture.
    bool SetTexture(int32_t stage, int32_t textureSlot, int32_t samplerSlot, int32_t mip, TextureID id, uint64_t frame);
    // Sends the stage's changed slots; `useRangeA` sends every slot changed since the last reset.
    void ApplyDrawBindings(MTLRenderCommandEncoder& encoder, bool useRangeA);
    void ApplyComputeBindings(MTLComputeCommandEncoder& encoder, int32_t stage);
    void ResetStages(int32_t first, int32_t last);
    // Empties the slots that hold `texture` or a view of it (it is being deleted).
    void UnbindTexture(const MTLTexture* texture);

    // Whether the encoder binds samplers one by one (GPUs that mishandle ranges).
    void SetSingleSamplerCalls(bool single) { m_SingleSamplerCalls = single; }
    const TextureMetal& GetDefaultTexture() const { return *m_Default; }
    const std::shared_ptr<MTLTexture>& GetSlotTexture(int32_t stage, int32_t slot) const { return m_Stages[stage].textures[slot]; }
    const MetalSlotRanges& GetTextureRanges(int32_t stage) const { return m_Stages[stage].textureRanges; }

private:
    struct Stage
    {
        std::shared_ptr<MTLTexture> textures[kTextureSlots];
        std::shared_ptr<MTLSamplerState> samplers[kSamplerSlots];
        MetalSamplerKey samplerKeys[kSamplerSlots] = {};
        MetalSlotRanges textureRanges;
        MetalSlotRanges samplerRanges;
    };
    // `kind`: 0 compute encoder, 1 vertex stage, 2 fragment stage of a render encoder.
    void ApplyBindings(int32_t stage, int32_t kind, void* encoder, bool useRangeA);

    MTLDevice& m_Device;
    TextureMetal* m_Default;
    Stage m_Stages[kMetalTextureStageCount];
    bool m_SingleSamplerCalls = false;
};
