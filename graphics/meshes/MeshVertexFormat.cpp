#include "graphics/meshes/MeshVertexFormat.h"

#include <map>

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/GfxDevice.h"

VertexDeclaration* MeshVertexFormat::GetVertexDeclaration(GfxDevice& device, uint32_t channelMask) const
{
    VertexChannelsInfo channels = m_Channels;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if ((channelMask & (1u << channel)) == 0)
            channels[channel] = ChannelInfo();
    }
    return device.GetVertexDeclaration(channels);
}

namespace
{
using FormatCache = std::map<VertexChannelsInfo, MeshVertexFormat*>;

FormatCache& Formats()
{
    static FormatCache formats;
    return formats;
}

void CleanupFormats(void*) { MeshVertexFormatManager::Cleanup(); }

AutoInitializeAndCleanup gMeshVertexFormats(nullptr, CleanupFormats, 0);
} // namespace

const MeshVertexFormat* MeshVertexFormatManager::GetVertexFormat(const VertexChannelsInfo& channels)
{
    MeshVertexFormat*& format = Formats()[channels];
    if (format == nullptr)
        format = VISTREL_NEW(MeshVertexFormat, MemLabelIdentifier::GfxDevice)(channels);
    return format;
}

void MeshVertexFormatManager::Cleanup()
{
    for (auto& [channels, format] : Formats())
        VISTREL_DELETE(format, MemLabelIdentifier::GfxDevice);
    Formats().clear();
}
