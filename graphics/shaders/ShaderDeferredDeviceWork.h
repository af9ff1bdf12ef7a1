#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

struct ShaderPassState;

// Device work of a shader prepared on a loading thread, replayed in order on
// the main thread: constant-buffer declarations ({name, size} keys) and pass
// states whose device states are still to be made.
struct ShaderDeferredDeviceWork
{
    explicit ShaderDeferredDeviceWork(MemLabelId label) : constantBuffers(label), passStates(label) {}

    dynamic_array<uint64_t> constantBuffers;
    dynamic_array<ShaderPassState*> passStates;
};

// The record of the shader this thread prepares; null on the main thread.
ShaderDeferredDeviceWork* GetThreadShaderDeferredDeviceWork();
void SetThreadShaderDeferredDeviceWork(ShaderDeferredDeviceWork* work);
