// Random-write targets: textures and buffers fragment programs write, bound
// with the per-draw state before each draw.

#include <algorithm>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/GpuProgramMetal.h"

namespace
{
// On a bad index this warns and the setters return with their slots unchanged.
bool IsRandomWriteIndex(int32_t index, int32_t count)
{
    if (index >= 0 && index < count)
        return true;
    LogFormat(kLogScriptingWarning, "Random write target index out of bounds");
    return false;
}
}  // namespace

// A slot holds a texture or a buffer, never both: each setter zeroes the other kind at its index.
// Nothing is bound yet; BindRandomWriteTargets does that from these arrays.
void GfxDeviceMetalBase::SetRandomWriteTargetTexture(int32_t index, TextureID texture)
{
    if (!IsRandomWriteIndex(index, kRandomWriteTargetCount))
        return;
    m_RandomWriteTextures[index] = texture;
    m_RandomWriteBuffers[index] = 0;
    // The mark only rises until ClearRandomWriteTargets, even when a slot is set to 0. After
    // setting slots 1 and 4, the loops visit 0 to 4 and skip the empty ones.
    m_HighestRandomWrite = std::max(m_HighestRandomWrite, index);
}

void GfxDeviceMetalBase::SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer)
{
    if (!IsRandomWriteIndex(index, kRandomWriteTargetCount))
        return;
    m_RandomWriteBuffers[index] = buffer;
    m_RandomWriteTextures[index] = 0;
    m_HighestRandomWrite = std::max(m_HighestRandomWrite, index);
}

void GfxDeviceMetalBase::ClearRandomWriteTargets()
{
    std::fill(std::begin(m_RandomWriteTextures), std::end(m_RandomWriteTextures), TextureID(0));
    std::fill(std::begin(m_RandomWriteBuffers), std::end(m_RandomWriteBuffers), GfxBufferID(0));
    // With -1 the loops over the slots run zero times.
    m_HighestRandomWrite = -1;
}

void GfxDeviceMetalBase::BindRandomWriteTargets()
{
    // This may be null when no Metal fragment program is bound; buffers are then bound with
    // counter slot 0.
    const GpuProgramMetal* fragment = m_Context.GetBoundProgram(kMetalStageFragment);
    for (int32_t i = 0; i <= m_HighestRandomWrite; ++i)
    {
        if (m_RandomWriteTextures[i] != 0)
        {
            const GfxTextureBinding binding{m_RandomWriteTextures[i], i, -1, 0};
            SetTextures(kMetalStageFragment, 1, &binding);
        }
        else if (m_RandomWriteBuffers[i] != 0)
        {
            // The program's counter slot for this buffer rides above the low 16 bits.
            const uint32_t counterSlot = fragment != nullptr ? fragment->counterRemap[i] : 0;
            // The shift binds tighter than the or: target 2 with counter slot 5 gives 5 * 65536 +
            // 2 = 327682.
            m_Context.GetBindingState().BindBufferById(kMetalStageFragment, m_RandomWriteBuffers[i], uint32_t(i) | counterSlot << 16, true);
        }
    }
}

// Handles a draw that could not be encoded: each buffer target that still resolves to a current
// version has the loss noted on it. Texture targets are passed over.
void GfxDeviceMetalBase::LoseRandomWriteBuffers()
{
    for (int32_t i = 0; i <= m_HighestRandomWrite; ++i)
    {
        if (m_RandomWriteBuffers[i] == 0)
            continue;
        BufferMetal* buffer = static_cast<BufferMetal*>(GetGfxBufferTable().Get(m_RandomWriteBuffers[i]));
        // An id without a table entry, or a buffer without a current version, has nothing to mark
        // and is skipped.
        BufferMetal::Version* version = buffer != nullptr ? buffer->GetCurrentVersion() : nullptr;
        if (version == nullptr)
            continue;
        LogMessageOnce("Metal: a draw could not be encoded (no command buffer); the bytes it was to write are lost\n", kLogError,
                       int32_t(m_RandomWriteBuffers[i]));
        buffer->NoteLostGpuWrite(*version);
    }
}
