/*
 * Turns serialized passes into runtime passes and manages their shared lifetime. A normal pass
 * gets its render state, tags, keywords and names first, then one program per stage present in the
 * stored mask. The program builder and the stage exclusion test are reached through a replaceable
 * table of function pointers, so an empty slot degrades the result instead of crashing. Tag lists
 * stay sorted by id, which the binary searches here depend on.
 */
#include "graphics/shaders/ShaderPass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/SerializedPass.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "graphics/shaders/ShaderDeferredDeviceWork.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/StageExclusion.h"
#include "graphics/shaders/StagePrograms.h"

namespace
{
// A stage program from what the shader object holds; while loading off the
// device thread its constant buffers are collected for the device.
ShaderProgram* CreateStageProgramOfShader(const SerializedProgram& stored, int32_t stage, int32_t programID,
                                          GpuProgramNameSet* referencedNames, Shader& shader)
{
    StageProgramSource source;
    source.shaderName = shader.GetName();
    source.instanceID = shader.GetInstanceID();
    source.keywordSpace = &shader.GetKeywordSpaceForBuild();
    source.platformBlobs = shader.GetPlatformBlobsForBuild();
    source.label = shader.GetMemoryLabel();
    if (ShaderDeferredDeviceWork* deferred = GetThreadShaderDeferredDeviceWork())
        source.deferredConstantBuffers = &deferred->constantBuffers;
    // The render pipeline's default asset is known to the graphics settings, a
    // layer above; without one the stereo buffers' sizes are checked.
    source.hasDefaultRenderPipeline = false;
    return CreateShaderProgram(stored, stage, programID, referencedNames, source);
}

// The lambdas capture nothing, so they convert to the plain function pointers the table holds.
RuntimeShaderSources MakeStageProgramSources()
{
    RuntimeShaderSources sources;
    sources.isStageExcluded = &IsShaderStageExcluded;
    sources.createShaderProgram = &CreateStageProgramOfShader;
    sources.getRuntimeShader = [](const Shader& shader) -> const RuntimeShader* { return shader.GetRuntimeShader(); };
    sources.getKeywordSpace = [](const Shader& shader) { return &shader.GetKeywordSpaceForBuild(); };
    sources.isPassSupported = &IsPassSupported;
    return sources;
}

// Read without a lock, so the table must not be swapped while another thread builds passes.
RuntimeShaderSources s_Sources = MakeStageProgramSources();

// Sets both spellings together so that use-pass lookups by the upper-cased one cannot drift from
// the name. Both strings are allocated under the pass's own label.
void SetNames(ShaderPass& pass, const core::string& name)
{
    pass.name = core::string(name, pass.label);
    pass.upperName = UpperCasedAscii(name, pass.label);
}

// Without a device the result is the "none" platform, and the exclusion test is still asked with
// it.
uint32_t MainDeviceShaderPlatform()
{
    GfxDevice* device = GetGfxDevice();
    return device != nullptr ? GetShaderCompilerPlatform(device->GetRenderer()) : kShaderCompilerPlatformNone;
}

bool IsStageExcluded(uint32_t platform, int32_t stage)
{
    if (s_Sources.isStageExcluded == nullptr)
    {
        ReportEmptyRuntimeShaderSource("stage exclusion");
        return false;
    }
    return s_Sources.isStageExcluded(platform, static_cast<uint32_t>(stage));
}

void CreateStagePrograms(ShaderPass& pass, const SerializedPass& stored, Shader& shader)
{
    const uint32_t platform = MainDeviceShaderPlatform();
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        // Bit n of the mask stands for stage n: a mask of 5 builds stages 0 and 2. A stage skipped
        // here does not make the pass incomplete, unlike one whose program could not be made.
        if ((stored.m_ProgramMask & (1u << stage)) == 0 || IsStageExcluded(platform, stage))
            continue;
        if (s_Sources.createShaderProgram == nullptr)
        {
            ReportEmptyRuntimeShaderSource("stage program creation");
            pass.state.incomplete = true;
            continue;
        }
        // All stages add to the same name set, which already holds the names from the render
        // state. The returned reference passes to the pass state.
        ShaderProgram* program = s_Sources.createShaderProgram(stored.m_Programs[stage], stage, stored.m_State.gpuProgramID,
                                                               &pass.referencedNames, shader);
        if (program != nullptr)
            pass.state.SetStageProgram(stage, program);
        else
            pass.state.incomplete = true;
    }
}

// True only when the light mode tag exists and its value is "DEFERRED"; both are compared as ids,
// not as text.
bool IsDeferredOnlyPass(const SerializedPass& stored)
{
    const size_t position = FindSortedTag(stored.m_State.m_Tags.tags, kShaderTagLightMode);
    return position != stored.m_State.m_Tags.tags.size() && stored.m_State.m_Tags.tags[position].second == ShaderTagNameToID("DEFERRED");
}
} // namespace

// The list must already be sorted by id. The search stops at the first id not below the key, so
// equality is checked as well: with ids {3, 7}, key 5 lands on 7 and the result is 2, the list's
// size.
size_t FindSortedTag(const dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t key)
{
    const auto* position = std::lower_bound(tags.begin(), tags.end(), key, [](const auto& entry, int32_t k) { return entry.first < k; });
    return position != tags.end() && position->first == key ? static_cast<size_t>(position - tags.begin()) : tags.size();
}

// The returned reference points into the list's storage, so use it before anything else is
// inserted. A new entry holds 0, which the caller is expected to overwrite.
int32_t& FindOrInsertSortedTag(dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t key)
{
    auto* position = std::lower_bound(tags.begin(), tags.end(), key, [](const auto& entry, int32_t k) { return entry.first < k; });
    if (position == tags.end() || position->first != key)
        position = tags.insert(position, {key, 0});
    return position->second;
}

void SortedShaderTags::AppendAndSort(const dynamic_array<std::pair<int32_t, int32_t>>& more)
{
    // `more` must be a different list, since appending may move the storage being walked.
    for (const auto& entry : more)
        tags.push_back(entry);
    sorted = false;
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal ids the stable sort keeps appended order: keep the last one.
    auto* out = tags.begin();
    // Compacts in place, dropping an entry when its right neighbour has the same id: {4, 10}, {4,
    // 20}, {9, 30} becomes {4, 20}, {9, 30}.
    for (auto* in = tags.begin(); in != tags.end(); ++in)
    {
        if (in + 1 != tags.end() && (in + 1)->first == in->first)
            continue;
        *out++ = *in;
    }
    tags.erase(out, tags.end());
    sorted = true;
}

// A tag stored with value 0 cannot be told from a missing one.
int32_t SortedShaderTags::ValueOf(int32_t key) const
{
    const size_t position = FindSortedTag(tags, key);
    return position == tags.size() ? 0 : tags[position].second;
}

ShaderPass::ShaderPass(MemLabelId memoryLabel, int32_t passKind)
    : keywords(memoryLabel), state(memoryLabel), name(memoryLabel), upperName(memoryLabel), kind(passKind), tags(memoryLabel), label(memoryLabel)
{
}

ShaderPass* CreateShaderPass(const SerializedPass& stored, Shader& shader, int32_t passIndex)
{
    // Tested before anything is allocated, so this early return has nothing to release.
    if (!GetGraphicsCaps().hasDeferredRendering && IsDeferredOnlyPass(stored))
        return nullptr;
    const MemLabelId label = shader.GetMemoryLabel();
    ShaderPass* pass = VISTREL_NEW(ShaderPass, label)(label, kShaderPassKindNormal);
    pass->shader = &shader;
    ConvertPassRenderState(pass->state, stored.m_State, pass->referencedNames);
    RequestPassDeviceStates(pass->state);
    pass->tags.AppendAndSort(stored.m_State.m_Tags.tags);
    // A lighting pass without a light mode counts as "Vertex"; a stored light mode is left alone.
    // This comes after the sort because both the search and the insert need sorted tags.
    if (stored.m_State.lighting)
    {
        const size_t position = FindSortedTag(pass->tags.tags, kShaderTagLightMode);
        if (position == pass->tags.tags.size())
            FindOrInsertSortedTag(pass->tags.tags, kShaderTagLightMode) = kShaderTagVertex;
    }
    ComputePassFlags(*pass);
    pass->keywords = stored.m_KeywordState;
    // The space the stage programs below number their variants in.
    pass->keywordSpace = &shader.GetKeywordSpaceForBuild();
    // Balanced by the release in ReleaseShaderPass. Taken before the stage programs are built, so
    // the failure path below gives back exactly what was taken.
    pass->keywordSpace->Retain();
    pass->hasInstancingVariant = stored.m_HasInstancingVariant;
    pass->hasProceduralInstancingVariant = stored.m_HasProceduralInstancingVariant;
    if (!stored.m_State.m_Name.empty())
    {
        SetNames(*pass, stored.m_State.m_Name);
    }
    else
    {
        // The longest result, with an eleven-character negative index, is 26 characters plus the
        // terminator, so 40 bytes never truncate.
        char unnamed[40];
        std::snprintf(unnamed, sizeof(unnamed), "<Unnamed Pass %i>", passIndex);
        SetNames(*pass, core::string(unnamed, label));
    }
    // A program builder that throws must not leak the pass.
    try
    {
        CreateStagePrograms(*pass, stored, shader);
    }
    catch (...)
    {
        // The share count is still 1 here, so this destroys the pass along with the programs
        // already attached, and the same exception then goes on to the caller.
        ReleaseShaderPass(pass);
        throw;
    }
    return pass;
}

// A grab pass gets no shader, keyword space or stage programs. An empty name stays empty rather
// than becoming a numbered placeholder, and without a texture name `grabTexture` keeps its default
// value.
ShaderPass* CreateGrabPass(const SerializedPass& stored, MemLabelId label)
{
    ShaderPass* pass = VISTREL_NEW(ShaderPass, label)(label, kShaderPassKindGrab);
    SetNames(*pass, stored.m_Name);
    pass->tags.AppendAndSort(stored.m_Tags.tags);
    if (!stored.m_TextureName.empty())
        pass->grabTexture = FastPropertyName(stored.m_TextureName.c_str());
    return pass;
}

void ReleaseShaderPass(ShaderPass* pass)
{
    // Null is accepted. The count is a plain integer, so sharers must not release the same pass
    // from several threads at once.
    if (pass == nullptr || --pass->shareCount > 0)
        return;
    // Copied out first because the pass's memory is gone after the delete. The space is let go
    // last, so it outlives the keywords and variants numbered in it.
    const LocalKeywordSpace* space = pass->keywordSpace;
    VISTREL_DELETE(pass, pass->label);
    LocalKeywordSpace::Release(space);
}

// Bytes outside a-z are copied unchanged, so the result does not depend on the locale and
// non-ASCII letters keep their case.
core::string UpperCasedAscii(core::string_ref text, MemLabelId label)
{
    core::string upper(text, label);
    for (char* c = upper.MutableDataAt(0); c != upper.MutableEnd(); ++c)
    {
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    }
    return upper;
}

// Replaces the whole table: a slot left unset in `sources` becomes empty and does not keep its
// earlier function.
void SetRuntimeShaderSources(const RuntimeShaderSources& sources)
{
    s_Sources = sources;
}

void ResetRuntimeShaderSources()
{
    s_Sources = MakeStageProgramSources();
}

const RuntimeShaderSources& GetRuntimeShaderSources()
{
    return s_Sources;
}

// Slots are told apart by their text, but only the pointer is remembered, so pass a string that
// lives as long as the program, such as a literal.
void ReportEmptyRuntimeShaderSource(const char* slotName)
{
    static std::mutex mutex;
    static const char* reported[8] = {};
    std::lock_guard<std::mutex> lock(mutex);
    for (const char*& name : reported)
    {
        if (name != nullptr && std::strcmp(name, slotName) == 0)
            return;
        // Entries fill from the front, so the first null one means the name has not been reported
        // yet.
        if (name == nullptr)
        {
            name = slotName;
            break;
        }
    }
    LogFormat(kLogMessage | kLogNoStackTrace, "Runtime shaders built without %s: its slot is empty.", slotName);
}
