// The internal calls of the managed Material class: construction, the shader
// and its passes, typed properties and arrays, keywords, the render queue and
// options, and the whole-material operations.
#include <algorithm>
#include <cmath>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/ScriptingRecordArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "bindings/shaders/PropertyArrays.h"
#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
using Self = ScriptingObjectPtr;
using Str = ScriptingStringPtr;
using Arr = ScriptingArrayPtr;

// Shortens the step from a script's property number to the name type that the material and its
// sheets take.
FastPropertyName Name(int32_t id) { return PropertyNameOf(id); }

template<typename Body>
auto WithMaterial(Self self, Body body)
{
    // The body gets the native material and the exception record, and its return value becomes the
    // call's result. Members that must convert strings or arrays before the receiver is resolved
    // use RunWrapper and resolve the receiver themselves.
    return RunWithReceiver<Material>(self, body);
}

// The built sheet that presence tests and array reads look in, built when it
// is not (building again would drop the arrays, which are not saved); an empty
// sheet for a material that has nothing to build from.
const ShaderPropertySheet& BuiltSheet(Material& material)
{
    // Data can be missing altogether or present but not yet built; both cases lead to a build,
    // while built data is left as it is.
    const SharedMaterialData* data = material.GetSharedMaterialData();
    if (data == nullptr || !data->HasFlag(SharedMaterialData::kBuilt))
        material.EnsurePropertiesBuilt();
    // Read again after the build, since the first pointer may have been null and must not decide
    // the result.
    data = material.GetSharedMaterialData();
    // Static, so that the returned reference stays valid after the call. It is handed out as const
    // and shared by the materials without data, which therefore look as if they had no properties.
    static const ShaderPropertySheet s_Empty(MemLabelId::Shader);
    return data != nullptr ? data->properties : s_Empty;
}

// A new native material bound to the managed object under construction.
void Bind(Self self, Material* material)
{
    // When no material could be made, the managed object is left unbound.
    if (material != nullptr)
        AttachScriptingWrapper(self, material);
}

// With no managed object under construction there is nothing to bind to: the
// bare NullReferenceException, and no material is made.
bool RefuseMissingManaged(Self self, ScriptingExceptionPtr& exception)
{
    // True means that the caller must return at once; the exception is then already in the record.
    if (self != nullptr)
        return false;
    exception = ScriptingCreateBareNullReferenceException();
    return true;
}

void CreateWithShader(Self self, Self shader)
{
    // The object under construction is checked before the shader, so when both are missing the
    // record holds the NullReferenceException. A shader that does not resolve ends the body before
    // a material is created, so there is nothing to undo.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseMissingManaged(self, exception))
            return;
        ScriptingObjectArgument argument(shader);
        if (auto* native = static_cast<Shader*>(static_cast<Object*>(ResolveRequiredArgument(argument, "shader", exception))))
            Bind(self, Material::CreateMaterial(*native, 0));
    });
}

void CreateWithMaterial(Self self, Self source)
{
    // Takes the same steps as CreateWithShader, but the new material is a copy of the source. The
    // parameter name passed on is "source", the one a script author sees in the exception.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseMissingManaged(self, exception))
            return;
        ScriptingObjectArgument argument(source);
        if (auto* native = static_cast<Material*>(static_cast<Object*>(ResolveRequiredArgument(argument, "source", exception))))
            Bind(self, Material::CreateMaterialCopy(*native, 0));
    });
}

void CreateWithString(Self self)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseMissingManaged(self, exception))
            return;
        // Logged as an error, not thrown: the constructor still completes, and the managed object
        // gets a material with the error shader. Only when there is no error shader does it stay
        // unbound.
        LogFormat(kLogError, "Trying to create a material from string - this is no longer supported.");
        if (Shader* error = Shader::GetErrorShader())
            Bind(self, Material::CreateMaterial(*error, 0));
    });
}

Self GetDefaultMaterial() { return GetOrCreateScriptingWrapper(Material::GetDefaultMaterial()); }
Self GetDefaultParticleMaterial() { return GetOrCreateScriptingWrapper(Material::GetDefaultParticleMaterial()); }
Self GetDefaultLineMaterial() { return GetOrCreateScriptingWrapper(Material::GetDefaultLineMaterial()); }

Self get_shader(Self self)
{
    return WithMaterial(self, [](Material& m, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(m.GetShader()); });
}
void set_shader(Self self, Self shader)
{
    // Passes the instance id rather than a resolved pointer, so no exception is raised here for a
    // null shader; what the id leads to is settled in SetShaderById.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetShaderById(GetInstanceIDFromScriptingWrapper(shader)); });
}
int32_t get_passCount(Self self) { return WithMaterial(self, [](Material& m, ScriptingExceptionPtr&) { return m.GetPassCount(); }); }
Str GetPassName(Self self, int32_t pass)
{
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        // The name is a view with its own length, so the managed string is made from pointer and
        // size and does not rely on a closing NUL.
        const core::string_ref name = m.GetPassName(pass);
        return ScriptingStringNewLength(name.data(), static_cast<int32_t>(name.size()));
    });
}
int32_t FindPass(Self self, Str name)
{
    // The 0 returned without a receiver is only a filler. It is also a valid pass index, so the
    // exception record has to be looked at first.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument pass(name);
        ScriptingObjectArgument receiver(self);
        Material* m = ResolveReceiver<Material>(receiver, exception);
        return m != nullptr ? m->FindPass(pass.EnsureConverted()) : 0;
    });
}

// The members that take one string after the receiver.
template<typename Body>
auto WithMaterialAndText(Self self, Str text, Body body)
{
    // Both argument objects live until the body has returned, so the body may use the text by
    // reference but must not keep it.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument string(text);
        ScriptingObjectArgument receiver(self);
        Material* m = ResolveReceiver<Material>(receiver, exception);
        using Result = decltype(body(*m, string.EnsureConverted()));
        // `Result()` is false for the queries and is also valid for void, so setters and getters
        // can share this path. The operand of decltype above is not evaluated, so the text is
        // converted only after this test.
        if (m == nullptr)
            return Result();
        return body(*m, string.EnsureConverted());
    });
}

// Setter and getter both turn the pass name into a tag id here, which makes them agree on the same
// pass.
int32_t PassTag(const core::string& name) { return ShaderTagNameToID(name.c_str(), int32_t(name.size())); }

void SetShaderPassEnabled(Self self, Str pass, bool enabled)
{
    WithMaterialAndText(self, pass, [&](Material& m, const core::string& name) { m.SetShaderPassEnabled(PassTag(name), enabled); });
}
bool GetShaderPassEnabled(Self self, Str pass)
{
    return WithMaterialAndText(self, pass, [](Material& m, const core::string& name) { return m.GetShaderPassEnabled(PassTag(name)); });
}
void EnableKeyword(Self self, Str keyword)
{
    WithMaterialAndText(self, keyword, [](Material& m, const core::string& name) { m.EnableKeyword(name); });
}
void DisableKeyword(Self self, Str keyword)
{
    WithMaterialAndText(self, keyword, [](Material& m, const core::string& name) { m.DisableKeyword(name); });
}
bool IsKeywordEnabled(Self self, Str keyword)
{
    return WithMaterialAndText(self, keyword, [](Material& m, const core::string& name) { return m.IsKeywordEnabled(name); });
}

void SetOverrideTag(Self self, Str tag, Str value)
{
    // The texts are wrapped first but converted only once the receiver has resolved, in the
    // arguments of the native call.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument tagText(tag);
        ScriptingStringArgument valueText(value);
        ScriptingObjectArgument receiver(self);
        if (Material* m = ResolveReceiver<Material>(receiver, exception))
            m->SetOverrideTag(tagText.EnsureConverted(), valueText.EnsureConverted());
    });
}

Str GetTagImpl(Self self, Str tag, bool searchFallbacks, Str defaultValue)
{
    // The return type is spelled out because the body returns both nullptr and a managed string,
    // from which a lambda cannot deduce one type.
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> Str {
        ScriptingStringArgument tagText(tag);
        ScriptingStringArgument fallback(defaultValue);
        ScriptingObjectArgument receiver(self);
        Material* m = ResolveReceiver<Material>(receiver, exception);
        if (m == nullptr)
            return nullptr;
        // The native flag has the opposite sense, hence the negation: a script that asks to search
        // fallbacks passes true, and GetTag receives false. The default text goes along as the
        // last argument, so the choice between tag and default is made there.
        const core::string value = m->GetTag(tagText.EnsureConverted(), !searchFallbacks, fallback.EnsureConverted());
        return ScriptingStringNewLength(value.c_str(), value.size());
    });
}

// Applies the pass for the immediate draws that follow, which read what it left.
bool SetPass(Self self, int32_t pass)
{
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        const Shader* shader = m.GetShader();
        // Without a shader the count is 0, so every pass number is reported below.
        const int32_t count = shader != nullptr ? shader->GetActiveSubShaderPassCount() : 0;
        // With two passes, 0 and 1 go through silently while -1 and 2 are logged. The message does
        // not end the call: the number is still passed on, and the result is what the immediate
        // set-pass returns.
        if (pass < 0 || pass >= count)
            LogScriptFormat(kLogScriptingError, m.GetInstanceID(),
                            "Trying to access pass %d, but material '%s' subshader (0) has only %d valid passes.", pass, m.GetName(), count);
        return MaterialSetPassForImmediateDraws(m, pass);
    });
}

bool HasProperty(Self self, int32_t id)
{
    // Asks the material itself and names no type, unlike the HasOfType members, which look in the
    // built sheet for one type only.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return m.HasProperty(Name(id)); });
}

// Presence within the sheet's range of one property type.
template<int32_t Type>
bool HasOfType(Self self, int32_t id)
{
    // The search gives an index, and 0 is a valid one, so presence is tested with >= 0 and not as
    // a truth value. Going through BuiltSheet makes the answer right for a material whose
    // properties have not been built yet.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return BuiltSheet(m).FindPropertyIndex(Name(id), Type) >= 0; });
}

int32_t GetFirstPropertyNameIdByAttribute(Self self, int32_t flag)
{
    // The cast keeps the bits, so a flag in the top bit, negative in the script, arrives
    // unchanged.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return m.GetFirstPropertyNameIdByAttribute(uint32_t(flag)); });
}

void SetIntImpl(Self self, int32_t id, int32_t value) { WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetInt(Name(id), value); }); }
void SetFloatImpl(Self self, int32_t id, float value) { WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetFloat(Name(id), value); }); }
// Structs cross from managed code by pointer in the `_Injected` members. The pointer is read
// during the call and not kept here.
void SetColorImpl_Injected(Self self, int32_t id, const ColorRGBA* value)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetColor(Name(id), *value); });
}
void SetMatrixImpl_Injected(Self self, int32_t id, const Matrix4x4f* value)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetMatrix(Name(id), *value); });
}
void SetTextureImpl(Self self, int32_t id, Self texture)
{
    // A texture that resolves to null is passed on as null and raises nothing here. The argument
    // object is created inside the body, after the receiver has been resolved.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        ScriptingObjectArgument argument(texture);
        m.SetTexture(Name(id), argument.Resolve<Texture>());
    });
}
void SetRenderTextureImpl(Self self, int32_t id, Self texture, int32_t subElement)
{
    // Works like SetTextureImpl, except that only a RenderTexture is asked for and the sub-element
    // goes along without a range check here.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        ScriptingObjectArgument argument(texture);
        m.SetRenderTexture(Name(id), argument.Resolve<RenderTexture>(), subElement);
    });
}
void SetBufferImpl(Self self, int32_t id, Self buffer)
{
    // Registered for both managed buffer classes, since the handle lookup reads either. A null
    // buffer gives handle 0, which is passed on like any other, with no exception.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetBuffer(Name(id), GraphicsBufferHandleOf(buffer)); });
}
void SetConstantBufferImpl(Self self, int32_t id, Self buffer, int32_t offset, int32_t size)
{
    // Offset and size are handed on as given; this layer does not compare them with the size of
    // the buffer.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetConstantBuffer(Name(id), GraphicsBufferHandleOf(buffer), offset, size); });
}
int32_t GetIntImpl(Self self, int32_t id) { return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return m.GetInt(Name(id)); }); }
float GetFloatImpl(Self self, int32_t id) { return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return m.GetFloat(Name(id)); }); }
void GetColorImpl_Injected(Self self, int32_t id, ColorRGBA* out)
{
    // Written only inside the body, so when there is no material the caller's struct keeps its
    // former contents.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { *out = m.GetColor(Name(id)); });
}
void GetMatrixImpl_Injected(Self self, int32_t id, Matrix4x4f* out)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        // The native getter returns a pointer to 16 floats. They are copied out at once, so the
        // script never holds a pointer into the material.
        const float* matrix = m.GetMatrix(Name(id));
        std::copy(matrix, matrix + 16, out->m_Data);
    });
}
Self GetTextureImpl(Self self, int32_t id)
{
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(m.GetTexture(Name(id))); });
}
void GetTextureScaleAndOffsetImpl_Injected(Self self, int32_t id, Vector4f* out)
{
    // Scale and offset come back together in one four-component vector, although they are set
    // through two separate members.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { *out = m.GetTextureScaleAndOffset(Name(id)); });
}
void SetTextureOffsetImpl_Injected(Self self, int32_t id, const Vector2f* offset)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetTextureOffset(Name(id), *offset); });
}
void SetTextureScaleImpl_Injected(Self self, int32_t id, const Vector2f* scale)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { m.SetTextureScale(Name(id), *scale); });
}

// Array setters read `count` elements in place: a count past the array is refused.
template<typename Element>
void SetArray(Self self, int32_t id, Arr values, int32_t count, void (Material::*set)(FastPropertyName, const Element*, int32_t))
{
    // The element type fixes both the size checked against the managed array and the native
    // setter's signature, so the two cannot drift apart. When the borrow is refused, the exception
    // is recorded and the material is not touched.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr& exception) {
        // Points into the managed array once borrowed, so it must not be used after this call.
        const void* first = nullptr;
        if (BorrowArrayElements(values, count, sizeof(Element), "values", first, exception))
            (m.*set)(Name(id), static_cast<const Element*>(first), count);
    });
}
void SetFloatArrayImpl(Self s, int32_t id, Arr v, int32_t c) { SetArray<float>(s, id, v, c, &Material::SetFloatArray); }
// Also registered as SetColorArrayImpl: colours are read as four-float vectors and end up under
// the vector type, where the colour getters look for them.
void SetVectorArrayImpl(Self s, int32_t id, Arr v, int32_t c) { SetArray<Vector4f>(s, id, v, c, &Material::SetVectorArray); }
void SetMatrixArrayImpl(Self s, int32_t id, Arr v, int32_t c) { SetArray<Matrix4x4f>(s, id, v, c, &Material::SetMatrixArray); }

template<int32_t Type>
Arr GetArray(Self self, int32_t id)
{
    // One template argument picks both the type searched for in the sheet and the managed element
    // class, so the returned array always fits the data.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        return SheetArrayToManaged(BuiltSheet(m), Name(id), Type, ManagedArrayElementClass(Type));
    });
}
Arr GetColorArrayImpl(Self self, int32_t id)
{
    // The colours are looked up as vectors. Only the element class differs from the vector getter,
    // which is why GetArray, deriving the class from the type, cannot serve here.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        return SheetArrayToManaged(BuiltSheet(m), Name(id), kShaderPropertyVector, ManagedColorClass());
    });
}
template<int32_t Type>
int32_t GetArrayCount(Self self, int32_t id)
{
    // Reads the same built sheet as GetArray and ExtractArray, so a count stays right for a
    // following extract as long as the property is not changed in between.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) { return SheetArrayCount(BuiltSheet(m), Name(id), Type); });
}
// The property's elements are copied to the start of the managed array: it must hold them all.
template<int32_t Type>
void ExtractArray(Self self, int32_t id, Arr values)
{
    // The record is passed down, so an unsuitable target array is reported from the extract
    // itself.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr& exception) { ExtractSheetArray(BuiltSheet(m), Name(id), Type, values, exception); });
}

// The managed LocalKeyword: the shader's keyword space, the name, the index.
struct ManagedLocalKeyword
{
    // The struct is read through a pointer straight from managed memory, so the order and sizes of
    // its fields must match the managed declaration. This pointer serves as the identity of a
    // space: the code here compares it or passes it on, but does not read through it.
    const LocalKeywordSpace* space;
    Str name;
    // Wider than the 16-bit index the material takes. A plain cast would turn 65536 into 0, the
    // first keyword, so WithLocalKeyword maps values that are too large to the invalid index.
    uint32_t index;
};
// A keyword made before the material's shader was read again is refused with an
// error: its index would name another keyword of the new space.
bool IsStaleLocalKeyword(const Material& m, const Shader* shader, const LocalKeywordSpace* space, const char* name)
{
    // Without a shader there is no list of retired spaces to ask, so nothing counts as stale.
    // WithLocalKeyword then reports the keyword as coming from a different shader.
    if (shader == nullptr || !shader->IsRetiredKeywordSpace(space))
        return false;
    LogScriptFormat(kLogScriptingError, m.GetInstanceID(),
                    "Local keyword %s was made before shader '%s' was loaded again and is ignored; get it from the shader again.", name,
                    shader->GetName());
    return true;
}
// A keyword of another shader's space is said, then used by its index all the same.
template<typename Result, typename Body>
Result WithLocalKeyword(Self self, const ManagedLocalKeyword* keyword, Body body)
{
    // The stale test has to come before the comparison of spaces: a retired space also differs
    // from the current one, and would otherwise get the wrong message and be used by its old
    // index.
    return WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        ScriptingStringArgument name(keyword->name);
        Shader* shader = m.GetShader();
        // A stale keyword reads as disabled, and setting one changes nothing.
        if (IsStaleLocalKeyword(m, shader, keyword->space, name.EnsureConverted().c_str()))
            return Result();
        // Spaces are compared by address, so a keyword with the same name from another shader does
        // not count as the same.
        if (shader == nullptr || keyword->space != &shader->GetKeywordSpace())
            LogScriptFormat(kLogScriptingError, m.GetInstanceID(), "Local keyword %s comes from a different shader.", name.EnsureConverted().c_str());
        // Cut to 16 bits, an index past them would name one of the shader's keywords.
        return body(m, keyword->index < kInvalidLocalKeyword ? uint16_t(keyword->index) : kInvalidLocalKeyword);
    });
}
void SetLocalKeyword_Injected(Self s, const ManagedLocalKeyword* k, bool on)
{
    // The int result is a dummy. The helper returns `Result()` on its early exit and needs a value
    // type that the lambda returns too; the number is dropped.
    WithLocalKeyword<int32_t>(s, k, [&](Material& m, uint16_t index) {
        m.SetLocalKeyword(index, on);
        return 0;
    });
}
void EnableLocalKeyword_Injected(Self s, const ManagedLocalKeyword* k) { SetLocalKeyword_Injected(s, k, true); }
void DisableLocalKeyword_Injected(Self s, const ManagedLocalKeyword* k) { SetLocalKeyword_Injected(s, k, false); }
bool IsLocalKeywordEnabled_Injected(Self s, const ManagedLocalKeyword* k)
{
    return WithLocalKeyword<bool>(s, k, [](Material& m, uint16_t index) { return m.IsLocalKeywordEnabled(index); });
}

void GetTexturePropertyNameIDsInternal(Self s, Self list)
{
    // The receiver is resolved before the list is checked, and a null list stops the call before
    // any ids are collected.
    WithMaterial(s, [&](Material& m, ScriptingExceptionPtr& exception) {
        if (list == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("outNames");
            return;
        }
        // The ids are gathered in temporary native memory and then handed to the managed list in
        // one step, so the material's code never works on the list itself.
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        m.GetTexturePropertyNameIDs(ids);
        FillScriptingList(list, GetMonoManagerCommonClasses().int32, ids);
    });
}

void GetTexturePropertyNamesInternal(Self s, Self list)
{
    // The counterpart of the id version for names, with the same null check and the same parameter
    // name in the exception. The two lists are filled by separate calls.
    WithMaterial(s, [&](Material& m, ScriptingExceptionPtr& exception) {
        if (list == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("outNames");
            return;
        }
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        m.GetTexturePropertyNames(names);
        FillScriptingList(list, names);
    });
}

// Ascending index order; a material without a shader has none.
Arr GetEnabledKeywords(Self s)
{
    return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) {
        // Each record carries the address of the space besides name and index. When a script later
        // passes the keyword back, that address is what shows whether it is stale or belongs to
        // another shader.
        dynamic_array<LocalKeywordRecord> enabled(MemLabelId::TempAlloc);
        if (Shader* shader = m.GetShader())
        {
            const LocalKeywordSpace& space = shader->GetKeywordSpace();
            // The index runs over the whole space and the state is asked for each keyword, which
            // is what gives the ascending order.
            for (uint32_t i = 0; i < space.GetKeywordCount(); ++i)
                if (m.IsLocalKeywordEnabled(uint16_t(i)))
                    enabled.push_back(LocalKeywordRecord{&space, space.GetKeywordNames()[i], int32_t(i)});
        }
        // Outside the shader test, so a material without a shader still returns the array made
        // from zero records.
        return LocalKeywordsToScriptingArray(enabled);
    });
}

// Exactly the given keywords; indices outside the shader's space would write past the state, so they are skipped, and so are stale keywords.
void SetEnabledKeywords(Self s, Arr keywords)
{
    // The conversion runs before the receiver is resolved and before the array's type is checked.
    // Its result is used only after both have succeeded, so a refused array leaves the material as
    // it was.
    dynamic_array<LocalKeywordRecord> records(MemLabelId::TempAlloc);
    ScriptingArrayToLocalKeywords(keywords, records);
    WithMaterial(s, [&](Material& m, ScriptingExceptionPtr& exception) {
        // Records of another type convert to none, which would switch every keyword off.
        if (!CheckManagedArrayOfCoreRecords(keywords, "ZerozaEngine.Rendering", "LocalKeyword", "keywords", exception))
            return;
        Shader* shader = m.GetShader();
        // The state is sized by the current shader's space, and its bit count is the limit for the
        // indices below.
        LocalKeywordState state = shader != nullptr ? LocalKeywordState(shader->GetKeywordSpace(), MemLabelId::Shader) : LocalKeywordState();
        // With a bit count of 3, indices 0 to 2 can be enabled, while -1 and 3 are dropped without
        // a message. The range test runs first, so only keywords that pass it can log the stale
        // error. The sign test guards the cast to unsigned.
        for (const LocalKeywordRecord& record : records)
            if (record.index >= 0 && uint64_t(record.index) < state.GetBitCount() && !IsStaleLocalKeyword(m, shader, record.space, record.name.c_str()))
                state.Enable(uint16_t(record.index));
        m.SetKeywordState(state);
    });
}

// Returns the custom value that set_renderQueue stores. get_renderQueue asks a different native
// getter, so the two need not return the same number.
int32_t get_rawRenderQueue(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return m.GetCustomRenderQueue(); }); }
int32_t get_renderQueue(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return m.GetRenderQueue(); }); }
void set_renderQueue(Self s, int32_t v) { WithMaterial(s, [&](Material& m, ScriptingExceptionPtr&) { m.SetCustomRenderQueue(v); }); }
// The flags cross as a signed int and are cast both ways without a check, so bits set by a script
// reach the material unchanged.
int32_t get_globalIlluminationFlags(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return int32_t(m.GetLightmapFlags()); }); }
void set_globalIlluminationFlags(Self s, int32_t v) { WithMaterial(s, [&](Material& m, ScriptingExceptionPtr&) { m.SetLightmapFlags(uint32_t(v)); }); }
bool get_doubleSidedGI(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return m.GetDoubleSidedGI(); }); }
void set_doubleSidedGI(Self s, bool v) { WithMaterial(s, [&](Material& m, ScriptingExceptionPtr&) { m.SetDoubleSidedGI(v); }); }
bool get_enableInstancing(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return m.GetEnableInstancingVariants(); }); }
void set_enableInstancing(Self s, bool v) { WithMaterial(s, [&](Material& m, ScriptingExceptionPtr&) { m.SetEnableInstancingVariants(v); }); }

void Lerp(Self self, Self start, Self end, float t)
{
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument from(start);
        ScriptingObjectArgument to(end);
        Material* a = from.Resolve<Material>();
        Material* b = to.Resolve<Material>();
        // Tested before anything is built or unshared, so a missing material leaves the receiver
        // unchanged.
        if (a == nullptr || b == nullptr)
        {
            exception = ScriptingCreateNullReferenceException("Material has not been assigned");
            return;
        }
        const ShaderPropertySheet& fromSheet = BuiltSheet(*a);
        const ShaderPropertySheet& toSheet = BuiltSheet(*b);
        // Called for its effect only: the receiver's own properties must be built before its data
        // is unshared. The returned reference is dropped because unsharing may give the material
        // different data.
        BuiltSheet(m);
        // Gives the receiver its own copy to write to; without this step the blend would also show
        // on materials that share the data.
        SharedMaterialData& own = m.UnshareMaterialData();
        // The sheet is written directly below and not through the material's setters, so the
        // change has to be marked here.
        m.SetChangeMarks();
        // A NaN factor would blend every property to NaN: it counts as the start.
        own.properties.Lerp(fromSheet, toSheet, std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f));
    });
}

void CopyPropertiesFromMaterial(Self self, Self other)
{
    // A null source is logged as an error and the receiver keeps its properties, whereas Lerp
    // throws for a missing material.
    WithMaterial(self, [&](Material& m, ScriptingExceptionPtr&) {
        ScriptingObjectArgument argument(other);
        if (Material* source = argument.Resolve<Material>())
            m.CopyPropertiesFromMaterial(*source);
        else
            LogFormat(kLogError, "Trying to copy properties from null material.");
    });
}

// The cast keeps the bits, so a checksum with the top bit set is negative in the script:
// 0xFFFFFFFF arrives as -1.
int32_t ComputeCRC(Self s) { return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return int32_t(m.ComputeCRC()); }); }

ScriptingArrayPtr GetShaderKeywords(Self s)
{
    // The names come from the material as strings and are returned in a managed array.
    // GetEnabledKeywords returns keyword records with space and index instead.
    return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) { return NativeStringArrayToScriptingArray(m.GetShaderKeywords()); });
}
void SetShaderKeywords(Self self, Arr names)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // The names are converted into native strings before the receiver is resolved, and are
        // used only if the receiver and the array check both succeed.
        dynamic_array<core::string> keywords(MemLabelId::TempAlloc);
        ScriptingStringArrayToCoreStrings(keywords, names);
        ScriptingObjectArgument receiver(self);
        // An array of numbers converts to no names, which would clear every keyword.
        Material* m = ResolveReceiver<Material>(receiver, exception);
        // The order decides which error is reported: without a material the array is not checked,
        // so its exception cannot replace the receiver's.
        if (m != nullptr && CheckManagedObjectArray(names, "names", exception))
            m->SetShaderKeywords(keywords);
    });
}
ScriptingArrayPtr GetTexturePropertyNames(Self s)
{
    // Returns a managed array, whereas GetTexturePropertyNamesInternal fills a list that the
    // script supplies. Both read the names through the same native call.
    return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) {
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        m.GetTexturePropertyNames(names);
        return NativeStringArrayToScriptingArray(names);
    });
}
ScriptingArrayPtr GetTexturePropertyNameIDs(Self s)
{
    // Plain ints do not say what managed type they are, so the int32 class is passed along for the
    // array.
    return WithMaterial(s, [](Material& m, ScriptingExceptionPtr&) {
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        m.GetTexturePropertyNameIDs(ids);
        return NativeArrayToScriptingArray(GetMonoManagerCommonClasses().int32, ids);
    });
}

// The function's own name becomes the managed member's name, so renaming a function listed this
// way also changes the name it is registered under.
#define MATERIAL_CALL(name) {"ZerozaEngine.Material::" #name, Entry(&name)}
// Rows written out in full are those whose C++ name cannot serve: template instances, and
// functions listed under a second managed name. The colour rows for setting, counting and
// extracting arrays reuse the vector versions, while getting a colour array has its own function.
// A new member needs a row here besides its function.
ScriptingInternalCall s_Calls[] = {
    MATERIAL_CALL(CreateWithShader), MATERIAL_CALL(CreateWithMaterial), MATERIAL_CALL(CreateWithString), MATERIAL_CALL(GetDefaultMaterial),
    MATERIAL_CALL(GetDefaultParticleMaterial), MATERIAL_CALL(GetDefaultLineMaterial), MATERIAL_CALL(get_shader), MATERIAL_CALL(set_shader),
    MATERIAL_CALL(get_passCount), MATERIAL_CALL(GetPassName), MATERIAL_CALL(FindPass), MATERIAL_CALL(SetShaderPassEnabled),
    MATERIAL_CALL(GetShaderPassEnabled), MATERIAL_CALL(SetOverrideTag), MATERIAL_CALL(GetTagImpl), MATERIAL_CALL(SetPass),
    MATERIAL_CALL(HasProperty),
    {"ZerozaEngine.Material::HasFloatImpl", Entry(&HasOfType<kShaderPropertyFloat>)},
    {"ZerozaEngine.Material::HasIntImpl", Entry(&HasOfType<kShaderPropertyInt>)},
    {"ZerozaEngine.Material::HasVectorImpl", Entry(&HasOfType<kShaderPropertyVector>)},
    {"ZerozaEngine.Material::HasMatrixImpl", Entry(&HasOfType<kShaderPropertyMatrix>)},
    {"ZerozaEngine.Material::HasTextureImpl", Entry(&HasOfType<kShaderPropertyTexture>)},
    {"ZerozaEngine.Material::HasConstantBufferImpl", Entry(&HasOfType<kShaderPropertyConstantBuffer>)},
    {"ZerozaEngine.Material::HasBufferImpl", Entry(&HasOfType<kShaderPropertyBuffer>)},
    MATERIAL_CALL(GetFirstPropertyNameIdByAttribute), MATERIAL_CALL(SetIntImpl), MATERIAL_CALL(SetFloatImpl), MATERIAL_CALL(SetColorImpl_Injected),
    MATERIAL_CALL(SetMatrixImpl_Injected), MATERIAL_CALL(SetTextureImpl), MATERIAL_CALL(SetRenderTextureImpl), MATERIAL_CALL(SetBufferImpl),
    {"ZerozaEngine.Material::SetGraphicsBufferImpl", Entry(&SetBufferImpl)}, MATERIAL_CALL(SetConstantBufferImpl),
    {"ZerozaEngine.Material::SetConstantGraphicsBufferImpl", Entry(&SetConstantBufferImpl)}, MATERIAL_CALL(GetIntImpl), MATERIAL_CALL(GetFloatImpl),
    MATERIAL_CALL(GetColorImpl_Injected), MATERIAL_CALL(GetMatrixImpl_Injected), MATERIAL_CALL(GetTextureImpl),
    MATERIAL_CALL(GetTextureScaleAndOffsetImpl_Injected), MATERIAL_CALL(SetTextureOffsetImpl_Injected), MATERIAL_CALL(SetTextureScaleImpl_Injected),
    MATERIAL_CALL(SetFloatArrayImpl), MATERIAL_CALL(SetVectorArrayImpl), {"ZerozaEngine.Material::SetColorArrayImpl", Entry(&SetVectorArrayImpl)},
    MATERIAL_CALL(SetMatrixArrayImpl),
    {"ZerozaEngine.Material::GetFloatArrayImpl", Entry(&GetArray<kShaderPropertyFloat>)},
    {"ZerozaEngine.Material::GetVectorArrayImpl", Entry(&GetArray<kShaderPropertyVector>)},
    MATERIAL_CALL(GetColorArrayImpl),
    {"ZerozaEngine.Material::GetMatrixArrayImpl", Entry(&GetArray<kShaderPropertyMatrix>)},
    {"ZerozaEngine.Material::GetFloatArrayCountImpl", Entry(&GetArrayCount<kShaderPropertyFloat>)},
    {"ZerozaEngine.Material::GetVectorArrayCountImpl", Entry(&GetArrayCount<kShaderPropertyVector>)},
    {"ZerozaEngine.Material::GetColorArrayCountImpl", Entry(&GetArrayCount<kShaderPropertyVector>)},
    {"ZerozaEngine.Material::GetMatrixArrayCountImpl", Entry(&GetArrayCount<kShaderPropertyMatrix>)},
    {"ZerozaEngine.Material::ExtractFloatArrayImpl", Entry(&ExtractArray<kShaderPropertyFloat>)},
    {"ZerozaEngine.Material::ExtractVectorArrayImpl", Entry(&ExtractArray<kShaderPropertyVector>)},
    {"ZerozaEngine.Material::ExtractColorArrayImpl", Entry(&ExtractArray<kShaderPropertyVector>)},
    {"ZerozaEngine.Material::ExtractMatrixArrayImpl", Entry(&ExtractArray<kShaderPropertyMatrix>)}, MATERIAL_CALL(EnableKeyword), MATERIAL_CALL(DisableKeyword), MATERIAL_CALL(IsKeywordEnabled),
    MATERIAL_CALL(GetShaderKeywords), MATERIAL_CALL(SetShaderKeywords), MATERIAL_CALL(get_rawRenderQueue), MATERIAL_CALL(get_renderQueue),
    MATERIAL_CALL(set_renderQueue), MATERIAL_CALL(get_globalIlluminationFlags), MATERIAL_CALL(set_globalIlluminationFlags),
    MATERIAL_CALL(get_doubleSidedGI), MATERIAL_CALL(set_doubleSidedGI), MATERIAL_CALL(get_enableInstancing), MATERIAL_CALL(set_enableInstancing),
    MATERIAL_CALL(Lerp), MATERIAL_CALL(CopyPropertiesFromMaterial), MATERIAL_CALL(ComputeCRC), MATERIAL_CALL(GetTexturePropertyNames),
    MATERIAL_CALL(GetTexturePropertyNameIDs), MATERIAL_CALL(GetTexturePropertyNameIDsInternal), MATERIAL_CALL(EnableLocalKeyword_Injected),
    MATERIAL_CALL(DisableLocalKeyword_Injected), MATERIAL_CALL(SetLocalKeyword_Injected), MATERIAL_CALL(IsLocalKeywordEnabled_Injected),
    MATERIAL_CALL(GetTexturePropertyNamesInternal), MATERIAL_CALL(GetEnabledKeywords), MATERIAL_CALL(SetEnabledKeywords),
};
#undef MATERIAL_CALL
} // namespace
