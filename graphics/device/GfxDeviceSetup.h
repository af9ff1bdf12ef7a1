#pragma once
// Graphics start-up: how device calls reach the GPU (the threading mode), the
// creation of the process's one device, and the accessors every subsystem
// uses to find it.

#include <cstdint>

#include "core/strings/String.h"
#include "graphics/device/GfxDeviceTypes.h"

class BootConfigData;
class GfxDevice;

// The rendering API the host reports for Metal.
constexpr int32_t kHostRenderingAPIMetal = 4;

// Pure decision from the start-up options, whether the run is interactive and the CPU count.
int32_t SelectGfxThreadingMode(const BootConfigData& options, bool interactiveRun, int32_t processorCount);
// The mode a device type runs with when `previousMode` was chosen.
int32_t AdjustGfxThreadingModeForDeviceType(int32_t previousMode, GfxDeviceType type);
const char* GetGfxDeviceTypeName(int32_t type);

// The whole start-up; null when no device could be made (nothing is undone).
GfxDevice* InitializeGfxDevice(int32_t hostRenderingAPI);
// Adjusts and stores the mode for the type, then creates the device; restores
// the previous mode and returns null on failure.
GfxDevice* CreateGfxDeviceForType(GfxDeviceType type, uint32_t flags);
// Modes 0 and 5 create the platform device alone; the other modes a device
// client over it, with a render thread in modes 2 to 4.
GfxDevice* CreateGfxDeviceOrClient(GfxDeviceType type, uint32_t flags);
// Records the calling thread as render thread, then creates the device of the type.
GfxDevice* CreatePlatformGfxDevice(GfxDeviceType type);
// The command-line switches that set the GPU validation and capture variables.
void ApplyMetalDebugOptions();
void ApplyGfxJobsSyncPoint(GfxDevice& device, const BootConfigData& options);
void DestroyGfxDevice();
void DestroyRealGfxDevice();

// Accessors: constant time, no locks.
GfxDevice* GetGfxDevice();
GfxDevice* GetThreadOrMainGfxDevice();
bool IsGfxDeviceCreated();
void SetGfxDevice(GfxDevice* device);
void SetCurrentThreadGfxDevice(GfxDevice* device);
GfxDevice* GetRealGfxDevice();
void SetRealGfxDevice(GfxDevice* device);
bool IsMainGfxDeviceThread();
void SetGfxRenderThread(uint64_t threadId);
bool IsRenderThread();
int32_t GetGfxThreadingMode();
void SetGfxThreadingMode(int32_t mode);

// Predicates over the threading mode.
bool IsGfxThreaded();
bool IsGfxJobified();
bool GraphicsJobsInUse();
bool NativeGraphicsJobsInUse();

// Waits for the calling thread's device's frame jobs when `syncPoint` is the
// device's sync point or kGfxJobsSyncPointAny.
void GfxDeviceFrameSyncPoint(int32_t syncPoint);
void CallThreadGfxDeviceEndFrameCleanup();

// Steps the player's frame and shutdown run on the device.
bool CheckGfxDeviceSupported(core::string& reason);
bool IsGfxDeviceValid();
void EndGfxDeviceFrame();
void PresentGfxDeviceFrame();
void FinishGfxDeviceFrame();
void InsertGfxDeviceEndOfFrameMarker();
void FinishGfxDeviceWork();
// Ends the render thread once it has played what was sent and waits for the GPU;
// the calling thread keeps the device. Nothing to do without a render thread.
void StopGfxDeviceRenderThread();
