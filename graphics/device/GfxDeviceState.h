#pragma once
// The base device's growable state, kept out of GfxDevice.h: device callbacks,
// owned texture ids, frame-job fences, the copy of the open render pass and
// the dynamic geometry.

#include <atomic>
#include <unordered_set>

#include "core/jobs/JobFence.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/Mutex.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/SinglePassStereoSupport.h"

// The requests of one subpass of an emulated pass, per colour attachment of it.
struct SubPassRequests
{
    uint8_t colorLoad[kMaxColorRenderTargets] = {};
    uint8_t colorStore[kMaxColorRenderTargets] = {};
    uint8_t depthLoad = kRenderLoadLoad;
    uint8_t depthStore = kRenderStoreStore;
};

class GfxDeviceState
{
public:
    explicit GfxDeviceState(MemLabelId label)
        : callbacks(label), ownedTextures(MemLabelId::DynamicArray), frameJobs(MemLabelId::DynamicArray), passSubPasses(label),
          passAttachments(label), passRequests(label)
    {
    }
    dynamic_array<GfxDeviceCallback> callbacks;
    dynamic_array<TextureID> ownedTextures;
    dynamic_array<JobFence> frameJobs;

    RenderPassSetup pass;
    dynamic_array<RenderSubPass> passSubPasses;
    dynamic_array<RenderPassAttachment> passAttachments;
    dynamic_array<SubPassRequests> passRequests;
    // Set while jobs run on this device inside its pass: they render into it, and
    // only the code that began it may step or end it.
    bool jobsInPass = false;

    SinglePassStereoSupport stereo;
    GfxTransformState transform;
    uint32_t transformDirtyBits = 0;

    // Guards the lazy creation of the device's objects.
    Mutex mutex;
    std::atomic<DynamicVBO*> dynamicVBO{nullptr};
    class ImmediateModeState* immediate = nullptr;

    // The buffers with storage; the frame statistics read it from other threads.
    Mutex liveBuffersLock;
    std::unordered_set<const GfxBuffer*> liveBuffers;
};
