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
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/SubShader.h"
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

// A shader whose reset removed nothing, with the variant generation then: while
// no variant has changed since, the same pass fails the same way (variants that
// cannot be removed under jobified rendering) and another reset would only wait
// for the jobs and the render thread again.
struct UnchangedReset
{
    int32_t id;
    uint64_t generation;
};

dynamic_array<UnchangedReset>& UnchangedResets()
{
    static dynamic_array<UnchangedReset> resets(MemLabelId::Shader);
    return resets;
}

UnchangedReset* FindUnchangedReset(int32_t id)
{
    for (UnchangedReset& reset : UnchangedResets())
    {
        if (reset.id == id)
            return &reset;
    }
    return nullptr;
}

// What a reset can take away: subshaders, passes, the whole runtime shader.
struct ResetShape
{
    const RuntimeShader* runtime = nullptr;
    size_t parts = 0;

    bool operator==(const ResetShape& other) const { return runtime == other.runtime && parts == other.parts; }
};

ResetShape ShapeOf(const Shader& shader)
{
    ResetShape shape;
    shape.runtime = shader.GetRuntimeShader();
    if (shape.runtime == nullptr)
        return shape;
    shape.parts = shape.runtime->subShaders.size();
    for (const SubShader* subShader : shape.runtime->subShaders)
        shape.parts += subShader->passes.size();
    return shape;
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
    if (const UnchangedReset* unchanged = FindUnchangedReset(id); unchanged != nullptr && unchanged->generation == GetVariantGeneration())
        return;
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
    dynamic_array<int32_t> unchanged(MemLabelId::TempAlloc);
    for (int32_t id : pending)
    {
        Shader* shader = id != 0 ? ShaderOfInstanceID(id) : nullptr;
        if (shader == nullptr)
            continue;
        const ResetShape before = ShapeOf(*shader);
        shader->ResetUnsupportedSubShaders();
        if (ShapeOf(*shader) == before)
            unchanged.push_back(id);
    }
    pending.clear_dealloc();
    // After every reset: freeing one shader's programs moves the generation on.
    const uint64_t generation = GetVariantGeneration();
    for (int32_t id : unchanged)
    {
        if (UnchangedReset* known = FindUnchangedReset(id))
            known->generation = generation;
        else
            UnchangedResets().push_back(UnchangedReset{id, generation});
    }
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
        FreeOwnRuntimeShader(false);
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
