// The device operations that bind textures and set their sampler state.

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "graphics/metal/MetalTextureTable.h"

MetalTextureBindings* GfxDeviceMetalBase::GetTextureBindings()
{
    MetalDrawState& state = *m_Draw;
    if (state.textures == nullptr && m_MetalDevice != nullptr)
    {
        state.textures = std::make_unique<MetalTextureBindings>(*m_MetalDevice);
        state.textures->SetSingleSamplerCalls(GetGraphicsCaps().isNvidiaGPU);
    }
    return state.textures.get();
}

void GfxDeviceMetalBase::SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* bindings)
{
    MetalTextureBindings* table = GetTextureBindings();
    if (table == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        table->SetTexture(stage, bindings[i].bindIndex, bindings[i].samplerIndex, -1, bindings[i].texture, GetVersionCounter());
}

void GfxDeviceMetal::SetTextureParams(TextureID texture, const GfxSamplerParams& params)
{
    // An id with no texture, or one being deleted, gets no record: an empty one
    // would pass for a texture and call the delete off. Uploads set the sampler again.
    if (GetLiveTextureVersion(texture, GetVersionCounter()) == nullptr)
        return;
    TextureMetal* record = GetOrCreateTextureVersion(texture, kTextureVersionChangeSampler, GetVersionCounter());
    if (record == nullptr)
        return;
    uint8_t* key = record->samplerKey;
    key[0] = static_cast<uint8_t>(params.filter);
    key[1] = static_cast<uint8_t>(params.wrapU);
    key[2] = static_cast<uint8_t>(params.wrapV);
    key[3] = static_cast<uint8_t>(params.wrapW);
    key[4] = static_cast<uint8_t>(params.anisotropy);
    key[5] = static_cast<uint8_t>((key[5] & ~1u) | (params.hasMipmaps ? 1u : 0u));
}
