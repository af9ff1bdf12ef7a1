// Which subshaders the batched draw paths can draw, from the parameters of
// every compiled variant.
#include <algorithm>

#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/InstancingBufferLayout.h"
#include "graphics/shaders/PerDrawLayout.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"

namespace
{
struct CollectedVariant
{
    ShaderSubProgram* variant;
    int32_t stage;
    const char* passName;
};

void CollectSubPrograms(const SubShader& subShader, dynamic_array<CollectedVariant>& out)
{
    for (const SubShaderPassEntry& entry : subShader.passes)
        for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
            if (const ShaderProgram* program = entry.pass->state.programs[stage])
                for (int32_t i = 0; i < program->GetVariantCount(); ++i)
                    if (ShaderSubProgram* variant = program->GetSubProgram(i); variant != nullptr && variant->GetLayout().params != nullptr)
                        out.push_back({variant, stage, entry.pass->name.c_str()});
}

// Bytes of one value of storage type 0-5.
int32_t StorageTypeSize(int32_t type)
{
    static constexpr int32_t kSizes[6] = {4, 4, 1, 2, 2, 4};
    return type >= 0 && type < 6 ? kSizes[type] : 4;
}

// The state of one shader's analysis, shared by its subshaders.
class BatchingAnalysis
{
public:
    BatchingAnalysis(ShaderBatchingData& data, const ShaderPropertySheet* defaults, int32_t shaderID)
        : m_Data(data), m_Defaults(defaults), m_ShaderID(shaderID)
    {
    }

    void AnalyseSubShader(SubShader& subShader);

private:
    bool IsDeclared(FastPropertyName name) const
    {
        for (int32_t type = 0; m_Defaults != nullptr && type < kShaderPropertyTypeCount; ++type)
            if (m_Defaults->FindPropertyIndex(name, type) >= 0)
                return true;
        return false;
    }
    bool Fail(int32_t code, const char* name)
    {
        m_Check->SetReason(code, name);
        return false;
    }
    bool AnalyseVariant(const CollectedVariant& collected);
    bool AnalyseTextures(const GpuProgramParamBlock& params, int32_t stage);
    bool AnalyseConstantBuffer(const GpuProgramConstantBuffer& buffer, const char* passName);
    bool AnalysePerMaterialBuffer(const GpuProgramConstantBuffer& buffer, const char* passName);
    bool AnalyseObjectMatrices(const GpuProgramParamBlock& params);

    ShaderBatchingData& m_Data;
    const ShaderPropertySheet* m_Defaults;
    int32_t m_ShaderID;
    PerDrawLayoutCheck* m_Check = nullptr;
    int32_t m_PerDrawTextureStage = -1;
    ProgramBatchingBindings m_Bindings;
    dynamic_array<MaterialTextureBinding> m_TextureBindings{MemLabelId::TempAlloc};
};

void BatchingAnalysis::AnalyseSubShader(SubShader& subShader)
{
    PerDrawLayoutCheck check(MemLabelId::TempAlloc);
    m_Check = &check;
    subShader.perDrawLayout.Init();
    dynamic_array<CollectedVariant> variants(MemLabelId::TempAlloc);
    CollectSubPrograms(subShader, variants);
    if (variants.empty())
        check.SetReason(kBatchingNoVariants, "");
    m_PerDrawTextureStage = -1;
    for (const CollectedVariant& collected : variants)
        if (!AnalyseVariant(collected))
            break;
    check.Finish();
    subShader.batchingCode = check.GetReason();
    subShader.batchingName = check.GetOffendingName().c_str();
    if (check.GetReason() == kBatchingCompatible)
    {
        check.StoreLayout(subShader.perDrawLayout);
        m_Data.anyBatchingCompatible = true;
    }
    m_Check = nullptr;
}

bool BatchingAnalysis::AnalyseVariant(const CollectedVariant& collected)
{
    const GpuProgramParamBlock& params = *collected.variant->GetLayout().params;
    m_Bindings = ProgramBatchingBindings{};
    m_TextureBindings.clear();
    for (const GpuProgramValueEntry& value : params.values)
        if (IsDeclared(value.name))
            return Fail(kBatchingPropertyOutsidePerMaterial, value.name.GetName());
    for (const GpuProgramBufferEntry& buffer : params.buffers)
        if (IsDeclared(buffer.name))
            return Fail(kBatchingPropertyIsBuffer, buffer.name.GetName());
    for (const GpuProgramRandomWriteEntry& target : params.randomWrites)
        if (IsDeclared(target.name))
            return Fail(kBatchingPropertyIsBuffer, target.name.GetName());
    if (!AnalyseTextures(params, collected.stage))
        return false;
    for (const GpuProgramConstantBuffer& buffer : params.constantBuffers)
        if (!AnalyseConstantBuffer(buffer, collected.passName))
            return false;
    if (!AnalyseObjectMatrices(params))
        return false;
    const ShaderBindingResult stored =
        collected.variant->StoreBatchingBindings(m_Bindings, m_ShaderID, m_TextureBindings.data(), int32_t(m_TextureBindings.size()));
    return stored == kShaderBindingOK || Fail(stored, "");
}

bool BatchingAnalysis::AnalyseTextures(const GpuProgramParamBlock& params, int32_t stage)
{
    for (const GpuProgramTextureEntry& texture : params.textures)
    {
        if (const int32_t slot = GetPerDrawTextureSlot(texture.name); slot >= 0)
        {
            if (m_PerDrawTextureStage != -1 && m_PerDrawTextureStage != stage)
                return Fail(kBatchingPerDrawTexturesInTwoStages, texture.name.GetName());
            m_PerDrawTextureStage = stage;
            ++m_Bindings.perDrawTextureCount;
            m_Bindings.perDrawTextures[slot] = {texture.bindIndex, texture.samplerIndex};
            continue;
        }
        if (m_Defaults == nullptr || m_Defaults->FindPropertyIndex(texture.name, kShaderPropertyTexture) < 0)
            continue;
        int32_t index = 0;
        while (index < m_Data.materialTextureCount && m_Data.materialTextures[index].name != texture.name)
            ++index;
        // The tables hold 64 entries: a shader that needs more cannot be batched.
        if (index == kMaxMaterialTextures || m_TextureBindings.size() == size_t(kMaxMaterialTextures))
            return Fail(kBatchingTooManyMaterialTextures, texture.name.GetName());
        if (index == m_Data.materialTextureCount)
            m_Data.materialTextures[m_Data.materialTextureCount++] = {texture.name, texture.dimension};
        m_TextureBindings.push_back({texture.name, index, texture.bindIndex, texture.samplerIndex});
    }
    return true;
}

bool BatchingAnalysis::AnalyseConstantBuffer(const GpuProgramConstantBuffer& buffer, const char* passName)
{
    const int32_t batchingClass = GetConstantBufferBatchingClass(buffer.name);
    if (batchingClass == kBatchingBufferPerMaterial)
    {
        if (!AnalysePerMaterialBuffer(buffer, passName))
            return false;
    }
    else if (batchingClass == kBatchingBufferPerDraw)
    {
        for (const GpuProgramValueEntry& member : buffer.values)
            if (IsDeclared(member.name))
                return Fail(kBatchingPropertyOutsidePerMaterial, member.name.GetName());
        m_Check->BeginBuffer(buffer.size);
        for (const GpuProgramValueEntry& member : buffer.values)
            m_Check->AddProperty(member);
        if (m_Check->GetReason() != 0)
            return false;
    }
    else
    {
        const bool metadata = batchingClass >= kBatchingBufferDotsMetadata0 && batchingClass <= kBatchingBufferDotsMetadata2;
        if (metadata)
            m_Data.batchingFlags.fetch_or(kBatchingFlagDotsMetadata, std::memory_order_seq_cst);
        for (const GpuProgramValueEntry& member : buffer.values)
        {
            m_Data.dotsMetadata.AddMetadataConstant(buffer.name, member, metadata ? batchingClass - kBatchingBufferDotsMetadata0 : -1);
            if (IsDeclared(member.name))
                return Fail(kBatchingPropertyOutsidePerMaterial, member.name.GetName());
        }
        for (const GpuProgramValueEntry& member : buffer.values)
            if (IsBuiltinPerDrawProperty(member.name))
                return Fail(kBatchingPerDrawPropertyElsewhere, member.name.GetName());
    }
    if (batchingClass < kBatchingBoundBufferClassCount && m_Bindings.constantBufferBindPoints[batchingClass] == -1)
        m_Bindings.constantBufferBindPoints[batchingClass] = buffer.bindIndex;
    if (buffer.kind == kConstantBufferInstancing)
    {
        if (buffer.name == GetBuiltinBatchingNames().instancingPerDraw0)
        {
            m_Bindings.instancedBuffer = buffer.name;
            dynamic_array<InstancingBufferMember> members(MemLabelId::TempAlloc);
            m_Bindings.instancingFlags =
                ReadInstancingBuffer(DescribeInstancingBuffer(buffer, members), m_Bindings.instanceStride, m_Bindings.instancedProperties);
            m_Data.batchingFlags.fetch_or(kBatchingFlagInstancedPerDraw, std::memory_order_seq_cst);
        }
        else if (batchingClass == kBatchingBufferOther)
            m_Data.batchingFlags.fetch_or(kBatchingFlagOtherInstancedBuffer, std::memory_order_seq_cst);
    }
    return true;
}

bool BatchingAnalysis::AnalysePerMaterialBuffer(const GpuProgramConstantBuffer& buffer, const char* passName)
{
    if (m_Data.perMaterialBufferSize == -1)
        m_Data.perMaterialBufferSize = buffer.size;
    else if (buffer.size != m_Data.perMaterialBufferSize)
        return Fail(kBatchingPerMaterialSizeMismatch, passName);
    const BuiltinBatchingNames& names = GetBuiltinBatchingNames();
    for (const GpuProgramValueEntry& member : buffer.values)
    {
        const auto known = std::find_if(m_Data.perMaterialLayout.begin(), m_Data.perMaterialLayout.end(),
                                        [&](const PerMaterialConstant& c) { return c.name == member.name; });
        if (known != m_Data.perMaterialLayout.end())
            continue;
        PerMaterialConstant constant;
        constant.name = member.name;
        constant.kind = member.isMatrix ? kPerMaterialMatrix : member.columns > 1 ? kPerMaterialVector : kPerMaterialFloat;
        constant.valueType = member.dataType;
        if (IsDeclared(member.name))
        {
            const bool asKind = m_Defaults->FindPropertyIndex(member.name, constant.kind) >= 0 ||
                                (constant.kind == kPerMaterialFloat && m_Defaults->FindPropertyIndex(member.name, kShaderPropertyInt) >= 0);
            if (!asKind)
                return Fail(kBatchingPerMaterialKindMismatch, member.name.GetName());
        }
        else if (!member.isMatrix && member.name != names.passValue && member.name != names.objectId)
            return Fail(kBatchingUndeclaredPerMaterialValue, member.name.GetName());
        constant.count = std::max(member.arraySize, 1) * member.rows * (member.arraySize != 0 ? 4 : member.columns);
        constant.offset = member.offset;
        constant.byteSize = constant.count * StorageTypeSize(member.dataType);
        m_Data.perMaterialLayout.push_back(constant);
    }
    for (const GpuProgramValueEntry& member : buffer.values)
        if (IsBuiltinPerDrawProperty(member.name))
            return Fail(kBatchingPerDrawPropertyElsewhere, member.name.GetName());
    return true;
}

bool BatchingAnalysis::AnalyseObjectMatrices(const GpuProgramParamBlock& params)
{
    for (int32_t matrix = 0; matrix < 2; ++matrix)
    {
        const GpuProgramPerDrawBinding& binding = params.perDrawMatrices[matrix];
        if (binding.offset < 0)
            continue;
        const char* name = GetBuiltinPerDrawMatrixName(matrix);
        const GpuProgramConstantBuffer* holder = nullptr;
        for (const GpuProgramConstantBuffer& buffer : params.constantBuffers)
            if (binding.constantBufferIndex >= 0 && buffer.Key() == binding.constantBufferKey)
                holder = &buffer;
        if (holder == nullptr || holder->name != GetBuiltinBatchingNames().perDraw)
            return Fail(kBatchingPerDrawPropertyElsewhere, name);
        GpuProgramValueEntry member;
        member.name.Init(name);
        member.offset = binding.offset;
        member.rows = uint8_t(binding.rows);
        member.columns = uint8_t(binding.columns);
        member.isMatrix = true;
        m_Check->AddProperty(member);
        if (m_Check->GetReason() != 0)
            return false;
    }
    return true;
}
} // namespace

void BuildBatchingData(RuntimeShader* runtime, int32_t renderer, int32_t shaderID, ShaderBatchingData& data)
{
    // A shader read again, or left without a runtime shader of its own, keeps
    // nothing of its earlier analysis.
    data.dotsMetadata.Reset();
    data.perMaterialLayout.clear();
    data.materialTextureCount = 0;
    data.perMaterialBufferSize = -1;
    data.anyBatchingCompatible = false;
    data.batchingFlags.store(0, std::memory_order_seq_cst);
    if (runtime == nullptr)
        return;
    BatchingAnalysis analysis(data, runtime->defaultProperties, shaderID);
    for (SubShader* subShader : runtime->subShaders)
        analysis.AnalyseSubShader(*subShader);
    std::stable_sort(data.perMaterialLayout.begin(), data.perMaterialLayout.end(),
                     [](const PerMaterialConstant& a, const PerMaterialConstant& b) { return a.offset < b.offset; });
    if (renderer == kGfxRendererD3D11 || renderer == kGfxRendererXboxOne || renderer == kGfxRendererD3D12 || renderer == kGfxRendererXboxOneD3D12)
        data.batchingFlags.fetch_and(~uint32_t(kBatchingFlagOtherInstancedBuffer), std::memory_order_seq_cst);
    data.dotsMetadata.Finish();
}
