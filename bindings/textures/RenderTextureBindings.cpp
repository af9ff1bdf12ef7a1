// The internal calls of the managed RenderTexture class: its descriptor's
// properties, creation and release, the active target, resolves, mips and the
// temporary pool.
#include "bindings/frame/ScriptingArguments.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/routines/ScriptingPropertyIndex.h"
#include "graphics/device/GraphicsFormatHelpers.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureEquirect.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "objects/types/Object.h"
#include "rendering/context/immediate/RenderTargetBinding.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
using Self = ScriptingObjectPtr;
// Handed to AwakeFromLoad as the last step of Internal_Create.
constexpr int32_t kAwakeFromLoadCreated = 4;

// Runs a getter on the resolved texture. Callers spell out Result because it cannot be deduced
// from a lambda; once it is given, the lambda converts to the plain function pointer. That
// conversion exists only for lambdas without captures, so a getter that needs more than the
// texture must call RunWithReceiver itself.
template<typename Result>
Result Read(Self self, Result (*read)(const RenderTexture&))
{
    return RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) { return read(texture); });
}

// Runs a one-argument setter on the resolved texture. Value is deduced from both the argument and
// the member pointer, and the two must agree exactly: an int32_t argument with a setter taking
// another type does not compile, rather than converting silently.
template<typename Value>
void Write(Self self, Value value, void (RenderTexture::*write)(Value))
{
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) { (texture.*write)(value); });
}

// A render-texture argument that may be null.
RenderTexture* Optional(ScriptingObjectPtr managed)
{
    // The holder lives only for this call and the bare pointer is what leaves it. No exception is
    // set here, so each caller decides what a null texture means: ResolveAATo skips the work,
    // while ConvertToEquirect lets the converter answer.
    ScriptingObjectArgument argument(managed);
    return argument.Resolve<RenderTexture>();
}

const RenderTextureDescriptor& Desc(const RenderTexture& texture) { return texture.GetDescriptor(); }

// The getters down to get_stencilFormat return the descriptor's field as it stands, without
// creating the texture first.
int32_t get_width(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).width; }); }
int32_t get_height(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).height; }); }
int32_t get_dimension(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).dimension; }); }
int32_t get_volumeDepth(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).volumeDepth; }); }
int32_t get_antiAliasing(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).antiAliasing; }); }
int32_t get_vrUsage(Self self) { return Read<int32_t>(self, [](const RenderTexture& t) { return Desc(t).vrUsage; }); }
uint32_t get_memorylessMode(Self self) { return Read<uint32_t>(self, [](const RenderTexture& t) { return Desc(t).memorylessMode; }); }
GraphicsFormat get_stencilFormat(Self self) { return Read<GraphicsFormat>(self, [](const RenderTexture& t) { return Desc(t).stencilFormat; }); }
// This and the next three getters test single bits of the descriptor's flags instead of fields of
// their own.
bool get_useMipMap(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return Desc(t).HasFlag(kRTFlagMipMap); }); }
bool get_autoGenerateMips(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return Desc(t).HasFlag(kRTFlagAutoGenerateMips); }); }
bool get_bindTextureMS(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return Desc(t).HasFlag(kRTFlagBindTextureMS); }); }
bool get_enableRandomWrite(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return Desc(t).HasFlag(kRTFlagRandomWrite); }); }
// From here the texture itself is asked, so the answer may take in more than the descriptor field.
bool get_sRGB(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return t.IsSRGB(); }); }
bool get_useDynamicScale(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return t.UsesDynamicScale(); }); }
GraphicsFormat get_graphicsFormat(Self self) { return Read<GraphicsFormat>(self, [](const RenderTexture& t) { return t.ValidateFormat(false); }); }
GraphicsFormat get_depthStencilFormat(Self self)
{
    return Read<GraphicsFormat>(self, [](const RenderTexture& t) { return t.ValidateDepthStencilFormat(true); });
}
int32_t get_depth(Self self)
{
    // The bit count is derived from the validated depth-stencil format, the same one
    // get_depthStencilFormat returns, so the two properties cannot disagree.
    return Read<int32_t>(self, [](const RenderTexture& t) { return int32_t(GetGraphicsFormatDepthBits(t.ValidateDepthStencilFormat(true))); });
}
// Zero counts as a power of two.
bool GetIsPowerOfTwo(Self self)
{
    return Read<bool>(self, [](const RenderTexture& t) {
        // n & (n - 1) clears the lowest set bit, leaving zero when at most one was set: 256 & 255
        // is 0, while 300 & 299 is 296. The casts to unsigned matter for zero, where 0 - 1 wraps
        // to all ones and the AND still gives 0. Both sides must pass, so 256 by 300 is false.
        const uint32_t width = uint32_t(Desc(t).width), height = uint32_t(Desc(t).height);
        return (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
    });
}
bool IsCreated(Self self) { return Read<bool>(self, [](const RenderTexture& t) { return t.IsCreated(); }); }
void* GetNativeDepthBufferPtr(Self self) { return Read<void*>(self, [](const RenderTexture& t) { return t.GetNativeDepthBufferPtr(); }); }
void GetDescriptor_Injected(Self self, RenderTextureDescriptor* out)
{
    // Copies the whole descriptor into the caller's storage, so later changes to the texture do
    // not show in it. `out` must not be null.
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) { *out = texture.GetDescriptor(); });
}

// The setters add no range checks of their own; what happens to a bad value is up to the
// RenderTexture method named.
void set_width(Self self, int32_t value) { Write(self, value, &RenderTexture::SetWidth); }
void set_height(Self self, int32_t value) { Write(self, value, &RenderTexture::SetHeight); }
void set_dimension(Self self, int32_t value) { Write(self, value, &RenderTexture::SetDimension); }
void set_graphicsFormat(Self self, GraphicsFormat value) { Write(self, value, &RenderTexture::SetGraphicsFormat); }
void set_depthStencilFormat(Self self, GraphicsFormat value) { Write(self, value, &RenderTexture::SetDepthStencilFormat); }
// There is no separate depth setting: the bits are turned into a format and go through the same
// setter as set_depthStencilFormat, so each of the two properties overwrites the other. The number
// itself is not kept, and get_depth works it out again from the format.
void set_depth(Self self, int32_t bits) { Write(self, GetDepthFormatForBits(bits), &RenderTexture::SetDepthStencilFormat); }
void set_stencilFormat(Self self, GraphicsFormat value) { Write(self, value, &RenderTexture::SetStencilFormat); }
void set_antiAliasing(Self self, int32_t value) { Write(self, value, &RenderTexture::SetAntiAliasing); }
void set_volumeDepth(Self self, int32_t value) { Write(self, value, &RenderTexture::SetVolumeDepth); }
void set_useMipMap(Self self, bool value) { Write(self, value, &RenderTexture::SetUseMipMap); }
void SetMipMapCount(Self self, int32_t value) { Write(self, value, &RenderTexture::SetMipMapCount); }
void set_autoGenerateMips(Self self, bool value) { Write(self, value, &RenderTexture::SetAutoGenerateMips); }
void SetSRGBReadWrite(Self self, bool value) { Write(self, value, &RenderTexture::SetSRGBReadWrite); }
void set_vrUsage(Self self, int32_t value) { Write(self, value, &RenderTexture::SetVRUsage); }
void set_enableRandomWrite(Self self, bool value) { Write(self, value, &RenderTexture::SetEnableRandomWrite); }
void set_useDynamicScale(Self self, bool value) { Write(self, value, &RenderTexture::SetUseDynamicScale); }
void set_bindTextureMS(Self self, bool value) { Write(self, value, &RenderTexture::SetBindTextureMS); }
void set_memorylessMode(Self self, uint32_t value) { Write(self, value, &RenderTexture::SetMemorylessMode); }
void SetShadowSamplingMode(Self self, int32_t value) { Write(self, value, &RenderTexture::SetShadowSamplingMode); }
void SetRenderTextureDescriptor_Injected(Self self, const RenderTextureDescriptor* descriptor)
{
    // Replaces the description in one call instead of field by field. The descriptor is read
    // through the pointer, which must not be null.
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) { texture.SetRenderTextureDesc(*descriptor, true); });
}

// The managed constructor makes no surfaces: creation waits for first use.
// Without a managed object to bind nothing is made.
void Internal_Create(Self managed)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // Tested before anything is created, since a texture made first would be left with no
        // managed object to own it.
        if (managed == nullptr)
        {
            exception = ScriptingCreateBareNullReferenceException();
            return;
        }
        // The downcast holds because the type asked for is RenderTexture's own.
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::BaseObject, kCreateObjectDefault));
        // The new bit is ORed into the existing flags, since SetFlags is given the whole set and
        // passing the bit alone would drop the defaults. It is in place before Reset and
        // AwakeFromLoad run.
        texture->SetFlags(texture->GetDescriptor().flags | kRTFlagCreatedFromScript);
        texture->Reset();
        // Attached before AwakeFromLoad, so the texture already has its managed object when it
        // wakes.
        AttachScriptingWrapper(managed, texture);
        texture->AwakeFromLoad(kAwakeFromLoadCreated);
    });
}
bool Create(Self self)
{
    // The native result goes back to the managed caller as a bool; a failed creation sets no
    // exception here.
    return RunWithReceiver<RenderTexture>(self, [](RenderTexture& texture, ScriptingExceptionPtr&) { return texture.Create(); });
}
void Release(Self self)
{
    RunWithReceiver<RenderTexture>(self, [](RenderTexture& texture, ScriptingExceptionPtr&) { texture.Release(); });
}
// A buffer handed to script names surfaces, so the texture gets them first.
void GetBuffer(Self self, ScriptingRenderBuffer* out, RenderSurfaceBase* (RenderTexture::*surface)() const)
{
    // Create comes before the three reads because the creation count and the surface pointer
    // should describe the texture as it is afterwards. Read earlier, they could name a state that
    // the creation has just replaced.
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) {
        texture.Create();
        *out = {texture.GetInstanceID(), texture.GetCreationCount(), (texture.*surface)()};
    });
}
// The colour and depth versions differ only in the surface getter they pass, so both create the
// texture on the way.
void GetColorBuffer_Injected(Self self, ScriptingRenderBuffer* out) { GetBuffer(self, out, &RenderTexture::GetColorSurface); }
void GetDepthBuffer_Injected(Self self, ScriptingRenderBuffer* out) { GetBuffer(self, out, &RenderTexture::GetDepthSurface); }
void MarkRestoreExpected(Self self)
{
    // The receiver is still resolved as for the other calls, but the texture is left as it is.
    RunWithReceiver<RenderTexture>(self, [](RenderTexture&, ScriptingExceptionPtr&) {});
}
void DiscardContents(Self self, bool color, bool depth)
{
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) { texture.DiscardContents(color, depth); });
}
void ResolveAA(Self self)
{
    RunWithReceiver<RenderTexture>(self, [](RenderTexture& texture, ScriptingExceptionPtr&) { RenderTexture::ResolveAA(texture); });
}
// A null or destroyed target is nothing to resolve into, as one without a colour surface.
void ResolveAATo(Self self, ScriptingObjectPtr target)
{
    // Only the receiver is required. The target is looked up inside the body, after the receiver
    // has resolved.
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) {
        if (RenderTexture* destination = Optional(target))
            RenderTexture::ResolveAATo(texture, *destination);
    });
}
void GenerateMips(Self self)
{
    RunWithReceiver<RenderTexture>(self, [](RenderTexture& texture, ScriptingExceptionPtr&) { RenderTexture::GenerateMips(texture); });
}

void ConvertToEquirect(Self self, ScriptingObjectPtr equirect, int32_t eye)
{
    // The converter does the checking and answers with a code, which is turned into a managed
    // exception here. A null or destroyed equirect is passed on as nullptr, not stopped
    // beforehand. Assigning `exception` does not leave the lambda, so each case still needs its
    // break.
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& source, ScriptingExceptionPtr& exception) {
        switch (ConvertRenderTextureToEquirect(source, Optional(equirect), eye))
        {
            case kEquirectSourceNotCube:
                exception = ScriptingCreateArgumentException("RenderTexture.ConvertToEquirect failed; source renderTexture dimension must be Cube.");
                break;
            case kEquirectTargetMissing:
                exception = ScriptingCreateArgumentNullException("equirect");
                break;
            case kEquirectTargetNot2D:
                exception = ScriptingCreateArgumentException("RenderTexture.ConvertToEquirect failed; target renderTexture dimension must be 2D.");
                break;
            case kEquirectDone:
                break;
        }
    });
}

// Static on the managed side: there is no receiver to resolve, and a null texture is passed on as
// nullptr.
bool SupportsStencil(ScriptingObjectPtr texture) { return RenderTexture::SupportsStencil(Optional(texture)); }
// A null or destroyed texture is no error here; it reaches the native SetActive as a null target.
void SetActive(ScriptingObjectPtr texture) { RenderTexture::SetActive(Optional(texture), 0, -1, 0, 0); }
ScriptingObjectPtr GetActive() { return GetOrCreateScriptingWrapper(RenderTexture::GetActive(0)); }
ScriptingObjectPtr GetTemporary_Internal_Injected(const RenderTextureDescriptor* descriptor)
{
    // Without a pool the result is the wrapper of a null texture, and no exception is set.
    RenderBufferManager* pool = GetRenderBufferManager();
    return GetOrCreateScriptingWrapper(pool != nullptr ? pool->GetTempBuffer(*descriptor) : nullptr);
}
void ReleaseTemporary(ScriptingObjectPtr texture)
{
    // Without a pool there is nothing to give back to. With one, a null or destroyed texture still
    // reaches ReleaseTempBuffer, as nullptr.
    if (RenderBufferManager* pool = GetRenderBufferManager())
        pool->ReleaseTempBuffer(Optional(texture));
}

void SetGlobalShaderProperty(Self self, ScriptingStringPtr propertyName)
{
    RunWithReceiver<RenderTexture>(self, [&](RenderTexture& texture, ScriptingExceptionPtr&) {
        FastPropertyName name;
        // The lookup takes the address of the string reference, here the parameter itself, which
        // stays alive for the whole call. The index is filled in directly, and IsValid below then
        // tells whether the name can be used.
        name.index = PropertyIndexFromScriptingString(&propertyName);
        GlobalShaderState* global = GetGlobalShaderState();
        // A null name has no property to set.
        if (global != nullptr && name.IsValid())
            RenderTexture::SetAsTextureProperty(texture, name, *global);
    });
}

// Builds a row from one identifier: get_width gives "ZerozaEngine.RenderTexture::get_width" and
// Entry(&get_width). The function's spelling is therefore part of the managed name, and renaming
// one changes the key it is listed under. The functions must not be overloaded either, or taking
// the address would be ambiguous.
#define RENDER_TEXTURE_CALL(name) {"ZerozaEngine.RenderTexture::" #name, Entry(&name)}
// A new call needs a row here besides its function. Read, Write, Optional, Desc and GetBuffer are
// helpers and have none.
ScriptingInternalCall s_Calls[] = {
    RENDER_TEXTURE_CALL(get_width),
    RENDER_TEXTURE_CALL(get_height),
    RENDER_TEXTURE_CALL(get_dimension),
    RENDER_TEXTURE_CALL(get_volumeDepth),
    RENDER_TEXTURE_CALL(get_antiAliasing),
    RENDER_TEXTURE_CALL(get_vrUsage),
    RENDER_TEXTURE_CALL(get_memorylessMode),
    RENDER_TEXTURE_CALL(get_stencilFormat),
    RENDER_TEXTURE_CALL(get_useMipMap),
    RENDER_TEXTURE_CALL(get_autoGenerateMips),
    RENDER_TEXTURE_CALL(get_bindTextureMS),
    RENDER_TEXTURE_CALL(get_enableRandomWrite),
    RENDER_TEXTURE_CALL(get_sRGB),
    RENDER_TEXTURE_CALL(get_useDynamicScale),
    RENDER_TEXTURE_CALL(get_graphicsFormat),
    RENDER_TEXTURE_CALL(get_depthStencilFormat),
    RENDER_TEXTURE_CALL(get_depth),
    RENDER_TEXTURE_CALL(GetIsPowerOfTwo),
    RENDER_TEXTURE_CALL(IsCreated),
    RENDER_TEXTURE_CALL(GetNativeDepthBufferPtr),
    RENDER_TEXTURE_CALL(GetDescriptor_Injected),
    RENDER_TEXTURE_CALL(set_width),
    RENDER_TEXTURE_CALL(set_height),
    RENDER_TEXTURE_CALL(set_dimension),
    RENDER_TEXTURE_CALL(set_graphicsFormat),
    RENDER_TEXTURE_CALL(set_depthStencilFormat),
    RENDER_TEXTURE_CALL(set_depth),
    RENDER_TEXTURE_CALL(set_stencilFormat),
    RENDER_TEXTURE_CALL(set_antiAliasing),
    RENDER_TEXTURE_CALL(set_volumeDepth),
    RENDER_TEXTURE_CALL(set_useMipMap),
    RENDER_TEXTURE_CALL(SetMipMapCount),
    RENDER_TEXTURE_CALL(set_autoGenerateMips),
    RENDER_TEXTURE_CALL(SetSRGBReadWrite),
    RENDER_TEXTURE_CALL(set_vrUsage),
    RENDER_TEXTURE_CALL(set_enableRandomWrite),
    RENDER_TEXTURE_CALL(set_useDynamicScale),
    RENDER_TEXTURE_CALL(set_bindTextureMS),
    RENDER_TEXTURE_CALL(set_memorylessMode),
    RENDER_TEXTURE_CALL(SetShadowSamplingMode),
    RENDER_TEXTURE_CALL(SetRenderTextureDescriptor_Injected),
    RENDER_TEXTURE_CALL(Internal_Create),
    RENDER_TEXTURE_CALL(Create),
    RENDER_TEXTURE_CALL(Release),
    RENDER_TEXTURE_CALL(GetColorBuffer_Injected),
    RENDER_TEXTURE_CALL(GetDepthBuffer_Injected),
    RENDER_TEXTURE_CALL(MarkRestoreExpected),
    RENDER_TEXTURE_CALL(DiscardContents),
    RENDER_TEXTURE_CALL(ResolveAA),
    RENDER_TEXTURE_CALL(ResolveAATo),
    RENDER_TEXTURE_CALL(GenerateMips),
    RENDER_TEXTURE_CALL(ConvertToEquirect),
    RENDER_TEXTURE_CALL(SupportsStencil),
    RENDER_TEXTURE_CALL(SetActive),
    RENDER_TEXTURE_CALL(GetActive),
    RENDER_TEXTURE_CALL(GetTemporary_Internal_Injected),
    RENDER_TEXTURE_CALL(ReleaseTemporary),
    RENDER_TEXTURE_CALL(SetGlobalShaderProperty),
};
#undef RENDER_TEXTURE_CALL
} // namespace
