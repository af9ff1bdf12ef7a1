#include "graphics/shaders/ProgramFreeingWait.h"

#include <mutex>
#include <utility>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/ShaderSubProgram.h"

namespace
{
struct RetiredEntry
{
    ShaderSubProgram* subProgram;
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
    Retired().push_back(RetiredEntry{subProgram, label});
}

bool HasRetiredPrograms()
{
    std::lock_guard<std::mutex> lock(s_RetiredMutex);
    return !Retired().empty();
}

void FreeRetiredPrograms()
{
    dynamic_array<RetiredEntry> freed(MemLabelId::Shader);
    {
        std::lock_guard<std::mutex> lock(s_RetiredMutex);
        std::swap(freed, Retired());
    }
    for (const RetiredEntry& retired : freed)
        VISTREL_DELETE(retired.subProgram, retired.label);
}
