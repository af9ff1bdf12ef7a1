/*
 * Derives from pass and subshader tags which subshader a shader draws with, overall and for each
 * rendering path, plus its render queue and tag switches. SelectActiveSubShader first refreshes
 * the subshaders through UpdateRenderPathFlags, because the path choice reads the pathMask
 * computed there, then filters them by LOD limit and render pipeline. PassLightModeType is the
 * shared step: it turns a pass's light-mode tag into an index for the path table and the shadow
 * caster searches. Tag values are ids, with 0 standing for an absent tag. Results are stored in
 * the objects, so changed tags or limits need a new selection.
 */
#include "graphics/shaders/SubShaderSelection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"

namespace
{
constexpr int32_t kNoPath = -1;
constexpr int32_t kDefaultQueue = 2000;
// Pass flag bit set from a "PASSFLAGS" tag naming "OnlyDirectional".

enum PassType : int32_t
{
    // The values index PassTypeLightModeTags and kPassTypePath, so they have to keep step with the
    // order of both tables.
    kPassTypeAlways = 0,
    kPassTypeForwardBase = 4,
    kPassTypeForwardAdd = 5,
    kPassTypeShadowCaster = 8,
    kPassTypeNeverExecuted = 13,
};

// Rendering path of each builtin pass type, in the tag registry's pass-type order.
constexpr int32_t kPassTypePath[kBuiltinPassTypeCount] = {
    kNoPath, 0, 1, 1, 2, 2, 3, 3, kNoPath, kNoPath, 4, kNoPath, 5, kNoPath, kNoPath, kNoPath,
};

struct QueueName
{
    const char* name;
    int32_t queue;
};
// ParseRenderQueue compares these with upper-cased text, so a name with a lower-case letter would
// match nothing.
constexpr QueueName kQueueNames[] = {
    {"BACKGROUND", 1000}, {"GEOMETRY", 2000}, {"ALPHATEST", 2450}, {"TRANSPARENT", 3000}, {"OVERLAY", 4000},
};

// An absent tag reads as 0 and is refused even when `value` is 0 too, so two missing ids do not
// pass for a match.
bool TagIs(const SortedShaderTags& tags, int32_t tag, int32_t value)
{
    const int32_t found = tags.ValueOf(tag);
    return found != 0 && found == value;
}

void LogAboutShader(const Shader* shader, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogAboutShader(const Shader* shader, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(kLogError, shader != nullptr ? shader->GetInstanceID() : 0, format, args);
    va_end(args);
}

// Parses the "QUEUE" tag when present; on an unknown name logs and returns false.
bool ReadQueueTag(const SortedShaderTags& tags, const Shader* shader, int32_t& queue)
{
    const int32_t value = tags.ValueOf(kShaderTagQueue);
    if (value == 0)
        return false;
    const core::basic_string text = ShaderTagIDToName(value);
    // `queue` is written on success alone, so a caller's default survives both an absent tag and
    // an unknown name; just the latter is logged.
    if (ParseRenderQueue(text, queue))
        return true;
    LogAboutShader(shader, "Shader %s uses undefined Queue: '%s'", shader != nullptr ? shader->GetName() : "Unknown", text.c_str());
    return false;
}

// Whether any comma-separated name of `list` equals `name` byte for byte.
bool ListNames(std::string_view list, std::string_view name)
{
    while (!list.empty())
    {
        const size_t comma = list.find(',');
        // Without a comma this takes the whole rest. Spaces are not trimmed: "A, B" holds "A" and
        // " B".
        const std::string_view piece = list.substr(0, comma);
        if (!piece.empty() && piece == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A subshader without the tag fits any pipeline; with it, one shared name is enough: tag "A,B"
// passes against "B,C" through B. Against an empty global list a tagged subshader is refused,
// since ListNames finds nothing.
bool AcceptsRenderPipeline(const SubShader& subShader, std::string_view globalPipelines)
{
    const int32_t value = subShader.tags.ValueOf(kShaderTagRenderPipeline);
    if (value == 0)
        return true;
    // Keeps the text alive while `tagNames` points into it.
    const core::basic_string names = ShaderTagIDToName(value);
    std::string_view tagNames(names.c_str(), names.size());
    while (!tagNames.empty())
    {
        const size_t comma = tagNames.find(',');
        if (ListNames(globalPipelines, tagNames.substr(0, comma)))
            return true;
        if (comma == std::string_view::npos)
            break;
        tagNames.remove_prefix(comma + 1);
    }
    return false;
}

// Some stage program has a variant for a shadowed light, or the pass says it supports shadows.
bool PassHandlesShadows(const ShaderPass& pass)
{
    for (const ShaderProgram* program : pass.state.programs)
    {
        if (program != nullptr && program->UsesShadowKeywords())
            return true;
    }
    // Any value of the tag counts here, unlike the switches tested with TagIs.
    return pass.tags.ValueOf(kShaderTagShadowSupport) != 0;
}

// A subshader without passes is refused whatever its tags, and a LOD equal to the limit still
// qualifies.
bool IsAcceptable(const SubShader& subShader, int32_t lodLimit, std::string_view globalPipelines)
{
    return subShader.passCount >= 1 && subShader.lod <= lodLimit && AcceptsRenderPipeline(subShader, globalPipelines);
}
} // namespace

int32_t PassLightModeType(const ShaderPass& pass)
{
    const int32_t lightMode = pass.tags.ValueOf(kShaderTagLightMode);
    if (lightMode == 0)
        return kPassTypeAlways;
    for (int32_t type = 0; type < kBuiltinPassTypeCount; ++type)
    {
        if (PassTypeLightModeTags[type] == lightMode)
            return type;
    }
    // kPassTypePath gives this index no path, so a pass with an unknown light mode adds nothing to
    // pathMask, nor does it count as untagged.
    return kPassTypeNeverExecuted;
}

int32_t PassTypeRenderingPath(int32_t type)
{
    return type >= 0 && type < kBuiltinPassTypeCount ? kPassTypePath[type] : kNoPath;
}

bool ParseRenderQueue(core::string_ref text, int32_t& queue)
{
    std::string upper(text.data(), text.size());
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const QueueName& row : kQueueNames)
    {
        const size_t length = std::strlen(row.name);
        if (upper.size() < length || upper.compare(0, length, row.name) != 0)
            continue;
        if (upper.size() == length)
        {
            queue = row.queue;
            return true;
        }
        const char* rest = upper.c_str() + length;
        char* end = nullptr;
        const long long offset = std::strtoll(rest, &end, 10);
        // A name followed by no number, as in "GEOMETRYLAST", goes on to the other rows and ends
        // in false. Text after the number is ignored: "Geometry-100x" gives 1900.
        if (end != rest)
        {
            // Stored text may name any number; the sum saturates to the queue's range.
            constexpr long long kOffsetLimit = 1LL << 32;
            // strtoll saturates at the long long limits, where adding the base could overflow;
            // limiting the offset to 2^32 first rules that out and still reaches past both int32
            // ends.
            const long long sum = row.queue + std::clamp(offset, -kOffsetLimit, kOffsetLimit);
            queue = static_cast<int32_t>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX));
            return true;
        }
    }
    return false;
}

void UpdateRenderPathFlags(SubShader& subShader, const Shader* shader)
{
    subShader.pathMask = 0;
    subShader.hasForwardAdd = false;
    subShader.forwardBaseOnlyDirectional = false;
    subShader.forwardAddShadows = false;
    subShader.hasClassicLightingPass = false;
    bool sawAlways = false;
    for (const SubShaderPassEntry& entry : subShader.passes)
    {
        const int32_t type = PassLightModeType(*entry.pass);
        if (kPassTypePath[type] != kNoPath)
            subShader.pathMask |= 1 << kPassTypePath[type];
        // Paths 0, 2 and 3 count as classic lighting. The test comes before the fallback mask
        // below, so a subshader with just untagged passes gets paths 0 and 2 without this flag.
        if ((subShader.pathMask & 0b1101) != 0)
            subShader.hasClassicLightingPass = true;
        sawAlways |= type == kPassTypeAlways;
        if (type == kPassTypeForwardBase && (entry.pass->passFlags & kPassFlagOnlyDirectional) != 0)
            subShader.forwardBaseOnlyDirectional = true;
        if (type == kPassTypeForwardAdd)
        {
            subShader.hasForwardAdd = true;
            subShader.forwardAddShadows |= PassHandlesShadows(*entry.pass);
        }
    }
    if (subShader.pathMask == 0 && sawAlways)
        subShader.pathMask = 0b101;

    subShader.shadowCasterPass = -1;
    // Bounded by both passCount and the array size, as the two are stored separately. The lowest
    // matching index wins.
    for (int32_t i = 0; i < subShader.passCount && i < static_cast<int32_t>(subShader.passes.size()); ++i)
    {
        if (PassLightModeType(*subShader.passes[i].pass) == kPassTypeShadowCaster)
        {
            subShader.shadowCasterPass = i;
            break;
        }
    }
    if (TagIs(subShader.tags, kShaderTagForceNoShadowCasting, kShaderTagTrue))
        subShader.castsShadows = false;
    subShader.queue = -1;
    int32_t queue = -1;
    if (ReadQueueTag(subShader.tags, shader, queue))
        subShader.queue = queue;
}

void SelectActiveSubShader(RuntimeShader& runtime, const Shader* shader)
{
    runtime.hasClassicLightingPass = false;
    for (SubShader* subShader : runtime.subShaders)
    {
        // Runs for subshaders the filters below refuse as well, so the shader-wide lighting flag
        // covers them too.
        UpdateRenderPathFlags(*subShader, shader);
        runtime.hasClassicLightingPass |= subShader->hasClassicLightingPass;
    }
    // -1 means the shader sets no limit of its own and the global one applies.
    const int32_t lodLimit = runtime.maximumLOD != -1 ? runtime.maximumLOD : Shader::GetGlobalMaximumLOD();
    const core::string& pipelines = Shader::GetGlobalRenderPipeline();
    const std::string_view globalPipelines(pipelines.c_str(), pipelines.size());

    const int32_t count = static_cast<int32_t>(runtime.subShaders.size());
    runtime.activeSubShader = -1;
    for (int32_t path = 0; path < RuntimeShader::kRenderingPathCount; ++path)
    {
        runtime.pathSubShader[path] = -1;
        for (int32_t j = 0; j < count; ++j)
        {
            const SubShader& subShader = *runtime.subShaders[j];
            if (!IsAcceptable(subShader, lodLimit, globalPipelines))
                continue;
            // Set ahead of the path test: the first acceptable subshader becomes active even if it
            // serves no path.
            if (runtime.activeSubShader < 0)
                runtime.activeSubShader = j;
            if ((subShader.pathMask & (1 << path)) != 0)
            {
                runtime.pathSubShader[path] = j;
                break;
            }
        }
        // A path is offered only when no earlier path is served by an earlier subshader.
        if (path < 2)
            continue;
        // With path 0 served by subshader 0 and path 2 by subshader 1, path 2 is dropped; with
        // both in subshader 0 it stays. Unserved paths hold -1 and must be skipped, as -1 would
        // compare lower than any index. Paths 0 and 1 are not weighed against each other.
        for (int32_t earlier = 0; earlier < path; ++earlier)
        {
            const int32_t served = runtime.pathSubShader[earlier];
            if (served != -1 && served < runtime.pathSubShader[path])
            {
                runtime.pathSubShader[path] = -1;
                break;
            }
        }
    }
    // With nothing acceptable the first subshader is still used. For an empty list this index
    // equals `count`, and the check below returns with the defaults set just before it.
    if (runtime.activeSubShader < 0)
        runtime.activeSubShader = 0;

    runtime.queue = kDefaultQueue;
    runtime.ignoreProjector = false;
    runtime.disableBatching = 0;
    if (runtime.activeSubShader >= count)
        return;
    const SortedShaderTags& tags = runtime.subShaders[runtime.activeSubShader]->tags;
    int32_t queue = kDefaultQueue;
    if (ReadQueueTag(tags, shader, queue))
        runtime.queue = queue;
    runtime.ignoreProjector = TagIs(tags, kShaderTagIgnoreProjector, kShaderTagTrue);
    if (TagIs(tags, kShaderTagDisableBatching, kShaderTagTrue))
        runtime.disableBatching = 1;
    else if (TagIs(tags, kShaderTagDisableBatching, kShaderTagLodFading))
        runtime.disableBatching = 2;
}

// Searches the subshaders regardless of LOD limit, pipeline and active choice. Without a caster
// the result has a null pass and both indices 0, so test `pass` before using the indices.
ShadowCasterPassLocation FindFirstShadowCasterPass(const RuntimeShader& runtime)
{
    for (size_t j = 0; j < runtime.subShaders.size(); ++j)
    {
        const SubShader& subShader = *runtime.subShaders[j];
        for (int32_t i = 0; i < subShader.passCount && i < static_cast<int32_t>(subShader.passes.size()); ++i)
        {
            if (PassLightModeType(*subShader.passes[i].pass) == kPassTypeShadowCaster)
                return {subShader.passes[i].pass, i, static_cast<int32_t>(j)};
        }
    }
    return {};
}

// The lone subshader has no passes, so selection accepts none, leaves the paths at -1 and falls
// back to index 0. It has to be added before selecting, so that this index refers to an existing
// subshader.
RuntimeShader* CreateErrorRuntimeShader()
{
    RuntimeShader* runtime = VISTREL_NEW(RuntimeShader, MemLabelId::Shader)(MemLabelId::Shader);
    runtime->defaultProperties = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    runtime->subShaders.push_back(VISTREL_NEW(SubShader, MemLabelId::Shader)(MemLabelId::Shader));
    SelectActiveSubShader(*runtime, nullptr);
    return runtime;
}
