/*
 * Edits the descriptor that a render texture's surfaces are created from. A setter checks its
 * argument where it has a rule for it, asks RefuseWhenCreated whether surfaces already exist, and
 * then stores the value in m_Descriptor; the shadow sampling mode follows its own rule for created
 * textures. Whether the values fit each other and the device is decided later by
 * ValidateDescriptor. SetRenderTextureDesc replaces the whole descriptor at once and then runs
 * setters over it.
 */
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"

#include "graphics/device/RenderSurface.h"

// True means refused and logged, so callers return at once. Many callers compare with the stored
// value first; the short circuit then lets a created texture accept its present value again
// without an error.
bool RenderTexture::RefuseWhenCreated(const char* message) const
{
    if (!IsCreated())
        return false;
    LogRenderTextureError(GetInstanceID(), "%s", message);
    return true;
}

void RenderTexture::SetWidth(int32_t width)
{
    if (RefuseWhenCreated("Setting width of already created render texture is not supported!"))
        return;
    m_Descriptor.width = width;
    // The width has to be stored first: the call passes only the mipmap flag, so the sizes are
    // derived from the descriptor.
    UpdateDerivedSizes(m_Descriptor.HasFlag(kRTFlagMipMap));
}

void RenderTexture::SetHeight(int32_t height)
{
    if (RefuseWhenCreated("Setting height of already created render texture is not supported!"))
        return;
    m_Descriptor.height = height;
    UpdateDerivedSizes(m_Descriptor.HasFlag(kRTFlagMipMap));
}

void RenderTexture::SetDimension(int32_t dimension)
{
    // The test takes everything between the two end constants, so it relies on the supported
    // dimensions lying next to each other.
    if (dimension < kTexDim2D || dimension > kTexDimCubeArray)
    {
        LogRenderTextureError(GetInstanceID(), "Setting unsupported RenderTexture dimension %d (only 2D, Cube, 3D, 2DArray, CubeArray are supported)",
                              dimension);
        return;
    }
    if (dimension == m_Descriptor.dimension || RefuseWhenCreated("Setting dimension of already created render texture is not supported!"))
        return;
    m_Descriptor.dimension = dimension;
}

void RenderTexture::SetGraphicsFormat(GraphicsFormat format)
{
    if (format > kGraphicsFormatLast)
    {
        LogRenderTextureError(GetInstanceID(), "Invalid format used to a RenderTexture object");
        return;
    }
    // The two automatic formats are let through although they describe depth: set as the colour
    // format, they ask for a depth or shadow map without a colour buffer. ValidateDescriptor later
    // turns them into none.
    if ((IsDepthGraphicsFormat(format) || IsStencilGraphicsFormat(format)) && format != kGraphicsFormatDepthAuto &&
        format != kGraphicsFormatShadowAuto)
    {
        LogRenderTextureError(GetInstanceID(), "RenderTexture color format cannot be set to a depth/stencil format");
        return;
    }
    if (RefuseWhenCreated("Setting color format of already created render texture is not supported!"))
        return;
    m_Descriptor.graphicsFormat = format;
}

void RenderTexture::SetDepthStencilFormat(GraphicsFormat format)
{
    if (format == kGraphicsFormatDepthAuto || format == kGraphicsFormatShadowAuto)
    {
        LogRenderTextureError(GetInstanceID(),
                              "DepthAuto or ShadowAuto are not a valid depth/stencil format. Set these formats on the colorFormat to configure the "
                              "RenderTexture as a depth or shadow map without a color buffer. Use SystemInfo.GetGraphicsFormat(DefaultFormat) to get "
                              "the default depth/stencil format to set on the RenderTexture.");
        return;
    }
    // None is accepted and means no depth buffer.
    if (format != kGraphicsFormatNone && !IsDepthGraphicsFormat(format) && !IsStencilGraphicsFormat(format))
    {
        LogRenderTextureError(GetInstanceID(), "Invalid Depth/Stencil GraphicsFormat");
        return;
    }
    if (format == m_Descriptor.depthStencilFormat ||
        RefuseWhenCreated("Setting depth stencil format of already created render texture is not supported!"))
        return;
    m_Descriptor.depthStencilFormat = format;
}

void RenderTexture::SetStencilFormat(GraphicsFormat format)
{
    // The format itself is not checked here; ValidateDescriptor looks it up in the caps' list of
    // stencil texture formats.
    if (format == m_Descriptor.stencilFormat ||
        RefuseWhenCreated("Setting stencil texture format of already created render texture is not supported!"))
        return;
    m_Descriptor.stencilFormat = format;
}

void RenderTexture::SetAntiAliasing(int32_t samples)
{
    if (samples <= 0)
    {
        LogRenderTextureError(GetInstanceID(), "Invalid antiAliasing value (must be at least 1)");
        return;
    }
    if (samples == m_Descriptor.antiAliasing || RefuseWhenCreated("Setting anti-aliasing of already created render texture is not supported!"))
        return;
    // Counts the device cannot do are stored as well; ResolveSampleCountAndFormats lowers them
    // when the surfaces are planned.
    m_Descriptor.antiAliasing = samples;
}

void RenderTexture::SetVolumeDepth(int32_t depth)
{
    // Takes a depth of any size: ValidateDescriptor raises values below 1 to 1 and applies the
    // upper limit of the dimension.
    if (depth == m_Descriptor.volumeDepth || RefuseWhenCreated("Setting volume depth of already created render texture is not supported!"))
        return;
    m_Descriptor.volumeDepth = depth;
}

void RenderTexture::SetUseMipMap(bool use)
{
    if (RefuseWhenCreated("Setting mipmap mode of already created render texture is not supported!"))
        return;
    m_Descriptor.SetFlag(kRTFlagMipMap, use);
    UpdateDerivedSizes(use);
}

void RenderTexture::SetMipMapCount(int32_t count)
{
    if (RefuseWhenCreated("Setting mipmap count of already created render texture is not supported!"))
        return;
    // Zero is stored as -1, so both ask for the same thing and later code meets only one of them
    // from this setter.
    m_Descriptor.mipCount = count == 0 ? -1 : count;
    UpdateDerivedSizes(m_Descriptor.HasFlag(kRTFlagMipMap));
}

void RenderTexture::SetAutoGenerateMips(bool generate)
{
    if (generate == m_Descriptor.HasFlag(kRTFlagAutoGenerateMips) ||
        RefuseWhenCreated("Setting mipmap generation of already created render texture is not supported!"))
        return;
    m_Descriptor.SetFlag(kRTFlagAutoGenerateMips, generate);
}

void RenderTexture::SetSRGBReadWrite(bool srgb)
{
    // Only a change of the flag is refused on a created texture. The format below is converted
    // even when the flag already matches, which SetRenderTextureDesc needs, as it has stored the
    // flag before it calls this.
    if (srgb != m_Descriptor.HasFlag(kRTFlagSRGB))
    {
        if (RefuseWhenCreated("Setting sRGB mode of already created render texture is not supported!"))
            return;
        m_Descriptor.SetFlag(kRTFlagSRGB, srgb);
    }
    m_Descriptor.graphicsFormat = srgb ? GetSRGBFormat(m_Descriptor.graphicsFormat) : GetGraphicsFormatLinearFormat(m_Descriptor.graphicsFormat);
}

void RenderTexture::SetVRUsage(int32_t usage)
{
    if (usage == m_Descriptor.vrUsage || RefuseWhenCreated("Setting XR usage of already created render texture is not supported!"))
        return;
    m_Descriptor.vrUsage = usage;
}

void RenderTexture::SetEnableRandomWrite(bool enable)
{
    // Conflicts with multisampling, depth-only textures or memoryless colour are left to
    // ValidateDescriptor, so these properties can be set in any order.
    if (enable == m_Descriptor.HasFlag(kRTFlagRandomWrite) ||
        RefuseWhenCreated("Setting random write mode of already created render texture is not supported!"))
        return;
    m_Descriptor.SetFlag(kRTFlagRandomWrite, enable);
}

void RenderTexture::SetUseDynamicScale(bool use)
{
    if (use == m_Descriptor.HasFlag(kRTFlagDynamicallyScalable) ||
        RefuseWhenCreated("Setting dynamic scaling of already created render texture is not supported!"))
        return;
    m_Descriptor.SetFlag(kRTFlagDynamicallyScalable, use);
}

void RenderTexture::SetBindTextureMS(bool bind)
{
    // Only switching on depends on the dimension, so the flag can be cleared for every texture
    // type. The stored dimension counts: set that first.
    if (bind && !CanBindMultisampled(m_Descriptor.dimension))
    {
        LogRenderTextureError(GetInstanceID(), "Invalid operation for this texture type");
        return;
    }
    if (bind == m_Descriptor.HasFlag(kRTFlagBindTextureMS) ||
        RefuseWhenCreated("Setting bind as Texture2DMS of already created render texture is not supported!"))
        return;
    m_Descriptor.SetFlag(kRTFlagBindTextureMS, bind);
}

void RenderTexture::SetMemorylessMode(uint32_t mode)
{
    if (mode == m_Descriptor.memorylessMode || RefuseWhenCreated("Setting memoryless of already created render texture is not supported!"))
        return;
    m_Descriptor.memorylessMode = mode;
}

void RenderTexture::SetShadowSamplingMode(int32_t mode)
{
    if (mode == m_Descriptor.shadowSamplingMode)
        return;
    // A created texture may move between the two shadow modes or drop to none, but not leave none.
    // The current mode is compared, so after a change to none the way back needs a new creation.
    if (IsCreated() && mode != kShadowSamplingNone && m_Descriptor.shadowSamplingMode == kShadowSamplingNone)
    {
        LogRenderTextureWarning(GetInstanceID(),
                                "You cannot set the shadow sampling mode to kShadowSamplingRawDepth or kShadowSamplingCompareDepths if the texture was "
                                "previously created using kShadowSamplingNone. Please re-create the texture with one of the shadow sampling modes.");
        return;
    }
    m_Descriptor.shadowSamplingMode = mode;
    // Runs after the store so that the sampler can follow the new mode, also on a texture that
    // already exists.
    ApplySamplerSettings();
}

void RenderTexture::SetRenderTextureDesc(const RenderTextureDescriptor& descriptor, bool fromScript)
{
    // Checked once for the whole descriptor, before anything is overwritten; the setters below
    // then find no surfaces to refuse for.
    if (RefuseWhenCreated("Setting render texture desc of already created render texture is not supported!"))
        return;
    // A value that a setter refuses is logged but stays stored, such as an unknown dimension,
    // which ValidateDescriptor rejects at creation.
    m_Descriptor = descriptor;
    // The values are stored already: these calls only log their checks and derive sizes and the sRGB twin.
    SetWidth(descriptor.width);
    SetHeight(descriptor.height);
    SetGraphicsFormat(descriptor.graphicsFormat);
    SetDepthStencilFormat(descriptor.depthStencilFormat);
    SetUseMipMap(descriptor.HasFlag(kRTFlagMipMap));
    // A count of 0 in the descriptor becomes -1 here.
    SetMipMapCount(descriptor.mipCount);
    // Has to follow SetGraphicsFormat, which would put the descriptor's own format back in place
    // of the twin chosen here.
    SetSRGBReadWrite(descriptor.HasFlag(kRTFlagSRGB));
    m_Descriptor.SetFlag(kRTFlagNoResolvedDepthSurface, descriptor.HasFlag(kRTFlagNoResolvedDepthSurface));
    SetUseDynamicScale(descriptor.HasFlag(kRTFlagDynamicallyScalable));
    SetAntiAliasing(descriptor.antiAliasing);
    SetBindTextureMS(descriptor.HasFlag(kRTFlagBindTextureMS));
    SetShadowSamplingMode(descriptor.shadowSamplingMode);
    SetDimension(descriptor.dimension);
    // The flag is only added: if the incoming descriptor carries it already, it stays set when
    // fromScript is false.
    if (fromScript)
        m_Descriptor.flags |= kRTFlagCreatedFromScript;
}
