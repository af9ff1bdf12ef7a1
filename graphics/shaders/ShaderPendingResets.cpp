// Shaders whose passes failed to draw, reset on the main thread.
#include <algorithm>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/RuntimeShaderCompletion.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPendingResets.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
std::mutex s_PendingMutex;
dynamic_array<int32_t>& PendingResets()
{
    static dynamic_array<int32_t> ids(MemLabelId::Shader);
    return ids;
}

Shader* ShaderOfInstanceID(int32_t id)
{
    Object* object = Object::ResolveInstanceID(id);
    if (object == nullptr)
        object = Object::LoadByInstanceID(id);
    return object != nullptr && object->Is<Shader>() ? static_cast<Shader*>(object) : nullptr;
}

bool AnyPendingReset()
{
    std::lock_guard<std::mutex> lock(s_PendingMutex);
    return !PendingResets().empty();
}

void HandleShaderErrors()
{
    Shader::ProcessPendingResets();
}
} // namespace

void RegisterShaderPlayerLoopSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_ShaderHandleErrors, &HandleShaderErrors);
}

void Shader::QueueForPendingReset(const Shader* shader)
{
    const int32_t id = shader != nullptr ? shader->GetInstanceID() : 0;
    std::lock_guard<std::mutex> lock(s_PendingMutex);
    // Every draw of a failing pass queues its shader; one reset of it does for all.
    dynamic_array<int32_t>& pending = PendingResets();
    if (std::find(pending.begin(), pending.end(), id) == pending.end())
        pending.push_back(id);
}

void Shader::ProcessPendingResets()
{
    if (!AnyPendingReset() && !HasRetiredPrograms())
        return;
    // Outside the mutex: a job that is waited for may be queueing a shader.
    FinishWorkThatMayNamePrograms();
    FreeRetiredPrograms();
    std::lock_guard<std::mutex> lock(s_PendingMutex);
    dynamic_array<int32_t>& pending = PendingResets();
    if (pending.empty())
        return;
    for (int32_t id : pending)
    {
        Shader* shader = id != 0 ? ShaderOfInstanceID(id) : nullptr;
        if (shader != nullptr)
            shader->ResetUnsupportedSubShaders();
    }
    pending.clear_dealloc();
    // Buffers laid out for the removed programs are rebuilt for what remains.
    Material::ReleaseAllConstantBuffers();
}

void Shader::ResetUnsupportedSubShaders()
{
    if (m_RuntimeShader == nullptr || m_RuntimeShader == GetErrorRuntimeShader())
        return;
    RemoveUnsupportedSubShaders(*m_RuntimeShader, this);
    if (m_RuntimeShader->subShaders.empty())
    {
        FreeOwnRuntimeShader();
        m_RuntimeShader = GetErrorRuntimeShader();
        ClearShadowCasterPass();
        // As after a build that gave no runtime shader: the analysis of the programs just freed goes too.
        BuildBatchingData();
        return;
    }
    // The shader-wide analysis still counted the programs of what was removed.
    BuildBatchingData();
    // The removal may have taken the active subshader or shifted the rest:
    // select again so every index stays within the list.
    RefreshActiveSubShader();
}
