/*
 * Moves one channel record field by field through whatever transfer object is passed, so one
 * routine serves reading as well as writing.
 */
#pragma once
// How one channel record is stored: four bytes, each its own field.

#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferFlags.h"
#include "graphics/meshes/VertexChannels.h"

template<>
struct SerializeTraits<ChannelInfo>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "ChannelInfo"; }
    template<class TransferFunction>
    static void Transfer(ChannelInfo& data, TransferFunction& transfer)
    {
        // A streamed read relies on this order, so moving a field would misread stored records.
        transfer.Transfer(data.stream, "stream", kHideInEditorMask);
        transfer.Transfer(data.offset, "offset", kHideInEditorMask);
        transfer.Transfer(data.format, "format", kHideInEditorMask);
        transfer.Transfer(data.dimension, "dimension", kHideInEditorMask);
    }
};
