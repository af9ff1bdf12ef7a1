// The built-in blit materials and the blits that use them: one unit quad per
// pass, drawn into the destination with the source bound as "_MainTex".

#include "rendering/camera/CameraBlit.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/math/Rectf.h"
#include "core/math/SaturatedInt32.h"
#include "core/math/Vector3f.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/HDROutputSettings.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetBlit.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraBlitStereo.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraScreenHooks.h"

namespace
{
    // The position in this table is the material index: GetBlitMaterial uses one index for both
    // this array and s_BlitMaterials, so the order must follow the kBlitMaterial constants. A name
    // too many fails to compile, but one too few leaves a null entry at the end, which would reach
    // strlen.
    const char* const kBlitShaderNames[kBuiltinBlitMaterialCount] = {
        "Hidden/BlitCopy",
        "Hidden/VR/BlitTexArraySlice",
        "Hidden/BlitCopyDepth",
        "Hidden/ConvertTexture",
        "Hidden/BlitToDepth",
        "Hidden/BlitToDepth_MSAA",
        "Hidden/VR/BlitTexArraySliceToDepth",
        "Hidden/VR/BlitTexArraySliceToDepth_MSAA",
        "Hidden/VR/BlitFromTex2DToTexArraySlice",
        "Hidden/BlitCopyHDRTonemap",
    };
    constexpr uint32_t kBlitMaterialHideFlags = 61;

    // Instance ids, so a material destroyed behind the cache is made again.
    int32_t s_BlitMaterials[kBuiltinBlitMaterialCount] = {};

    // The name is registered on the first call rather than during static initialisation, so it
    // does not depend on the order in which other files' globals are set up.
    FastPropertyName MainTexName()
    {
        static const FastPropertyName name("_MainTex");
        return name;
    }

    // This looks at whatever target the device has active at the moment, not at a blit's
    // destination, so the answer depends on being asked before the target is changed. With no
    // colour surface the answer is false.
    bool ActiveTargetIsMultisampled(GfxDevice& device)
    {
        const RenderSurfaceBase* color = device.GetActiveRenderColorSurface(0);
        return color != nullptr && color->samples > 1;
    }

    // Slices only address 3D, 2D-array and cube-array destinations.
    void SetBlitRenderTarget(GfxDevice& device, RenderTexture* destination, int32_t slice, uint32_t flags, int32_t face)
    {
        // A destination that has no surfaces yet is created here on first use. A null destination,
        // or one that cannot be created, takes the back buffer path below.
        if (destination != nullptr && (destination->IsCreated() || destination->Create()))
        {
            const int32_t dimension = destination->GetDimension();
            const bool sliced = dimension == kTexDim3D || dimension == kTexDim2DArray || dimension == kTexDimCubeArray;
            RenderSurfaceBase* color = destination->GetColorSurface();
            RenderTexture::SetActiveMultiple(1, &color, destination->GetDepthSurface(), destination, 0, face, sliced ? slice : 0, flags);
            return;
        }
        RenderSurfaceBase* color = device.GetBackBufferColorSurface();
        RenderTexture::SetActiveMultiple(1, &color, device.GetBackBufferDepthSurface(), nullptr, 0, face, 0, flags);
    }

    // Where texture rows start at the top, a render texture holds its image top
    // row first as drawn, while the quad's v runs up from the bottom row.
    bool ShouldFlipBlit(const Texture* source)
    {
        if (source == nullptr)
            return false;
        // A negative texel height asks for the flip on every platform; the second test concerns
        // render textures only. An ordinary texture with a positive texel height is therefore
        // never flipped, even where texture coordinates start at the top.
        return source->GetTexelSizeY() < 0.0f || (source->IsRenderTexture() && GetGraphicsCaps().texCoordsStartAtTop);
    }

    // Puts back what a blit changes of the device: matrices and wireframe.
    class BlitDeviceScope
    {
    public:
        // The wireframe state is read in the initialiser list, before the body turns it off; the
        // destructor depends on having that earlier value. A blit must fill its quad, so wireframe
        // stays off for the scope's life.
        explicit BlitDeviceScope(GfxDevice& device) : m_Device(device), m_Matrices(device), m_Wireframe(device.GetWireframe())
        {
            m_Device.SetWireframe(false);
            // A mirrored draw before would have the quad culled as its back.
            m_Device.SetFrontFaceFlip(false);
        }
        // The wireframe first, then (as the member goes) the matrices.
        ~BlitDeviceScope() { m_Device.SetWireframe(m_Wireframe); }
        // A copy would put the saved state back a second time, possibly after other code had
        // changed it.
        BlitDeviceScope(const BlitDeviceScope&) = delete;
        BlitDeviceScope& operator=(const BlitDeviceScope&) = delete;

    private:
        GfxDevice& m_Device;
        SavedDeviceMatrices m_Matrices;
        bool m_Wireframe;
    };

    // A destination that is not an eye texture records whether the blit left its image upright.
    void UpdateFlippedContent(const Texture* source, RenderTexture* destination, bool flip)
    {
        // The back buffer (null) has no texture object to hold the record, and an eye texture
        // keeps the value it has.
        if (destination == nullptr || destination->GetDescriptor().HasFlag(kRTFlagEyeTexture))
            return;
        // An eye texture used as source passes its own orientation on to the destination. For
        // other sources, null included, the flip decision of this blit is what gets recorded.
        const RenderTexture* eyeSource = source != nullptr && source->IsRenderTexture() ? static_cast<const RenderTexture*>(source) : nullptr;
        if (eyeSource != nullptr && eyeSource->GetDescriptor().HasFlag(kRTFlagEyeTexture))
            destination->SetUnflipped(eyeSource->IsUnflipped());
        else
            destination->SetUnflipped(flip);
    }

    // An eye's texture scale and offset; an XR device could give others, none is registered.
    const float kEyeScaleOffset[4] = { 1.0f, 1.0f, 0.0f, 0.0f };

    // The HDR output of the display that shows the blit's target, or null.
    const HDROutputSettings* TargetDisplayHDROutput(GfxDevice& device, const RenderTexture* destination)
    {
        const RenderSurfaceBase* color = destination != nullptr ? destination->GetColorSurface() : device.GetBackBufferColorSurface();
        // Only a back buffer surface belongs to a display. A blit into an ordinary render texture
        // gets null here, so its image is left without tone mapping.
        if (color == nullptr || !color->backBuffer)
            return nullptr;
        // The hook is optional. Without it the callers see null, exactly as for a target that is
        // no display, and the message is logged once rather than for each blit.
        const auto displayHDROutput = GetCameraScreenHooks().displayHDROutput;
        if (displayHDROutput == nullptr)
        {
            static LogMessageOnceSite s_NoDisplayHDROutput;
            s_NoDisplayHDROutput.Log("Blits to a display copy without HDR tone mapping: no screen layer reports the display's HDR output.",
                                     kLogMessage, 0);
            return nullptr;
        }
        return displayHDROutput(*color);
    }
}

// Returns the cached built-in material for an index, making it on first use. Null means an index
// out of range, a shader that cannot be found or a failed creation, and callers must then skip the
// blit.
Material* GetBlitMaterial(int32_t index)
{
    if (index < 0 || index >= kBuiltinBlitMaterialCount)
        return nullptr;
    // The cast fails for a slot still at 0 and for a material that has been destroyed; both fall
    // through and build a new one.
    if (Material* cached = dynamic_instanceID_cast<Material>(s_BlitMaterials[index]))
        return cached;
    const char* name = kBlitShaderNames[index];
    const ShaderNameRegistry* registry = GetShaderNameRegistry();
    Shader* shader = registry != nullptr ? registry->FindShader(name, std::strlen(name)) : nullptr;
    // Nothing is stored on this path, so a later call looks the shader up again and succeeds once
    // the registry has it.
    if (shader == nullptr)
    {
        LogFormat(kLogError, "Unable to blit. Shader is not yet initialized!");
        return nullptr;
    }
    Material* material = Material::CreateMaterial(*shader, kBlitMaterialHideFlags);
    // A failed creation stores 0, which keeps the slot empty and lets the next call try again.
    s_BlitMaterials[index] = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

// Only the ids are forgotten; the materials themselves are not destroyed here. The next
// GetBlitMaterial call for each index makes a fresh one.
void ResetBlitMaterialCache()
{
    for (int32_t& id : s_BlitMaterials)
        id = 0;
}

// Picks the built-in material that suits the source, the destination and their slices, fills in
// the values that material needs, and hands the drawing to BlitWithMaterial. A null source takes a
// separate path that grabs pixels and draws no quad.
void BlitTextureToTarget(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t sourceSlice,
                         int32_t destinationSlice, const Vector2f& scale, const Vector2f& offset, uint32_t flags)
{
    // Copying a texture onto itself has nothing to do, and two null pointers compare equal as
    // well.
    if (source == destination)
        return;
    if (source == nullptr)
    {
        if (destination == nullptr)
            return;
        // The grabbed area is the current camera's target rectangle. Without a current camera it
        // starts at 0,0 and has the destination's size.
        const CameraManager* manager = GetCameraManagerPtr();
        const Camera* camera = manager != nullptr ? dynamic_instanceID_cast<Camera>(manager->GetCurrentCameraID()) : nullptr;
        const Rectf rect = camera != nullptr ? camera->GetCameraTargetRect()
                                             : Rectf{0.0f, 0.0f, float(destination->GetImageWidth()), float(destination->GetImageHeight())};
        // A script's viewport may put the corner far off or make it NaN: a plain cast of that is undefined.
        RenderTexture::GrabPixelsInto(*destination, SaturatedInt32(rect.x), SaturatedInt32(rect.y), SaturatedInt32(rect.width),
                                      SaturatedInt32(rect.height));
        return;
    }
    int32_t index = kBlitMaterialCopy;
    // Slice 0 of an array destination does not count here, while slice 0 of an array source does.
    // A 2D source into slice 3 takes the Tex2DToTexArraySlice material, but into slice 0 it stays
    // a plain copy; an array source with slice 0 takes TexArraySlice, and with slice -1 into slice
    // 0 the plain copy.
    const bool destinationSliceOfArray = destination != nullptr && destination->GetDimension() == kTexDim2DArray && destinationSlice > 0;
    const bool sourceSliceOfArray = source->GetDimension() == kTexDim2DArray && sourceSlice >= 0;
    // The order matters: a depth-only source uses the depth copy even when it is an array or goes
    // into an array slice.
    if (source->IsDepthOnly())
        index = kBlitMaterialCopyDepth;
    else if (source->GetDimension() == 2 && destinationSliceOfArray)
        index = kBlitMaterialTex2DToTexArraySlice;
    else if (sourceSliceOfArray || destinationSliceOfArray)
        index = kBlitMaterialTexArraySlice;
    const HDROutputSettings* hdr = nullptr;
    // Only the plain copy has a tone-mapping counterpart, so depth and slice blits never ask the
    // display. The tone-mapping index is chosen only with a non-null hdr, which is why hdr is used
    // further down without another check.
    if (index == kBlitMaterialCopy)
    {
        GfxDevice* device = GetGfxDevice();
        hdr = device != nullptr ? TargetDisplayHDROutput(*device, destination) : nullptr;
        if (hdr != nullptr && hdr->available && hdr->active)
            index = kBlitMaterialCopyHDRTonemap;
    }
    Material* material = GetBlitMaterial(index);
    if (material == nullptr)
        return;
    // The cached material is shared by all blits of its kind and keeps its last values, so these
    // are written before each draw. The destination slice is not among them: it travels as an
    // argument and selects the render target.
    if (index == kBlitMaterialTexArraySlice || index == kBlitMaterialTex2DToTexArraySlice)
    {
        static const FastPropertyName kSliceIndex("_ArraySliceIndex");
        material->SetFloat(kSliceIndex, float(sourceSlice));
    }
    else if (index == kBlitMaterialCopyHDRTonemap)
    {
        static const FastPropertyName kPaperWhite("_NitsForPaperWhite");
        static const FastPropertyName kColorGamut("_ColorGamut");
        material->SetFloat(kPaperWhite, hdr->paperWhiteNits);
        material->SetInt(kColorGamut, hdr->activeColorGamut);
    }
    BlitWithMaterial(sheet, source, destination, destinationSlice, *material, -1, flags, -1, scale, offset);
}

// Draws the material into a temporary texture first, then copies that to the display with the
// tone-mapping material. False means that nothing has been drawn and the caller still has to do
// its plain blit; every such return comes before the first draw.
bool BlitWithMaterialThroughDisplayToneMap(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t destinationSlice,
                                           Material& material, int32_t pass, uint32_t flags, const Vector2f& scale, const Vector2f& offset)
{
    GfxDevice* device = GetGfxDevice();
    const HDROutputSettings* hdr = device != nullptr ? TargetDisplayHDROutput(*device, destination) : nullptr;
    if (hdr == nullptr || !hdr->available || !hdr->active)
        return false;
    // What the material cannot draw the plain blit refuses, and the display keeps its pixels.
    const Shader* shader = material.GetShader();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->subShaders.empty())
        return false;
    const int32_t passCount = int32_t(runtime->subShaders[0]->passes.size());
    // The same range test as in ImageFilters::Blit, made early so that a refused pass never
    // reaches the display copy. With two passes, -1, 0 and 1 are accepted, while 2 and -2 are
    // refused.
    if (pass != -1 && (pass < 0 || pass >= passCount))
        return false;
    RenderBufferManager* pool = GetRenderBufferManager();
    const RenderSurfaceBase* screen = device->GetBackBufferColorSurface();
    Material* toneMap = GetBlitMaterial(kBlitMaterialCopyHDRTonemap);
    if (pool == nullptr || screen == nullptr || toneMap == nullptr)
        return false;
    // Half floats keep the range above white that the tone-mapping copy brings into the display's.
    constexpr GraphicsFormat kHalfFloatRGBA = 48;
    RenderTexture* intermediate = pool->GetTempBuffer2D(screen->width, screen->height, kGraphicsFormatNone, kHalfFloatRGBA, kGraphicsFormatNone,
                                                        0, 0, 1, 0);
    if (intermediate == nullptr)
        return false;
    // Creation is settled before drawing because SetBlitRenderTarget falls back to the back buffer
    // for a texture it cannot create, which would put the image on screen without tone mapping.
    if (!intermediate->IsCreated() && !intermediate->Create())
    {
        pool->ReleaseTempBuffer(intermediate);
        return false;
    }
    // The target flag is forced since the temporary is not the active target. The caller's scale
    // and offset are used up here; the second copy passes 1,1 and 0,0 so they are not applied
    // twice.
    BlitWithMaterial(sheet, source, intermediate, destinationSlice, material, pass, flags | kBlitSetTarget, -1, scale, offset);
    static const FastPropertyName kPaperWhite("_NitsForPaperWhite");
    static const FastPropertyName kColorGamut("_ColorGamut");
    toneMap->SetFloat(kPaperWhite, hdr->paperWhiteNits);
    toneMap->SetInt(kColorGamut, hdr->activeColorGamut);
    // The temporary is bound now: a blit meant for the active target (the display) binds the display again.
    const uint32_t copyFlags = kBlitSetTarget | (flags & kBlitActivationFlag)
                               | (toneMap->HasProperty(MainTexName()) ? kBlitBindSource : 0u);
    // The pass asked for is the material's; the copy draws all of its own.
    BlitWithMaterial(sheet, intermediate, destination, destinationSlice, *toneMap, -1, copyFlags, -1, Vector2f(1.0f, 1.0f),
                     Vector2f(0.0f, 0.0f));
    // The temporary must stay taken until the copy that samples it has been issued; it then goes
    // back to the pool, as it does on the failed creation above.
    pool->ReleaseTempBuffer(intermediate);
    return true;
}

// Draws with any material, keeping its "_MainTex" from pointing at the destination during the
// draw. The material is changed only for that time and has its own texture back on return.
void BlitWithMaterial(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t destinationSlice, Material& material,
                      int32_t pass, uint32_t flags, int32_t face, const Vector2f& scale, const Vector2f& offset)
{
    Shader* shader = material.GetShader();
    if (shader == nullptr)
        return;
    // Sampling the texture being drawn into would read what the blit writes.
    const bool hasMainTex = material.HasProperty(MainTexName());
    // Stays null when the shader has no such property. It then cannot equal a non-null
    // destination, so no swap takes place.
    Texture* bound = hasMainTex ? material.GetTexture(MainTexName()) : nullptr;
    const bool swapped = destination != nullptr && bound == destination;
    if (swapped)
        material.SetTexture(MainTexName(), source);
    // A material with "_MainTex" gets the source bound whatever the caller's flags said; for
    // others the caller's flag stands.
    if (hasMainTex)
        flags |= kBlitBindSource;
    // The reference keeps the shared data alive while its properties are read and drawn with. If
    // none can be had the draw is skipped, but the texture swap below is still undone.
    if (SharedMaterialData* data = material.AcquireSharedMaterialData())
    {
        ImageFilters::Blit(sheet, source, destination, destinationSlice, *data, material.GetName(), *shader, pass, flags, face, scale, offset);
        data->Release();
    }
    if (swapped)
        material.SetTexture(MainTexName(), bound);
}

// Gives the blit's own property sheet a neutral scale and offset for the textures that the
// material marks with a VR usage and for the camera depth textures.
void ImageFilters::SetBlitEyeProperties(const ShaderPropertySheet& material, ShaderPropertySheet& properties)
{
    for (int32_t index = material.GetTypeBegin(kShaderPropertyTexture); index < material.GetTypeEnd(kShaderPropertyTexture); ++index)
    {
        TexEnv bound;
        // The value is copied out of the raw buffer rather than read through a cast pointer, so
        // its place in the buffer need not meet TexEnv's alignment.
        std::memcpy(&bound, material.GetValueData() + ShaderPropertyDescriptor::Offset(material.GetDescriptor(index)), sizeof(bound));
        if (bound.texture == 0 || bound.vrUsage == 0)
            continue;
        // The vector's name is the texture's plus "_ST", so "_MainTex" gives "_MainTex_ST". It is
        // set only when the material has a vector of that name.
        const FastPropertyName name = material.GetPropertyName(index);
        const FastPropertyName scaleOffset((std::string(name.GetName()) + "_ST").c_str());
        if (material.FindPropertyIndex(scaleOffset, kShaderPropertyVector) >= 0)
            properties.SetVector(scaleOffset, kEyeScaleOffset, 0);
    }
    static const FastPropertyName kDepthScaleOffsets[] = {
        FastPropertyName("_CameraDepthTexture_ST"),
        FastPropertyName("_CameraDepthNormalsTexture_ST"),
        FastPropertyName("_LastCameraDepthTexture_ST"),
        FastPropertyName("_LastCameraDepthNormalsTexture_ST"),
    };
    for (const FastPropertyName& name : kDepthScaleOffsets)
        properties.SetVector(name, kEyeScaleOffset, 0);
}

// The common end of the material blits: checks the pass, binds the target if needed, builds the
// properties and the quad, then draws each chosen pass for each eye. Only the shader's first
// subshader is used.
void ImageFilters::Blit(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t slice, SharedMaterialData& data,
                        const char* materialName, Shader& shader, int32_t pass, uint32_t flags, int32_t face, const Vector2f& scale,
                        const Vector2f& offset)
{
    GfxDevice* device = GetGfxDevice();
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (device == nullptr || runtime == nullptr || runtime->subShaders.empty())
        return;
    SubShader& subShader = *runtime->subShaders[0];
    const int32_t passCount = int32_t(subShader.passes.size());
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        LogFormat(kLogError, "Invalid pass number (%d) for Graphics.Blit (Material \"%s\" with %d passes)", pass, materialName, passCount);
        return;
    }
    // The passes run from firstPass up to but not including endPass. With three passes, -1 gives 0
    // to 3 and so all of them, while 1 gives 1 to 2 and so just that one.
    const int32_t firstPass = pass == -1 ? 0 : pass;
    const int32_t endPass = pass == -1 ? passCount : pass + 1;

    // Declared before the stereo scope, so it is destroyed after it: the stereo state ends first,
    // then wireframe and matrices return. This holds for the early return below too.
    BlitDeviceScope scope(*device);
    BlitStereoScope stereo(*device, sheet.GetKeywords(), source, destination, slice);
    // Both values describe the target active before this blit, so they are read ahead of
    // SetBlitRenderTarget.
    const bool multisampled = ActiveTargetIsMultisampled(*device);
    const bool insideNativePass = device->GetCurrentSubPass() >= 0;
    // Without the flag the blit draws into whatever is active. A multisampled target or an open
    // native pass forces the bind regardless, so the destination is then always the one passed in.
    if ((flags & kBlitSetTarget) != 0 || multisampled || insideNativePass)
        SetBlitRenderTarget(*device, destination, slice, (multisampled ? 2u : 0u) | ((flags & kBlitActivationFlag) >> 2), face);
    const bool flip = ShouldFlipBlit(source);
    UpdateFlippedContent(source, destination, flip);

    // Every eye has the whole texture's scale and offset, so one set of properties serves both eyes.
    ShaderPropertySheet properties(MemLabelId::TempAlloc);
    SetBlitEyeProperties(data.properties, properties);
    if ((flags & kBlitBindSource) != 0 && source != nullptr)
    {
        TextureNameSet names = { MainTexName(), FastPropertyName(), FastPropertyName(), FastPropertyName() };
        const float scaleValues[2] = { scale.x, scale.y };
        const float offsetValues[2] = { offset.x, offset.y };
        properties.SetTextureWithScaleOffset(names, source, scaleValues, offsetValues);
    }
    // The quad is filled once and reused by every draw below; the flip is already in it, so the
    // passes need not know about it.
    if (!FillBlitQuad(*device, flip, Rectf{0.0f, 0.0f, 1.0f, 1.0f}))
        return;
    VertexDeclaration* declaration = GetBlitVertexDeclaration(*device, kBlitChannelMask);
    // Eyes are the outer loop: all passes of one eye finish before the next begins. Two eyes and
    // three passes make up to six draws.
    for (int32_t eye = 0; eye < stereo.GetEyeCount(); ++eye)
    {
        stereo.BeginEye(eye);
        for (int32_t index = firstPass; index < endPass; ++index)
        {
            // A result of -1 drops this pass for this eye only; the remaining passes are still
            // tried.
            if (ApplyMaterialPass(data, sheet, &shader, *subShader.passes[index].pass, 0, index, nullptr, nullptr, nullptr) == -1)
                continue;
            // Given to the device again after each applied pass, so the source and scales go with
            // the shader that pass has just selected.
            device->SetShaderProperties(properties);
            device->GetDynamicVBO().DrawChunk(declaration, 0);
        }
    }
}
