// The internal calls of the managed Shader class (one shader's passes, levels
// of detail and declared properties; tag and property ids; the global keywords
// and the global properties), of GraphicsBuffer and of Flare.
#include <cstring>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/ScriptingRecordArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "bindings/routines/ScriptingPropertyIndex.h"
#include "bindings/shaders/PropertyArrays.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/ShaderWarmup.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"
#include "rendering/flares/Flare.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using Self = ScriptingObjectPtr;
using Str = ScriptingStringPtr;
using Arr = ScriptingArrayPtr;

FastPropertyName Name(int32_t id) { return PropertyNameOf(id); }

template<typename Body>
auto WithShader(Self self, Body body)
{
    return RunWithReceiver<Shader>(self, body);
}

int32_t get_maximumLOD(Self s) { return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) { return shader.GetMaximumLOD(); }); }
void set_maximumLOD(Self s, int32_t lod) { WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) { shader.SetMaximumLOD(lod); }); }
bool get_isSupported(Self s) { return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) { return shader.IsSupported(); }); }
int32_t get_passCount(Self s) { return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) { return shader.GetActiveSubShaderPassCount(); }); }
// Without a parsed form the queue is the geometry queue and batching is allowed.
constexpr int32_t kGeometryQueue = 2000;
int32_t get_renderQueue(Self s)
{
    return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) {
        const RuntimeShader* runtime = shader.GetRuntimeShader();
        return runtime != nullptr ? runtime->queue : kGeometryQueue;
    });
}
int32_t get_disableBatching(Self s)
{
    return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) {
        const RuntimeShader* runtime = shader.GetRuntimeShader();
        return runtime != nullptr ? runtime->disableBatching : 0;
    });
}
int32_t GetPropertyCount(Self s) { return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) { return shader.GetPropertyCount(); }); }

// The subshader at `index`, null outside the shader.
const SubShader* SubShaderAt(const Shader& shader, int32_t index)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    return runtime != nullptr && index >= 0 && size_t(index) < runtime->subShaders.size() ? runtime->subShaders[size_t(index)] : nullptr;
}

int32_t get_subshaderCount(Self s)
{
    return WithShader(s, [](Shader& shader, ScriptingExceptionPtr&) {
        const RuntimeShader* runtime = shader.GetRuntimeShader();
        return runtime != nullptr ? int32_t(runtime->subShaders.size()) : 0;
    });
}
// -1 for a subshader index outside the shader.
int32_t GetPassCountInSubshader(Self s, int32_t subShader)
{
    return WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) {
        const SubShader* sub = SubShaderAt(shader, subShader);
        return sub != nullptr ? int32_t(sub->passes.size()) : -1;
    });
}
// The managed LocalKeywordSpace holds the address of the shader's space.
// A tag's value in a pass; 0 for indices outside the shader or an absent tag.
int32_t PassTagValue(const Shader& shader, int32_t subShader, int32_t pass, int32_t tag)
{
    const SubShader* sub = SubShaderAt(shader, subShader);
    if (sub == nullptr || pass < 0 || size_t(pass) >= sub->passes.size())
        return 0;
    return sub->passes[size_t(pass)].pass->tags.ValueOf(tag);
}

int32_t Internal_FindPassTagValue(Self s, int32_t pass, int32_t tag)
{
    return WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) { return PassTagValue(shader, shader.GetActiveSubShaderIndex(), pass, tag); });
}
int32_t Internal_FindPassTagValueInSubShader(Self s, int32_t subShader, int32_t pass, int32_t tag)
{
    return WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) { return PassTagValue(shader, subShader, pass, tag); });
}
int32_t Internal_FindSubshaderTagValue(Self s, int32_t subShader, int32_t tag)
{
    return WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) {
        const SubShader* sub = SubShaderAt(shader, subShader);
        return sub != nullptr ? sub->tags.ValueOf(tag) : 0;
    });
}

void get_keywordSpace_Injected(Self s, const LocalKeywordSpace** out)
{
    WithShader(s, [&](Shader& shader, ScriptingExceptionPtr&) { *out = &shader.GetKeywordSpace(); });
}

// A null name matches no declared property.
int32_t FindPropertyIndex(Self self, Str name)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument text(name);
        ScriptingObjectArgument receiver(self);
        Shader* shader = ResolveReceiver<Shader>(receiver, exception);
        return shader != nullptr && !text.IsNull() ? shader->FindPropertyIndex(text.EnsureConverted()) : -1;
    });
}

Self GetDependency(Self self, Str name)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> Self {
        ScriptingStringArgument text(name);
        ScriptingObjectArgument receiver(self);
        Shader* shader = ResolveReceiver<Shader>(receiver, exception);
        return shader != nullptr ? GetOrCreateScriptingWrapper(shader->GetDependency(text.EnsureConverted())) : nullptr;
    });
}

// The declared-property queries name the shader "shader"; an index outside the
// declared properties answers the neutral value (an empty string, -1 for the id, 0).
template<typename Result, typename Read>
Result Declared(Self shader, int32_t index, Result neutral, Read read)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument argument(shader);
        auto* native = static_cast<Shader*>(static_cast<Object*>(ResolveRequiredArgument(argument, "shader", exception)));
        const SerializedProperty* property = native != nullptr ? native->GetPropertyDescription(index) : nullptr;
        return property != nullptr ? read(*property) : neutral;
    });
}

Str ManagedText(const core::string& text) { return ScriptingStringNewLength(text.c_str(), text.size()); }

Str GetPropertyName(Self s, int32_t i)
{
    return Declared<Str>(s, i, nullptr, [](const SerializedProperty& p) { return ManagedText(p.m_Name); });
}
Str GetPropertyDescription(Self s, int32_t i)
{
    return Declared<Str>(s, i, nullptr, [](const SerializedProperty& p) { return ManagedText(p.m_Description); });
}
int32_t GetPropertyNameId(Self s, int32_t i)
{
    return Declared<int32_t>(s, i, -1, [](const SerializedProperty& p) { return FastPropertyName(p.m_Name.c_str()).index; });
}
int32_t GetPropertyType(Self s, int32_t i) { return Declared<int32_t>(s, i, 0, [](const SerializedProperty& p) { return p.m_Type; }); }
int32_t GetPropertyFlags(Self s, int32_t i) { return Declared<int32_t>(s, i, 0, [](const SerializedProperty& p) { return int32_t(p.m_Flags); }); }
Arr GetPropertyAttributes(Self s, int32_t i)
{
    return Declared<Arr>(s, i, nullptr, [](const SerializedProperty& p) { return NativeStringArrayToScriptingArray(p.m_Attributes); });
}
int32_t GetPropertyTextureDimension(Self s, int32_t i)
{
    return Declared<int32_t>(s, i, 0, [](const SerializedProperty& p) { return p.m_DefTexture.m_TexDim; });
}
Str GetPropertyTextureDefaultName(Self s, int32_t i)
{
    return Declared<Str>(s, i, nullptr, [](const SerializedProperty& p) { return ManagedText(p.m_DefTexture.m_DefaultName); });
}

// No texture streaming stacks exist in this player: always false, the layer untouched, the name written back as it came.
bool FindTextureStackImpl(Self s, int32_t, Str* stackName, int32_t*)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringOutArgument name(stackName);
        if (stackName != nullptr && *stackName != nullptr)
            name.GetString() = ScriptingStringToCoreString(*stackName);
        ScriptingObjectArgument shader(s);
        ResolveRequiredArgument(shader, "s", exception);
        return false;
    });
}

int32_t GetPropertyDefaultIntValue(Self s, int32_t i)
{
    return Declared<int32_t>(s, i, 0, [](const SerializedProperty& p) {
        int32_t value = 0;
        std::memcpy(&value, &p.m_DefValue[0], sizeof(value));
        return value;
    });
}
void GetPropertyDefaultValue_Injected(Self s, int32_t i, Vector4f* out)
{
    *out = Declared<Vector4f>(s, i, Vector4f(0, 0, 0, 0),
                              [](const SerializedProperty& p) { return Vector4f(p.m_DefValue[0], p.m_DefValue[1], p.m_DefValue[2], p.m_DefValue[3]); });
}

int32_t PropertyToID(Str name) { return PropertyIndexFromScriptingString(&name); }
// The builtin resources register with graphics when the assets load them.
Self FindBuiltin(Str name)
{
    return RunWrapper([&](ScriptingExceptionPtr&) -> Self {
        ScriptingStringArgument text(name);
        Object* found = FindBuiltinResourceForGraphics(Shader::GetTypeInfo(), text.EnsureConverted());
        return found != nullptr ? GetOrCreateScriptingWrapper(found) : nullptr;
    });
}
int32_t TagToID(Str tag)
{
    return RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument text(tag);
        const core::string& name = text.EnsureConverted();
        return name.empty() ? 0 : ShaderTagNameToID(name.c_str(), int32_t(name.size()));
    });
}
Str IDToTag(int32_t id) { return ManagedText(ShaderTagIDToName(id)); }

void WarmupAll() { WarmupAllShaders(); }
int32_t get_globalMaximumLOD() { return Shader::GetGlobalMaximumLOD(); }
void set_globalMaximumLOD(int32_t lod) { Shader::SetGlobalMaximumLOD(lod); }
Str get_globalRenderPipeline() { return ManagedText(Shader::GetGlobalRenderPipeline()); }
void set_globalRenderPipeline(Str value)
{
    RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument text(value);
        Shader::SetGlobalRenderPipeline(text.EnsureConverted());
    });
}

// Global keywords by name: enabling adds an unknown name, the others leave the space as it is.
template<typename Result, typename Body>
Result WithGlobalKeyword(Str keyword, Result neutral, Body body)
{
    return RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument name(keyword);
        GlobalShaderState* state = GetGlobalShaderState();
        ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
        return state != nullptr && space != nullptr ? body(*space, state->GetKeywords(), name.EnsureConverted()) : neutral;
    });
}
// The global space's keywords in index order; `enabledOnly` keeps those the global set has on.
Arr GlobalKeywords(bool enabledOnly)
{
    dynamic_array<GlobalKeywordRecord> records(MemLabelId::TempAlloc);
    GlobalShaderState* state = GetGlobalShaderState();
    if (ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace())
    {
        const dynamic_array<core::string> names = space->CopyKeywordNames(MemLabelId::TempAlloc);
        for (uint32_t i = 0; i < names.size(); ++i)
            if (!enabledOnly || (state != nullptr && space->IsKeywordEnabled(i, state->GetKeywords())))
                records.push_back(GlobalKeywordRecord{names[i], int32_t(i)});
    }
    return GlobalKeywordsToScriptingArray(records);
}
Arr GetEnabledGlobalKeywords() { return GlobalKeywords(true); }
Arr GetAllGlobalKeywords() { return GlobalKeywords(false); }

void EnableKeyword(Str keyword)
{
    WithGlobalKeyword(keyword, 0, [](ShaderKeywordSpace&, ShaderKeywordSet& set, const core::string& name) {
        EnableGlobalKeywordByName(name, set);
        return 0;
    });
}
void DisableKeyword(Str keyword)
{
    WithGlobalKeyword(keyword, 0, [](ShaderKeywordSpace& space, ShaderKeywordSet& set, const core::string& name) {
        space.DisableKeyword(name, set);
        return 0;
    });
}
bool IsKeywordEnabled(Str keyword)
{
    return WithGlobalKeyword(keyword, false, [](ShaderKeywordSpace& space, ShaderKeywordSet& set, const core::string& name) {
        return space.IsKeywordEnabled(name, set);
    });
}

// The index forms: the managed GlobalKeyword is its name, then its index.
struct ManagedGlobalKeyword
{
    Str name;
    uint32_t index;
};
template<typename Result, typename Body>
Result WithKeywordIndex(const ManagedGlobalKeyword* keyword, Result neutral, Body body)
{
    GlobalShaderState* state = GetGlobalShaderState();
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    return state != nullptr && space != nullptr ? body(*space, state->GetKeywords(), keyword->index) : neutral;
}
void SetKeywordFast_Injected(const ManagedGlobalKeyword* keyword, bool enabled)
{
    WithKeywordIndex(keyword, 0, [&](ShaderKeywordSpace& space, ShaderKeywordSet& set, uint32_t index) {
        space.SetKeyword(index, enabled, set);
        return 0;
    });
}
void EnableKeywordFast_Injected(const ManagedGlobalKeyword* keyword) { SetKeywordFast_Injected(keyword, true); }
void DisableKeywordFast_Injected(const ManagedGlobalKeyword* keyword) { SetKeywordFast_Injected(keyword, false); }
bool IsKeywordEnabledFast_Injected(const ManagedGlobalKeyword* keyword)
{
    return WithKeywordIndex(keyword, false,
                            [](ShaderKeywordSpace& space, ShaderKeywordSet& set, uint32_t index) { return space.IsKeywordEnabled(index, set); });
}

// Built-in vector and matrix ids name the device's built-in tables, all others the global sheet.
BuiltinShaderParamValues* BuiltinsFor(int32_t id, uint32_t tag)
{
    GfxDevice* device = GetGfxDevice();
    return Name(id).Tag() == tag && device != nullptr ? &device->GetTransformState().builtins : nullptr;
}
uint32_t BuiltinIndexOf(int32_t id) { return uint32_t(Name(id).BuiltinIndex()); }

template<typename Body>
auto WithGlobalSheet(Body body)
{
    GlobalShaderState* state = GetGlobalShaderState();
    using Result = decltype(body(*state));
    return state != nullptr ? body(*state) : Result{};
}

void SetGlobalIntImpl(int32_t id, int32_t value) { WithGlobalSheet([&](GlobalShaderState& g) { return g.SetInt(Name(id), value, 0); }); }
void SetGlobalFloatImpl(int32_t id, float value) { WithGlobalSheet([&](GlobalShaderState& g) { return g.SetFloat(Name(id), 0, value); }); }
void SetGlobalVectorImpl_Injected(int32_t id, const Vector4f* value)
{
    if (BuiltinShaderParamValues* builtins = BuiltinsFor(id, FastPropertyName::kBuiltinVectorTag))
    {
        if (Vector4f* entry = FindBuiltinVectorEntry(*builtins, BuiltinIndexOf(id)))
        {
            *entry = *value;
            builtins->paramsDirty = true;
        }
        return;
    }
    WithGlobalSheet([&](GlobalShaderState& g) { return g.SetVector(Name(id), &value->x, 0); });
}
void SetGlobalMatrixImpl_Injected(int32_t id, const Matrix4x4f* value)
{
    if (BuiltinShaderParamValues* builtins = BuiltinsFor(id, FastPropertyName::kBuiltinMatrixTag))
    {
        if (Matrix4x4f* entry = FindBuiltinMatrixEntry(*builtins, BuiltinIndexOf(id)))
        {
            *entry = *value;
            builtins->paramsDirty = true;
        }
        return;
    }
    WithGlobalSheet([&](GlobalShaderState& g) { return g.SetMatrix(Name(id), *value, 0); });
}
void SetGlobalTextureImpl(int32_t id, Self texture)
{
    ScriptingObjectArgument argument(texture);
    WithGlobalSheet([&](GlobalShaderState& g) {
        TextureNameSet names{Name(id), FastPropertyName(), FastPropertyName(), FastPropertyName()};
        g.SetTexture(names, argument.Resolve<Texture>());
        return 0;
    });
}
void SetGlobalRenderTextureImpl(int32_t id, Self texture, int32_t subElement)
{
    ScriptingObjectArgument argument(texture);
    WithGlobalSheet([&](GlobalShaderState& g) {
        TextureNameSet names{Name(id), FastPropertyName(), FastPropertyName(), FastPropertyName()};
        g.SetRenderTexture(names, argument.Resolve<RenderTexture>(), subElement);
        return 0;
    });
}
void SetGlobalBufferImpl(int32_t id, Self buffer)
{
    WithGlobalSheet([&](GlobalShaderState& g) { return g.SetBuffer(Name(id), GraphicsBufferHandleOf(buffer), 0); });
}
void SetGlobalConstantBufferImpl(int32_t id, Self buffer, int32_t offset, int32_t size)
{
    WithGlobalSheet([&](GlobalShaderState& g) { return g.SetConstantBuffer(Name(id), GraphicsBufferHandleOf(buffer), offset, size, 0); });
}

// A stored value of the global sheet, copied raw; false when absent.
bool ReadGlobalValue(int32_t id, int32_t type, void* out, size_t size)
{
    return WithGlobalSheet([&](GlobalShaderState& g) {
        const int32_t offset = g.GetPropertyOffset(Name(id), type);
        if (offset >= 0)
            std::memcpy(out, g.GetValueData() + offset, size);
        return offset >= 0;
    });
}

int32_t GetGlobalIntImpl(int32_t id)
{
    int32_t value = 0;
    ReadGlobalValue(id, kShaderPropertyInt, &value, sizeof(value));
    return value;
}
float GetGlobalFloatImpl(int32_t id)
{
    return WithGlobalSheet([&](GlobalShaderState& g) {
        const int32_t index = g.FindPropertyIndex(Name(id), kShaderPropertyFloat);
        return index >= 0 ? g.GetFloatAt(index) : 0.0f;
    });
}
void GetGlobalVectorImpl_Injected(int32_t id, Vector4f* out)
{
    if (BuiltinShaderParamValues* builtins = BuiltinsFor(id, FastPropertyName::kBuiltinVectorTag))
    {
        const Vector4f* entry = FindBuiltinVectorEntry(*builtins, BuiltinIndexOf(id));
        *out = entry != nullptr ? *entry : Vector4f(0, 0, 0, 0);
        return;
    }
    *out = WithGlobalSheet([&](GlobalShaderState& g) {
        const int32_t index = g.FindPropertyIndex(Name(id), kShaderPropertyVector);
        return index >= 0 ? g.GetVectorAt(index) : Vector4f(0, 0, 0, 0);
    });
}
void GetGlobalMatrixImpl_Injected(int32_t id, Matrix4x4f* out)
{
    if (BuiltinShaderParamValues* builtins = BuiltinsFor(id, FastPropertyName::kBuiltinMatrixTag))
    {
        if (const Matrix4x4f* entry = FindBuiltinMatrixEntry(*builtins, BuiltinIndexOf(id)))
            *out = *entry;
        else
            out->SetIdentity();
        return;
    }
    if (!ReadGlobalValue(id, kShaderPropertyMatrix, out, sizeof(Matrix4x4f)))
        out->SetIdentity();
}
Self GetGlobalTextureImpl(int32_t id) { return WithGlobalSheet([&](GlobalShaderState& g) { return GetOrCreateScriptingWrapper(g.GetTexture(Name(id))); }); }

// Global arrays: the count may not run past the managed array.
template<int32_t Type, size_t ElementSize>
void SetGlobalArray(int32_t id, Arr values, int32_t count)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        const void* first = nullptr;
        if (BorrowArrayElements(values, count, ElementSize, "values", first, exception) && count > 0)
            WithGlobalSheet([&](GlobalShaderState& g) { return g.SetArray(Name(id), Type, first, count, 0); });
    });
}
template<int32_t Type>
Arr GetGlobalArray(int32_t id)
{
    return WithGlobalSheet([&](GlobalShaderState& g) { return SheetArrayToManaged(g, Name(id), Type, ManagedArrayElementClass(Type)); });
}
template<int32_t Type>
int32_t GetGlobalArrayCount(int32_t id)
{
    return WithGlobalSheet([&](GlobalShaderState& g) { return SheetArrayCount(g, Name(id), Type); });
}
template<int32_t Type>
void ExtractGlobalArray(int32_t id, Arr values)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        WithGlobalSheet([&](GlobalShaderState& g) {
            ExtractSheetArray(g, Name(id), Type, values, exception);
            return 0;
        });
    });
}

// GraphicsBuffer: the native buffer in the managed object's first field.
template<typename Result>
Result ReadBuffer(Self self, Result (*read)(const GraphicsBuffer&))
{
    return RunWithPointerHolder<GraphicsBuffer>(self, [&](GraphicsBuffer& buffer, ScriptingExceptionPtr&) { return read(buffer); });
}
int32_t get_count(Self s) { return ReadBuffer<int32_t>(s, [](const GraphicsBuffer& b) { return int32_t(b.GetCount()); }); }
int32_t get_stride(Self s) { return ReadBuffer<int32_t>(s, [](const GraphicsBuffer& b) { return int32_t(b.GetStride()); }); }
int32_t get_target(Self s) { return ReadBuffer<int32_t>(s, [](const GraphicsBuffer& b) { return int32_t(b.GetTarget()); }); }
// The managed peer is cleared as well, so that a later member is refused instead of reading freed memory.
void DestroyBuffer(Self buffer)
{
    if (auto* native = static_cast<GraphicsBuffer*>(GetCachedPtrFromScriptingWrapper(buffer)))
    {
        GraphicsBuffer::Destroy(native);
        SetCachedPtrOnScriptingWrapper(buffer, nullptr);
    }
}

// A new flare made from code, bound to the managed flare under construction;
// with no managed object to bind nothing is made.
void Flare_Internal_Create(Self managed)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (managed == nullptr)
        {
            exception = ScriptingCreateBareNullReferenceException();
            return;
        }
        Object* flare = Object::CreateOfType(Flare::GetTypeInfo(), &Flare::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
        flare->Reset();
        flare->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        AttachScriptingWrapper(managed, flare);
    });
}

#define SHADER_CALL(name) {"ZerozaEngine.Shader::" #name, Entry(&name)}
ScriptingInternalCall s_Calls[] = {
    SHADER_CALL(get_maximumLOD), SHADER_CALL(set_maximumLOD), SHADER_CALL(get_isSupported), SHADER_CALL(get_passCount), SHADER_CALL(get_renderQueue), SHADER_CALL(get_disableBatching),
    SHADER_CALL(GetPropertyCount), SHADER_CALL(get_subshaderCount), SHADER_CALL(GetPassCountInSubshader), SHADER_CALL(Internal_FindPassTagValue),
    SHADER_CALL(Internal_FindPassTagValueInSubShader), SHADER_CALL(Internal_FindSubshaderTagValue), SHADER_CALL(get_keywordSpace_Injected), SHADER_CALL(FindPropertyIndex), SHADER_CALL(GetDependency), SHADER_CALL(GetPropertyName),
    SHADER_CALL(GetPropertyDescription), SHADER_CALL(GetPropertyNameId), SHADER_CALL(GetPropertyType), SHADER_CALL(GetPropertyFlags),
    SHADER_CALL(GetPropertyDefaultIntValue), SHADER_CALL(GetPropertyAttributes), SHADER_CALL(GetPropertyTextureDimension),
    SHADER_CALL(GetPropertyTextureDefaultName), SHADER_CALL(FindTextureStackImpl), {"ZerozaEngine.Shader::WarmupAllShaders", Entry(&WarmupAll)}, SHADER_CALL(GetPropertyDefaultValue_Injected), SHADER_CALL(PropertyToID), SHADER_CALL(FindBuiltin), SHADER_CALL(TagToID),
    SHADER_CALL(IDToTag), SHADER_CALL(get_globalMaximumLOD), SHADER_CALL(set_globalMaximumLOD), SHADER_CALL(get_globalRenderPipeline),
    SHADER_CALL(set_globalRenderPipeline), SHADER_CALL(GetEnabledGlobalKeywords), SHADER_CALL(GetAllGlobalKeywords), SHADER_CALL(EnableKeyword), SHADER_CALL(DisableKeyword), SHADER_CALL(IsKeywordEnabled),
    SHADER_CALL(EnableKeywordFast_Injected), SHADER_CALL(DisableKeywordFast_Injected), SHADER_CALL(SetKeywordFast_Injected),
    SHADER_CALL(IsKeywordEnabledFast_Injected), SHADER_CALL(SetGlobalIntImpl), SHADER_CALL(SetGlobalFloatImpl),
    SHADER_CALL(SetGlobalVectorImpl_Injected), SHADER_CALL(SetGlobalMatrixImpl_Injected), SHADER_CALL(SetGlobalTextureImpl),
    SHADER_CALL(SetGlobalRenderTextureImpl), SHADER_CALL(SetGlobalBufferImpl), {"ZerozaEngine.Shader::SetGlobalGraphicsBufferImpl", Entry(&SetGlobalBufferImpl)},
    SHADER_CALL(SetGlobalConstantBufferImpl), {"ZerozaEngine.Shader::SetGlobalConstantGraphicsBufferImpl", Entry(&SetGlobalConstantBufferImpl)},
    SHADER_CALL(GetGlobalIntImpl), SHADER_CALL(GetGlobalFloatImpl), SHADER_CALL(GetGlobalVectorImpl_Injected), SHADER_CALL(GetGlobalMatrixImpl_Injected),
    SHADER_CALL(GetGlobalTextureImpl),
    {"ZerozaEngine.Shader::SetGlobalFloatArrayImpl", Entry(&SetGlobalArray<kShaderPropertyFloat, sizeof(float)>)},
    {"ZerozaEngine.Shader::SetGlobalVectorArrayImpl", Entry(&SetGlobalArray<kShaderPropertyVector, sizeof(Vector4f)>)},
    {"ZerozaEngine.Shader::SetGlobalMatrixArrayImpl", Entry(&SetGlobalArray<kShaderPropertyMatrix, sizeof(Matrix4x4f)>)},
    {"ZerozaEngine.Shader::GetGlobalFloatArrayImpl", Entry(&GetGlobalArray<kShaderPropertyFloat>)},
    {"ZerozaEngine.Shader::GetGlobalVectorArrayImpl", Entry(&GetGlobalArray<kShaderPropertyVector>)},
    {"ZerozaEngine.Shader::GetGlobalMatrixArrayImpl", Entry(&GetGlobalArray<kShaderPropertyMatrix>)},
    {"ZerozaEngine.Shader::GetGlobalFloatArrayCountImpl", Entry(&GetGlobalArrayCount<kShaderPropertyFloat>)},
    {"ZerozaEngine.Shader::GetGlobalVectorArrayCountImpl", Entry(&GetGlobalArrayCount<kShaderPropertyVector>)},
    {"ZerozaEngine.Shader::GetGlobalMatrixArrayCountImpl", Entry(&GetGlobalArrayCount<kShaderPropertyMatrix>)},
    {"ZerozaEngine.Shader::ExtractGlobalFloatArrayImpl", Entry(&ExtractGlobalArray<kShaderPropertyFloat>)},
    {"ZerozaEngine.Shader::ExtractGlobalVectorArrayImpl", Entry(&ExtractGlobalArray<kShaderPropertyVector>)},
    {"ZerozaEngine.Shader::ExtractGlobalMatrixArrayImpl", Entry(&ExtractGlobalArray<kShaderPropertyMatrix>)},
    {"ZerozaEngine.GraphicsBuffer::get_count", Entry(&get_count)},
    {"ZerozaEngine.GraphicsBuffer::get_stride", Entry(&get_stride)},
    {"ZerozaEngine.GraphicsBuffer::get_target", Entry(&get_target)},
    {"ZerozaEngine.GraphicsBuffer::DestroyBuffer", Entry(&DestroyBuffer)},
    {"ZerozaEngine.Flare::Internal_Create", Entry(&Flare_Internal_Create)},
};
#undef SHADER_CALL
} // namespace
