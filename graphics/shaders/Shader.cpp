#include "graphics/shaders/Shader.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/ImmediatePassRecord.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderDeferredDeviceWork.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "objects/plugins/NativePluginQueries.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(Shader, 48, {});

namespace
{
RuntimeShader* s_ErrorRuntimeShader = nullptr;
int32_t s_GlobalMaximumLOD = INT32_MAX;

core::string& GlobalRenderPipeline()
{
    static core::string names(MemLabelId::Shader);
    return names;
}

// The shader this thread reads or prepares aside; null on the main thread.
thread_local const Shader* t_ShaderReadAside = nullptr;

void ReplayDeviceWork(const ShaderDeferredDeviceWork& work)
{
    GfxDevice* device = GetGfxDevice();
    for (uint64_t key : work.constantBuffers)
    {
        if (device != nullptr)
            device->UpdateConstantBuffer(reinterpret_cast<ConstantBufferHandle*>(static_cast<uintptr_t>(key)), nullptr, 0);
    }
    for (ShaderPassState* state : work.passStates)
        RequestPassDeviceStates(*state);
}

// Points this thread's deferred device work at a shader's record while it is
// prepared, and always clears it again.
class DeferredDeviceWorkScope
{
public:
    explicit DeferredDeviceWorkScope(ShaderDeferredDeviceWork* work) { SetThreadShaderDeferredDeviceWork(work); }
    ~DeferredDeviceWorkScope() { SetThreadShaderDeferredDeviceWork(nullptr); }
    DeferredDeviceWorkScope(const DeferredDeviceWorkScope&) = delete;
    DeferredDeviceWorkScope& operator=(const DeferredDeviceWorkScope&) = delete;
};

std::vector<int32_t> DependencyIDs(const dynamic_array<ShaderReference>& dependencies)
{
    std::vector<int32_t> ids;
    ids.reserve(dependencies.size());
    for (const ShaderReference& dependency : dependencies)
        ids.push_back(dependency.instanceID);
    return ids;
}

template<class Function>
void ForEachLiveShader(Function function)
{
    dynamic_array<Object*> shaders(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Shader::GetTypeInfo(), shaders, false);
    for (Object* object : shaders)
        function(*static_cast<Shader*>(object));
}

// Shaders without a runtime shader have nothing to select from.
void SelectAgainInEveryShader(bool nameInMessages)
{
    ForEachLiveShader([nameInMessages](Shader& shader) {
        if (RuntimeShader* runtime = shader.GetRuntimeShader())
            SelectActiveSubShader(*runtime, nameInMessages ? &shader : nullptr);
    });
}

void EnsureRuntimeShaderOfFound(Shader& shader)
{
    shader.EnsureRuntimeShader();
}

// A parsed form's name while it has one, else the name kept beside it.
const char* NameOf(const SerializedShader* form, const core::string& kept)
{
    return form != nullptr && !form->m_Name.empty() ? form->m_Name.c_str() : kept.c_str();
}
} // namespace

Shader::Shader(MemLabelId label)
    : NamedObject(label)
    , m_ParsedForm(VISTREL_NEW(SerializedShader, label)())
    , m_KeywordSpace(VISTREL_NEW(LocalKeywordSpace, label)(label))
    , m_PropertyInfo(label)
    , m_Dependencies(label)
    , m_RuntimeShader(s_ErrorRuntimeShader)
    , m_ShaderName(label)
    , m_DeferredDeviceWork(VISTREL_NEW(ShaderDeferredDeviceWork, label)(label))
    , m_BatchingData(VISTREL_NEW(ShaderBatchingData, label)())
    , m_ReadName(label)
    , m_ReadDependencies(label)
    , m_RetiredKeywordSpaces(label)
{
    if (s_ErrorRuntimeShader == nullptr)
        s_GlobalMaximumLOD = INT32_MAX;
    RefreshActiveSubShader();
}

Shader::~Shader()
{
    ForgetBuiltinShader(this);
    VISTREL_DELETE(m_PlatformBlobs, GetMemoryLabel());
    VISTREL_DELETE(m_ParsedForm, GetMemoryLabel());
    DiscardReadAside();
    // Passes other shaders share keep the spaces they were made in.
    LocalKeywordSpace::Release(m_KeywordSpace);
    for (LocalKeywordSpace* retired : m_RetiredKeywordSpaces)
        LocalKeywordSpace::Release(retired);
    VISTREL_DELETE(m_DeferredDeviceWork, GetMemoryLabel());
    VISTREL_DELETE(m_BatchingData, GetMemoryLabel());
}

Shader::ReadAsideScope::ReadAsideScope(const Shader& shader, bool active) : m_Outer(t_ShaderReadAside), m_Active(active)
{
    if (m_Active)
        t_ShaderReadAside = &shader;
}

Shader::ReadAsideScope::~ReadAsideScope()
{
    if (m_Active)
        t_ShaderReadAside = m_Outer;
}

void Shader::FreeParsedForm()
{
    // A loading thread starting a read takes the name from here.
    std::lock_guard<Mutex> lock(m_ReadHandoff);
    if (m_ParsedForm != nullptr && !m_ParsedForm->m_Name.empty())
        m_ShaderName = core::string_ref(m_ParsedForm->m_Name);
    VISTREL_DELETE(m_PlatformBlobs, GetMemoryLabel());
    m_PlatformBlobs = nullptr;
    VISTREL_DELETE(m_ParsedForm, GetMemoryLabel());
    m_ParsedForm = nullptr;
}

const char* Shader::GetNameString() const
{
    return NameOf(m_ParsedForm, m_ShaderName);
}

const char* Shader::GetName() const
{
    return ReadsAsideOnThisThread() ? NameOf(m_ReadForm, m_ReadName) : GetNameString();
}

void Shader::SetName(const char* name)
{
    // A read kept aside names the shader at the awake.
    if (ReadsAsideOnThisThread())
    {
        m_ReadName = core::string_ref(name);
        return;
    }
    std::lock_guard<Mutex> lock(m_ReadHandoff);
    m_ShaderName = core::string_ref(name);
}

bool Shader::ReadsAsideOnThisThread() const
{
    return t_ShaderReadAside == this;
}

const LocalKeywordSpace& Shader::GetKeywordSpaceForBuild() const
{
    return ReadsAsideOnThisThread() ? *m_ReadKeywordSpace : *m_KeywordSpace;
}

const BlobStore* Shader::GetPlatformBlobsForBuild() const
{
    return ReadsAsideOnThisThread() ? m_ReadPlatformBlobs : m_PlatformBlobs;
}

void Shader::BeginReadAside()
{
    // Taken before a build has published and consumed what it builds from, the
    // build gives way; taken after, this read leaves everything it uses alone.
    std::lock_guard<Mutex> lock(m_ReadHandoff);
    m_LoadingThreadRead.store(true);
    // An earlier preparation names the space replaced here.
    DiscardReadAside();
    m_ReadForm = VISTREL_NEW(SerializedShader, GetMemoryLabel())();
    m_ReadKeywordSpace = VISTREL_NEW(LocalKeywordSpace, GetMemoryLabel())(GetMemoryLabel());
    m_ReadName = core::string_ref(GetNameString());
}

void Shader::DiscardReadAside()
{
    DiscardPreparedRuntimeShader();
    VISTREL_DELETE(m_ReadForm, GetMemoryLabel());
    m_ReadForm = nullptr;
    LocalKeywordSpace::Release(m_ReadKeywordSpace);
    m_ReadKeywordSpace = nullptr;
    VISTREL_DELETE(m_ReadPlatformBlobs, GetMemoryLabel());
    m_ReadPlatformBlobs = nullptr;
    m_ReadDependencies.clear();
    m_ReadNonModifiableTextures.clear();
    m_ReadShaderIsBaked = false;
}

void Shader::PublishReadAside()
{
    if (m_ReadForm == nullptr)
        return;
    VISTREL_DELETE(m_ParsedForm, GetMemoryLabel());
    m_ParsedForm = m_ReadForm;
    m_ReadForm = nullptr;
    RetireKeywordSpace(m_ReadKeywordSpace);
    m_ReadKeywordSpace = nullptr;
    m_ShaderName = core::string_ref(m_ReadName);
    VISTREL_DELETE(m_PlatformBlobs, GetMemoryLabel());
    m_PlatformBlobs = m_ReadPlatformBlobs;
    m_ReadPlatformBlobs = nullptr;
    m_Dependencies = std::move(m_ReadDependencies);
    m_ReadDependencies.clear();
    m_NonModifiableTextures = std::move(m_ReadNonModifiableTextures);
    m_ReadNonModifiableTextures.clear();
    m_ShaderIsBaked = m_ReadShaderIsBaked;
    // Global keywords added since the preparation mapped them.
    MapCurrentGlobalKeywords(*m_KeywordSpace);
}

void Shader::MapCurrentGlobalKeywords(LocalKeywordSpace& space)
{
    if (ShaderKeywordSpace* global = GetGlobalShaderKeywordSpace())
        space.UpdateGlobalKeywordMap(global->CopyKeywordNames(MemLabelId::TempAlloc));
}

void Shader::RetireKeywordSpace(LocalKeywordSpace* replacement)
{
    m_RetiredKeywordSpaces.push_back(m_KeywordSpace);
    m_KeywordSpace = replacement;
}

bool Shader::ReinstateKeywordSpaceNumberingAs(const LocalKeywordSpace& read)
{
    for (LocalKeywordSpace*& retired : m_RetiredKeywordSpaces)
    {
        if (!retired->NumbersAs(read))
            continue;
        std::swap(retired, m_KeywordSpace);
        return true;
    }
    return false;
}

bool Shader::IsRetiredKeywordSpace(const LocalKeywordSpace* space) const
{
    return std::find(m_RetiredKeywordSpaces.begin(), m_RetiredKeywordSpaces.end(), space) != m_RetiredKeywordSpaces.end();
}

bool Shader::IsSupported() const
{
    return m_RuntimeShader != s_ErrorRuntimeShader;
}

void Shader::AwakeFromLoad(int32_t /*mode*/)
{
    EnsureRuntimeShader();
}

void Shader::AfterSerializedRead()
{
    // Released after the preparation's writes, however it ends.
    struct LoadingThreadReadEnd
    {
        std::atomic<bool>* flag;
        ~LoadingThreadReadEnd()
        {
            if (flag != nullptr)
                flag->store(false);
        }
    } readEnd{IsMainThread() ? nullptr : &m_LoadingThreadRead};
    // A loading thread touches only its read aside: the main thread may be
    // drawing with, or building from, what is published.
    if (IsMainThread())
    {
        if (m_RuntimeShader == s_ErrorRuntimeShader)
        {
            m_RuntimeShader = nullptr;
            ClearShadowCasterPass();
        }
        // A built shader read again draws with what was read, not with what it was built from.
        if (m_ParsedForm != nullptr)
            m_NeedsRebuild = true;
        return;
    }
    if (m_ReadForm == nullptr)
        return;
    m_NeedsRebuild = true;
    const ReadAsideScope aside(*this, true);
    DeferredDeviceWorkScope scope(m_DeferredDeviceWork);
    try
    {
        PrepareRuntimeShader();
    }
    catch (...)
    {
        // The queued pass states belonged to the runtime shader the throw freed:
        // the awake builds from the parsed form again.
        DiscardPreparedRuntimeShader();
        throw;
    }
}

void Shader::EnsureRuntimeShader()
{
    // A read still being prepared must not be published or freed under its
    // loading thread: draw with what is published until its preparation ends.
    // The rebuild request is read first: a loading thread sets it after its
    // read began, so a request seen here comes with the read's flag still set,
    // or with its preparation over.
    const bool wanted = m_NeedsRebuild || m_RuntimeShader == nullptr || m_Prepared;
    if (m_LoadingThreadRead.load() || !wanted)
        return;
    if (BuildRuntimeShader())
        RefreshActiveSubShader();
}

void Shader::PrepareRuntimeShader()
{
    // On a loading thread the main thread may be drawing with the runtime shader:
    // the new one waits aside for the build to publish it.
    const bool aside = ReadsAsideOnThisThread();
    if (aside)
    {
        DiscardPreparedRuntimeShader();
    }
    else
    {
        FreeOwnRuntimeShader(true);
    }
    // A read kept aside is prepared with its own space; a build has published any before it prepares.
    SerializedShader* form = aside ? m_ReadForm : m_ParsedForm;
    if (form == nullptr)
        return;
    SerializedShader& parsed = *form;
    LocalKeywordSpace& space = aside ? *m_ReadKeywordSpace : *m_KeywordSpace;
    if (parsed.keywordNamesPresent)
    {
        space.Clear();
        for (size_t i = 0; i < parsed.m_KeywordNames.size(); ++i)
        {
            const bool localOnly = i < parsed.m_KeywordFlags.size() && (parsed.m_KeywordFlags[i] & 1) != 0;
            space.FindOrAddKeyword(parsed.m_KeywordNames[i], localOnly);
        }
    }
    parsed.AddReservedKeywords(space, GetNativePluginReservedKeywords());
    MapCurrentGlobalKeywords(space);
    std::vector<int32_t> ids = DependencyIDs(aside ? m_ReadDependencies : m_Dependencies);
    RuntimeShader* created = CreateRuntimeShader(parsed, ids, aside ? m_ReadShaderIsBaked : m_ShaderIsBaked, *this);
    if (aside)
    {
        m_PreparedRuntimeShader = created;
        m_Prepared = true;
    }
    else
    {
        m_RuntimeShader = created;
    }
}

void Shader::DiscardPreparedRuntimeShader()
{
    // Never published: nothing draws with it, and its queued device work names its passes.
    DestroyRuntimeShader(m_PreparedRuntimeShader);
    m_PreparedRuntimeShader = nullptr;
    m_DeferredDeviceWork->constantBuffers.clear();
    m_DeferredDeviceWork->passStates.clear();
    m_Prepared = false;
}

bool Shader::BuildRuntimeShader()
{
    // What a loading thread read and prepared is taken over under the lock; a
    // read starting later fills fresh storage aside and leaves this build alone.
    bool wasPrepared = false;
    RuntimeShader* prepared = nullptr;
    ShaderDeferredDeviceWork work(GetMemoryLabel());
    {
        std::lock_guard<Mutex> lock(m_ReadHandoff);
        if (m_LoadingThreadRead.load())
            return false;
        PublishReadAside();
        wasPrepared = m_Prepared;
        if (wasPrepared)
        {
            prepared = m_PreparedRuntimeShader;
            m_PreparedRuntimeShader = nullptr;
            work.constantBuffers = std::move(m_DeferredDeviceWork->constantBuffers);
            work.passStates = std::move(m_DeferredDeviceWork->passStates);
            m_DeferredDeviceWork->constantBuffers.clear();
            m_DeferredDeviceWork->passStates.clear();
        }
        m_Prepared = false;
        m_NeedsRebuild = false;
    }
    if (wasPrepared)
    {
        FreeOwnRuntimeShader(true);
        m_RuntimeShader = prepared;
        ReplayDeviceWork(work);
    }
    else
    {
        PrepareRuntimeShader();
    }
    if (m_RuntimeShader != nullptr && m_ParsedForm != nullptr)
    {
        std::vector<int32_t> ids = DependencyIDs(m_Dependencies);
        m_RuntimeShader = RuntimeShader::Finalize(m_RuntimeShader, *m_ParsedForm, ids, m_ShaderIsBaked, *this);
    }
    if (m_ParsedForm != nullptr)
        m_PropertyInfo = m_ParsedForm->m_PropInfo.m_Props;
    FreeParsedForm();
    ClearShadowCasterPass();
    if (m_RuntimeShader == nullptr)
        m_RuntimeShader = s_ErrorRuntimeShader;
    BuildBatchingData();
    return true;
}

void Shader::BuildBatchingData()
{
    // The shared error runtime shader was analysed when the error shader built it.
    RuntimeShader* runtime = m_RuntimeShader != s_ErrorRuntimeShader ? m_RuntimeShader : nullptr;
    const GfxDevice* real = GetRealGfxDevice();
    ::BuildBatchingData(runtime, real != nullptr ? real->GetRenderer() : kGfxRendererNull, GetInstanceID(), *m_BatchingData);
}

bool Shader::IsSRPBatcherCompatible() const
{
    return m_BatchingData->anyBatchingCompatible;
}

void Shader::FreeOwnRuntimeShader(bool mayBeInUse)
{
    if (m_RuntimeShader != s_ErrorRuntimeShader)
    {
        InvalidateImmediatePassOfShader(GetInstanceID());
        // Replaced by a new read: the frame's jobs and recorded work may still name its
        // programs, so the frame step frees it once they are done.
        if (mayBeInUse)
            RetireRuntimeShader(m_RuntimeShader);
        else
            DestroyRuntimeShader(m_RuntimeShader);
    }
    m_RuntimeShader = nullptr;
}

void Shader::ClearShadowCasterPass()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    m_ShadowCasterSubShaderIndex = 0;
}

void Shader::CleanupBeforeDestroy()
{
    InvalidateImmediatePassOfShader(GetInstanceID());
    // The frame's jobs and the render thread's commands may still name the programs freed here.
    if (m_RuntimeShader != s_ErrorRuntimeShader)
        FinishWorkThatMayNamePrograms();
    FreeOwnRuntimeShader(false);
    DiscardReadAside();
    ClearShadowCasterPass();
    FreeParsedForm();
    m_PropertyInfo.clear();
    Material::OnShaderDestroyed(*this);
}

void Shader::RefreshActiveSubShader()
{
    if (m_RuntimeShader == nullptr)
    {
        ClearShadowCasterPass();
        return;
    }
    SelectActiveSubShader(*m_RuntimeShader, this);
    const ShadowCasterPassLocation found = FindFirstShadowCasterPass(*m_RuntimeShader);
    m_ShadowCasterPass = found.pass;
    m_ShadowCasterPassIndex = found.passIndex;
    m_ShadowCasterSubShaderIndex = found.subShaderIndex;
}

int32_t Shader::GetActiveSubShaderIndex() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->activeSubShader : 0;
}

ShaderPass* Shader::GetShadowCasterPass(int32_t& passIndex, int32_t& subShaderIndex) const
{
    passIndex = m_ShadowCasterPassIndex;
    subShaderIndex = m_ShadowCasterSubShaderIndex;
    return m_ShadowCasterPass;
}

int32_t Shader::FindPropertyIndex(core::string_ref name) const
{
    for (size_t i = 0; i < m_PropertyInfo.size(); ++i)
    {
        if (core::string_ref(m_PropertyInfo[i].m_Name) == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

const SerializedProperty* Shader::GetPropertyDescription(int32_t index) const
{
    if (index < 0 || index >= GetPropertyCount())
        return nullptr;
    return &m_PropertyInfo[static_cast<size_t>(index)];
}

Shader* Shader::GetDependency(core::string_ref name) const
{
    const core::string* shaderName = m_RuntimeShader != nullptr ? m_RuntimeShader->GetDependencyShaderName(name) : nullptr;
    if (shaderName == nullptr || shaderName->empty())
        return nullptr;
    std::vector<int32_t> ids = DependencyIDs(m_Dependencies);
    return FindShaderForReference(*shaderName, ids, m_ShaderIsBaked);
}

int32_t Shader::GetMaximumLOD() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->maximumLOD : -1;
}

void Shader::SetMaximumLOD(int32_t lod)
{
    if (m_RuntimeShader == nullptr || m_RuntimeShader->maximumLOD == lod)
        return;
    m_RuntimeShader->maximumLOD = lod;
    SelectActiveSubShader(*m_RuntimeShader, this);
}

int32_t Shader::GetGlobalMaximumLOD()
{
    return s_GlobalMaximumLOD;
}

void Shader::SetGlobalMaximumLOD(int32_t lod)
{
    if (lod == s_GlobalMaximumLOD)
        return;
    s_GlobalMaximumLOD = lod;
    SelectAgainInEveryShader(false);
}

const core::string& Shader::GetGlobalRenderPipeline()
{
    return GlobalRenderPipeline();
}

void Shader::SetGlobalRenderPipeline(const core::string& names)
{
    core::string& current = GlobalRenderPipeline();
    if (current == names)
        return;
    current = core::string_ref(names);
    SelectAgainInEveryShader(true);
}

RuntimeShader* Shader::GetErrorRuntimeShader()
{
    return s_ErrorRuntimeShader;
}

void Shader::SetErrorRuntimeShader(RuntimeShader* runtime)
{
    s_ErrorRuntimeShader = runtime;
}

void Shader::RemapKeywordsOfAllShaders(const dynamic_array<core::string>& globalNames)
{
    ForEachLiveShader([&globalNames](Shader& shader) { shader.m_KeywordSpace->UpdateGlobalKeywordMap(globalNames); });
}

void InstallShaderObjectHooks()
{
    SetEnsureRuntimeShaderHook(&EnsureRuntimeShaderOfFound);
    // Compute shaders install their half when they exist.
    SetGlobalKeywordRemapFunctions(&Shader::RemapKeywordsOfAllShaders, &RemapComputeShaderKeywords);
}
