/*
 * Bind records which source feeds a target, replacing an earlier source for the same target, and
 * adds the source to a running bit mask; ComputeSourceMap derives a mask from the channels alone.
 */
#include "graphics/shaders/SerializedProgram.h"

namespace
{
int32_t SourceBit(int32_t source)
{
    return static_cast<int32_t>(1u << source);
}
} // namespace

bool ParserBindChannels::Bind(int32_t source, int32_t target)
{
    if (source < 0 || source >= kSourceChannelCount || target < -1 || target >= kTargetCount)
        return false;
    if (target != -1)
    {
        ShaderBindChannel* existing = nullptr;
        for (ShaderBindChannel& channel : m_Channels)
        {
            if (channel.target == target)
            {
                existing = &channel;
                break;
            }
        }
        if (existing != nullptr)
            existing->source = source;
        else
            m_Channels.push_back({source, target});
    }
    m_SourceMap |= SourceBit(source);
    return true;
}

// Sources bound to target -1 or since replaced are absent here: binding 0 and then 1 to one target
// gives 2, while the running mask has bits 0 and 1 set.
int32_t ParserBindChannels::ComputeSourceMap() const
{
    int32_t map = 0;
    for (const ShaderBindChannel& channel : m_Channels)
    {
        // Stored data may carry any byte; only real attributes contribute.
        if (channel.target != -1 && channel.source >= 0 && channel.source < kSourceChannelCount)
            map |= SourceBit(channel.source);
    }
    return map;
}
