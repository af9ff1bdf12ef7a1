#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/threads/Mutex.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SerializedProperties.h"
#include "objects/types/EditorExtension.h"

class BlobStore;
class KeywordRemapTable;
class LocalKeywordSpace;
class LocalKeywordState;
class ShaderKeywordSet;
struct RuntimeShader;
struct ShaderBatchingData;
struct SerializedShader;
struct ShaderDeferredDeviceWork;
struct ShaderPass;
struct ShaderPlatformLists;

// A stored reference to a shader, held as its instance id.
struct ShaderReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Shader>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// A texture bound by property name, as the stored map holds it.
struct ShaderNamedTexture
{
    core::string first;
    int32_t second = 0;
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A shader asset: its parsed form and the decompressed programs of the running
// platform, as read from data, until its runtime form is built from them. It
// always draws with a runtime shader: its own, or the shared one of the error
// shader when it has none that is usable.
class Shader : public NamedObject
{
    VISTREL_CLASS(Shader, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Shader(MemLabelId label);
    ~Shader() override;

    void AwakeFromLoad(int32_t mode) override;
    // Off the main thread the runtime shader is prepared here, its device work
    // kept for the awake on the main thread.
    void AfterSerializedRead() override;
    void CleanupBeforeDestroy() override;
    // The parsed form's name while it is there, else the name kept from it.
    const char* GetName() const override;
    void SetName(const char* name) override;

    RuntimeShader* GetRuntimeShader() const { return m_RuntimeShader; }
    // What the batching analysis found when the runtime shader was built.
    const ShaderBatchingData& GetBatchingData() const { return *m_BatchingData; }
    // Some subshader can be drawn by the SRP batcher.
    bool IsSRPBatcherCompatible() const;
    // Analyses the runtime shader's programs again (tests build programs by hand).
    void BuildBatchingData();
    // False while the shader draws with the error shader's runtime shader.
    bool IsSupported() const;
    // Builds the runtime shader when a read left it to build; else nothing.
    void EnsureRuntimeShader();
    // Re-runs subshader selection and finds the first shadow-caster pass again.
    void RefreshActiveSubShader();
    int32_t GetActiveSubShaderIndex() const;
    int32_t GetActiveSubShaderPassCount() const;
    // The cached first shadow-caster pass over all subshaders; null when none.
    ShaderPass* GetShadowCasterPass(int32_t& passIndex, int32_t& subShaderIndex) const;
    // The shadow-caster pass to draw a subshader with: null when it casts no
    // shadows (or does not exist), the cached first one when it has none of its own.
    ShaderPass* GetShadowCasterPass(int32_t subShaderIndex, int32_t& passIndex, int32_t& foundSubShaderIndex) const;
    // A subshader index outside the list becomes the active subshader with
    // pass 0; otherwise a pass index outside that subshader becomes 0.
    void ValidateSubShaderAndPass(int32_t& subShaderIndex, int32_t& passIndex) const;
    // The table translating this shader's keyword states for a pass taken from
    // another shader; null for its own passes and for indices outside the lists.
    const KeywordRemapTable* GetPassKeywordRemap(int32_t subShaderIndex, int32_t passIndex) const;
    // The first subshader whose `tag` has `value` (tag ids); -1 when none.
    int32_t FindSubShaderByTagValue(int32_t tag, int32_t value) const;
    // The value id of a subshader tag: the active subshader's, or that of the
    // first subshader having it; 0 when absent.
    int32_t FindPassByTag(int32_t tag, bool activeSubShaderOnly) const;
    // This shader's local keywords that the enabled global keywords drive.
    LocalKeywordState MapGlobalKeywords(const ShaderKeywordSet& globalSet) const;
    // The same, or-ed with local keywords of its own (a material's).
    LocalKeywordState GetLocalKeywordState(const ShaderKeywordSet& globalSet, const LocalKeywordState& extra) const;
    int32_t GetPropertyCount() const { return static_cast<int32_t>(m_PropertyInfo.size()); }
    // The first property description with exactly that name; -1 when none.
    int32_t FindPropertyIndex(core::string_ref name) const;
    // Null for an index outside the descriptions.
    const SerializedProperty* GetPropertyDescription(int32_t index) const;
    // The shader a dependency of that name refers to; null when there is none.
    Shader* GetDependency(core::string_ref name) const;
    // -1: no limit of its own, the global maximum applies.
    int32_t GetMaximumLOD() const;
    void SetMaximumLOD(int32_t lod);

    // Null once freed after loading.
    const SerializedShader* GetParsedForm() const { return m_ParsedForm; }
    // Frees the parsed form and the program blobs once the runtime form is
    // built from them; the name and the property descriptions stay.
    void FreeParsedForm();
    // The keywords of the shader's passes, filled when the parsed form is read.
    const LocalKeywordSpace& GetKeywordSpace() const { return *m_KeywordSpace; }
    // A space this shader drew with before a later read replaced it: its local
    // indices name other keywords, or none, in the current space.
    bool IsRetiredKeywordSpace(const LocalKeywordSpace* space) const;
    // What a build of this shader reads: the thread reading and preparing it
    // aside sees that read's keyword space and blobs (and name), any other the shader's own.
    const LocalKeywordSpace& GetKeywordSpaceForBuild() const;
    const BlobStore* GetPlatformBlobsForBuild() const;
    // Null until data with a blob for the running platform is read.
    const BlobStore* GetPlatformBlobs() const { return m_PlatformBlobs; }
    // The parsed form's properties, kept after the parsed form goes.
    const dynamic_array<SerializedProperty>& GetPropertyInfo() const { return m_PropertyInfo; }
    const dynamic_array<ShaderReference>& GetDependencies() const { return m_Dependencies; }
    // Texture instance ids by property name.
    const std::map<core::string, int32_t>& GetNonModifiableTextures() const { return m_NonModifiableTextures; }
    bool IsBaked() const { return m_ShaderIsBaked; }

    // Subshaders above this LOD are skipped by every shader; 2147483647 after graphics start-up.
    static int32_t GetGlobalMaximumLOD();
    // A new value re-runs subshader selection of every loaded shader.
    static void SetGlobalMaximumLOD(int32_t lod);
    // Comma-separated render-pipeline names that subshaders with a
    // "RenderPipeline" tag must name one of.
    static const core::string& GetGlobalRenderPipeline();
    static void SetGlobalRenderPipeline(const core::string& names);

    // The runtime shader shaders without a usable one of their own share; null
    // until the error shader is loaded.
    static RuntimeShader* GetErrorRuntimeShader();
    // Makes `runtime` the shared one (the error shader's); tests and start-up.
    static void SetErrorRuntimeShader(RuntimeShader* runtime);
    // The builtin shaders, each looked up once among the builtin resources; a
    // missing one is looked up again at the next call. Finding the error
    // shader makes its runtime shader the shared one.
    static Shader* GetErrorShader();
    static Shader* GetLoadingShader();
    static Shader* GetClearShader();
    // True for the error or the loading shader as found so far (no lookup).
    static bool IsErrorOrLoadingShader(const Shader* shader);
    // Frees the shared error runtime shader and forgets the loading and clear shaders.
    static void ReleaseBuiltinShaders();

    // Brings every loaded shader's map of global keywords up to date.
    static void RemapKeywordsOfAllShaders(const dynamic_array<core::string>& globalNames);

    // Queued from any thread when a pass of the shader cannot be drawn; the
    // main thread then removes the subshaders the device cannot run and
    // selects again (or falls back to the error runtime shader).
    static void QueueForPendingReset(const Shader* shader);
    // Also frees the variants and runtime shaders retired since the last call.
    static void ProcessPendingResets();

private:
    template<class TransferFunction>
    void TransferPlatformLists(TransferFunction& transfer, ShaderPlatformLists& lists);
    template<class TransferFunction>
    void TransferNonModifiableTextures(TransferFunction& transfer, std::map<core::string, int32_t>& textures);
    // Keeps the running platform's blob of freshly read lists (taking their bytes) in `kept`.
    void AdoptPlatformBlob(ShaderPlatformLists& lists, BlobStore*& kept);
    template<class TransferFunction>
    void TransferParsedForm(TransferFunction& transfer);
    // A written shader needs its parsed form; a loaded one has freed it and gets an empty one.
    void PrepareParsedFormForWrite();
    // A loading thread reads into fresh storage while the main thread draws with,
    // or builds from, what is published; the awake publishes the read.
    void BeginReadAside();
    void DiscardReadAside();
    void PublishReadAside();
    bool ReadsAsideOnThisThread() const;
    // Marks the calling thread as the one reading or preparing the shader aside.
    class ReadAsideScope
    {
    public:
        ReadAsideScope(const Shader& shader, bool active);
        ~ReadAsideScope();
        ReadAsideScope(const ReadAsideScope&) = delete;
        ReadAsideScope& operator=(const ReadAsideScope&) = delete;

    private:
        const Shader* m_Outer;
        bool m_Active;
    };
    // Creates the runtime shader from the parsed form (device work deferred
    // when a loading thread prepares it).
    void PrepareRuntimeShader();
    // False, building nothing, while a loading thread reads or prepares the shader.
    bool BuildRuntimeShader();
    void DiscardPreparedRuntimeShader();
    // Frees an own runtime shader (never the shared error one) and clears the pointer;
    // one that drawing may still use is retired to the frame step.
    void FreeOwnRuntimeShader(bool mayBeInUse);
    void ClearShadowCasterPass();
    // The space drawn with from now on; the current one is kept with the retired.
    void RetireKeywordSpace(LocalKeywordSpace* replacement);
    // Makes a retired space numbering as `read` the one drawn with again, retiring
    // the current one; false when none does. Nothing changes a retired space, so
    // what still names it names the keywords of the read.
    bool ReinstateKeywordSpaceNumberingAs(const LocalKeywordSpace& read);
    // Maps the global keywords known now into `space`.
    static void MapCurrentGlobalKeywords(LocalKeywordSpace& space);
    const char* GetNameString() const;
    void ResetUnsupportedSubShaders();
    // A destroyed builtin shader is looked up again.
    static void ForgetBuiltinShader(const Shader* shader);

    SerializedShader* m_ParsedForm;
    LocalKeywordSpace* m_KeywordSpace;
    BlobStore* m_PlatformBlobs = nullptr;
    dynamic_array<SerializedProperty> m_PropertyInfo;
    AlignedVector<ShaderReference> m_Dependencies;
    std::map<core::string, int32_t> m_NonModifiableTextures;
    bool m_ShaderIsBaked = false;
    RuntimeShader* m_RuntimeShader;
    ShaderPass* m_ShadowCasterPass = nullptr;
    int32_t m_ShadowCasterPassIndex = 0;
    int32_t m_ShadowCasterSubShaderIndex = 0;
    core::string m_ShaderName;
    ShaderDeferredDeviceWork* m_DeferredDeviceWork;
    ShaderBatchingData* m_BatchingData;
    // Read since the last build: build at the next awake. Both are written by a
    // loading thread while the main thread may look at them.
    std::atomic<bool> m_NeedsRebuild{false};
    // Prepared on a loading thread, not yet built.
    std::atomic<bool> m_Prepared{false};
    // A loading thread is reading or preparing the shader: from the start of its
    // read to the end of its preparation, no build may start.
    std::atomic<bool> m_LoadingThreadRead{false};
    // Orders the start of a loading thread's read against the start of a build,
    // and guards the published name and parsed form a read starts from. Never
    // held while calling out to other objects: a build looks shaders up through
    // the persistent manager, whose lock a loading thread holds while it reads.
    mutable Mutex m_ReadHandoff;
    // What a loading thread prepared, published by the build on the main thread.
    RuntimeShader* m_PreparedRuntimeShader = nullptr;
    // A loading thread's read, published by the awake.
    SerializedShader* m_ReadForm = nullptr;
    LocalKeywordSpace* m_ReadKeywordSpace = nullptr;
    core::string m_ReadName;
    BlobStore* m_ReadPlatformBlobs = nullptr;
    AlignedVector<ShaderReference> m_ReadDependencies;
    std::map<core::string, int32_t> m_ReadNonModifiableTextures;
    bool m_ReadShaderIsBaked = false;
    // Spaces replaced by a later read: the programs retired with the old
    // runtime shader, materials' keyword states and managed keyword objects
    // may still name them, so they go with the shader.
    dynamic_array<LocalKeywordSpace*> m_RetiredKeywordSpaces;
};

// Installs what lower steps need of shader objects (building a found shader's
// runtime shader, remapping keywords after a global one is added); run by the
// shader module's start-up.
void InstallShaderObjectHooks();
