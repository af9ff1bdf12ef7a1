/*
 * Writes lights into the device's builtin vectors and matrices, and their keywords and textures
 * into the pass context. The forward add pass takes one light; the forward base pass takes a main
 * light plus up to four vertex lights packed by component; the vertex-lit pass takes up to eight
 * lights in view space. Light data is read through ReadLightSetupData, and the colours come from
 * each light's shader record, already in the active colour space. A value that does not apply to a
 * light is often left as it was, so earlier state can remain. The scissor functions work apart
 * from this, turning viewport fractions into pixels.
 */
#include "rendering/camera/lighting/LightPassSetup.h"

#include <algorithm>
#include <cmath>

#include "core/math/Rectf.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/TextureSettings.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/LightAttenuation.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    // Builtin vector and matrix indices (BuiltinParamNames.cpp).
    constexpr int32_t kVectorLightColor0 = 0;
    // The per-light blocks are eight indices apart, one for each vertex-lit light: light i writes
    // at base + i, so the colour of light 7 lands at 7, just below the first position at 8.
    // Raising kVertexLitLights would make the blocks overlap.
    constexpr int32_t kVectorLightPosition0 = 8;
    constexpr int32_t kVectorSpotDirection0 = 16;
    constexpr int32_t kVectorLightAtten0 = 24;
    constexpr int32_t kVectorVertexLightParams = 32;
    constexpr int32_t kVectorWorldSpaceLightPos0 = 34;
    constexpr int32_t kVectorLightColor = 35;
    constexpr int32_t kVector4LightPosX0 = 81;
    constexpr int32_t kVector4LightPosY0 = 82;
    constexpr int32_t kVector4LightPosZ0 = 83;
    constexpr int32_t kVector4LightAtten0 = 84;
    constexpr int32_t kMatrixView = 1;
    constexpr int32_t kMatrixWorldToLight = 15;
    constexpr int32_t kForwardBaseVertexLights = 4;
    constexpr int32_t kVertexLitLights = 8;
    constexpr float kPi = 3.1415927f;
    // A light keeps cookie sizes down to 0 (a script may set it; negatives
    // become 0), whose inverse would fill the world-to-light matrix with NaN.
    constexpr float kSmallestCookieSize = 0.0001f;

    FastPropertyName s_LightTexture0("_LightTexture0");

    BuiltinShaderParamValues& Builtins(GfxDevice& device) { return device.GetTransformState().builtins; }

    // Every vector write goes through here so that paramsDirty is raised along with it.
    void SetVector(GfxDevice& device, int32_t index, const Vector4f& value)
    {
        BuiltinShaderParamValues& builtins = Builtins(device);
        builtins.vectors[index] = value;
        builtins.paramsDirty = true;
    }

    // A factor of 0 leaves no light: an infinite channel (an infinite intensity keeps them) times it is no number.
    Vector4f Scaled(const Vector4f& v, float s) { return s == 0.0f ? Vector4f() : Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }

    Matrix4x4f Scale(float x, float y, float z)
    {
        Matrix4x4f m;
        m.SetScale(Vector3f(x, y, z));
        return m;
    }

    void BindLightTexture(GlobalShaderState& context, const TextureShaderParams& texture)
    {
        // No texel-size or HDR-decode companions.
        context.SetTextureRaw(s_LightTexture0, texture.texture, texture.dimension, texture.vrUsage);
    }

    // The texture a light binds, or null for none.
    const TextureShaderParams* LightTextureFor(int32_t type, bool hasCookie, const TextureShaderParams& cookie, const TextureShaderParams& defaultSpot,
                                              const TextureShaderParams& defaultPoint)
    {
        // Spot and point lights fall back to a default texture, but a directional light without a
        // cookie and an area light get null, and the callers then leave the earlier binding in
        // place.
        switch (type)
        {
        case kLightSetupSpot: return hasCookie ? &cookie : &defaultSpot;
        case kLightSetupDirectional: return hasCookie ? &cookie : nullptr;
        case kLightSetupPoint: return hasCookie ? &cookie : &defaultPoint;
        default: return nullptr;
        }
    }

    // When the light has no matrix, the one set by an earlier light stays in the builtins.
    void SetWorldToLight(GfxDevice& device, const LightSetupData& light)
    {
        Matrix4x4f worldToLight;
        if (!CalculateWorldToLightMatrix(light, worldToLight))
            return;
        BuiltinShaderParamValues& builtins = Builtins(device);
        builtins.matrices[kMatrixWorldToLight] = worldToLight;
        builtins.paramsDirty = true;
    }

    // The negated forward axis points towards the light, and w = 0 marks it as a direction;
    // positions carry w = 1.
    Vector4f DirectionalLightPosition(const LightSetupData& light)
    {
        const Vector3f forward = light.GetForward();
        return Vector4f(-forward.x, -forward.y, -forward.z, 0);
    }

    // Pixel rectangle of a viewport-fraction rectangle: edges rounded half up.
    RectInt ToPixels(const Rectf& fraction, const Rectf& viewport, bool addOffset)
    {
        // Edges are rounded, not sizes, so rectangles that touch as fractions also touch in
        // pixels. In a viewport 101 wide, the halves 0 to 0.5 and 0.5 to 1 become 0 to 51 and 51
        // to 101, with no gap or overlap. The offset is added before rounding.
        const float offsetX = addOffset ? viewport.x : 0.0f, offsetY = addOffset ? viewport.y : 0.0f;
        const float x0 = fraction.x * viewport.width + offsetX, y0 = fraction.y * viewport.height + offsetY;
        const float x1 = (fraction.x + fraction.width) * viewport.width + offsetX;
        const float y1 = (fraction.y + fraction.height) * viewport.height + offsetY;
        const int32_t left = static_cast<int32_t>(std::floor(x0 + 0.5f)), bottom = static_cast<int32_t>(std::floor(y0 + 0.5f));
        return { left, bottom, static_cast<int32_t>(std::floor(x1 + 0.5f)) - left, static_cast<int32_t>(std::floor(y1 + 0.5f)) - bottom };
    }

    bool IsEmpty(const RectInt& rect) { return rect.width < 1 || rect.height < 1; }

    // The smallest rectangle around both. An empty input would still stretch the result to its
    // corner, so the caller sorts those out first.
    RectInt Union(const RectInt& a, const RectInt& b)
    {
        const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
        const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
        return { x0, y0, x1 - x0, y1 - y0 };
    }
}

// Each matrix is built left to right, so the factor multiplied in last, worldToLocal, acts on a
// world position first. On false, `out` is left untouched.
bool CalculateWorldToLightMatrix(const LightSetupData& light, Matrix4x4f& out)
{
    const float inverseRange = 1.0f / light.range;
    switch (light.type)
    {
    case kLightSetupPoint:
        // Distances become fractions of the range: with range 10, a point 5 units away ends up at
        // length 0.5, and one at the range at length 1.
        out = Scale(inverseRange, inverseRange, inverseRange);
        out.MultiplyInPlace(light.worldToLocal);
        return true;
    case kLightSetupSpot:
    {
        Matrix4x4f projection;
        projection.SetIdentity();
        // Row 3 makes w equal to 2 * z / spotCotangent, and clearing (3, 3) removes the constant
        // part. After the divide by w, a point with x = z / spotCotangent lands at 0.5 whatever
        // its depth.
        projection.Get(3, 2) = 2.0f / light.spotCotangent;
        projection.Get(3, 3) = 0.0f;
        out = projection;
        out.MultiplyInPlace(Scale(inverseRange, inverseRange, inverseRange));
        out.MultiplyInPlace(light.worldToLocal);
        return true;
    }
    case kLightSetupDirectional:
    {
        if (!light.hasCookie)
            return false;
        const float inverseSize = 1.0f / std::max(light.cookieSize, kSmallestCookieSize);
        // Centres the cookie on the light's axis: with size 10, local x = -5 maps to 0, x = 0 to
        // 0.5 and x = 5 to 1. The z scale of 0 makes the result independent of depth along the
        // light.
        out.SetTranslate(Vector3f(0.5f, 0.5f, 0));
        out.MultiplyInPlace(Scale(inverseSize, inverseSize, 0));
        out.MultiplyInPlace(light.worldToLocal);
        return true;
    }
    default: return false;
    }
}

// All five keywords are cleared first, so at most one is on afterwards; an area light leaves them
// all off. Spot lights have no cookie variant, as they bind a texture either way.
void SetLightKeywords(const LightSetupData& light, GlobalShaderState& context)
{
    ShaderKeywordSet& keywords = context.GetKeywords();
    for (uint32_t keyword : { kKeywordSpot, kKeywordDirectional, kKeywordDirectionalCookie, kKeywordPoint, kKeywordPointCookie })
        keywords.Disable(keyword);
    switch (light.type)
    {
    case kLightSetupSpot: keywords.Enable(kKeywordSpot); break;
    case kLightSetupDirectional: keywords.Enable(light.hasCookie ? kKeywordDirectionalCookie : kKeywordDirectional); break;
    case kLightSetupPoint: keywords.Enable(light.hasCookie ? kKeywordPointCookie : kKeywordPoint); break;
    default: break;
    }
}

void SetLightColorAndTexture(GfxDevice& device, const LightSetupData& light, GlobalShaderState& context, const TextureShaderParams& cookie,
                             const TextureShaderParams& defaultSpot, const TextureShaderParams& defaultPoint, float colorMultiplier)
{
    SetVector(device, kVectorLightColor, Scaled(light.shaderRecord.color, colorMultiplier));
    if (const TextureShaderParams* texture = LightTextureFor(light.type, light.hasCookie, cookie, defaultSpot, defaultPoint))
        BindLightTexture(context, *texture);
}

// Sets everything one additive light needs. Matrix, keyword and cookie choice all depend on the
// same light.type and light.hasCookie, so they agree with each other.
void SetupForwardAddLight(GfxDevice& device, const LightSetupData& light, GlobalShaderState& context, const TextureShaderParams& cookie,
                          const TextureShaderParams& defaultSpot, const TextureShaderParams& defaultPoint, float colorMultiplier)
{
    const Vector3f position = light.GetPosition();
    SetVector(device, kVectorWorldSpaceLightPos0,
              light.type == kLightSetupDirectional ? DirectionalLightPosition(light) : Vector4f(position.x, position.y, position.z, 1));
    SetWorldToLight(device, light);
    SetLightKeywords(light, context);
    SetLightColorAndTexture(device, light, context, cookie, defaultSpot, defaultPoint, colorMultiplier);
}

void SetupForwardBaseLights(GfxDevice& device, const ForwardLightList& list, GlobalShaderState& context, const TextureShaderParams& defaultSpot,
                            const TextureShaderParams& defaultPoint)
{
    // The list holds the pixel lights first and the vertex lights right after them, and the
    // occlusion factors use the same indices. Vertex light j is therefore entry pixelCount + j.
    const int32_t pixelCount = list.pixelLightCount;
    const int32_t vertexCount = std::min(list.vertexLightCount, kForwardBaseVertexLights);
    const ActiveLight* const* lights = list.GetLights();
    const float* occlusion = list.GetOcclusionFactors();
    if (vertexCount == 0)
        context.GetKeywords().Disable(kKeywordVertexLightOn);
    else
    {
        // Slots without a light keep a zero colour and an attenuation of 1.
        Vector4f x, y, z, attenuation(1, 1, 1, 1);
        Vector4f colors[kForwardBaseVertexLights];
        // Only the faded last pixel light, listed again as the first vertex
        // light, takes the share it gave up; a directional one went to the
        // harmonics, and the first vertex light is then another light.
        const bool firstIsFadedPixelLight =
            list.lastPixelLightFade != 1.0f && pixelCount > 0 && lights[pixelCount] == lights[pixelCount - 1];
        // The fades keep lights from popping as they change groups. If the last pixel light was
        // drawn at 0.7, its vertex copy takes the other 0.3. Otherwise the last slot takes
        // lastVertexLightFade, which with a single vertex light is slot 0 itself.
        for (int32_t j = 0; j < vertexCount; ++j)
        {
            float fade = 1.0f;
            if (j == 0)
                fade = firstIsFadedPixelLight ? 1.0f - list.lastPixelLightFade : (vertexCount == 1 ? list.lastVertexLightFade : 1.0f);
            else if (j == vertexCount - 1)
                fade = list.lastVertexLightFade;
            fade *= occlusion[pixelCount + j];
            LightSetupData light;
            ReadLightSetupData(*lights[pixelCount + j]->light, light);
            const Vector3f position = light.GetPosition();
            x[j] = position.x;
            y[j] = position.y;
            z[j] = position.z;
            attenuation[j] = ComputeLightAttenuationConstant(light.GetAttenuationRange());
            colors[j] = Scaled(light.shaderRecord.color, fade);
        }
        // Stored by component: the first vector holds the x of all four lights, the next the y,
        // then the z.
        SetVector(device, kVector4LightPosX0, x);
        SetVector(device, kVector4LightPosY0, y);
        SetVector(device, kVector4LightPosZ0, z);
        SetVector(device, kVector4LightAtten0, attenuation);
        // All four colours are written, not just vertexCount, so a light from an earlier draw
        // cannot shine on through an unused slot.
        for (int32_t j = 0; j < kForwardBaseVertexLights; ++j)
            SetVector(device, kVectorLightColor0 + j, colors[j]);
        context.GetKeywords().Enable(kKeywordVertexLightOn);
    }

    // Without a main light, a zero colour removes its contribution; light keywords, matrix and
    // texture keep their earlier state.
    if (list.mainLight == nullptr)
    {
        SetVector(device, kVectorWorldSpaceLightPos0, Vector4f());
        SetVector(device, kVectorLightColor, Vector4f());
        return;
    }
    const ActiveLight& main = *list.mainLight;
    LightSetupData light;
    ReadLightSetupData(*main.light, light);
    // The position is written as a direction without a look at the type, so the list's main light
    // must be directional.
    SetVector(device, kVectorWorldSpaceLightPos0, DirectionalLightPosition(light));
    SetWorldToLight(device, light);
    SetLightKeywords(light, context);
    SetVector(device, kVectorLightColor, Scaled(light.shaderRecord.color, list.mainLightFade));
    // The texture follows the cookie flag of the ActiveLight, while the keyword and matrix above
    // follow the one in the set-up data; the two must agree.
    if (const TextureShaderParams* texture = LightTextureFor(light.type, main.hasCookie != 0, main.cookieParams, defaultSpot, defaultPoint))
        BindLightTexture(context, *texture);
}

// Reads from entry 0, not from pixelLightCount on, so it expects a list whose vertex lights come
// first. The records are copies, which leaves the lights' own ones unscaled.
void SetupVertexLitPassLights(GfxDevice& device, const ForwardLightList& list, GlobalShaderState& context, bool screenShadows)
{
    LightShaderRecord records[kVertexLitLights];
    const int32_t count = std::min(list.vertexLightCount, kVertexLitLights);
    const ActiveLight* const* lights = list.GetLights();
    const float* occlusion = list.GetOcclusionFactors();
    for (int32_t i = 0; i < count; ++i)
    {
        LightSetupData light;
        ReadLightSetupData(*lights[i]->light, light);
        records[i] = light.shaderRecord;
        records[i].color = Scaled(records[i].color, occlusion[i]);
        // Scaling by the occlusion also scaled alpha, so it is put back to 1.
        records[i].color.w = 1.0f;
    }
    SetupVertexLights(device, count, records, context, screenShadows);
}

void SetupVertexLights(GfxDevice& device, int32_t count, const LightShaderRecord* records, GlobalShaderState& context, bool screenShadows)
{
    count = std::clamp(count, 0, kVertexLitLights);
    // Positions and directions are converted to view space here, so the view matrix must be in the
    // builtins before this call and the lights set again after it changes.
    const Matrix4x4f view = Builtins(device).matrices[kMatrixView];
    bool anySpot = false, anyLocal = false;
    for (int32_t i = 0; i < count; ++i)
    {
        const LightShaderRecord& record = records[i];
        SetVector(device, kVectorLightColor0 + i, record.color);
        const Vector3f position(record.position.x, record.position.y, record.position.z);
        // For a directional light the record's position holds the forward axis, so it is only
        // rotated, never translated, and then negated to point towards the light.
        if (record.type == kLightSetupDirectional)
        {
            const Vector3f direction = view.MultiplyVector3(position);
            SetVector(device, kVectorLightPosition0 + i, Vector4f(-direction.x, -direction.y, -direction.z, 0));
        }
        else
        {
            const Vector3f viewPosition = view.MultiplyPoint3(position);
            SetVector(device, kVectorLightPosition0 + i, Vector4f(viewPosition.x, viewPosition.y, viewPosition.z, 1));
            anyLocal = true;
        }
        // Values for a light without a cone: -1 is the lowest possible cosine, so no angle falls
        // outside it.
        float cosHalf = -1.0f, inverseSpread = 1.0f;
        if (record.spotAngle > 0)
        {
            anySpot = true;
            const Vector3f direction = view.MultiplyVector3(Vector3f(record.direction.x, record.direction.y, record.direction.z));
            SetVector(device, kVectorSpotDirection0 + i, Vector4f(-direction.x, -direction.y, -direction.z, 0));
            // spotAngle is the full cone, so half of it gives the outer edge and a quarter the
            // inner one. For 60 degrees the cosines are 0.866 and 0.966, and the inverse of their
            // difference is about 10. In a very narrow cone both can round to the same value,
            // hence the test for 0.
            const float radians = record.spotAngle / 360.0f * 2.0f * kPi;
            cosHalf = std::cos(radians / 2);
            const float difference = std::cos(radians / 4) - cosHalf;
            inverseSpread = difference != 0 ? 1.0f / difference : 1.0f;
        }
        else
            SetVector(device, kVectorSpotDirection0 + i, Vector4f(0, 0, 1, 0));
        SetVector(device, kVectorLightAtten0 + i, Vector4f(cosHalf, inverseSpread, record.attenuation, record.range * record.range));
    }
    // Unused slots are made black; their spot direction and attenuation may keep old values.
    for (int32_t i = count; i < kVertexLitLights; ++i)
    {
        SetVector(device, kVectorLightPosition0 + i, Vector4f(0, 0, 1, 0));
        SetVector(device, kVectorLightColor0 + i, Vector4f());
    }
    SetVector(device, kVectorVertexLightParams, Vector4f(static_cast<float>(count), 0, 1, 0));

    ShaderKeywordSet& keywords = context.GetKeywords();
    for (uint32_t keyword : { kKeywordSpot, kKeywordDirectional, kKeywordDirectionalCookie, kKeywordPoint, kKeywordPointCookie })
        keywords.Disable(keyword);
    keywords.Set(kKeywordShadowsScreen, screenShadows);
    // One keyword covers the whole set: a single spot light selects the spot variant for all, and
    // directional lights alone select neither.
    if (anySpot)
        keywords.Enable(kKeywordSpot);
    else if (anyLocal)
        keywords.Enable(kKeywordPoint);
}

void SetLightScissorRect(GfxDevice& device, const Rectf eyeRects[2], bool useActiveEye, const Rectf& viewport, bool addViewportOffset,
                         int32_t width)
{
    const int32_t mode = device.GetSinglePassStereo();
    if (mode == 0)
    {
        // Eye index 1 is used only if the caller asks for the active eye and the device reports 2;
        // every other case uses index 0.
        const int32_t eye = useActiveEye && device.GetStereoActiveEye() == 2 ? 1 : 0;
        device.SetScissorRect(ToPixels(eyeRects[eye], viewport, addViewportOffset));
        return;
    }
    const RectInt left = ToPixels(eyeRects[0], viewport, addViewportOffset);
    const RectInt right = ToPixels(eyeRects[1], viewport, addViewportOffset);
    // Both eyes share one rectangle that covers the light in each. An eye that does not see the
    // light is left out of the union, and if neither does, the result is empty.
    RectInt rect = IsEmpty(left) ? right : IsEmpty(right) ? left : Union(left, right);
    RectInt rects[2] = { rect, rect };
    // Double-wide: the right eye's half of the target.
    if (mode == 1)
        rects[1].x += std::max(width, 1) / 2;
    // In mode 1 a target 2000 pixels wide puts the second rectangle 1000 further right; in other
    // stereo modes the two are identical.
    device.SetStereoScissorRects(rects);
}

// The caller must note the scissor state before SetLightScissorRect replaces it, and pass it back
// here.
void RestoreScissorRect(GfxDevice& device, bool scissorWasEnabled, const RectInt& savedRect)
{
    if (scissorWasEnabled)
        device.SetScissorRect(savedRect);
    else
        device.DisableScissor();
}
