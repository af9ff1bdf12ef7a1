/*
 * Completes a newly built runtime shader with what depends on other shaders and on the device.
 * ResolveFallback copies the fallback's subshaders behind the shader's own, sharing their passes
 * by count and giving them keyword remaps; CheckDependencies looks dependencies up and then
 * removes subshaders the device cannot draw. Finding another shader may build it on the same
 * thread and come back into this code, so thread-local state tracks the fallback chain and the
 * dependency nesting, and both have a depth limit.
 */
#include "graphics/shaders/RuntimeShaderCompletion.h"

#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/NestedLookupScope.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SubShaderSelection.h"

namespace
{
constexpr int32_t kPassTypeNeverExecuted = 13;
constexpr int32_t kPassTypeSrpDefaultUnlit = 14;

bool IsPassSupported(const ShaderPass& pass, const Shader* shader)
{
    if (pass.kind == kShaderPassKindGrab)
        return true;
    const RuntimeShaderSources& sources = GetRuntimeShaderSources();
    if (sources.isPassSupported == nullptr)
    {
        ReportEmptyRuntimeShaderSource("the device's pass support check");
        return true;
    }
    return sources.isPassSupported(pass, shader);
}

// Passes drawn by the per-vertex lighting paths cannot be dropped on their own.
bool NeedsEveryPass(const ShaderPass& pass)
{
    // When one of these passes is unsupported, StripUnsupportedPasses gives up the whole subshader
    // instead of the single pass. A light-mode value of 0 is treated the same way.
    const int32_t lightMode = pass.tags.ValueOf(kShaderTagLightMode);
    return lightMode == 0 || lightMode == kShaderTagVertex || lightMode == kShaderTagVertexLM || lightMode == kShaderTagVertexLMRGBM;
}

void RemovePassAt(SubShader& subShader, size_t index)
{
    // Gives up this subshader's share of the pass; copies of the subshader may still hold it.
    // Later entries shift down by one, so a loop that removes must look at the same index again.
    ReleaseShaderPass(subShader.passes[index].pass);
    subShader.passes.erase(subShader.passes.begin() + index);
    --subShader.passCount;
}

// A remap index for a copied pass: the fallback's own passes share one table,
// grab passes keep theirs, passes the fallback took from further shaders get
// a table of the shader they came from.
int32_t RemapIndexOfCopiedPass(KeywordRemapSharing& remaps, const SubShaderPassEntry& entry, int32_t fallbackRemap)
{
    // An index other than -1 refers to the remap tables of the fallback's runtime shader, not of
    // this one, so for a normal pass it cannot simply be copied.
    if (entry.keywordRemapIndex == -1)
        return fallbackRemap;
    if (entry.pass->kind == kShaderPassKindGrab)
        return entry.keywordRemapIndex;
    return remaps.IndexFor(PassKeywordSpace(*entry.pass, nullptr));
}

// The shaders whose fallback this thread is resolving, innermost first: looking
// a fallback up may build that shader's runtime shader, and with it its fallback.
struct FallbackChainLink
{
    const Shader* shader;
    const FallbackChainLink* outer;
};
thread_local const FallbackChainLink* t_FallbackChain = nullptr;

class FallbackChainScope
{
public:
    // The link lives inside the scope object and the thread's chain points at it, so scopes must
    // end in reverse order of their start and must not be copied.
    explicit FallbackChainScope(const Shader& shader) : m_Link{&shader, t_FallbackChain} { t_FallbackChain = &m_Link; }
    ~FallbackChainScope() { t_FallbackChain = m_Link.outer; }
    FallbackChainScope(const FallbackChainScope&) = delete;
    FallbackChainScope& operator=(const FallbackChainScope&) = delete;

private:
    FallbackChainLink m_Link;
};

bool IsInFallbackChain(const Shader* shader)
{
    for (const FallbackChainLink* link = t_FallbackChain; link != nullptr; link = link->outer)
        if (link->shader == shader)
            return true;
    return false;
}

int32_t FallbacksBeingResolved()
{
    int32_t count = 0;
    for (const FallbackChainLink* link = t_FallbackChain; link != nullptr; link = link->outer)
        ++count;
    return count;
}

// Each shader copies every subshader its fallback holds, so the copies grow as
// the chain's length squared; real chains are a few shaders deep.
constexpr int32_t kMaxFallbackDepth = 16;

// Checking a dependency builds that shader, and its own dependencies, on this
// thread's stack; real dependency chains are a few shaders deep.
constexpr int32_t kMaxDependencyDepth = 16;
thread_local int32_t t_DependencyLookups = 0;

void ReportFallbackChainTooLong(const SerializedShader& stored, const RuntimeShader& runtime)
{
    PrintToConsole("Shader '%s': fallback shader '%s' left out: the fallback chain is longer than %d shaders\n", stored.m_Name.c_str(),
                   runtime.fallbackName.c_str(), kMaxFallbackDepth);
}
} // namespace

SubShader* CopySubShader(const SubShader& source)
{
    SubShader* copy = VISTREL_NEW(SubShader, source.label)(source.label);
    copy->batchingCode = source.batchingCode;
    copy->passes = source.passes;
    // The passes are shared, not cloned, so each one gains a holder that ReleaseShaderPass takes
    // away later. Every entry must have a pass here.
    for (SubShaderPassEntry& entry : copy->passes)
        ++entry.pass->shareCount;
    copy->lightModeValues = source.lightModeValues;
    copy->lightModeFirstPass = source.lightModeFirstPass;
    copy->passCount = static_cast<int32_t>(copy->passes.size());
    copy->tags.tags = source.tags.tags;
    copy->tags.sorted = source.tags.sorted;
    copy->lod = source.lod;
    copy->castsShadows = source.castsShadows;
    copy->shadowCasterPass = source.shadowCasterPass;
    copy->pendingUsePasses = source.pendingUsePasses;
    return copy;
}

void ResolveFallback(RuntimeShader& runtime, const SerializedShader& stored, const Shader& shader, std::vector<int32_t>& shaderIDs,
                     bool searchGivenShadersOnly)
{
    if (runtime.fallbackName.empty())
        return;
    // Looking the fallback up may build it, and its own fallback, on this thread.
    if (FallbacksBeingResolved() >= kMaxFallbackDepth)
    {
        ReportFallbackChainTooLong(stored, runtime);
        return;
    }
    Shader* fallback;
    {
        // The scope covers the lookup alone. Once it ends, the current shader is no longer a link,
        // which is why the cycle check below compares against it separately.
        const FallbackChainScope chain(shader);
        fallback = FindShaderForReference(runtime.fallbackName, shaderIDs, searchGivenShadersOnly);
    }
    if (fallback == nullptr)
    {
        PrintToConsole("Shader '%s': fallback shader '%s' not found\n", stored.m_Name.c_str(), runtime.fallbackName.c_str());
        return;
    }
    // A chain back to a shader being completed would take its subshaders again.
    if (IsInFallbackChain(fallback) || fallback == &shader)
        return;
    const RuntimeShaderSources& sources = GetRuntimeShaderSources();
    const RuntimeShader* fallbackRuntime = sources.getRuntimeShader != nullptr ? sources.getRuntimeShader(*fallback) : nullptr;
    if (fallbackRuntime == nullptr)
    {
        PrintToConsole("Shader '%s': failed to set fallback shader '%s'\n", stored.m_Name.c_str(), runtime.fallbackName.c_str());
        return;
    }
    // The check before the lookup counts only fallbacks being resolved now; this one catches a
    // long chain whose shaders were built earlier.
    if (fallbackRuntime->fallbackDepth >= kMaxFallbackDepth)
    {
        ReportFallbackChainTooLong(stored, runtime);
        return;
    }
    // For a chain A to B to C, where C has no fallback, C has depth 0, B has 1 and A has 2.
    runtime.fallbackDepth = fallbackRuntime->fallbackDepth + 1;
    const LocalKeywordSpace* fallbackSpace = sources.getKeywordSpace != nullptr ? sources.getKeywordSpace(*fallback) : nullptr;
    KeywordRemapSharing remaps(runtime, shader);
    const int32_t fallbackRemap = remaps.IndexFor(fallbackSpace);
    for (const SubShader* source : fallbackRuntime->subShaders)
    {
        // A fallback still resolving its use-passes (it built this shader on demand) holds null for each subshader it dropped.
        if (source == nullptr)
            continue;
        SubShader* copy = CopySubShader(*source);
        for (SubShaderPassEntry& entry : copy->passes)
            entry.keywordRemapIndex = RemapIndexOfCopiedPass(remaps, entry, fallbackRemap);
        runtime.subShaders.push_back(copy);
    }
}

void CheckDependencies(RuntimeShader& runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                       bool searchGivenShadersOnly)
{
    for (const ShaderStringPair& dependency : runtime.dependencies)
    {
        // Left to be built when asked for.
        if (t_DependencyLookups >= kMaxDependencyDepth)
        {
            PrintToConsole("Shader '%s': dependency '%s' shader '%s' left unchecked: dependencies nest more than %d shaders deep\n",
                           stored.m_Name.c_str(), dependency.first.c_str(), dependency.second.c_str(), kMaxDependencyDepth);
            continue;
        }
        // The scope lasts for one iteration, so the count measures nesting and not the number of
        // dependencies: ten dependencies side by side are looked up at the same depth.
        const NestedLookupScope lookup(t_DependencyLookups);
        if (FindShaderForReference(dependency.second, shaderIDs, searchGivenShadersOnly) == nullptr)
            PrintToConsole("Shader '%s': dependency '%s' shader '%s' not found\n", stored.m_Name.c_str(), dependency.first.c_str(),
                           dependency.second.c_str());
    }
    // Finalize calls this after the fallback was appended, so the fallback's subshaders are tested
    // as well.
    FreeRemovedSubShaders(runtime, nullptr);
}

bool StripUnsupportedPasses(SubShader& subShader, const Shader* shader)
{
    // False means the subshader must not be drawn. It may already have lost some passes by then,
    // so the caller has to drop it.
    if (subShader.passes.empty())
        return false;
    int32_t removedPaths = 0;
    int32_t removedTypes = 0;
    bool removedAny = false;
    for (size_t i = 0; i < subShader.passes.size();)
    {
        const ShaderPass& pass = *subShader.passes[i].pass;
        if (IsPassSupported(pass, shader))
        {
            ++i;
            continue;
        }
        if (NeedsEveryPass(pass))
            return false;
        // Type and path are read before the removal, because RemovePassAt may free the pass that
        // the reference names.
        const int32_t type = PassLightModeType(pass);
        const int32_t path = PassTypeRenderingPath(type);
        if (path >= 0)
            removedPaths |= 1 << path;
        // The two exempt types are not marked, so losing one such pass does not pull others of its
        // type with it. Losing a pass of type 4 on path 1 sets removedTypes to 16 and removedPaths
        // to 2.
        if (type != kPassTypeNeverExecuted && type != kPassTypeSrpDefaultUnlit)
            removedTypes |= 1 << type;
        RemovePassAt(subShader, i);
        removedAny = true;
    }
    // A lighting path with a pass missing cannot draw with the rest of its passes.
    if (removedTypes != 0)
    {
        // A second sweep is needed because the first may have kept passes of a path before it met
        // the unsupported one. In the example above it drops the remaining passes that are on path
        // 1 or of type 4.
        for (size_t i = 0; i < subShader.passes.size();)
        {
            const int32_t type = PassLightModeType(*subShader.passes[i].pass);
            const int32_t path = PassTypeRenderingPath(type);
            if ((path >= 0 && (removedPaths & (1 << path)) != 0) || (removedTypes & (1 << type)) != 0)
                RemovePassAt(subShader, i);
            else
                ++i;
        }
    }
    if (removedAny)
    {
        // Removal shifted the pass indices, so the map and the shadow-caster index are stale until
        // rebuilt here.
        BuildLightModePassMap(subShader);
        subShader.shadowCasterPass = subShader.FindPassByLightMode(PassTypeLightModeTags[8]);
    }
    if (subShader.passes.size() == 1 && subShader.passes[0].pass->kind == kShaderPassKindGrab)
    {
        RemovePassAt(subShader, 0);
        subShader.passCount = 0;
        return false;
    }
    return !subShader.passes.empty();
}

void RemoveUnsupportedSubShaders(RuntimeShader& runtime, const Shader* shader)
{
    // Goes backwards so that erasing entry i moves only entries already checked; with three
    // subshaders the order is 2, 1, 0.
    for (size_t i = runtime.subShaders.size(); i-- > 0;)
    {
        if (StripUnsupportedPasses(*runtime.subShaders[i], shader))
            continue;
        runtime.removedSubShaders.push_back(runtime.subShaders[i]);
        runtime.subShaders.erase(runtime.subShaders.begin() + i);
    }
    // The warnings appear only when nothing is left and a fallback was named, even if the lookup
    // did not find it.
    if (!runtime.subShaders.empty() || runtime.fallbackName.empty())
        return;
    PrintToConsole("WARNING: Shader Unsupported: '%s' - All subshaders removed\n", runtime.name.c_str());
    PrintToConsole("WARNING: Shader Did you use #pragma only_renderers and omit this platform?\n");
    PrintToConsole("WARNING: Shader If subshaders removal was intentional, you may have forgotten turning Fallback off?\n");
}

void FreeRemovedSubShaders(RuntimeShader& runtime, const Shader* shader)
{
    RemoveUnsupportedSubShaders(runtime, shader);
    for (SubShader* removed : runtime.removedSubShaders)
        DestroySubShader(removed);
    // Clearing the list keeps the destructor from destroying the same subshaders again.
    runtime.removedSubShaders.clear();
}
