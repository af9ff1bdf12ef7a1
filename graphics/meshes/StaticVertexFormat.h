#pragma once
// Vertex formats that modules declare at static initialisation, from a channel
// mask or an explicit layout, and that point at a shared MeshVertexFormat
// while the graphics device is up.

#include <cstdint>

#include "graphics/meshes/VertexChannels.h"

class MeshVertexFormat;
class StaticVertexFormatTable;

class StaticVertexFormat
{
public:
    // Declared in the process-wide table (static initialisation only).
    explicit StaticVertexFormat(uint32_t channelMask);
    explicit StaticVertexFormat(const VertexChannelsInfo& layout);
    // Declared in `table`.
    StaticVertexFormat(uint32_t channelMask, StaticVertexFormatTable& table);
    StaticVertexFormat(const VertexChannelsInfo& layout, StaticVertexFormatTable& table);

    // Null before graphics initialisation and after shut-down.
    const MeshVertexFormat* GetVertexFormat() const { return m_Format; }
    // The mask form's layout: the channels packed in one stream in channel order, default formats.
    VertexChannelsInfo GetLayout() const;

private:
    friend class StaticVertexFormatTable;
    bool m_FromLayout = false;
    uint32_t m_ChannelMask = 0;
    const MeshVertexFormat* m_Format = nullptr;
    VertexChannelsInfo m_Layout{};
};

class StaticVertexFormatTable
{
public:
    static constexpr uint32_t kCapacity = 20;

    // False, leaving the table as it is, when it is full.
    bool Append(StaticVertexFormat& format);
    uint32_t GetCount() const { return m_Count; }
    uint32_t GetRefusedCount() const { return m_Refused; }
    // In declaration order; reports the declarations the full table refused.
    void Resolve();
    void Release();

private:
    StaticVertexFormat* m_Formats[kCapacity] = {};
    uint32_t m_Count = 0;
    uint32_t m_Refused = 0;
};

// The process-wide table: resolved by engine graphics initialisation, released at graphics shut-down.
StaticVertexFormatTable& GetStaticVertexFormats();
void ResolveStaticVertexFormats();
void ReleaseStaticVertexFormats();
