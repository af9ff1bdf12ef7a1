#include <gtest/gtest.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
    std::vector<void*> s_Released;
    void Release(void* owner) { s_Released.push_back(owner); }
}

// The commands are the device's to free and the instance data its to hand
// back, drawn or not; under the leak checker a device that drops the batch fails here.
TEST(DrawBuffersBatch, ADeviceWithoutBatchedDrawsStillHandsBackTheInstanceDataAndFreesTheCommands)
{
    int owners[2];
    DrawBuffersBatch batch;
    batch.drawCount = 3;
    batch.commands = static_cast<DrawBuffersBatchCommand*>(VISTREL_MALLOC(MemLabelId::TempJobAlloc, 3 * sizeof(DrawBuffersBatchCommand)));
    for (int i = 0; i < 3; ++i)
        new (&batch.commands[i]) DrawBuffersBatchCommand();
    batch.commands[0].instanceDataOwner = &owners[0];
    batch.commands[2].instanceDataOwner = &owners[1];
    batch.releaseInstanceData = &Release;
    s_Released.clear();
    StubGfxDevice device;
    device.DrawBuffersBatched(batch);
    EXPECT_EQ(s_Released, (std::vector<void*>{ &owners[0], &owners[1] }));
}
