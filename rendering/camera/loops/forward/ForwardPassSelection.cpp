/*
 * Picks the subshader an object is drawn with, then turns its passes into entries for the forward
 * loop to sort and draw. The choice also reports whether the vertex-lit rules apply, which the
 * filter carries into the pass walk. A pass is kept when its type suits the path and the material
 * has not disabled its light mode.
 */
#include "rendering/camera/loops/forward/ForwardPassSelection.h"

#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SubShaderSelection.h"

namespace
{
    // Rendering paths of the runtime shader's per-path subshaders.
    constexpr int32_t kVertexPath = 0;
    constexpr int32_t kVertexLightmappedPath = 1;
    constexpr int32_t kForwardPath = 2;

    bool IsDisabled(const ForwardPassFilter& filter, uint32_t type)
    {
        // A type beyond the tag table reads as 0, so it counts as disabled only if the material's
        // list itself holds 0.
        const int32_t lightMode = type < uint32_t(kBuiltinPassTypeCount) ? PassTypeLightModeTags[type] : 0;
        for (int32_t i = 0; i < filter.disabledCount; ++i)
            if (filter.disabledLightModes[i] == lightMode)
                return true;
        return false;
    }

    bool TypeQualifies(const ForwardPassFilter& filter, uint32_t type)
    {
        if (filter.vertexLit)
            return type == kForwardPassAlways || (type == kForwardPassVertex && !filter.lightmapped) ||
                   (type == kForwardPassVertexLM && filter.lightmapped);
        return type == kForwardPassAlways || type == kForwardPassForwardBase || type == kForwardPassGrab ||
               (type == kForwardPassForwardAdd && filter.additionalPixelLights);
    }

    bool Qualifies(const ShaderPass& pass, const ForwardPassFilter& filter, uint32_t& type)
    {
        type = uint32_t(PassLightModeType(pass));
        if ((pass.passFlags & kPassFlagRequiresSoftVegetation) != 0 && !filter.softVegetation)
            return false;
        return TypeQualifies(filter, type) && !IsDisabled(filter, type);
    }
}

int32_t ChooseForwardSubShader(const RuntimeShader& shader, bool vertexLitPath, bool lightmapped, bool& vertexLit)
{
    // Set even when the index returned below is -1.
    vertexLit = vertexLitPath || shader.pathSubShader[kForwardPath] == -1;
    if (!vertexLit)
        return shader.pathSubShader[kForwardPath];
    return shader.pathSubShader[lightmapped ? kVertexLightmappedPath : kVertexPath];
}

int32_t AppendForwardPasses(dynamic_array<ForwardPassEntry>& entries, const SubShader& subShader, uint32_t objectIndex,
                            const ForwardPassFilter& filter)
{
    // One walk: the tag lookups behind each pass's light mode are the cost here.
    const size_t first = entries.size();
    const int32_t passCount = int32_t(subShader.passes.size());
    uint32_t type = 0;
    for (int32_t k = 0; k < passCount; ++k)
    {
        ShaderPass* pass = subShader.passes[size_t(k)].pass;
        if (pass == nullptr || !Qualifies(*pass, filter, type))
            continue;
        ForwardPassEntry entry;
        entry.pass = pass;
        entry.objectIndex = objectIndex;
        // The third pass (k = 2) of type 5, if first to qualify, gives 0x01000502. First means
        // first appended, not k = 0, and k must stay below 256 to keep out of the type bits.
        entry.passWord = uint32_t(k) | type << 8 | (entries.size() == first ? uint32_t(kForwardPassFirstOfObject) : 0u);
        entries.push_back(entry);
    }
    // Whether an object is multi-pass is known only after the walk, so the flag is added
    // afterwards to all its entries, the first included.
    const int32_t appended = int32_t(entries.size() - first);
    if (appended >= 2)
        for (size_t e = first; e < entries.size(); ++e)
            entries[e].passWord |= uint32_t(kForwardPassMultiPass);
    return appended;
}
