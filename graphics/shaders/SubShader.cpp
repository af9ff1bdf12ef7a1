/*
 * Builds a subshader in two steps. CreateSubShader makes the passes the subshader defines itself
 * and notes where use-passes belong. ResolveUsePasses later looks up the shaders those name, takes
 * a counted share of each pass found, gives it a keyword remap table and merges it into place,
 * then builds the light-mode map over the final order. The second step may drop the subshader,
 * which frees it and returns null.
 */
#include "graphics/shaders/SubShader.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/NestedLookupScope.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderTags.h"

namespace
{
constexpr size_t kMaxUsePassShaderNameLength = 255;

// The light mode a pass is drawn in; passes without the tag are unlit.
int32_t LightModeOf(const ShaderPass& pass)
{
    const size_t position = FindSortedTag(pass.tags.tags, kShaderTagLightMode);
    return position != pass.tags.tags.size() ? pass.tags.tags[position].second : ShaderTagNameToID("SRPDEFAULTUNLIT");
}

// Looking a shader up builds it, and its own use-passes, on this thread's
// stack; real use-pass chains are a few shaders deep.
constexpr int32_t kMaxUsePassDepth = 16;
thread_local int32_t t_UsePassLookups = 0;

// The first subshader's passes named by "<shader name>/<pass name>", shared.
void CollectUsedPasses(core::string_ref useName, std::vector<int32_t>& shaderIDs, bool searchGivenShadersOnly, const Shader& shader,
                       dynamic_array<SubShaderPassEntry>& found, const LocalKeywordSpace*& otherSpace)
{
    // The last slash splits the name, since the shader's part may hold slashes itself:
    // "Custom/Glow/OUTLINE" gives shader "Custom/Glow" and pass "OUTLINE". Without a slash, or
    // with nothing before it, no pass is found.
    const size_t slash = std::string_view(useName).rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return;
    // Stops shaders that keep leading to further use-passes before the recursion uses up the
    // stack. `found` stays empty, which makes ResolveUsePasses drop the subshader.
    if (t_UsePassLookups >= kMaxUsePassDepth)
    {
        PrintToConsole("Shader '%s': use-pass '%.*s' left unresolved: use-passes nest more than %d shaders deep\n", shader.GetName(),
                       int(useName.size()), useName.data(), kMaxUsePassDepth);
        return;
    }
    const core::string_ref shaderName = useName.substr(0, std::min(slash, kMaxUsePassShaderNameLength));
    Shader* other;
    {
        // The block closes this scope as soon as the lookup returns, so use-passes resolved one
        // after another do not count as nesting.
        const NestedLookupScope lookup(t_UsePassLookups);
        other = FindShaderForReference(shaderName, shaderIDs, searchGivenShadersOnly);
    }
    if (other == nullptr)
        return;
    const RuntimeShaderSources& sources = GetRuntimeShaderSources();
    if (sources.getRuntimeShader == nullptr)
    {
        ReportEmptyRuntimeShaderSource("the runtime shaders of other shaders");
        return;
    }
    const RuntimeShader* otherRuntime = sources.getRuntimeShader(*other);
    // The shader being built (named by its own use-pass) leaves a dropped subshader null until its references are resolved.
    if (otherRuntime == nullptr || otherRuntime->subShaders.empty() || otherRuntime->subShaders[0] == nullptr)
        return;
    otherRuntime->subShaders[0]->FindPassesByName(UpperCasedAscii(useName.substr(slash + 1), MemLabelId::TempAlloc), found);
    otherSpace = sources.getKeywordSpace != nullptr ? sources.getKeywordSpace(*other) : nullptr;
}

// Pass indices are kept in 16 bits, and signed in the light-mode map.
constexpr size_t kMaxSubShaderPasses = 0x8000;

bool PassesFit(size_t count, const Shader& shader)
{
    // The limit itself is allowed: 0x8000 passes have 0x7FFF as their last index, the largest a
    // signed 16-bit value holds.
    if (count <= kMaxSubShaderPasses)
        return true;
    LogFormat(kLogError, "Shader '%s' has a subshader of %zu passes, more than the %zu a subshader can hold; the subshader is dropped.",
              shader.GetName(), count, kMaxSubShaderPasses);
    return false;
}
} // namespace

SubShader::SubShader(MemLabelId memoryLabel)
    : passes(memoryLabel), lightModeValues(memoryLabel), lightModeFirstPass(memoryLabel), tags(memoryLabel),
      pendingUsePasses(memoryLabel), label(memoryLabel)
{
}

SubShader::~SubShader()
{
    // Each entry holds one share of its pass, whether the pass was made here or taken from another
    // shader, so each gives one back.
    for (SubShaderPassEntry& entry : passes)
        ReleaseShaderPass(entry.pass);
}

// Searches two parallel arrays in which one position holds a light mode and the index of the first
// pass drawn in it. Values of 0 and below stand for unknown modes and never match; -1 means no
// pass.
int32_t SubShader::FindPassByLightMode(int32_t lightMode) const
{
    if (lightMode <= 0)
        return -1;
    for (size_t i = 0; i < lightModeValues.size(); ++i)
    {
        if (lightModeValues[i] == lightMode)
            return lightModeFirstPass[i];
    }
    return -1;
}

// Expects `upperName` in upper case already. Entries are copied without adding to the pass's share
// count and with a remap index that belongs to this subshader's shader, so a caller that keeps
// them must take a share and set its own index.
void SubShader::FindPassesByName(core::string_ref upperName, dynamic_array<SubShaderPassEntry>& found) const
{
    for (const SubShaderPassEntry& entry : passes)
    {
        if (core::string_ref(entry.pass->upperName) == upperName)
            found.push_back(entry);
    }
}

void DestroySubShader(SubShader* subShader)
{
    if (subShader != nullptr)
        VISTREL_DELETE(subShader, subShader->label);
}

// A pass found in another shader may itself have been taken from a third, so the pass's own space,
// then that of its shader, comes first. `unnumbered` serves when the pass has no shader or no
// source of keyword spaces is set.
const LocalKeywordSpace* PassKeywordSpace(const ShaderPass& pass, const LocalKeywordSpace* unnumbered)
{
    if (pass.keywordSpace != nullptr)
        return pass.keywordSpace;
    const RuntimeShaderSources& sources = GetRuntimeShaderSources();
    if (pass.shader == nullptr || sources.getKeywordSpace == nullptr)
        return unnumbered;
    return sources.getKeywordSpace(*pass.shader);
}

// The table is added even when a keyword space is missing; it is then left unbuilt and reported.
// The returned index therefore refers to an existing table in either case.
int32_t AppendKeywordRemap(RuntimeShader& runtime, const LocalKeywordSpace* otherSpace, const Shader& shader)
{
    KeywordRemapTable* table = VISTREL_NEW(KeywordRemapTable, runtime.label)(runtime.label);
    const RuntimeShaderSources& sources = GetRuntimeShaderSources();
    const LocalKeywordSpace* ownSpace = sources.getKeywordSpace != nullptr ? sources.getKeywordSpace(shader) : nullptr;
    if (otherSpace != nullptr && ownSpace != nullptr)
        table->Build(*ownSpace, *otherSpace);
    else
        ReportEmptyRuntimeShaderSource("the keyword spaces of shaders");
    runtime.keywordRemaps.push_back(table);
    return static_cast<int32_t>(runtime.keywordRemaps.size() - 1);
}

struct KeywordRemapSharing::Built
{
    std::unordered_map<const LocalKeywordSpace*, int32_t> indices;
};

KeywordRemapSharing::KeywordRemapSharing(RuntimeShader& runtime, const Shader& shader)
    : m_Built(VISTREL_NEW(Built, MemLabelId::TempAlloc)()), m_Runtime(runtime), m_Shader(shader)
{
}

KeywordRemapSharing::~KeywordRemapSharing() { VISTREL_DELETE(m_Built, MemLabelId::TempAlloc); }

// Builds one table per distinct space, so ten passes from the same space get the same index. The
// -1 only holds the place until the table has been added.
int32_t KeywordRemapSharing::IndexFor(const LocalKeywordSpace* otherSpace)
{
    const auto [at, added] = m_Built->indices.try_emplace(otherSpace, -1);
    if (added)
        at->second = AppendKeywordRemap(m_Runtime, otherSpace, m_Shader);
    return at->second;
}

namespace
{
void AddStoredPasses(SubShader& subShader, const SerializedSubShader& stored, Shader& shader)
{
    const MemLabelId label = shader.GetMemoryLabel();
    for (size_t i = 0; i < stored.m_Passes.size(); ++i)
    {
        const SerializedPass& pass = stored.m_Passes[i];
        ShaderPass* created = nullptr;
        switch (pass.m_Type)
        {
        case kSerializedPassNormal:
            created = CreateShaderPass(pass, shader, static_cast<int32_t>(i));
            break;
        case kSerializedPassUse:
            // Keeps the stored index and the number of passes created before it. For normal, use,
            // normal that is index 1 and position 1, so the passes found later land between the
            // two normal ones.
            subShader.pendingUsePasses.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(subShader.passes.size())});
            break;
        case kSerializedPassGrab:
            created = CreateGrabPass(pass, label);
            break;
        default:
            break;
        }
        if (created == nullptr)
            continue;
        subShader.passes.push_back({created, -1});
        ++subShader.passCount;
    }
}
} // namespace

// The result is not complete until ResolveUsePasses has set its tags, LOD and light-mode map. If
// creating a pass throws, the passes made so far are released with the subshader.
SubShader* CreateSubShader(const SerializedSubShader& stored, Shader& shader)
{
    const MemLabelId label = shader.GetMemoryLabel();
    SubShader* subShader = VISTREL_NEW(SubShader, label)(label);
    try
    {
        AddStoredPasses(*subShader, stored, shader);
    }
    catch (...)
    {
        DestroySubShader(subShader);
        throw;
    }
    return subShader;
}

// Takes over `subShader`: it returns the same object, or null after destroying it. `stored` must
// be the record the subshader was created from, because the pending use-passes index into its
// passes.
SubShader* ResolveUsePasses(SubShader* subShader, const SerializedSubShader& stored, std::vector<int32_t>& shaderIDs,
                            bool searchGivenShadersOnly, Shader& shader, RuntimeShader& runtime)
{
    // Indices of pending use-passes wrapped while the passes were stored.
    if (!PassesFit(stored.m_Passes.size(), shader))
    {
        DestroySubShader(subShader);
        return nullptr;
    }
    // Every use-pass is looked up before any is taken in: use-passes that each
    // name many passes would otherwise build a keyword remap and an entry for
    // each of them, past any number a subshader holds, before the drop.
    struct UsedPasses
    {
        dynamic_array<SubShaderPassEntry> found{MemLabelId::TempAlloc};
        const LocalKeywordSpace* otherSpace = nullptr;
    };
    std::vector<UsedPasses> used(subShader->pendingUsePasses.size());
    // Relies on every entry in the `found` lists holding a counted share, which is why the loop
    // below counts a list before it tests whether to drop.
    const auto drop = [&used, subShader]() -> SubShader* {
        for (const UsedPasses& passes : used)
            for (const SubShaderPassEntry& entry : passes.found)
                ReleaseShaderPass(entry.pass);
        DestroySubShader(subShader);
        return nullptr;
    };
    size_t total = subShader->passes.size();
    for (size_t i = 0; i < used.size(); ++i)
    {
        const PendingUsePass& pending = subShader->pendingUsePasses[i];
        CollectUsedPasses(stored.m_Passes[pending.serializedIndex].m_UseName, shaderIDs, searchGivenShadersOnly, shader, used[i].found,
                          used[i].otherSpace);
        // Held from here: looking the next use-pass up may build other shaders.
        for (const SubShaderPassEntry& entry : used[i].found)
            ++entry.pass->shareCount;
        total += used[i].found.size();
        // A single use-pass that finds nothing drops the whole subshader. The limit is tested
        // after each lookup: 32760 passes so far and 10 more make 32770, which is over 32768.
        if (used[i].found.empty() || !PassesFit(total, shader))
            return drop();
    }
    KeywordRemapSharing remaps(runtime, shader);
    std::vector<const dynamic_array<SubShaderPassEntry>*> lists(used.size());
    for (size_t i = 0; i < used.size(); ++i)
    {
        // Replaces the index copied from the other shader, which points into that shader's own
        // tables.
        for (SubShaderPassEntry& entry : used[i].found)
            entry.keywordRemapIndex = remaps.IndexFor(PassKeywordSpace(*entry.pass, used[i].otherSpace));
        lists[i] = &used[i].found;
    }
    InsertUsedPasses(*subShader, lists.data(), lists.size());
    // Now held by the subshader's entries.
    for (UsedPasses& passes : used)
        passes.found.clear();
    subShader->tags.AppendAndSort(stored.m_Tags.tags);
    subShader->lod = stored.m_LOD;
    // Has to follow the merge, because the map stores final pass positions.
    BuildLightModePassMap(*subShader);
    return subShader;
}

// Expects one list per pending use-pass, in the same order, with the insert positions never
// decreasing, as AddStoredPasses leaves them. Share counts are not touched, so the caller's shares
// pass to the merged entries.
void InsertUsedPasses(SubShader& subShader, const dynamic_array<SubShaderPassEntry>* const* found, size_t count)
{
    // One merge: inserting each list in place moved every later entry once per
    // list, quadratic with many use-passes among many passes.
    const dynamic_array<SubShaderPassEntry>& own = subShader.passes;
    size_t total = own.size();
    for (size_t i = 0; i < count; ++i)
        total += found[i]->size();
    dynamic_array<SubShaderPassEntry> merged(subShader.label);
    merged.reserve(total);
    size_t next = 0;
    for (size_t i = 0; i < count && i < subShader.pendingUsePasses.size(); ++i)
    {
        // Copies up to the insert position, kept inside the array and never behind what is already
        // copied. Passes A and B with lists X and Y, both at position 1, come out as A, X, Y, B.
        const size_t at = std::max(next, std::min<size_t>(subShader.pendingUsePasses[i].insertPosition, own.size()));
        for (; next < at; ++next)
            merged.push_back(own[next]);
        for (const SubShaderPassEntry& entry : *found[i])
            merged.push_back(entry);
        subShader.passCount += static_cast<int32_t>(found[i]->size());
    }
    for (; next < own.size(); ++next)
        merged.push_back(own[next]);
    subShader.passes = std::move(merged);
    subShader.pendingUsePasses.clear();
}

void BuildLightModePassMap(SubShader& subShader)
{
    subShader.lightModeValues.clear();
    subShader.lightModeFirstPass.clear();
    const bool anyKnown = std::any_of(subShader.passes.begin(), subShader.passes.end(),
                                      [](const SubShaderPassEntry& entry) { return LightModeOf(*entry.pass) > 0; });
    // When no pass has a known mode the map stays empty and the warnings below are not printed.
    if (!anyKnown)
        return;
    // Runs from last to first so that the earliest pass of a mode writes its index last. Modes 5,
    // 7, 5 first record 2 for mode 5, then 1 for mode 7, and finally replace the 2 by 0.
    for (size_t i = subShader.passes.size(); i-- > 0;)
    {
        const ShaderPass& pass = *subShader.passes[i].pass;
        const int32_t lightMode = LightModeOf(pass);
        if (lightMode <= 0)
        {
            LogFormat(kLogScriptingWarning | kLogNoStackTrace, "Pass '%s' has unknown LightMode\n", pass.name.c_str());
            continue;
        }
        const auto* known = std::find(subShader.lightModeValues.begin(), subShader.lightModeValues.end(), lightMode);
        if (known != subShader.lightModeValues.end())
        {
            subShader.lightModeFirstPass[static_cast<size_t>(known - subShader.lightModeValues.begin())] = static_cast<int16_t>(i);
            continue;
        }
        subShader.lightModeValues.push_back(lightMode);
        subShader.lightModeFirstPass.push_back(static_cast<int16_t>(i));
    }
}
