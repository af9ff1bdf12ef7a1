/*
 * Keeps a fixed table of pointers to vertex format declarations and fills in their shared formats
 * later. Constructing a declaration appends its own address, Resolve turns each recorded layout
 * into a format from MeshVertexFormatManager, and Release only nulls those pointers, so Resolve
 * can run again afterwards. Since the table holds addresses, a declaration must stay in place for
 * as long as the table is resolved or released.
 */
#include "graphics/meshes/StaticVertexFormat.h"

#include "core/log/Log.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexData.h"

StaticVertexFormat::StaticVertexFormat(uint32_t channelMask) : StaticVertexFormat(channelMask, GetStaticVertexFormats()) {}

StaticVertexFormat::StaticVertexFormat(const VertexChannelsInfo& layout) : StaticVertexFormat(layout, GetStaticVertexFormats()) {}

StaticVertexFormat::StaticVertexFormat(uint32_t channelMask, StaticVertexFormatTable& table) : m_ChannelMask(channelMask)
{
    table.Append(*this);
}

StaticVertexFormat::StaticVertexFormat(const VertexChannelsInfo& layout, StaticVertexFormatTable& table) : m_FromLayout(true), m_Layout(layout)
{
    table.Append(*this);
}

VertexChannelsInfo StaticVertexFormat::GetLayout() const
{
    if (m_FromLayout)
        return m_Layout;
    // Only the channel table of this temporary is wanted; bits outside the known channels are
    // masked off first.
    VertexData vertices;
    vertices.SetChannelLayout(0, m_ChannelMask & kAllVertexChannelsMask, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    return vertices.GetChannels();
}

bool StaticVertexFormatTable::Append(StaticVertexFormat& format)
{
    // The table never grows: a declaration past its end is counted and reported when resolving.
    if (m_Count == kCapacity)
    {
        // A refused declaration has no slot, so Resolve never reaches it and its format stays
        // null.
        ++m_Refused;
        return false;
    }
    m_Formats[m_Count++] = &format;
    return true;
}

void StaticVertexFormatTable::Resolve()
{
    if (m_Refused != 0)
        LogFormat(kLogError, "More than %u static vertex formats were declared; %u of them are not available.", kCapacity, m_Refused);
    for (uint32_t i = 0; i < m_Count; ++i)
        m_Formats[i]->m_Format = MeshVertexFormatManager::GetVertexFormat(m_Formats[i]->GetLayout());
}

void StaticVertexFormatTable::Release()
{
    for (uint32_t i = 0; i < m_Count; ++i)
        m_Formats[i]->m_Format = nullptr;
}

StaticVertexFormatTable& GetStaticVertexFormats()
{
    // Constant-initialised, so declarations in any translation unit find it ready.
    static constinit StaticVertexFormatTable table;
    return table;
}

void ResolveStaticVertexFormats() { GetStaticVertexFormats().Resolve(); }

void ReleaseStaticVertexFormats() { GetStaticVertexFormats().Release(); }
