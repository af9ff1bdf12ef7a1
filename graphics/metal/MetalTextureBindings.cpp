#include "graphics/metal/MetalTextureBindings.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

void MetalSlotRanges::MarkDirty(int32_t slot)
{
    if (slot < 0)
        return;
    if (minB < 0)
        minB = maxB = slot;
    else
    {
        minB = std::min(minB, slot);
        maxB = std::max(maxB, slot);
    }
    if (minA < 0)
    {
        minA = minB;
        maxA = maxB;
    }
    else
    {
        minA = std::min(minA, minB);
        maxA = std::max(maxA, maxB);
    }
}

namespace
{
// The view GetMipView made (the record keeps it).
std::shared_ptr<MTLTexture> MipViewOf(const TextureMetal& record, uint64_t mip)
{
    for (const MetalMipView& view : record.mipViews)
        if (view.mip == mip)
            return view.view;
    return record.texture;
}
}  // namespace

MetalTextureBindings::MetalTextureBindings(MTLDevice& device)
    : m_Device(device), m_Default(VISTREL_NEW(TextureMetal, MemLabelId::GfxDevice)())
{
    // Transparent black, sampled with point filtering and clamping.
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
    m_Default->texture = device.newTextureWithDescriptor(descriptor);
    const uint8_t zeros[64] = {};
    if (m_Default->texture != nullptr)
        m_Default->texture->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, zeros, 16, 64);
    const uint8_t defaultKey[6] = {0, 1, 1, 1, 0, 0};
    std::memcpy(m_Default->samplerKey, defaultKey, sizeof(defaultKey));
}

MetalTextureBindings::~MetalTextureBindings()
{
    ResetStages(0, kMetalTextureStageCount - 1);
    VISTREL_DELETE(m_Default, MemLabelId::GfxDevice);
}

bool MetalTextureBindings::SetTexture(int32_t stage, int32_t textureSlot, int32_t samplerSlot, int32_t mip, TextureID id, uint64_t frame)
{
    // A deleted id keeps its record only for work already recorded.
    TextureMetal* record = GetLiveTextureVersion(id, frame);
    if (record == nullptr || record->texture == nullptr)
    {
        if (id == 0)
            return false;
        record = m_Default;
    }
    if (stage >= kMetalTextureStageCount || stage < 0)
        return true;
    Stage& bindings = m_Stages[stage];
    if (textureSlot >= 0 && textureSlot < kTextureSlots)
    {
        std::shared_ptr<MTLTexture> texture = record->texture;
        if (mip >= 0 && (record->texture->usage() & MTLTextureUsageShaderWrite) && GetMipView(*record, static_cast<uint64_t>(mip)))
            texture = MipViewOf(*record, static_cast<uint64_t>(mip));
        if (texture != bindings.textures[textureSlot])
        {
            bindings.textures[textureSlot] = std::move(texture);
            bindings.textureRanges.MarkDirty(textureSlot);
        }
    }
    if (samplerSlot >= 0 && samplerSlot < kSamplerSlots)
    {
        MetalSamplerKey key;
        std::memcpy(&key, record->samplerKey, sizeof(key));
        if (key == bindings.samplerKeys[samplerSlot] && bindings.samplers[samplerSlot] != nullptr)
            return true;
        bindings.samplerKeys[samplerSlot] = key;
        bindings.samplers[samplerSlot] = GetSampler(m_Device, key);
        bindings.samplerRanges.MarkDirty(samplerSlot);
    }
    return true;
}

void MetalTextureBindings::ApplyBindings(int32_t stage, int32_t kind, void* encoder, bool useRangeA)
{
    Stage& bindings = m_Stages[stage];
    const MetalSlotRanges& textureRanges = bindings.textureRanges;
    const MetalSlotRanges& samplerRanges = bindings.samplerRanges;
    const int32_t textureMin = useRangeA ? textureRanges.minA : textureRanges.minB;
    const int32_t textureMax = useRangeA ? textureRanges.maxA : textureRanges.maxB;
    const int32_t samplerMin = useRangeA ? samplerRanges.minA : samplerRanges.minB;
    const int32_t samplerMax = useRangeA ? samplerRanges.maxA : samplerRanges.maxB;
    const int32_t textureCount = textureMin < 0 ? 0 : textureMax - textureMin + 1;
    const int32_t samplerCount = samplerMin < 0 ? 0 : samplerMax - samplerMin + 1;
    if (textureCount == 0 && samplerCount == 0)
        return;

    auto* compute = static_cast<MTLComputeCommandEncoder*>(encoder);
    auto* render = static_cast<MTLRenderCommandEncoder*>(encoder);
    if (textureCount == 1)
    {
        const std::shared_ptr<MTLTexture>& texture = bindings.textures[textureMin];
        if (kind == 0) compute->setTexture(texture, textureMin);
        else if (kind == 1) render->setVertexTexture(texture, textureMin);
        else render->setFragmentTexture(texture, textureMin);
    }
    else if (textureCount > 1)
    {
        const NSRange range{static_cast<NSUInteger>(textureMin), static_cast<NSUInteger>(textureCount)};
        const std::shared_ptr<MTLTexture>* textures = &bindings.textures[textureMin];
        if (kind == 0) compute->setTextures(textures, range);
        else if (kind == 1) render->setVertexTextures(textures, range);
        else render->setFragmentTextures(textures, range);
    }
    if (samplerCount == 1 || (samplerCount > 1 && m_SingleSamplerCalls))
    {
        for (int32_t slot = samplerMin; slot <= samplerMax; ++slot)
        {
            const std::shared_ptr<MTLSamplerState>& sampler = bindings.samplers[slot];
            if (kind == 0) compute->setSamplerState(sampler, slot);
            else if (kind == 1) render->setVertexSamplerState(sampler, slot);
            else render->setFragmentSamplerState(sampler, slot);
        }
    }
    else if (samplerCount > 1)
    {
        const NSRange range{static_cast<NSUInteger>(samplerMin), static_cast<NSUInteger>(samplerCount)};
        const std::shared_ptr<MTLSamplerState>* samplers = &bindings.samplers[samplerMin];
        if (kind == 0) compute->setSamplerStates(samplers, range);
        else if (kind == 1) render->setVertexSamplerStates(samplers, range);
        else render->setFragmentSamplerStates(samplers, range);
    }
    if (kind == stage)
    {
        bindings.textureRanges.minB = bindings.textureRanges.maxB = -1;
        bindings.samplerRanges.minB = bindings.samplerRanges.maxB = -1;
    }
}

void MetalTextureBindings::ApplyDrawBindings(MTLRenderCommandEncoder& encoder, bool useRangeA)
{
    ApplyBindings(kMetalTextureStageVertex, 1, &encoder, useRangeA);
    ApplyBindings(kMetalTextureStageFragment, 2, &encoder, useRangeA);
}

void MetalTextureBindings::ApplyComputeBindings(MTLComputeCommandEncoder& encoder, int32_t stage)
{
    ApplyBindings(stage, 0, &encoder, true);
}

void MetalTextureBindings::ResetStages(int32_t first, int32_t last)
{
    for (int32_t stage = std::max(first, 0); stage < kMetalTextureStageCount && stage <= last; ++stage)
        m_Stages[stage] = Stage();
}

void MetalTextureBindings::UnbindTexture(const MTLTexture* texture)
{
    if (texture == nullptr)
        return;
    // A level view of the texture holds it as its parent.
    for (Stage& stage : m_Stages)
        for (int32_t slot = 0; slot < kTextureSlots; ++slot)
            if (stage.textures[slot] != nullptr && (stage.textures[slot].get() == texture || stage.textures[slot]->parentTexture() == texture))
            {
                stage.textures[slot].reset();
                stage.textureRanges.MarkDirty(slot);
            }
}
