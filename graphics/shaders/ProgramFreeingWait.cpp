/*
 * Holds shader variants and runtime shaders that recorded work may still name until the main
 * thread can free them. Retire calls append to one mutex-guarded list; the main thread first calls
 * FinishWorkThatMayNamePrograms, then FreeRetiredPrograms, which empties the list. In direct
 * threading mode a variant skips the list and is deleted at once.
 */
#include "graphics/shaders/ProgramFreeingWait.h"

#include <mutex>
#include <utility>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderSubProgram.h"

namespace
{
// One of the two is set.
struct RetiredEntry
{
    ShaderSubProgram* subProgram;
    RuntimeShader* runtime;
    MemLabelId label;
};

std::mutex s_RetiredMutex;
dynamic_array<RetiredEntry>& Retired()
{
    static dynamic_array<RetiredEntry> retired(MemLabelId::Shader);
    return retired;
}
} // namespace

void FinishWorkThatMayNamePrograms()
{
    CallThreadGfxDeviceEndFrameCleanup();
    if (GfxDevice* device = GetGfxDevice())
        device->WaitOnCPUFence(device->InsertCPUFence());
}

void RetireSubProgram(ShaderSubProgram* subProgram, MemLabelId label)
{
    if (GetGfxThreadingMode() == kGfxThreadingModeDirect)
    {
        VISTREL_DELETE(subProgram, label);
        return;
    }
    std::lock_guard<std::mutex> lock(s_RetiredMutex);
    Retired().push_back(RetiredEntry{subProgram, nullptr, label});
}

void RetireRuntimeShader(RuntimeShader* runtime)
{
    if (runtime == nullptr)
        return;
    std::lock_guard<std::mutex> lock(s_RetiredMutex);
    Retired().push_back(RetiredEntry{nullptr, runtime, runtime->label});
}

bool HasRetiredPrograms()
{
    std::lock_guard<std::mutex> lock(s_RetiredMutex);
    return !Retired().empty();
}

void FreeRetiredPrograms()
{
    // The list is swapped out under the lock and freed after the lock is released, so other
    // threads can retire more meanwhile; those entries wait for the next call.
    dynamic_array<RetiredEntry> freed(MemLabelId::Shader);
    {
        std::lock_guard<std::mutex> lock(s_RetiredMutex);
        std::swap(freed, Retired());
    }
    for (const RetiredEntry& retired : freed)
    {
        if (retired.subProgram != nullptr)
            VISTREL_DELETE(retired.subProgram, retired.label);
        else
            DestroyRuntimeShader(retired.runtime);
    }
}
