/*
 * Applies shader passes and draws a tiny chunk of zero vertices with the programs each pass
 * selects, so shader variants are put to use ahead of real rendering. The outer entry points open
 * a frame, prepare the chunk once, then walk subshaders and passes down to one shared step that
 * applies a pass and draws. One route covers a list of shaders with no keywords set, the other
 * replays recorded pass types and keyword strings. The chunk lives in the device's dynamic vertex
 * buffer, so it must be prepared with the same vertex format before the first draw.
 */
#include "graphics/shaders/ShaderWarmup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

#include "core/log/Console.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "objects/types/Object.h"

namespace
{
// The value the base and placeholder programs answer for their output mask.
constexpr uint32_t kPlainProgramOutputs = 15;

// Five float channels packed into stream 0: position fills bytes 0-11, normal 12-23, tangent
// 24-39, and the two texture coordinates 40-47 and 48-55, 56 bytes a vertex. Offsets are written
// by hand, so changing a dimension means moving every later offset too.
VertexChannelsInfo MakeWarmupChannels()
{
    VertexChannelsInfo channels;
    const struct
    {
        int32_t channel;
        uint8_t offset, dimension;
    } layout[] = {{kVertexAttributePosition, 0, 3},
                  {kVertexAttributeNormal, 12, 3},
                  {kVertexAttributeTangent, 24, 4},
                  {kVertexAttributeTexCoord0, 40, 2},
                  {kVertexAttributeTexCoord1, 48, 2}};
    for (const auto& entry : layout)
        channels[entry.channel] = ChannelInfo{0, entry.offset, uint8_t(kVertexFormatFloat), entry.dimension};
    return channels;
}

// Adds up the sizes of the valid channels in stream 0 without looking at their offsets, so it
// gives the vertex stride for channels packed without gaps. For the warm-up format this is 12 + 12
// + 16 + 8 + 8 = 56. A format with nothing in stream 0 gives 0, which the chunk preparation turns
// down.
uint32_t StreamZeroStride(const VertexChannelsInfo& channels)
{
    uint32_t stride = 0;
    for (const ChannelInfo& channel : channels.channels)
        if (channel.IsValid() && channel.stream == 0)
            stride += channel.GetSize();
    return stride;
}

// Begins a frame unless one is open, and ends it on leaving when it began it.
// While the device can render, the draws see the unit-square pixel projection
// and an identity view; the caller's world, view and projection come back on leaving.
class WarmupFrame
{
public:
    // Readiness is asked after the frame is open. When the device can't render, no matrices are
    // saved or changed, but a frame begun here is still ended by the destructor.
    explicit WarmupFrame(GfxDevice& device) : m_Device(device)
    {
        if (!device.IsInsideFrame())
        {
            device.BeginFrame();
            m_Began = true;
        }
        m_CanRender = device.IsReadyToRender();
        if (!m_CanRender)
            return;
        // Saved before the projection is loaded, since afterwards the caller's matrices would
        // already be overwritten.
        m_Matrices.emplace(device);
        LoadPixelOrthoMatrices(device, -1.0f, 100.0f);
    }
    ~WarmupFrame()
    {
        // The caller's transforms go back inside the frame that drew with the warm-up's.
        m_Matrices.reset();
        // A frame the caller had open stays open; ending it here would cut off the caller's own
        // drawing.
        if (m_Began)
            m_Device.EndFrame();
    }
    // A copy would restore the matrices and end the frame a second time.
    WarmupFrame(const WarmupFrame&) = delete;
    WarmupFrame& operator=(const WarmupFrame&) = delete;
    bool CanRender() const { return m_CanRender; }

private:
    GfxDevice& m_Device;
    // Empty while the device can't render, which makes the reset on leaving do nothing.
    std::optional<SavedDeviceMatrices> m_Matrices;
    bool m_Began = false;
    bool m_CanRender = false;
};

// The three zero vertices every draw of a warm-up call uses; false when none can be had.
bool PrepareDummyChunk(GfxDevice& device, const MeshVertexFormat& format)
{
    if (device.GetRenderer() == kGfxRendererNull)
        return false;
    const uint32_t stride = StreamZeroStride(format.GetChannels());
    DynamicVBOPointers pointers;
    DynamicVBO& vbo = device.GetDynamicVBO();
    if (stride == 0 || !vbo.GetChunk(stride, 3, 0, 0, 1, pointers) || pointers.vertices == nullptr)
        return false;
    // Three vertices of one stride each, 168 bytes for the 56-byte warm-up format, so every
    // attribute of each vertex reads as zero.
    std::memset(pointers.vertices, 0, size_t(stride) * 3);
    vbo.ReleaseChunk(3, 0);
    return true;
}

// Only the instance count changes: no buffers are bound.
void SetInstanceCount(GfxDevice& device, uint32_t count) { device.SetConstantBuffers(nullptr, nullptr, 0, int32_t(count)); }

// The chunk drawn instanced by the selected variants: with each count a
// rounding device sizes its buffers for, else once with 32 instances. Nothing
// is drawn when the variants declare no instancing buffer.
void DrawInstancedChunk(GfxDevice& device, const PassProgramSelection& selection, VertexDeclaration* declaration)
{
    // The stage index below reads the selected programs and fills the instancing blocks alike, so
    // both counts must agree. A stage without a program leaves its block null.
    static_assert(kInstancingStageCount == kShaderStageCount);
    const GpuProgramParamBlock* blocks[kInstancingStageCount] = {};
    for (int32_t stage = 0; stage < kInstancingStageCount; ++stage)
        if (const ShaderSubProgram* program = selection.programs[stage])
            blocks[stage] = program->GetLayout().params;
    InstancingLayout layout;
    layout.Init();
    layout.Build(blocks);
    if (!layout.IsInstanced())
        return;
    DynamicVBO& vbo = device.GetDynamicVBO();
    if (HasRoundedDynamicInstanceCounts())
    {
        // 64 bits: the last step passes the largest count.
        for (uint64_t count = 32; count < uint64_t(layout.maxInstances) + 32; count += 32)
        {
            SetInstanceCount(device, uint32_t(std::min<uint64_t>(count, layout.maxInstances)));
            vbo.DrawChunk(declaration, 0);
        }
    }
    else
    {
        SetInstanceCount(device, 32);
        vbo.DrawChunk(declaration, 0);
    }
    // Back to 0 so the count doesn't carry over into the next variant, which may be drawn without
    // instancing.
    SetInstanceCount(device, 0);
}

// Turns the pass's light-mode tag value into a builtin pass type by searching the table that
// InitShaderTags fills, so it must have run. A pass without the tag counts as type 0. The value
// "ShadowCaster" has tag id 2, found at index 8. A light mode outside the table gives -1, which no
// accepted variant asks for.
int32_t PassTypeOf(const ShaderPass& pass)
{
    const int32_t lightMode = pass.tags.ValueOf(kShaderTagLightMode);
    if (lightMode == 0)
        return 0;
    for (int32_t type = 0; type < kBuiltinPassTypeCount; ++type)
        if (PassTypeLightModeTags[type] == lightMode)
            return type;
    return -1;
}
} // namespace

// Built on the first call and kept for the rest of the run, so the reference may be held.
const MeshVertexFormat& GetWarmupVertexFormat()
{
    static const MeshVertexFormat format(MakeWarmupChannels());
    return format;
}

// Applies one pass with the given keywords and draws the prepared chunk; the caller must have a
// frame open and the chunk ready. The answer is added to the combination count: 0 when the shader
// has no runtime form or default properties, the pass can't be applied, or the fragment program is
// passed over. It is 1 otherwise, even if the instanced path finds no instancing buffer and draws
// nothing.
int32_t WarmupPassVariant(Shader& shader, int32_t subShaderIndex, int32_t passIndex, ShaderPass& pass, const GlobalShaderState& globalSheet,
                          const LocalKeywordState& keywords, const MeshVertexFormat& format)
{
    RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr || runtime->defaultProperties == nullptr)
        return 0;
    PassProgramSelection selection;
    const int32_t applied =
        ApplyShaderPass(pass, 0, *runtime->defaultProperties, globalSheet, keywords, &shader, subShaderIndex, passIndex, nullptr, &selection, nullptr);
    if (applied == -1)
        return 0;
    if (const ShaderSubProgram* fragment = selection.programs[2])
    {
        // Null until the device program exists; the output mask then goes unchecked and the draw
        // goes ahead.
        const GpuProgram* program = fragment->GetGpuProgram();
        if (program != nullptr && program->GetOutputMask() != kPlainProgramOutputs)
            return 0;
    }
    GfxDevice& device = *GetGfxDevice();
    // The result of applying the pass also selects the vertex declaration, so the pass has to be
    // applied first.
    VertexDeclaration* declaration = format.GetVertexDeclaration(device, uint32_t(applied));
    if (pass.hasInstancingVariant && shader.GetKeywordSpace().IsGlobalKeywordEnabled(kKeywordInstancingOn, keywords))
        DrawInstancedChunk(device, selection, declaration);
    else
        device.GetDynamicVBO().DrawChunk(declaration, 0);
    return 1;
}

// The pointers in the list must not be null. Nothing is counted when there is no device, it can't
// render or the chunk can't be had. A shader without a runtime form is left out of the shader
// count, while any other is counted even if none of its passes was drawn.
ShaderWarmupCounts WarmupShaders(Shader* const* shaders, int32_t count, const MeshVertexFormat& format)
{
    ShaderWarmupCounts counts;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return counts;
    WarmupFrame frame(*device);
    if (!frame.CanRender() || !PrepareDummyChunk(*device, format))
        return counts;
    std::set<const ShaderPass*> warmedPasses;
    std::set<const ShaderProgram*> warmedPrograms;
    const GlobalShaderState* global = GetGlobalShaderState();
    for (int32_t s = 0; s < count; ++s)
    {
        Shader& shader = *shaders[s];
        RuntimeShader* runtime = shader.GetRuntimeShader();
        if (runtime == nullptr)
            continue;
        GlobalShaderState scratch(MemLabelId::Shader);
        if (global != nullptr)
            scratch.CopyFrom(*global);
        for (int32_t sub = 0; sub < int32_t(runtime->subShaders.size()); ++sub)
        {
            const SubShader& subShader = *runtime->subShaders[size_t(sub)];
            for (int32_t p = 0; p < int32_t(subShader.passes.size()); ++p)
            {
                ShaderPass& pass = *subShader.passes[size_t(p)].pass;
                // A pass reachable through several subshaders, or through a shader listed twice,
                // is handled the first time only.
                if (pass.kind != kShaderPassKindNormal || !warmedPasses.insert(&pass).second)
                    continue;
                const ShaderProgram* vertex = pass.state.programs[1];
                const ShaderProgram* fragment = pass.state.programs[2];
                // The stage with more variants stands for the pass: with 4 vertex and 12 fragment
                // variants the fragment program is taken, and a tie goes to the fragment program
                // as well. If just one stage has a program, that one is taken.
                const ShaderProgram* chosen = vertex != nullptr && fragment != nullptr
                                                  ? (vertex->GetVariantCount() > fragment->GetVariantCount() ? vertex : fragment)
                                                  : (fragment != nullptr ? fragment : vertex);
                if (chosen == nullptr)
                {
                    // A pass with neither program still adds one combination, though nothing is
                    // drawn for it.
                    ++counts.combinations;
                    continue;
                }
                // Passes sharing the chosen program are drawn for the first of them only,
                // whichever program they use in the other stage.
                if (!warmedPrograms.insert(chosen).second)
                    continue;
                const LocalKeywordState keywords(shader.GetKeywordSpace(), MemLabelId::Shader);
                for (int32_t v = 0; v < chosen->GetVariantCount(); ++v)
                    counts.combinations += WarmupPassVariant(shader, sub, p, pass, scratch, keywords, format);
            }
        }
        ++counts.shaders;
    }
    return counts;
}

void WarmupAllShaders()
{
    const auto start = std::chrono::steady_clock::now();
    dynamic_array<Object*> objects(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Shader::GetTypeInfo(), objects, false);
    dynamic_array<Shader*> shaders(MemLabelId::TempAlloc);
    // The search was made for the shader type, which is what makes the unchecked cast valid.
    for (Object* object : objects)
        shaders.push_back(static_cast<Shader*>(object));
    const ShaderWarmupCounts counts = WarmupShaders(shaders.data(), int32_t(shaders.size()), GetWarmupVertexFormat());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintToConsole("Shader warmup: %i shaders %i combinations %.3fs\n", counts.shaders, counts.combinations, seconds);
}

// Opens no frame and prepares no chunk: the caller does both, with this same format. Each recorded
// variant is drawn with every normal pass of its pass type, in each subshader within the global
// maximum LOD, so one record can add several combinations.
ShaderWarmupCounts WarmupShaderVariants(Shader& shader, const dynamic_array<ShaderVariantInfo>& variants, const MeshVertexFormat& format)
{
    ShaderWarmupCounts counts;
    RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr)
        return counts;
    LocalKeywordState keywords(shader.GetKeywordSpace(), MemLabelId::Shader);
    GlobalShaderState scratch(MemLabelId::Shader);
    if (const GlobalShaderState* global = GetGlobalShaderState())
        scratch.CopyFrom(*global);
    for (const ShaderVariantInfo& variant : variants)
    {
        // The valid range is that of the builtin pass types, 0 to 15. It also keeps out -1, which
        // would otherwise match passes with an unlisted light mode.
        if (variant.passType < 0 || variant.passType > 15)
            continue;
        for (int32_t sub = 0; sub < int32_t(runtime->subShaders.size()); ++sub)
        {
            const SubShader& subShader = *runtime->subShaders[size_t(sub)];
            if (subShader.lod > Shader::GetGlobalMaximumLOD())
                continue;
            for (int32_t p = 0; p < int32_t(subShader.passes.size()); ++p)
            {
                ShaderPass& pass = *subShader.passes[size_t(p)].pass;
                if (pass.kind != kShaderPassKindNormal || PassTypeOf(pass) != variant.passType)
                    continue;
                // The same keyword state serves all variants, so it is emptied first; keywords
                // from the previous variant must not remain.
                keywords.ClearAll();
                shader.GetKeywordSpace().ParseKeywordString(variant.keywords, keywords);
                counts.combinations += WarmupPassVariant(shader, sub, p, pass, scratch, keywords, format);
            }
        }
    }
    ++counts.shaders;
    return counts;
}

void ShaderVariantCollection::WarmUp(bool force)
{
    if (isWarmedUp && !force)
        return;
    // Set before the checks below, so a call that finds no device or can't render also marks the
    // collection, and later calls return at once unless forced.
    isWarmedUp = true;
    GfxDevice* device = GetGfxDevice();
    if (shaders.empty() || device == nullptr)
        return;
    WarmupFrame frame(*device);
    if (!frame.CanRender() || !PrepareDummyChunk(*device, GetWarmupVertexFormat()))
        return;
    for (const auto& [id, variants] : shaders)
    {
        // An object already resolvable is used as it is, and loading is tried only when that
        // fails. Id 0, an object that can't be loaded and one that isn't a shader are passed over
        // without stopping the rest.
        Object* object = id != 0 ? Object::ResolveInstanceID(id) : nullptr;
        if (object == nullptr && id != 0)
            object = Object::LoadByInstanceID(id);
        if (object != nullptr && object->Is<Shader>())
            WarmupShaderVariants(*static_cast<Shader*>(object), variants, GetWarmupVertexFormat());
    }
}
