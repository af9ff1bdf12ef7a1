// The compute shader object: platform variant choice, kernels, keywords,
// parameter values and bindings, and the keyword variant of a kernel.
#include "graphics/shaders/ComputeShader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/TextureIDReuseCount.h"
#include "graphics/shaders/ComputeShaderData.h"
#include "graphics/shaders/ComputeShaderRuntime.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/types/ObjectTransfer.h"

// Chooses the stored platform variant that fits the running device and builds run-time state from
// it: kernels, constant buffers and a keyword space. Kernels and buffers are matched to the chosen
// variant's records by index, and compiled kernel variants point into those records, so the state
// has to be released before the stored list changes and built again after. Setters keep parameter
// values, textures and buffers by name. A kernel lookup reduces the enabled and global keywords to
// those the kernel knows, then finds or creates the variant for that set.
VISTREL_IMPLEMENT_CLASS(ComputeShader, 72, {});

namespace
{
constexpr uint32_t kKeywordHashSeed = 0x8F37154Bu;

// Hashes the raw 64-bit words, so a state of two words feeds 16 bytes. Equal states give equal
// hashes, but different states may collide, which is why variants with one hash form a chain and
// lookups compare the keywords as well.
uint32_t HashKeywords(const LocalKeywordState& state)
{
    return XXH32(state.GetWords(), size_t(state.GetWordCount() * sizeof(uint64_t)), kKeywordHashSeed);
}
} // namespace

void LogComputeError(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatV(kLogError, instanceID, format, args);
    va_end(args);
}

void LogComputeErrorOnce(int32_t instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The text is finished before the argument list is closed, because the once-only logger takes
    // a plain string and not a format.
    const core::string message = FormatToStringV(format, args);
    va_end(args);
    LogMessageOnce(message.c_str(), kLogError, instanceID);
}

// Frees the block only. The device program is destroyed earlier, by ReleaseRuntimeState, since
// that needs the device.
ComputeKernelVariant::~ComputeKernelVariant()
{
    if (block != nullptr)
        VISTREL_FREE(MemLabelId::Shader, block);
}

ComputeKernelRuntime::~ComputeKernelRuntime()
{
    for (auto& slot : variants)
    {
        auto* variant = static_cast<ComputeKernelVariant*>(slot.value);
        while (variant != nullptr)
        {
            // The link is read before the delete, as it lives inside the variant being freed.
            ComputeKernelVariant* next = variant->nextWithHash;
            VISTREL_DELETE(variant, MemLabelId::Shader);
            variant = next;
        }
    }
}

// Members are initialized in the order the class declares them. The keyword space has to stay
// declared before the enabled keywords, whose constructor is handed the dereferenced space.
ComputeShader::ComputeShader(MemLabelId label)
    : NamedObject(label)
    , m_Variants(label)
    , m_ParameterValues(label)
    , m_ConstantBuffers(label)
    , m_Kernels(label)
    , m_KeywordSpace(VISTREL_NEW(LocalKeywordSpace, label)(label))
    , m_EnabledKeywords(VISTREL_NEW(LocalKeywordState, label)(*m_KeywordSpace, label))
    , m_OwnSheet(VISTREL_NEW(ShaderPropertySheet, label)(label))
{
}

ComputeShader::~ComputeShader()
{
    ReleaseRuntimeState();
    m_OwnSheet->Release();
    // The enabled state was constructed on the space, so it goes first and the space after it.
    VISTREL_DELETE(m_EnabledKeywords, GetMemoryLabel());
    VISTREL_DELETE(m_KeywordSpace, GetMemoryLabel());
}

void ComputeShader::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // BuildRuntimeState appends to the kernel and buffer lists without clearing them, so a
    // repeated load has to empty them first.
    ReleaseRuntimeState();
    BuildRuntimeState();
}

void ComputeShader::CleanupBeforeDestroy()
{
    ReleaseRuntimeState();
    Super::CleanupBeforeDestroy();
}

// Matches on the renderer alone: when a variant for it exists, the level asked for is ignored. The
// pointer returned lies inside the list and holds only until the list next grows or is replaced.
ComputeShaderPlatformVariant* ComputeShader::FindOrAddPlatformVariant(int32_t renderer, int32_t level)
{
    if (renderer == kComputeRendererOfDevice)
    {
        const GfxDevice* device = GetGfxDevice();
        // Without a device the null renderer is looked up, so a variant is still found or added.
        renderer = device != nullptr ? device->GetRenderer() : kGfxRendererNull;
    }
    for (ComputeShaderPlatformVariant& variant : m_Variants)
        if (variant.targetRenderer == renderer)
            return &variant;
    // Growing the list moves the variants the run-time state points into: it is built again.
    const bool rebuild = m_Selected != nullptr;
    if (rebuild)
        ReleaseRuntimeState();
    ComputeShaderPlatformVariant& added = m_Variants.emplace_back();
    added.targetRenderer = renderer;
    added.targetLevel = level;
    // The index is kept instead of the reference because the rebuild calls this method again and
    // could add a variant for the device's renderer, which would move the elements.
    const size_t index = m_Variants.size() - 1;
    if (rebuild)
        BuildRuntimeState();
    return &m_Variants[index];
}

// Expects empty kernel and buffer lists. Keywords of every kernel are registered before any kernel
// gets its mask, so all masks are made on the finished space.
void ComputeShader::BuildRuntimeState()
{
    // While this is null, FindOrAddPlatformVariant adds a variant without a rebuild. A stale
    // pointer here would make it call back into this method.
    m_Selected = nullptr;
    m_Selected = FindOrAddPlatformVariant(kComputeRendererOfDevice, 0);
    // Each rebuild starts with no keyword enabled, so earlier EnableKeyword calls do not carry
    // over.
    m_EnabledKeywords->ClearAll();
    for (const ComputeShaderKernelParent& kernel : m_Selected->kernels)
    {
        for (const core::string& name : kernel.localKeywords)
            m_KeywordSpace->FindOrAddKeywordForState(name, true, *m_EnabledKeywords);
        for (const core::string& name : kernel.globalKeywords)
            m_KeywordSpace->FindOrAddKeywordForState(name, false, *m_EnabledKeywords);
    }
    if (ShaderKeywordSpace* global = GetGlobalShaderKeywordSpace())
    {
        // The global names are borrowed between lock and unlock, so the map has to be updated
        // inside that pair.
        m_KeywordSpace->UpdateGlobalKeywordMap(global->LockKeywordNames());
        global->UnlockKeywordNames();
    }
    // The space may have gained keywords since the state was constructed, so the state is fitted
    // to its present size.
    m_EnabledKeywords->ResizeToSpace(*m_KeywordSpace);
    for (const ComputeShaderKernelParent& kernel : m_Selected->kernels)
    {
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        for (const auto* list : {&kernel.localKeywords, &kernel.globalKeywords})
            for (const core::string& keyword : *list)
                names.push_back(keyword);
        LocalKeywordState valid(*m_KeywordSpace, GetMemoryLabel());
        // The kernel's local and global names together become its mask of valid keywords, which
        // GetEffectiveKeywords later applies.
        m_KeywordSpace->StateFromNames(names, valid);
        // Pushed in stored order, so that m_Kernels[i] belongs to m_Selected->kernels[i]; the
        // lookups use one index for both.
        m_Kernels.push_back(VISTREL_NEW(ComputeKernelRuntime, MemLabelId::Shader)(valid));
    }
    for (size_t i = 0; i < m_Selected->constantBuffers.size(); ++i)
    {
        ComputeRuntimeConstantBuffer* buffer = VISTREL_NEW(ComputeRuntimeConstantBuffer, MemLabelId::Shader)();
        buffer->layout = int32_t(i);
        m_ConstantBuffers.push_back(buffer);
    }
}

// Leaves m_Selected as it was. Lookups that test the size of m_Kernels fail from here until the
// next build, while GetKernelCount still answers from the selected variant.
void ComputeShader::ReleaseRuntimeState()
{
    GfxDevice* device = GetGfxDevice();
    for (ComputeKernelRuntime* kernel : m_Kernels)
    {
        // Programs are destroyed before the kernel is deleted, because the kernel's destructor
        // frees the variants that hold the program pointers.
        for (auto& slot : kernel->variants)
            for (auto* variant = static_cast<ComputeKernelVariant*>(slot.value); variant != nullptr; variant = variant->nextWithHash)
                if (variant->program != nullptr && device != nullptr)
                    device->DestroyComputeProgram(variant->program);
        VISTREL_DELETE(kernel, MemLabelId::Shader);
    }
    m_Kernels.clear();
    // The Metal device keeps no compute constant buffers of its own: their data travels with each dispatch.
    for (ComputeRuntimeConstantBuffer* buffer : m_ConstantBuffers)
        VISTREL_DELETE(buffer, MemLabelId::Shader);
    m_ConstantBuffers.clear();
    for (ComputeParameterValue* value : m_ParameterValues)
    {
        if (value->bytes != nullptr)
            VISTREL_FREE(MemLabelId::Shader, value->bytes);
        VISTREL_DELETE(value, MemLabelId::Shader);
    }
    m_ParameterValues.clear();
}

int32_t ComputeShader::GetKernelCount() const
{
    return m_Selected != nullptr ? int32_t(m_Selected->kernels.size()) : 0;
}

// Needs a selected variant and an index below GetKernelCount; neither is checked.
const char* ComputeShader::KernelName(uint32_t kernel) const
{
    return m_Selected->kernels[kernel].name.GetName();
}

int32_t ComputeShader::FindKernel(FastPropertyName name) const
{
    for (int32_t i = 0; i < GetKernelCount(); ++i)
        if (m_Selected->kernels[size_t(i)].name == name)
            return i;
    LogComputeError(GetInstanceID(), "Kernel '%s' not found", name.GetName());
    return -1;
}

// The sizes come from the variant for the current global state, which is created if it does not
// exist yet. On false the output array is left untouched.
bool ComputeShader::GetKernelThreadGroupSizes(uint32_t kernel, uint32_t sizes[3])
{
    if (kernel >= uint32_t(GetKernelCount()))
        return false;
    const ComputeKernelVariant* variant = GetKernelVariant(kernel, nullptr);
    if (variant == nullptr)
        return false;
    std::memcpy(sizes, variant->kernel->threadGroupSize, sizeof(uint32_t) * 3);
    return true;
}

bool ComputeShader::IsSupported(uint32_t kernel)
{
    if (kernel >= uint32_t(GetKernelCount()))
        return false;
    const ComputeKernelVariant* variant = GetKernelVariant(kernel, nullptr);
    if (variant == nullptr)
        return false;
    // Every required bit has to be among the device's. Requirements 0110 against capabilities 0010
    // leave 0100, so the kernel is unsupported; against 0111 nothing is left and it is supported.
    return (uint64_t(variant->kernel->requirements) & ~GetGraphicsCaps().shaderCaps) == 0;
}

int32_t ComputeShader::GetKernelTextureDimension(uint32_t kernel, FastPropertyName name)
{
    const ComputeKernelVariant* variant = GetKernelVariant(kernel, nullptr);
    if (variant == nullptr)
        return -1;
    for (const ComputeShaderResource& texture : variant->kernel->textures)
        if (texture.name == name)
            return texture.texDimension;
    return -1;
}

void ComputeShader::UpdateGlobalKeywordMap(const dynamic_array<core::string>& globalNames)
{
    m_KeywordSpace->UpdateGlobalKeywordMap(globalNames);
}

bool ComputeShader::EnableKeyword(core::string_ref name) { return m_KeywordSpace->EnableKeywordByName(name, *m_EnabledKeywords); }
bool ComputeShader::DisableKeyword(core::string_ref name) { return m_KeywordSpace->DisableKeywordByName(name, *m_EnabledKeywords); }

void ComputeShader::SetLocalKeyword(uint16_t index, bool on)
{
    // An index past the end of the keyword space is ignored without a message.
    if (index < m_KeywordSpace->GetKeywordCount())
        m_KeywordSpace->SetKeyword(index, on, *m_EnabledKeywords);
}

// Values are shared by all kernels and kept once per name. Each value lists the buffer items that
// read it, so a later set can mark them without searching the layouts again.
void ComputeShader::SetParameterData(FastPropertyName name, size_t length, const void* bytes)
{
    ComputeParameterValue* value = nullptr;
    for (ComputeParameterValue* candidate : m_ParameterValues)
        if (candidate->name == name)
            value = candidate;
    const bool added = value == nullptr;
    if (added)
    {
        value = VISTREL_NEW(ComputeParameterValue, MemLabelId::Shader)();
        value->name = name;
        m_ParameterValues.push_back(value);
    }
    // Storage only grows. After 16 bytes, a set of 4 bytes reuses the block; a set of 64 replaces
    // it, and the old contents need no copy because the new value covers the full length.
    if (value->length < length)
    {
        if (value->bytes != nullptr)
            VISTREL_FREE(MemLabelId::Shader, value->bytes);
        value->bytes = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Shader, length, 16));
        value->length = length;
    }
    // A shorter value overwrites the leading bytes; the longest length stays.
    if (length != 0)
        std::memcpy(value->bytes, bytes, length);
    if (!added)
    {
        // The links made when the value was first added are used here, so items of other
        // parameters keep their state.
        for (const auto& [buffer, item] : value->users)
            m_ConstantBuffers[buffer]->items[item].changed = 1;
        return;
    }
    // Items store an index and not a pointer. It stays right because values are only appended,
    // until ReleaseRuntimeState clears the whole list.
    const int32_t valueIndex = int32_t(m_ParameterValues.size()) - 1;
    for (uint32_t i = 0; i < uint32_t(m_ConstantBuffers.size()); ++i)
    {
        dynamic_array<ComputeConstantBufferItem>& items = m_ConstantBuffers[i]->items;
        for (uint32_t j = 0; j < uint32_t(items.size()); ++j)
        {
            // An item names its parameter by two indices, first the buffer layout in the selected
            // variant and then the parameter within it.
            if (m_Selected->constantBuffers[size_t(items[j].layout)].params[size_t(items[j].param)].name != name)
                continue;
            items[j].value = valueIndex;
            value->users.push_back({i, j});
        }
    }
}

bool ComputeShader::SetKernelTextureParam(uint32_t kernel, FastPropertyName name, TextureID texture, int32_t dimension, int32_t mip,
                                          bool notRandomWrite)
{
    if (kernel >= uint32_t(m_Kernels.size()))
        return false;
    // A second set under the same name replaces the whole binding. The reuse count current at this
    // moment is stored beside the texture ID.
    m_Kernels[kernel]->textures.FindOrAdd(name, {}) = {texture, dimension, mip, uint8_t(notRandomWrite ? 1 : 0), GetTextureIDReuseCount()};
    return true;
}

bool ComputeShader::SetKernelParam(uint32_t kernel, FastPropertyName name, GfxBufferID buffer)
{
    if (kernel >= uint32_t(m_Kernels.size()))
    {
        LogComputeError(GetInstanceID(), "Kernel index (%i) out of range", int32_t(kernel));
        return false;
    }
    m_Kernels[kernel]->buffers.FindOrAdd(name, 0) = buffer;
    return true;
}

void ComputeShader::SetConstantBufferParam(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size)
{
    m_OwnSheet->SetConstantBuffer(name, bufferHandle, offset, size, 0);
}

LocalKeywordState ComputeShader::GetEffectiveKeywords(uint32_t kernel, const GlobalShaderState& state) const
{
    LocalKeywordState effective(*m_KeywordSpace, GetMemoryLabel());
    // Global keywords are mapped into this shader's space and combined with its own enabled ones.
    m_KeywordSpace->MapGlobalKeywords(state.GetKeywords(), *m_EnabledKeywords, effective);
    // Drops keywords this kernel was not compiled with. Enabled 1011 with valid 0011 gives 0011,
    // so states that differ only in unrelated keywords share one variant.
    effective.And(m_Kernels[kernel]->validKeywords);
    return effective;
}

ComputeKernelVariant* ComputeShader::GetKernelVariant(uint32_t kernel, const GlobalShaderState* state)
{
    if (state == nullptr)
        state = GetGlobalShaderState();
    // The run-time list is tested, not the stored one, so a released shader yields null here.
    if (state == nullptr || kernel >= uint32_t(m_Kernels.size()))
        return nullptr;
    const LocalKeywordState effective = GetEffectiveKeywords(kernel, *state);
    const uint32_t hash = HashKeywords(effective);
    auto found = m_Kernels[kernel]->variants.find(hash);
    // Walks the variants that share the hash; only an exact keyword match is returned.
    if (found != m_Kernels[kernel]->variants.end())
        for (auto* variant = static_cast<ComputeKernelVariant*>(found->value); variant != nullptr; variant = variant->nextWithHash)
            if (variant->keywords == effective)
                return variant;
    return CreateKernelVariant(kernel, effective);
}

ComputeKernelVariant* ComputeShader::CreateKernelVariant(uint32_t kernel, const LocalKeywordState& effective)
{
    core::string text(MemLabelId::TempAlloc);
    m_KeywordSpace->GetKeywordString(effective, false, text);
    // The text has to equal a stored map key exactly, including the order in which the space
    // writes the names.
    const ComputeShaderKernel* compiled = m_Selected->kernels[kernel].FindVariant(text);
    if (compiled == nullptr)
    {
        LogComputeErrorOnce(GetInstanceID(), "Compute shader (%s): Can't find kernel (%i) variant with keywords: %s", GetName(), int32_t(kernel),
                            text.c_str());
        // Nothing is cached for a failed search, so the next request searches again; only the
        // message is held back.
        return nullptr;
    }
    const uint32_t hash = HashKeywords(effective);
    auto* variant = VISTREL_NEW(ComputeKernelVariant, MemLabelId::Shader)(effective, hash);
    // Points into the selected platform variant, so this record may not outlive that list.
    variant->kernel = compiled;
    void*& head = m_Kernels[kernel]->variants.find_or_add(hash);
    variant->nextWithHash = static_cast<ComputeKernelVariant*>(head);
    // The new variant becomes the head of its hash chain before it is built, so later lookups
    // return it whatever the build step achieved.
    head = variant;
    BuildKernelVariant(kernel, *variant);
    return variant;
}

template<class TransferFunction>
void ComputeShader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    if (transfer.IsRemapPPtrTransfer())
        return;
    // The stored list is transferred through a temporary copy, so on a read the live list stays
    // intact until the run-time state that points into it is released.
    AlignedVector<ComputeShaderPlatformVariant> variants(GetMemoryLabel());
    if (!transfer.IsReading())
        variants.assign(m_Variants.begin(), m_Variants.end());
    transfer.Transfer(variants, "variants", kAlignBytesFlag);
    if (!transfer.IsReading())
        return;
    ReleaseRuntimeState();
    // The assignment below replaces the records this pointed to. AwakeFromLoad selects a variant
    // again and rebuilds.
    m_Selected = nullptr;
    m_Variants.assign(variants.begin(), variants.end());
}

VISTREL_IMPLEMENT_TRANSFER(ComputeShader)

void RemapComputeShaderKeywords(const dynamic_array<core::string>& globalNames)
{
    dynamic_array<Object*> shaders(MemLabelId::TempAlloc);
    // Reaches every shader object found, so each one's own map follows the new global numbering.
    Object::FindObjectsOfType(ComputeShader::GetTypeInfo(), shaders, false);
    for (Object* object : shaders)
        static_cast<ComputeShader*>(object)->UpdateGlobalKeywordMap(globalNames);
}
