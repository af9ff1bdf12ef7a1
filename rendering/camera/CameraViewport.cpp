// The camera's target size, pixel rectangle, viewport and aspect.

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraScreenHooks.h"
#include "rendering/camera/ProjectionHelpers.h"

// Built on first use and returned by reference, so a hook installed through it is seen by each
// later size query.
CameraScreenHooks& GetCameraScreenHooks()
{
    static CameraScreenHooks hooks;
    return hooks;
}

namespace
{
    Rectf SizeRect(float width, float height)
    {
        return Rectf{ 0.0f, 0.0f, width, height };
    }

    // A 0 x 0 rectangle stands for "size unknown", whether the hook is missing or reports failure.
    // ResetAspect and SetPixelRect both handle that empty target without dividing by it.
    Rectf ScreenRect()
    {
        int32_t width = 0;
        int32_t height = 0;
        const auto getScreenSize = GetCameraScreenHooks().getScreenSize;
        if (getScreenSize == nullptr)
        {
            // Size queries can run many times a frame, so the missing hook is logged once per
            // process.
            static bool s_Logged = false;
            if (!s_Logged)
                LogFormat(kLogMessage, "No screen size source is installed: screen cameras see a 0 x 0 target");
            s_Logged = true;
        }
        else if (!getScreenSize(width, height))
            width = height = 0;
        return SizeRect(static_cast<float>(width), static_cast<float>(height));
    }

    // The viewport (fractions of the target) as pixels, clamped to the target.
    // In double: finite edges far outside 0..1 would overflow a float's pixels
    // to infinities that sum to NaN, losing a viewport that covers the target.
    Rectf ViewportToPixels(const Rectf& viewport, const Rectf& target)
    {
        // Worked example: with a width of 800, x = -0.25 and width = 1 give edges -200 and 600,
        // which clamp to x = 0 and width 600.
        const double w = target.width;
        const double h = target.height;
        const double x0 = viewport.x * w;
        const double y0 = viewport.y * h;
        const double x1 = x0 + viewport.width * w;
        const double y1 = y0 + viewport.height * h;
        const double x = std::max(x0, 0.0);
        const double y = std::max(y0, 0.0);
        Rectf pixels;
        pixels.x = static_cast<float>(x);
        pixels.y = static_cast<float>(y);
        // The width is measured from the clamped left edge, not from x0, so the part cut off on
        // the left is not counted. A viewport wholly outside the target makes the difference
        // negative, and the outer max turns that into 0.
        pixels.width = static_cast<float>(std::max(0.0, std::min(x1, w) - x));
        pixels.height = static_cast<float>(std::max(0.0, std::min(y1, h) - y));
        return pixels;
    }
}

// The first source that applies wins: the target texture, then the first colour buffer, then a
// target display, then the screen. The scaled flag matters just for the texture and for an
// off-screen colour buffer; back buffers, displays and the screen report one size either way.
Rectf Camera::GetRenderTargetRect(bool /*stereo*/, bool scaled) const
{
    if (const RenderTexture* texture = GetTargetTexture())
    {
        return scaled ? SizeRect(static_cast<float>(texture->GetScaledWidth()), static_cast<float>(texture->GetScaledHeight()))
                      : SizeRect(static_cast<float>(texture->GetImageWidth()), static_cast<float>(texture->GetImageHeight()));
    }
    const RenderSurfaceBase* color = m_TargetColorBuffers[0];
    if (color != nullptr && !color->backBuffer)
    {
        if (scaled && FollowsDynamicScale(*color))
        {
            const ScalableBufferManager& scaler = GetScalableBufferManager();
            // Rounded up, so a partly covered pixel still counts: 1001 wide at a factor of 0.5 is
            // 500.5 and becomes 501.
            return SizeRect(std::ceil(color->width * scaler.GetWidthScaleFactor()),
                            std::ceil(color->height * scaler.GetHeightScaleFactor()));
        }
        return SizeRect(color->width, color->height);
    }
    // The stereo rule (the XR device's eye texture) never applies: no XR device is registered.
    if (color != nullptr)
        return SizeRect(color->width, color->height);
    // Only the Metal device honours a target display.
    const GfxDevice* device = GetGfxDevice();
    const int32_t display = device != nullptr && device->GetRenderer() == kGfxRendererMetal ? m_TargetDisplay : 0;
    const auto getDisplaySize = GetCameraScreenHooks().getDisplaySize;
    int32_t width = 0;
    int32_t height = 0;
    // Display 0 goes straight to the screen size, and so does another display whose size cannot be
    // obtained.
    if (display != 0 && getDisplaySize != nullptr && getDisplaySize(display, width, height))
        return SizeRect(static_cast<float>(width), static_cast<float>(height));
    return ScreenRect();
}

void Camera::SetTargetDisplay(int32_t display)
{
    m_TargetDisplay = display;
    // Another display can have another shape, so a derived aspect is computed again; one given
    // through SetAspect stays.
    if (m_ImplicitAspect)
        ResetAspect();
}

Rectf Camera::GetPixelRect(bool scaled) const
{
    return ViewportToPixels(m_NormalizedViewPortRect, GetRenderTargetRect(GetStereoEnabled(), scaled));
}

// Rounds the same rectangle GetPixelRect returns, so both agree on clamping and scale.
RectInt Camera::GetScreenViewportRect(bool scaled) const
{
    return RoundRectfToRectInt(GetPixelRect(scaled));
}

// The first target that is set decides alone, even when its answer is false. The camera's own
// option counts only if there is no current texture, colour buffer or depth buffer, and then the
// device must support dynamic resolution too.
bool Camera::IsDynamicallyScaled() const
{
    if (const RenderTexture* current = m_CurrentTargetTexture)
        return current->UsesDynamicScale();
    if (const RenderSurfaceBase* color = m_TargetColorBuffers[0])
        return FollowsDynamicScale(*color);
    if (const RenderSurfaceBase* depth = m_TargetDepthBuffer)
        return FollowsDynamicScale(*depth);
    return m_AllowDynamicResolution && GetGraphicsCaps().hasDynamicResolution;
}

// The inverse of GetPixelRect: pixels are divided by the target's size, taken at the scale the
// camera renders with. On an 800 x 600 target, (400, 0, 400, 600) becomes (0.5, 0, 0.5, 1).
// Nothing is clamped here; that happens when the viewport is turned back into pixels.
void Camera::SetPixelRect(const Rectf& pixels)
{
    const Rectf target = GetRenderTargetRect(GetStereoEnabled(), IsDynamicallyScaled());
    Rectf viewport;
    // An empty target would divide by zero, so the default-constructed rectangle is stored
    // instead.
    if (target.width > 0.0f && target.height > 0.0f)
        viewport = Rectf{ pixels.x / target.width, pixels.y / target.height, pixels.width / target.width,
                          pixels.height / target.height };
    if (!(viewport == m_NormalizedViewPortRect))
        m_NormalizedViewPortRect = viewport;
    AfterViewportChanged();
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    if (!(rect == m_NormalizedViewPortRect))
        m_NormalizedViewPortRect = rect;
    AfterViewportChanged();
}

Rectf Camera::GetNormalizedViewportRect(const RenderTexture* /*texture*/, int32_t /*eye*/) const
{
    // The XR device's eye viewport never applies: no XR device is registered.
    return m_NormalizedViewPortRect;
}

void Camera::AfterViewportChanged()
{
    // The aspect comes first because the field of view derived from the lens follows it in
    // physical mode. This runs even when the viewport kept its value, since the target behind it
    // may have changed.
    if (m_ImplicitAspect)
        ResetAspect();
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        UpdateFieldOfViewFromLens();
}

Rectf Camera::GetCameraTargetRect() const
{
    // A current texture that is neither the camera's own target nor its first buffer texture is
    // used whole, without the viewport. A texture with a VR usage is excepted while an eye is
    // being rendered and takes the viewport path below.
    RenderTexture* current = m_CurrentTargetTexture;
    if (current != nullptr && current != GetTargetTexture() && current != m_TargetBufferTextures[0]
        && (current->GetVRUsage() == 0 || !m_IsRenderingEye))
        return SizeRect(static_cast<float>(current->GetScaledWidth()), static_cast<float>(current->GetScaledHeight()));
    return ViewportToPixels(m_NormalizedViewPortRect, GetRenderTargetRect(false, true));
}

void Camera::ResetAspect()
{
    const Rectf pixels = GetPixelRect(true);
    // A zero height gives an aspect of 1 rather than a division by zero; 1920 x 1080 gives about
    // 1.78.
    m_Aspect = pixels.height == 0.0f ? 1.0f : std::max(pixels.width, 0.0f) / pixels.height;
    SetDirty();
    // Marks the aspect as derived, so later viewport and display changes recompute it until
    // SetAspect clears the flag.
    m_ImplicitAspect = true;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        ApplyGateFit();
}

void Camera::SetAspect(float aspect)
{
    // Kept as given for the script to read back; an aspect without a frustum
    // fails IsValidToRender, so no projection of it is drawn or culled with.
    m_Aspect = aspect;
    SetDirty();
    // From here on viewport and display changes leave this value alone, until ResetAspect is
    // called.
    m_ImplicitAspect = false;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        ApplyGateFit();
}
