/*
 * Remembers the last material pass set for immediate draws in one shared record, so that later
 * draws can check it and set it again. MaterialSetPassForImmediateDraws writes the record,
 * CheckLastSetPass tests it before a draw, and SetLastPassAgainForTransformSign repeats the pass
 * when the device's transform sign has changed; the new sign must therefore be on the device
 * before that call.
 */
#include "rendering/context/immediate/ImmediateSetPass.h"

#include "core/log/Log.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"

namespace
{
float DeviceTransformSign()
{
    GfxDevice* device = GetGfxDevice();
    return device != nullptr ? device->GetTransformState().builtins.vectors[kPerDrawWorldTransformParams].w : 0.0f;
}
}

LastSetPassRecord& GetLastSetPass()
{
    static LastSetPassRecord record;
    return record;
}

// The record is filled with a channel mask of -1 before anything can fail, so a failed call
// replaces an earlier success and CheckLastSetPass refuses the next draw.
bool MaterialSetPassForImmediateDraws(Material& material, int32_t pass)
{
    LastSetPassRecord& record = GetLastSetPass();
    record.materialInstanceID = material.GetInstanceID();
    record.channelMask = -1;
    record.pass = pass;
    record.transformSign = DeviceTransformSign();
    Shader* shader = material.GetShader();
    GlobalShaderState* state = GetGlobalShaderState();
    if (shader == nullptr || state == nullptr || pass < 0 || pass >= shader->GetActiveSubShaderPassCount())
        return false;
    record.channelMask = material.SetPassOfShader(shader, pass, *state, shader->GetActiveSubShaderIndex());
    return record.channelMask != -1;
}

uint32_t SetLastPassAgainForTransformSign(uint32_t channelMask)
{
    LastSetPassRecord& record = GetLastSetPass();
    // With a recorded sign of 1 and a device sign of -1 the pass is set again; with equal signs
    // the bound pass is kept.
    if (record.channelMask == -1 || record.transformSign == DeviceTransformSign())
        return channelMask;
    // A copy, not a reference: the call below overwrites the shared record even when it fails.
    const LastSetPassRecord succeeded = record;
    Material* material = dynamic_instanceID_cast<Material>(record.materialInstanceID);
    if (material == nullptr)
        return channelMask;
    // A material changed since may refuse the pass: the caller's SetPass succeeded,
    // its programs are still bound, and later draws must not be refused for it.
    if (!MaterialSetPassForImmediateDraws(*material, record.pass))
    {
        // The old sign comes back too, so a later draw whose sign differs from it tries again.
        record = succeeded;
        return channelMask;
    }
    // Its shader may have changed since too: the mesh feeds what the programs now bound read.
    return uint32_t(record.channelMask);
}

bool CheckLastSetPass(const char* operation)
{
    const LastSetPassRecord& record = GetLastSetPass();
    // Looked up by id on each check, so a material that no longer exists gives null, not a stale
    // pointer.
    const Material* material = record.materialInstanceID != 0 ? dynamic_instanceID_cast<Material>(record.materialInstanceID) : nullptr;
    if (material == nullptr)
    {
        LogFormat(kLogError, "%s requires material.SetPass before!", operation);
        return false;
    }
    if (record.channelMask == -1)
    {
        LogFormat(kLogError, "%s requires a successful material.SetPass before!", operation);
        return false;
    }
    return true;
}
