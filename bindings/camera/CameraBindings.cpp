// The internal calls of the managed Camera class: its properties, matrices,
// layer cull distances, command buffers, the camera lists and the culling
// parameters the managed pipeline culls with.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/ScriptingRecordArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraLens.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRaycast.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "rendering/context/events/CameraCommandBuffers.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using Self = ScriptingObjectPtr;
// An axis no longer than this counts as having no direction, and NormalisedSortAxis answers (0, 0,
// 1) instead.
constexpr float kMinimumSortAxisLength = 0.00001f;
constexpr int32_t kMonoEye = 2;
// Pi divided by 180, so 60 degrees becomes about 1.0472 radians.
constexpr float kDegreesToRadians = 0.017453292f;

// Shared entry for calls on a camera. RunWithReceiver turns the managed object into its native
// Camera and gives the body an exception reference; a body reports a failure by setting that
// reference and returning normally, rather than by throwing. The return type is the body's own, so
// getters and plain actions share this one path.
template<typename Body>
auto WithCamera(Self self, Body body)
{
    return RunWithReceiver<Camera>(self, body);
}

// The accessor is a plain function pointer, so only lambdas without captures fit. Callers write
// the type out, as in Read<float>, because the compiler can't deduce Result from a lambda.
template<typename Result>
Result Read(Self self, Result (*read)(Camera&))
{
    return WithCamera(self, [&](Camera& camera, ScriptingExceptionPtr&) { return read(camera); });
}

// Takes the value by copy, for numbers, flags and enums passed as integers; structs use WriteIn.
// The value is handed on without a range check, so any limit has to come from the camera's setter.
template<typename Value>
void Write(Self self, Value value, void (*write)(Camera&, Value))
{
    WithCamera(self, [&](Camera& camera, ScriptingExceptionPtr&) { write(camera, value); });
}

// Results of the "_Injected" getters go through the managed out-parameter.
template<typename Value>
void ReadOut(Self self, Value* out, Value (*read)(Camera&))
{
    // The write happens inside the body, so without a camera the managed out-parameter is not
    // touched.
    WithCamera(self, [&](Camera& camera, ScriptingExceptionPtr&) { *out = read(camera); });
}

// For structs, which the managed side passes by address. The pointer is read only once the
// receiver has given a camera, and the setter sees the managed value in place, without a copy.
template<typename Value>
void WriteIn(Self self, const Value* in, void (*write)(Camera&, const Value&))
{
    WithCamera(self, [&](Camera& camera, ScriptingExceptionPtr&) { write(camera, *in); });
}

// Writable access to the camera's parameter block, for setters that store a field directly instead
// of calling a Camera method. Reads use GetParameters, so only a write asks for the updating
// version.
CameraParameters& Stored(Camera& camera) { return camera.GetParametersForUpdate(); }

// The plain properties follow one pattern: the getter and setter each forward to one Camera
// method, and limits or side effects belong to that method.
float get_nearClipPlane(Self s) { return Read<float>(s, [](Camera& c) { return c.GetNear(); }); }
void set_nearClipPlane(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetNear(x); }); }
float get_farClipPlane(Self s) { return Read<float>(s, [](Camera& c) { return c.GetFar(); }); }
void set_farClipPlane(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetFar(x); }); }
float get_fieldOfView(Self s) { return Read<float>(s, [](Camera& c) { return c.GetFieldOfView(); }); }
void set_fieldOfView(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetFieldOfView(x); }); }
float get_orthographicSize(Self s) { return Read<float>(s, [](Camera& c) { return c.GetOrthographicSize(); }); }
void set_orthographicSize(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetOrthographicSize(x); }); }
bool get_orthographic(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetOrthographic(); }); }
void set_orthographic(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { c.SetOrthographic(x); }); }
float get_aspect(Self s) { return Read<float>(s, [](Camera& c) { return c.GetAspect(); }); }
void set_aspect(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetAspect(x); }); }
float get_depth(Self s) { return Read<float>(s, [](Camera& c) { return c.GetDepth(); }); }
void set_depth(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetDepth(x); }); }
int32_t get_renderingPath(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetRenderingPath(); }); }
void set_renderingPath(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetRenderingPath(x); }); }
int32_t get_actualRenderingPath(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetActualRenderingPath(); }); }
bool get_allowHDR(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetHDR(); }); }
void set_allowHDR(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { c.SetHDR(x); }); }
bool get_allowMSAA(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetAllowMSAA(); }); }
void set_allowMSAA(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { c.SetAllowMSAA(x); }); }
bool get_allowDynamicResolution(Self s)
{
    // Both the camera's flag and the device's capability are needed. On a device without dynamic
    // resolution a script that sets true reads back false.
    return Read<bool>(s, [](Camera& c) { return c.GetAllowDynamicResolution() && GetGraphicsCaps().hasDynamicResolution; });
}
void set_allowDynamicResolution(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { Stored(c).m_AllowDynamicResolution = x; }); }
bool get_forceIntoRenderTexture(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetForceIntoRenderTexture(); }); }
void set_forceIntoRenderTexture(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { c.SetForceIntoRenderTexture(x); }); }
int32_t get_opaqueSortMode(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetParameters().m_OpaqueSortMode; }); }
void set_opaqueSortMode(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { Stored(c).m_OpaqueSortMode = x; }); }
int32_t get_transparencySortMode(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetParameters().m_TransparencySortMode; }); }
void set_transparencySortMode(Self s, int32_t v)
{
    Write<int32_t>(s, v, [](Camera& c, int32_t x) {
        Stored(c).m_TransparencySortMode = x;
        // Choosing a mode makes the camera's own settings count. Without clearing this flag the
        // camera would stay marked as following the graphics settings, as
        // ResetTransparencySortSettings leaves it.
        Stored(c).m_UseGraphicsSettingsTransparencySort = false;
    });
}
// Gives the stored axis even while the graphics settings are in force, since the flag is not
// looked at here.
void get_transparencySortAxis_Injected(Self s, Vector3f* out) { ReadOut<Vector3f>(s, out, [](Camera& c) { return c.GetParameters().m_TransparencySortAxis; }); }
// Normalised in double, where no float part squares past the range; infinite
// parts point the way they go and the finite ones beside them count as none.
Vector3f NormalisedSortAxis(const Vector3f& a)
{
    // For (3e30, 4e30, 0) the squares add up to 2.5e61, beyond float but fine in double: the
    // length is 5e30 and the result (0.6, 0.8, 0).
    double x = a.x, y = a.y, z = a.z;
    if (std::isinf(x) || std::isinf(y) || std::isinf(z))
    {
        // Turns (inf, 5, -inf) into (1, 0, -1), which normalises to about (0.707, 0, -0.707). A
        // NaN beside an infinite part is not infinite either, so it also becomes 0.
        const auto limit = [](double v) { return std::isinf(v) ? std::copysign(1.0, v) : 0.0; };
        x = limit(x), y = limit(y), z = limit(z);
    }
    // A zero vector, or one such as (0.000001, 0, 0), falls below the minimum and gives (0, 0, 1),
    // so the division below doesn't see a length near zero.
    const double length = std::sqrt(x * x + y * y + z * z);
    // NaN fails the test too.
    if (!(length > kMinimumSortAxisLength))
        return Vector3f(0, 0, 1);
    return Vector3f(float(x / length), float(y / length), float(z / length));
}
// Scripts may pass an axis of any length: (0, 2, 0) is stored and read back as (0, 1, 0).
void set_transparencySortAxis_Injected(Self s, const Vector3f* axis)
{
    WriteIn<Vector3f>(s, axis, [](Camera& c, const Vector3f& a) {
        Stored(c).m_TransparencySortAxis = NormalisedSortAxis(a);
        // As with the mode, an explicit axis takes the camera off the graphics settings.
        Stored(c).m_UseGraphicsSettingsTransparencySort = false;
    });
}
// Only the flag changes: the mode and axis set earlier stay stored, and setting either one again
// clears the flag.
void ResetTransparencySortSettings(Self s)
{
    WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { Stored(c).m_UseGraphicsSettingsTransparencySort = true; });
}
// Managed code has a signed int, the camera an unsigned mask. The casts keep the bits, so -1
// stands for 0xFFFFFFFF, all 32 layers, and reads back as -1.
int32_t get_cullingMask(Self s) { return Read<int32_t>(s, [](Camera& c) { return int32_t(c.GetParameters().m_CullingMask); }); }
void set_cullingMask(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { Stored(c).m_CullingMask = uint32_t(x); }); }
int32_t get_eventMask(Self s) { return Read<int32_t>(s, [](Camera& c) { return int32_t(c.GetParameters().m_EventMask); }); }
void set_eventMask(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { Stored(c).m_EventMask = uint32_t(x); }); }
int32_t get_cameraType(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetCameraType(); }); }
bool get_useOcclusionCulling(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetOcclusionCulling(); }); }
int32_t get_clearFlags(Self s) { return Read<int32_t>(s, [](Camera& c) { return int32_t(c.GetClearFlags()); }); }
void set_clearFlags(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetClearFlags(uint32_t(x)); }); }
int32_t get_depthTextureMode(Self s) { return Read<int32_t>(s, [](Camera& c) { return int32_t(c.GetDepthTextureMode()); }); }
void set_depthTextureMode(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetDepthTextureMode(uint32_t(x)); }); }
int32_t get_projectionMatrixMode(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetProjectionMatrixMode(); }); }
int32_t get_targetDisplay(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetTargetDisplay(); }); }
void set_targetDisplay(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetTargetDisplay(x); }); }
int32_t get_stereoTargetEye(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetTargetEye(); }); }
void set_stereoTargetEye(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetTargetEye(x); }); }
bool get_stereoEnabled(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetStereoEnabled(); }); }
float get_stereoSeparation(Self s) { return Read<float>(s, [](Camera& c) { return c.GetStereoSeparation(); }); }
// The eye the device is drawing while the camera renders in stereo; mono (2) otherwise.
int32_t get_stereoActiveEye(Self s)
{
    return Read<int32_t>(s, [](Camera& c) {
        // There may be no device, so it is tested before use. The && binds tighter than the ?:, so
        // the device is asked only when it exists and the camera is in stereo.
        const GfxDevice* device = GetGfxDevice();
        return device != nullptr && c.GetStereoEnabled() ? device->GetStereoActiveEye() : kMonoEye;
    });
}
bool get_layerCullSpherical(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetParameters().m_LayerCullSpherical; }); }
void set_layerCullSpherical(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { Stored(c).m_LayerCullSpherical = x; }); }
// The camera type and the occlusion flag are written straight to the parameters, while their
// getters go through Camera methods.
void set_cameraType(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { Stored(c).m_CameraType = x; }); }
void set_useOcclusionCulling(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { Stored(c).m_OcclusionCulling = x; }); }
bool get_clearStencilAfterLightingPass(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetParameters().m_ClearStencilAfterLightingPass; }); }
void set_clearStencilAfterLightingPass(Self s, bool v)
{
    Write<bool>(s, v, [](Camera& c, bool x) { Stored(c).m_ClearStencilAfterLightingPass = x; });
}
float get_stereoConvergence(Self s) { return Read<float>(s, [](Camera& c) { return c.GetParameters().m_StereoConvergence; }); }
void set_stereoConvergence(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { Stored(c).m_StereoConvergence = x; }); }
// Stored directly, but get_stereoSeparation asks GetStereoSeparation rather than reading this
// field.
void set_stereoSeparation(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { Stored(c).m_StereoSeparation = x; }); }
bool get_areVRStereoViewMatricesWithinSingleCullTolerance(Self s)
{
    return Read<bool>(s, [](Camera& c) { return c.GetStereoViewMatricesWithinSingleCullTolerance(); });
}
bool get_useJitteredProjectionMatrixForTransparentRendering(Self s)
{
    return Read<bool>(s, [](Camera& c) { return c.GetUseJitteredProjectionForTransparent(); });
}
void set_useJitteredProjectionMatrixForTransparentRendering(Self s, bool v)
{
    Write<bool>(s, v, [](Camera& c, bool x) { c.SetUseJitteredProjectionForTransparent(x); });
}
// There is no separate flag: the property is true exactly while the projection mode is the
// physical one, so whatever changes the mode changes this answer too.
bool get_usePhysicalProperties(Self s) { return Read<bool>(s, [](Camera& c) { return c.GetProjectionMatrixMode() == kProjectionPhysical; }); }
void set_usePhysicalProperties(Self s, bool v) { Write<bool>(s, v, [](Camera& c, bool x) { c.SetUsePhysicalProperties(x); }); }
// The lens values are read from the parameters but written through Camera's setters. Keep it so
// when adding one: a write through Stored would bypass whatever the setter does beyond storing.
float get_focalLength(Self s) { return Read<float>(s, [](Camera& c) { return c.GetParameters().m_FocalLength; }); }
void set_focalLength(Self s, float v) { Write<float>(s, v, [](Camera& c, float x) { c.SetFocalLength(x); }); }
int32_t get_gateFit(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetParameters().m_GateFitMode; }); }
void set_gateFit(Self s, int32_t v) { Write<int32_t>(s, v, [](Camera& c, int32_t x) { c.SetGateFitMode(x); }); }
void get_sensorSize_Injected(Self s, Vector2f* out) { ReadOut<Vector2f>(s, out, [](Camera& c) { return c.GetParameters().m_SensorSize; }); }
void set_sensorSize_Injected(Self s, const Vector2f* in) { WriteIn<Vector2f>(s, in, [](Camera& c, const Vector2f& v) { c.SetSensorSize(v); }); }
void get_lensShift_Injected(Self s, Vector2f* out) { ReadOut<Vector2f>(s, out, [](Camera& c) { return c.GetParameters().m_LensShift; }); }
void set_lensShift_Injected(Self s, const Vector2f* in) { WriteIn<Vector2f>(s, in, [](Camera& c, const Vector2f& v) { c.SetLensShift(v); }); }
// The command buffers are reached through free functions that take the camera, not through Camera
// methods; the add, remove and list calls further down use the same group.
int32_t get_commandBufferCount(Self s) { return Read<int32_t>(s, [](Camera& c) { return CameraGetCommandBufferCount(c); }); }

void get_backgroundColor_Injected(Self s, ColorRGBA* out) { ReadOut<ColorRGBA>(s, out, [](Camera& c) { return c.GetBackgroundColor(); }); }
void set_backgroundColor_Injected(Self s, const ColorRGBA* in) { WriteIn<ColorRGBA>(s, in, [](Camera& c, const ColorRGBA& v) { c.SetBackgroundColor(v); }); }
void get_velocity_Injected(Self s, Vector3f* out) { ReadOut<Vector3f>(s, out, [](Camera& c) { return c.GetVelocity(); }); }
void get_rect_Injected(Self s, Rectf* out) { ReadOut<Rectf>(s, out, [](Camera& c) { return c.GetNormalizedViewportRect(); }); }
void set_rect_Injected(Self s, const Rectf* in) { WriteIn<Rectf>(s, in, [](Camera& c, const Rectf& v) { c.SetNormalizedViewportRect(v); }); }
void get_pixelRect_Injected(Self s, Rectf* out) { ReadOut<Rectf>(s, out, [](Camera& c) { return c.GetPixelRect(false); }); }
void set_pixelRect_Injected(Self s, const Rectf* in) { WriteIn<Rectf>(s, in, [](Camera& c, const Rectf& v) { c.SetPixelRect(v); }); }
// The sizes of the whole-pixel rectangle the camera renders into, not of its fractional one.
int32_t get_pixelWidth(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetScreenViewportRect(false).width; }); }
int32_t get_pixelHeight(Self s) { return Read<int32_t>(s, [](Camera& c) { return c.GetScreenViewportRect(false).height; }); }
// A target texture knows its scaled size; otherwise the whole pixels shrink by the dynamic-resolution factor, rounded up.
template<int32_t RectInt::*size>
int32_t ScaledPixelSize(Camera& c, float factor)
{
    // With a target texture the factor passed in plays no part.
    if (c.GetTargetTexture() != nullptr)
        return c.GetScreenViewportRect(true).*size;
    // A width of 1281 at a factor of 0.75 is 960.75 and gives 961, so a partly covered pixel still
    // counts.
    return int32_t(std::ceil(float(c.GetScreenViewportRect(false).*size) * factor));
}
int32_t get_scaledPixelWidth(Self s)
{
    // The member pointer picks the side at compile time and has to go with the matching factor:
    // width with the width factor, height with the height factor.
    return Read<int32_t>(s, [](Camera& c) { return ScaledPixelSize<&RectInt::width>(c, GetScalableBufferManager().GetWidthScaleFactor()); });
}
int32_t get_scaledPixelHeight(Self s)
{
    return Read<int32_t>(s, [](Camera& c) { return ScaledPixelSize<&RectInt::height>(c, GetScalableBufferManager().GetHeightScaleFactor()); });
}

void get_worldToCameraMatrix_Injected(Self s, Matrix4x4f* out) { ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetWorldToCameraMatrix(); }); }
void set_worldToCameraMatrix_Injected(Self s, const Matrix4x4f* in) { WriteIn<Matrix4x4f>(s, in, [](Camera& c, const Matrix4x4f& m) { c.SetWorldToCameraMatrix(m); }); }
void get_cameraToWorldMatrix_Injected(Self s, Matrix4x4f* out) { ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetCameraToWorldMatrix(); }); }
void get_projectionMatrix_Injected(Self s, Matrix4x4f* out) { ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetProjectionMatrix(); }); }
void set_projectionMatrix_Injected(Self s, const Matrix4x4f* in) { WriteIn<Matrix4x4f>(s, in, [](Camera& c, const Matrix4x4f& m) { c.SetProjectionMatrix(m); }); }
void get_nonJitteredProjectionMatrix_Injected(Self s, Matrix4x4f* out)
{
    ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetNonJitteredProjectionMatrix(); });
}
// This wrapper writes only the matrix without jitter; the projection matrix has its own call, so a
// script that jitters its projection sets both.
void set_nonJitteredProjectionMatrix_Injected(Self s, const Matrix4x4f* in)
{
    WriteIn<Matrix4x4f>(s, in, [](Camera& c, const Matrix4x4f& m) { c.SetNonJitteredProjectionMatrix(m); });
}
void get_cullingMatrix_Injected(Self s, Matrix4x4f* out) { ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetCullingMatrix(); }); }
void set_cullingMatrix_Injected(Self s, const Matrix4x4f* in) { WriteIn<Matrix4x4f>(s, in, [](Camera& c, const Matrix4x4f& m) { c.SetCullingMatrix(m); }); }
void get_previousViewProjectionMatrix_Injected(Self s, Matrix4x4f* out)
{
    ReadOut<Matrix4x4f>(s, out, [](Camera& c) { return c.GetPreviousViewProjectionMatrix(); });
}
// The eyes' matrices are two per camera: another eye value is refused instead of reaching past them.
bool CheckStereoEye(int32_t eye, ScriptingExceptionPtr& exception)
{
    // Eye 2, which get_stereoActiveEye gives for mono, is refused with "Invalid StereoscopicEye
    // value 2."
    if (eye == 0 || eye == 1)
        return true;
    exception = ScriptingCreateArgumentException("Invalid StereoscopicEye value %d.", eye);
    return false;
}
// Tests the receiver first and the eye second. With a refused eye the body does not run, so the
// getters built on this leave their out-matrix untouched and the setters change nothing. The body
// gets no exception reference, so it has no way to report a failure of its own.
template<typename Body>
void WithStereoEye(Self s, int32_t eye, Body body)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        if (CheckStereoEye(eye, exception))
            body(c);
    });
}
void GetStereoViewMatrix_Injected(Self s, int32_t eye, Matrix4x4f* out)
{
    WithStereoEye(s, eye, [&](Camera& c) { *out = c.GetStereoViewMatrix(eye); });
}
void GetStereoProjectionMatrix_Injected(Self s, int32_t eye, Matrix4x4f* out)
{
    WithStereoEye(s, eye, [&](Camera& c) { *out = c.GetStereoProjectionMatrix(eye); });
}
void GetStereoNonJitteredProjectionMatrix_Injected(Self s, int32_t eye, Matrix4x4f* out)
{
    WithStereoEye(s, eye, [&](Camera& c) { *out = c.GetStereoNonJitteredProjectionMatrix(eye); });
}
bool CopyStereoDeviceProjectionMatrixToNonJittered(Self s, int32_t eye)
{
    // Starts as false because the body may not run: a refused eye and a copy the camera turns down
    // both end as false, the first with an exception as well.
    bool copied = false;
    WithStereoEye(s, eye, [&](Camera& c) { copied = c.CopyStereoDeviceProjectionMatrixToNonJittered(eye); });
    return copied;
}
void SetStereoViewMatrix_Injected(Self s, int32_t eye, const Matrix4x4f* in)
{
    // The eye is checked before the matrix is read or the camera is given the eye.
    WithStereoEye(s, eye, [&](Camera& c) { c.SetStereoViewMatrix(eye, *in); });
}
void SetStereoProjectionMatrix_Injected(Self s, int32_t eye, const Matrix4x4f* in)
{
    WithStereoEye(s, eye, [&](Camera& c) { c.SetStereoProjectionMatrix(eye, *in); });
}
void GetFrustumPlaneSizeAt_Injected(Self s, float distance, Vector2f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.GetFrustumPlaneSize(distance); });
}
void ScreenToWorldPoint_Injected(Self s, const Vector3f* position, int32_t eye, Vector3f* out)
{
    // The eye goes on as given, not through CheckStereoEye, which would refuse the mono value 2.
    // The same holds for the other point and ray conversions that take an eye.
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ScreenToWorldPoint(*position, eye); });
}
void WorldToScreenPoint_Injected(Self s, const Vector3f* position, int32_t eye, Vector3f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.WorldToScreenPoint(*position, eye); });
}
void WorldToViewportPoint_Injected(Self s, const Vector3f* position, int32_t eye, Vector3f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.WorldToViewportPoint(*position, eye); });
}
void ViewportToWorldPoint_Injected(Self s, const Vector3f* position, int32_t eye, Vector3f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ViewportToWorldPoint(*position, eye); });
}
void ScreenToViewportPoint_Injected(Self s, const Vector3f* position, Vector3f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ScreenToViewportPoint(*position); });
}
void ViewportToScreenPoint_Injected(Self s, const Vector3f* position, Vector3f* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ViewportToScreenPoint(*position); });
}
void ScreenPointToRay_Injected(Self s, const Vector2f* position, int32_t eye, CameraRay* out)
{
    // Takes a two-part position, since a ray needs no depth; the result is an origin and a
    // direction, written to the managed struct in one go.
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ScreenPointToRay(*position, eye); });
}
void ViewportPointToRay_Injected(Self s, const Vector2f* position, int32_t eye, CameraRay* out)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.ViewportPointToRay(*position, eye); });
}
void CalculateObliqueMatrix_Injected(Self s, const Vector4f* plane, Matrix4x4f* out)
{
    // Only hands the matrix back; a script that wants to render with it passes it to
    // set_projectionMatrix.
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { *out = c.CalculateObliqueMatrix(*plane); });
}
// The managed method passes an array of at least four points; a shorter one is refused, not written past.
constexpr uint64_t kFrustumCornerCount = 4;
void CalculateFrustumCornersInternal_Injected(Self s, const Rectf* viewport, float z, int32_t eye, ScriptingArrayPtr corners)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        // Both checks come before the element address is taken. The length makes room for four
        // points, the element size makes sure they are spaced as Vector3f, and the || stops at the
        // first failure, so only one exception is set.
        if (!CheckManagedArrayLength(corners, kFrustumCornerCount, "outCorners", exception) ||
            !CheckManagedArrayElementSize(corners, sizeof(Vector3f), "outCorners", exception))
            return;
        // The camera writes straight into the managed array from element 0, so a longer array
        // keeps what it held after the fourth point.
        c.CalculateFrustumCorners(*viewport, z, eye, static_cast<Vector3f*>(ScriptingArrayElementPtr(corners, sizeof(Vector3f), 0)));
    });
}
// A static managed method, so there is no receiver and no WithCamera. PhysicalProjection takes the
// gate fit mode before the gate aspect, the other way round from this signature; int and float
// convert silently, so a swap would compile.
void CalculateProjectionMatrixFromPhysicalPropertiesInternal_Injected(Matrix4x4f* out, float focalLength, const Vector2f* sensorSize,
                                                                      const Vector2f* lensShift, float nearPlane, float farPlane,
                                                                      float gateAspect, int32_t gateFitMode)
{
    *out = PhysicalProjection(focalLength, *sensorSize, *lensShift, nearPlane, farPlane, gateFitMode, gateAspect);
}
float GetGateFittedFieldOfView(Self s) { return Read<float>(s, [](Camera& c) { return c.GetGateFittedFieldOfView(); }); }
void GetGateFittedLensShift_Injected(Self s, Vector2f* out) { ReadOut<Vector2f>(s, out, [](Camera& c) { return c.GetGateFittedLensShift(); }); }
// Where a physical camera's lens shift aims, in camera space; straight ahead otherwise.
void GetLocalSpaceAim_Injected(Self s, Vector3f* out)
{
    ReadOut<Vector3f>(s, out, [](Camera& c) {
        if (c.GetProjectionMatrixMode() != kProjectionPhysical)
            return Vector3f(0, 0, 1);
        // Half the view's height at distance 1. At a 60 degree field of view it is tan(30
        // degrees), about 0.577.
        const float halfHeight = std::tan(c.GetGateFittedFieldOfView() * kDegreesToRadians * 0.5f);
        const Vector2f& shift = c.GetGateFittedLensShift();
        // The shift is a fraction of the full view, hence the 2, and the aspect turns height into
        // width. With a 60 degree view, an aspect of 2 and a shift of (0.1, 0.5) the aim is about
        // (0.231, 0.577, 1). It is not normalised: z stays 1.
        return Vector3f(2 * halfHeight * shift.x * c.GetAspect(), 2 * halfHeight * shift.y, 1);
    });
}

void Reset(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.Reset(); }); }
void ResetAspect(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetAspect(); }); }
void ResetCullingMatrix(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetCullingMatrix(); }); }
void ResetWorldToCameraMatrix(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetWorldToCameraMatrix(); }); }
void ResetProjectionMatrix(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetProjectionMatrix(); }); }
void ResetStereoViewMatrices(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetStereoViewMatrices(); }); }
void ResetStereoProjectionMatrices(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetStereoProjectionMatrices(); }); }

// Scene culling masks and filter modes are editor features: 0, whatever the receiver.
uint64_t get_sceneCullingMask(Self) { return 0; }
// Accepts and drops the value, so assigning the property has no effect: the getter keeps answering
// 0. The table binds get_overrideSceneCullingMask to get_sceneCullingMask.
void set_overrideSceneCullingMask(Self, uint64_t) {}
int32_t GetFilterMode(Self) { return 0; }

ScriptingArrayPtr GetLayerCullDistances(Self s)
{
    return WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) {
        // Makes a new managed float array of kLayerCount elements. It is a copy, so a script that
        // edits it has to pass it to SetLayerCullDistances before the camera changes.
        return NativeArrayToScriptingArray(GetMonoManagerCommonClasses().single, c.GetParameters().m_LayerCullDistances, sizeof(float),
                                           CameraParameters::kLayerCount);
    });
}

// The camera copies exactly 32 distances: a shorter array is refused.
void SetLayerCullDistances(Self s, ScriptingArrayPtr distances)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        // Null is answered first with its own exception, so the checks after it work on a real
        // array. The string names the managed parameter.
        if (distances == nullptr)
            exception = ScriptingCreateArgumentNullException("d");
        else if (CheckManagedArrayLength(distances, CameraParameters::kLayerCount, "d", exception) &&
                 CheckManagedArrayElementSize(distances, sizeof(float), "d", exception))
        {
            // The element size check above comes before this view of managed memory as floats: an
            // array of doubles, 8 bytes each, is refused.
            const auto* first = static_cast<const float*>(ScriptingArrayElementPtr(distances, sizeof(float), 0));
            // Exactly kLayerCount values are copied. A longer array passes the length check and
            // its surplus is ignored.
            std::copy(first, first + CameraParameters::kLayerCount, Stored(c).m_LayerCullDistances);
        }
    });
}

void set_targetTexture(Self s, Self texture)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        // The argument object is made inside the body, so the texture is resolved only when there
        // is a camera to give it to. A null or destroyed texture resolves to none, as in the calls
        // below.
        ScriptingObjectArgument target(texture);
        c.SetTargetTexture(target.Resolve<RenderTexture>());
    });
}
// A null or destroyed shader stores none; a null tag is empty.
void SetReplacementShader(Self s, Self shader, ScriptingStringPtr tag)
{
    // Lives outside the body so that the converted text stays valid through the whole camera call.
    // The conversion itself is asked for inside, once there is a camera.
    ScriptingStringArgument text(tag);
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        ScriptingObjectArgument replacement(shader);
        c.SetReplacementShader(replacement.Resolve<Shader>(), text.EnsureConverted());
    });
}
void Render(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.RenderFromScript(); }); }
void RenderDontRestore(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.RenderDontRestore(); }); }
// The shader and tag as for SetReplacementShader.
void RenderWithShader(Self s, Self shader, ScriptingStringPtr tag)
{
    ScriptingStringArgument text(tag);
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        ScriptingObjectArgument replacement(shader);
        c.RenderWithShader(replacement.Resolve<Shader>(), text.EnsureConverted());
    });
}
// The managed request list goes to the render pipeline unchanged.
void SubmitRenderRequestsInternal(Self s, Self requests)
{
    // The list is passed as the managed object it is, with no native counterpart looked up.
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { c.SubmitRenderRequests(requests); });
}
// A null texture reaches the camera, which logs; any other than a cubemap or cube render texture is refused there.
bool RenderToCubemapImpl(Self s, Self texture, int32_t faceMask)
{
    return WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        ScriptingObjectArgument target(texture);
        // Resolved as the base Texture, because a cubemap and a cube render texture are both
        // accepted and have that base in common. The result is the camera's own verdict.
        return c.RenderToCubemapFromScript(target.Resolve<Texture>(), faceMask);
    });
}
bool RenderToCubemapEyeImpl(Self s, Self texture, int32_t faceMask, int32_t eye)
{
    return WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        ScriptingObjectArgument target(texture);
        // Here the target has to be a RenderTexture, so the narrower type is resolved; the eye is
        // passed on for the camera to judge.
        return c.RenderToCubemapEye(target.Resolve<RenderTexture>(), faceMask, eye);
    });
}
void ResetReplacementShader(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { c.ResetReplacementShader(); }); }
// A null or destroyed source reaches the camera as none, which logs.
void CopyFrom(Self s, Self other)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) {
        ScriptingObjectArgument source(other);
        c.CopyFrom(source.Resolve<Camera>());
    });
}
// The managed Scene is its handle.
void get_scene_Injected(Self s, int32_t* out) { ReadOut<int32_t>(s, out, [](Camera& c) { return c.GetSceneHandle(); }); }
void set_scene_Injected(Self s, const int32_t* handle) { WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { c.SetSceneFromHandle(*handle); }); }
// This getter and the two after it return managed wrappers, not native pointers; an object that
// already has a wrapper is answered with that one.
Self get_targetTexture(Self s) { return Read<Self>(s, [](Camera& c) { return GetOrCreateScriptingWrapper(c.GetTargetTexture()); }); }
Self get_activeTexture(Self s) { return Read<Self>(s, [](Camera& c) { return GetOrCreateScriptingWrapper(c.GetCurrentTargetTexture()); }); }
Self get_skyboxMaterial(Self s) { return Read<Self>(s, [](Camera& c) { return GetOrCreateScriptingWrapper(c.GetSkyboxMaterial()); }); }

void SetTargetBuffersImpl_Injected(Self s, const ScriptingRenderBuffer* color, const ScriptingRenderBuffer* depth)
{
    // A single colour buffer is passed as an array of one: its address is the first element and
    // the count is 1.
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr&) { c.SetTargetBuffers(1, color, *depth); });
}

// The colour buffers are read in place; a null array is an empty one, which the camera refuses with its count message.
// An array of another element type would be read past its end, or its values taken for surfaces.
void SetTargetBuffersMRTImpl_Injected(Self s, ScriptingArrayPtr colors, const ScriptingRenderBuffer* depth)
{
    // The length is capped before it is narrowed: 3,000,000,000 elements would otherwise turn
    // negative as an int32_t.
    const int32_t count = colors != nullptr ? int32_t(std::min<size_t>(ScriptingArrayLength(colors), INT32_MAX)) : 0;
    // Only an address is worked out here, with no element read, so it can come before the type
    // checks in the body. An empty array has no element 0 to ask for, hence the count test.
    const auto* first = count > 0 ? static_cast<const ScriptingRenderBuffer*>(ScriptingArrayElementPtr(colors, sizeof(ScriptingRenderBuffer), 0)) : nullptr;
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        // With no elements there is nothing to check, and colors may be null, so the checks are
        // skipped. The size test comes first, and the record test then refuses another struct that
        // happens to have the same size.
        if (count == 0 || (CheckManagedArrayElementSize(colors, sizeof(ScriptingRenderBuffer), "colorBuffer", exception) &&
                           CheckManagedArrayOfCoreRecords(colors, "ZerozaEngine", "RenderBuffer", "colorBuffer", exception)))
            c.SetTargetBuffers(count, first, *depth);
    });
}

ScriptingArrayPtr GetCameraBufferWarnings(Self s)
{
    return WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { return NativeStringArrayToScriptingArray(c.GetCameraBufferWarnings()); });
}

Self get_main() { return GetOrCreateScriptingWrapper(FindMainCamera()); }

Self get_current()
{
    CameraManager* manager = GetCameraManagerPtr();
    // Goes by instance ID rather than by pointer. Without a manager the ID is 0, which stands for
    // no current camera.
    return WrapperForInstanceIDOrLoad(manager != nullptr ? manager->GetCurrentCameraID() : 0, Camera::GetTypeInfo());
}

int32_t GetAllCamerasCount()
{
    CameraManager* manager = GetCameraManagerPtr();
    // Without a manager the count is 0, the same as for no cameras, so scripts can size their
    // array without a special case.
    return manager != nullptr ? manager->GetAllCamerasCount() : 0;
}

// The cameras are written from the front of the array: one shorter than the camera count is refused.
int32_t GetAllCamerasImpl(ScriptingArrayPtr cameras)
{
    // RunWrapper is the form without a receiver: the body gets only the exception reference.
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> int32_t {
        if (cameras == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("cam");
            return 0;
        }
        CameraManager* manager = GetCameraManagerPtr();
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        // The IDs are gathered first because the array check needs their count.
        const int32_t count = manager != nullptr ? manager->GetAllCameras(ids) : 0;
        // The array has to hold objects and have room. With 3 cameras an array of 2 is refused and
        // 0 returned; an array of 5 gets its first three elements written, keeps the last two, and
        // the call returns 3.
        if (!CheckManagedObjectArray(cameras, "cam", exception) || !CheckManagedArrayLength(cameras, uint64_t(count), "cam", exception))
            return 0;
        InstanceIDsToScriptingObjectArray(cameras, ids, 0);
        return count;
    });
}

void SetupCurrent(Self camera)
{
    // A null or destroyed camera resolves to none and is passed on like that; no camera is
    // required here, so WithCamera isn't used.
    ScriptingObjectArgument argument(camera);
    Camera::SetupCurrent(argument.Resolve<Camera>());
}

// The camera's lists are indexed by the event: one outside them is refused instead of reaching past them.
bool CheckCameraEvent(int32_t event, ScriptingExceptionPtr& exception)
{
    // Valid events run from 0 to kCameraEventCount - 1; a negative value is refused as well as one
    // at the count.
    if (event >= 0 && event < CameraEventCommandBuffers::kCameraEventCount)
        return true;
    exception = ScriptingCreateArgumentException("Invalid CameraEvent value %d.", event);
    return false;
}

// The buffer's peer is read before the receiver; the receiver is checked first, then the buffer, then the event.
template<typename Body>
void WithCommandBuffer(Self s, int32_t event, Self buffer, Body body)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        // A null result means the exception is already set. The && then skips the event check, so
        // its exception can't replace that one.
        RenderingCommandBuffer* native = RequiredCommandBuffer(buffer, "buffer", exception);
        if (native != nullptr && CheckCameraEvent(event, exception))
            body(c, *native, exception);
    });
}

void AddCommandBufferImpl(Self s, int32_t event, Self buffer)
{
    // Hands the exception on by pointer, so adding can still fail after the buffer and the event
    // have passed.
    WithCommandBuffer(s, event, buffer, [&](Camera& c, RenderingCommandBuffer& b, ScriptingExceptionPtr& e) { CameraAddCommandBuffer(c, event, &b, &e); });
}
void AddCommandBufferAsyncImpl(Self s, int32_t event, Self buffer, int32_t queueType)
{
    WithCommandBuffer(s, event, buffer, [&](Camera& c, RenderingCommandBuffer& b, ScriptingExceptionPtr& e) {
        CameraAddCommandBufferAsync(c, event, &b, queueType, &e);
    });
}
void RemoveCommandBufferImpl(Self s, int32_t event, Self buffer)
{
    WithCommandBuffer(s, event, buffer, [&](Camera& c, RenderingCommandBuffer& b, ScriptingExceptionPtr&) { CameraRemoveCommandBuffer(c, event, b); });
}
void RemoveCommandBuffers(Self s, int32_t event)
{
    WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) {
        // There is no buffer to require, so the event is checked here directly instead of through
        // WithCommandBuffer.
        if (CheckCameraEvent(event, exception))
            CameraRemoveCommandBuffers(c, event);
    });
}

// Each buffer as a new managed CommandBuffer that holds a reference of its own, given back when it is released.
ScriptingArrayPtr GetCommandBuffers(Self s, int32_t event)
{
    // The return type is spelled out because the body returns both nullptr and an array, from
    // which the compiler could not deduce one type.
    return WithCamera(s, [&](Camera& c, ScriptingExceptionPtr& exception) -> ScriptingArrayPtr {
        if (!CheckCameraEvent(event, exception))
            return nullptr;
        // Held as void pointers because the holder function is not tied to one native type; the
        // loop below casts them back.
        dynamic_array<void*> buffers(MemLabelId::TempAlloc);
        // A camera may have no lists at all, in which case the list of buffers stays empty.
        if (const CameraEventCommandBuffers* lists = CameraGetEventCommandBuffers(c))
            for (RenderingCommandBuffer* buffer : lists->GetCommandBuffers(event))
                buffers.push_back(buffer);
        // Holder i stands for buffers[i], and the loop below relies on that order. A buffer listed
        // twice under the event gets two holders and so two references.
        ScriptingArrayPtr array = PeerHoldersToScriptingArray("ZerozaEngine.Rendering", "CommandBuffer", buffers);
        // Only a buffer that got a managed holder takes the reference the holder gives back.
        for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
            if (*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, sizeof(ScriptingObjectPtr), static_cast<int64_t>(i))) != nullptr)
                static_cast<RenderingCommandBuffer*>(buffers[i])->Retain();
        return array;
    });
}
void RemoveAllCommandBuffers(Self s) { WithCamera(s, [](Camera& c, ScriptingExceptionPtr&) { CameraRemoveAllCommandBuffers(c); }); }

// The culling the pipeline asks for needs a live camera: a null or destroyed one raises the bare NullReferenceException.
bool GetCullingParameters_Internal(Self camera, bool stereoAware, ScriptableCullingParameters* parameters, int32_t)
{
    // The managed struct is filled in place and the fill's own bool is returned. The last argument
    // isn't read, but it has to stay to match the managed signature.
    return WithCamera(camera, [&](Camera& c, ScriptingExceptionPtr&) { return FillCullingParametersFromCamera(c, stereoAware, *parameters); });
}

// A screen point off to infinity (or NaN) makes a ray of NaN or infinite parts,
// which a physics scene may answer with any collider: such a ray hits nothing.
bool RayIsFinite(const CameraRay& ray)
{
    // All six parts have to pass: one NaN in the direction is enough to drop the ray.
    return std::isfinite(ray.origin.x) && std::isfinite(ray.origin.y) && std::isfinite(ray.origin.z) && std::isfinite(ray.direction.x) &&
           std::isfinite(ray.direction.y) && std::isfinite(ray.direction.z);
}

// The event system's rays use the camera's own masks; the managed layer mask is not used.
ScriptingObjectPtr RaycastTry_Injected(Self camera, const CameraRay* ray, float distance, int32_t)
{
    return WithCamera(camera, [&](Camera& c, ScriptingExceptionPtr&) {
        // A ray that fails the test skips the physics query entirely and gives null, the answer
        // for no hit.
        return RayIsFinite(*ray) ? GetOrCreateScriptingWrapper(CameraRaycast3D(c, *ray, distance)) : nullptr;
    });
}

ScriptingObjectPtr RaycastTry2D_Injected(Self camera, const CameraRay* ray, float distance, int32_t)
{
    return WithCamera(camera, [&](Camera& c, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(CameraRaycast2D(c, *ray, distance)); });
}

// Builds the managed name from the function's own name: CAMERA_CALL(get_depth) pairs
// "ZerozaEngine.Camera::get_depth" with &get_depth. The C++ names, with their "_Injected" endings,
// therefore have to match the managed ones letter for letter, and renaming a function here changes
// the name it is bound under.
#define CAMERA_CALL(name) {"ZerozaEngine.Camera::" #name, Entry(&name)}
// Entries written out in full are those the macro can't make: get_overrideSceneCullingMask shares
// the function of another property, and the two raycasts belong to CameraRaycastHelper instead of
// Camera. The four lens conversions, such as FocalLengthToFieldOfView, are bound directly, with no
// wrapper of this group around them.
ScriptingInternalCall s_Calls[] = {
    CAMERA_CALL(get_nearClipPlane), CAMERA_CALL(set_nearClipPlane), CAMERA_CALL(get_farClipPlane), CAMERA_CALL(set_farClipPlane),
    CAMERA_CALL(get_fieldOfView), CAMERA_CALL(set_fieldOfView), CAMERA_CALL(get_orthographicSize), CAMERA_CALL(set_orthographicSize),
    CAMERA_CALL(get_orthographic), CAMERA_CALL(set_orthographic), CAMERA_CALL(get_aspect), CAMERA_CALL(set_aspect),
    CAMERA_CALL(get_depth), CAMERA_CALL(set_depth), CAMERA_CALL(get_renderingPath), CAMERA_CALL(set_renderingPath),
    CAMERA_CALL(get_actualRenderingPath), CAMERA_CALL(get_allowHDR), CAMERA_CALL(set_allowHDR), CAMERA_CALL(get_allowMSAA),
    CAMERA_CALL(set_allowMSAA), CAMERA_CALL(get_allowDynamicResolution), CAMERA_CALL(set_allowDynamicResolution),
    CAMERA_CALL(get_forceIntoRenderTexture), CAMERA_CALL(set_forceIntoRenderTexture), CAMERA_CALL(get_opaqueSortMode),
    CAMERA_CALL(set_opaqueSortMode), CAMERA_CALL(get_transparencySortMode), CAMERA_CALL(set_transparencySortMode),
    CAMERA_CALL(get_transparencySortAxis_Injected), CAMERA_CALL(set_transparencySortAxis_Injected),
    CAMERA_CALL(ResetTransparencySortSettings), CAMERA_CALL(get_cullingMask), CAMERA_CALL(set_cullingMask), CAMERA_CALL(get_eventMask),
    CAMERA_CALL(set_eventMask), CAMERA_CALL(get_cameraType), CAMERA_CALL(get_useOcclusionCulling), CAMERA_CALL(get_clearFlags),
    CAMERA_CALL(set_clearFlags), CAMERA_CALL(get_depthTextureMode), CAMERA_CALL(set_depthTextureMode), CAMERA_CALL(get_projectionMatrixMode),
    CAMERA_CALL(get_targetDisplay), CAMERA_CALL(set_targetDisplay), CAMERA_CALL(get_stereoTargetEye), CAMERA_CALL(set_stereoTargetEye),
    CAMERA_CALL(get_stereoEnabled), CAMERA_CALL(get_stereoSeparation), CAMERA_CALL(get_stereoActiveEye), CAMERA_CALL(get_commandBufferCount),
    CAMERA_CALL(get_backgroundColor_Injected), CAMERA_CALL(set_backgroundColor_Injected), CAMERA_CALL(get_velocity_Injected),
    CAMERA_CALL(get_rect_Injected), CAMERA_CALL(set_rect_Injected), CAMERA_CALL(get_pixelRect_Injected), CAMERA_CALL(set_pixelRect_Injected),
    CAMERA_CALL(get_pixelWidth), CAMERA_CALL(get_pixelHeight), CAMERA_CALL(get_scaledPixelWidth), CAMERA_CALL(get_scaledPixelHeight),
    CAMERA_CALL(get_worldToCameraMatrix_Injected), CAMERA_CALL(set_worldToCameraMatrix_Injected), CAMERA_CALL(get_cameraToWorldMatrix_Injected),
    CAMERA_CALL(get_projectionMatrix_Injected), CAMERA_CALL(set_projectionMatrix_Injected), CAMERA_CALL(get_nonJitteredProjectionMatrix_Injected),
    CAMERA_CALL(get_cullingMatrix_Injected), CAMERA_CALL(set_cullingMatrix_Injected), CAMERA_CALL(get_previousViewProjectionMatrix_Injected),
    CAMERA_CALL(GetStereoViewMatrix_Injected), CAMERA_CALL(GetStereoProjectionMatrix_Injected), CAMERA_CALL(GetStereoNonJitteredProjectionMatrix_Injected),
    CAMERA_CALL(CopyStereoDeviceProjectionMatrixToNonJittered), CAMERA_CALL(SetStereoViewMatrix_Injected),
    CAMERA_CALL(SetStereoProjectionMatrix_Injected), CAMERA_CALL(GetFrustumPlaneSizeAt_Injected), CAMERA_CALL(ScreenToWorldPoint_Injected),
    CAMERA_CALL(WorldToScreenPoint_Injected), CAMERA_CALL(WorldToViewportPoint_Injected), CAMERA_CALL(ViewportToWorldPoint_Injected),
    CAMERA_CALL(ScreenToViewportPoint_Injected), CAMERA_CALL(ViewportToScreenPoint_Injected), CAMERA_CALL(ScreenPointToRay_Injected),
    CAMERA_CALL(ViewportPointToRay_Injected), CAMERA_CALL(CalculateObliqueMatrix_Injected), CAMERA_CALL(CalculateFrustumCornersInternal_Injected),
    CAMERA_CALL(CalculateProjectionMatrixFromPhysicalPropertiesInternal_Injected), CAMERA_CALL(FocalLengthToFieldOfView),
    CAMERA_CALL(FieldOfViewToFocalLength), CAMERA_CALL(HorizontalToVerticalFieldOfView), CAMERA_CALL(VerticalToHorizontalFieldOfView),
    CAMERA_CALL(GetGateFittedFieldOfView), CAMERA_CALL(GetGateFittedLensShift_Injected), CAMERA_CALL(GetLocalSpaceAim_Injected),
    CAMERA_CALL(Reset), CAMERA_CALL(ResetAspect),
    CAMERA_CALL(ResetCullingMatrix), CAMERA_CALL(ResetWorldToCameraMatrix), CAMERA_CALL(ResetProjectionMatrix),
    CAMERA_CALL(get_sceneCullingMask), {"ZerozaEngine.Camera::get_overrideSceneCullingMask", Entry(&get_sceneCullingMask)},
    CAMERA_CALL(set_overrideSceneCullingMask), CAMERA_CALL(GetFilterMode), CAMERA_CALL(GetLayerCullDistances),
    CAMERA_CALL(SetLayerCullDistances), CAMERA_CALL(set_targetTexture), CAMERA_CALL(SetReplacementShader), CAMERA_CALL(ResetReplacementShader), CAMERA_CALL(CopyFrom), CAMERA_CALL(Render),
    CAMERA_CALL(RenderDontRestore), CAMERA_CALL(RenderWithShader), CAMERA_CALL(SubmitRenderRequestsInternal), CAMERA_CALL(RenderToCubemapImpl), CAMERA_CALL(RenderToCubemapEyeImpl), CAMERA_CALL(get_scene_Injected), CAMERA_CALL(set_scene_Injected), CAMERA_CALL(get_targetTexture), CAMERA_CALL(get_activeTexture),
    CAMERA_CALL(GetCameraBufferWarnings), CAMERA_CALL(get_main), CAMERA_CALL(get_current), CAMERA_CALL(GetAllCamerasCount),
    CAMERA_CALL(GetAllCamerasImpl), CAMERA_CALL(SetupCurrent), CAMERA_CALL(AddCommandBufferImpl), CAMERA_CALL(AddCommandBufferAsyncImpl),
    CAMERA_CALL(RemoveCommandBufferImpl), CAMERA_CALL(RemoveCommandBuffers), CAMERA_CALL(RemoveAllCommandBuffers), CAMERA_CALL(GetCommandBuffers),
    CAMERA_CALL(GetCullingParameters_Internal), CAMERA_CALL(get_layerCullSpherical), CAMERA_CALL(set_layerCullSpherical),
    CAMERA_CALL(set_cameraType), CAMERA_CALL(set_useOcclusionCulling), CAMERA_CALL(get_clearStencilAfterLightingPass),
    CAMERA_CALL(set_clearStencilAfterLightingPass), CAMERA_CALL(get_stereoConvergence), CAMERA_CALL(set_stereoConvergence),
    CAMERA_CALL(get_usePhysicalProperties), CAMERA_CALL(set_usePhysicalProperties), CAMERA_CALL(get_focalLength), CAMERA_CALL(set_focalLength),
    CAMERA_CALL(get_gateFit), CAMERA_CALL(set_gateFit), CAMERA_CALL(get_sensorSize_Injected), CAMERA_CALL(set_sensorSize_Injected),
    CAMERA_CALL(get_lensShift_Injected), CAMERA_CALL(set_lensShift_Injected), CAMERA_CALL(set_stereoSeparation),
    CAMERA_CALL(get_areVRStereoViewMatricesWithinSingleCullTolerance), CAMERA_CALL(get_useJitteredProjectionMatrixForTransparentRendering),
    CAMERA_CALL(set_useJitteredProjectionMatrixForTransparentRendering), CAMERA_CALL(get_skyboxMaterial),
    CAMERA_CALL(SetTargetBuffersImpl_Injected), CAMERA_CALL(SetTargetBuffersMRTImpl_Injected), CAMERA_CALL(ResetStereoViewMatrices),
    CAMERA_CALL(ResetStereoProjectionMatrices), CAMERA_CALL(set_nonJitteredProjectionMatrix_Injected),
    {"ZerozaEngine.CameraRaycastHelper::RaycastTry_Injected", Entry(&RaycastTry_Injected)},
    {"ZerozaEngine.CameraRaycastHelper::RaycastTry2D_Injected", Entry(&RaycastTry2D_Injected)},
};
#undef CAMERA_CALL
} // namespace
