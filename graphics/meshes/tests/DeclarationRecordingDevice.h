#pragma once
// A stub device that hands out one distinct declaration per layout and
// remembers the layouts it was asked for, with its two default streams made.

#include <map>
#include <vector>

#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexChannels.h"

class DeclarationRecordingDevice : public StubGfxDevice
{
public:
    DeclarationRecordingDevice() { CreateDefaultVertexBuffers(); }
    // Stands for the real device: its declarations die with it.
    ~DeclarationRecordingDevice() override { MeshVertexFormatManager::ForgetVertexDeclarations(); }

    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        requested.push_back(layout);
        auto [entry, added] = declarations.try_emplace(layout, reinterpret_cast<VertexDeclaration*>(declarations.size() + 1));
        return entry->second;
    }
    const VertexChannelsInfo* LayoutOf(const VertexDeclaration* declaration) const
    {
        for (const auto& [layout, candidate] : declarations)
            if (candidate == declaration)
                return &layout;
        return nullptr;
    }

    std::vector<VertexChannelsInfo> requested;
    std::map<VertexChannelsInfo, VertexDeclaration*> declarations;
};

// A channel record as the tables in tests write it.
inline ChannelInfo Record(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension) { return ChannelInfo{stream, offset, format, dimension}; }
