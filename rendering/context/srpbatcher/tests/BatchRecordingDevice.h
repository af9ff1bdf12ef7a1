#pragma once
// A device that keeps a copy of every SRP batch it is handed, and hands back
// its instance data and frees its block as a real device does.

#include <cstdint>
#include <vector>

#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"

struct RecordedBatch
{
    struct Range
    {
        int32_t topology;
        uint32_t indexCount;
        uint32_t instanceCount;
    };
    std::vector<DrawBuffersBatchCommand> commands;
    std::vector<Range> ranges;
    std::vector<uint8_t> constants;
    // Every texture binding the commands carry, in command order.
    std::vector<GfxTextureBinding> textures;
    // Per command, a copy of its instance data (empty without).
    std::vector<std::vector<uint8_t>> instanceData;
    uint32_t constantSize = 0;
    uint32_t constantMask = 0;
    uint32_t instanceDataMask = 0;
};

class BatchRecordingDevice : public DeclarationRecordingDevice
{
public:
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override;
    std::vector<RecordedBatch> batches;
};
