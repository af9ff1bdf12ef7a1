/*
 * Builds the engine's builtin textures and publishes them in three places: the TexEnv bindings per
 * dimension, the value streams' default ids, and the device's builtin texture slots.
 * CreateBuiltinTextures drives it all and keeps the results in the one shared gBuiltins, which the
 * getters read. The order inside it matters, because bindings and slots are filled from pointers
 * that must already be set. Before creation and after a reset the texture getters return null and
 * the id getters 0.
 */
#include "graphics/textures/BuiltinTextures.h"

#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/textures/BuiltinElementTextures.h"
#include "graphics/textures/BuiltinTextureTexels.h"
#include "graphics/textures/Texture2D.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
constexpr int32_t kDimensionCount = 7;
constexpr uint32_t kHideFlags2D = 125, kHideFlagsOther = 61;

// The pointers do not own the textures: overwriting this struct forgets them without destroying
// anything. Some stay null after creation, because the device lacks the dimension or refused the
// format, so readers of the Texture pointers must allow for null.
struct BuiltinTextures
{
    Texture2D* normalMap = nullptr;
    Texture2D* white = nullptr;
    Texture2D* black = nullptr;
    Texture2D* randomRotation = nullptr;
    Texture2D* red = nullptr;
    Texture2D* grey = nullptr;
    Texture2D* linearGrey = nullptr;
    Texture2D* grayscaleRamp = nullptr;
    Texture2D* halo = nullptr;
    Texture2D* attenuation = nullptr;
    Texture* blackCube = nullptr;
    Texture2D* default2D = nullptr;
    Texture* default3D = nullptr;
    Texture* default2DArray = nullptr;
    Texture* defaultCubeArray = nullptr;
    Texture* defaultCube = nullptr;
    Texture2D* ditherMask = nullptr;
    Texture2D* ditherMask2D = nullptr;
    Texture* ditherMask3D = nullptr;
    Texture2D* nhxRoughness = nullptr;
    TexEnv dimensionDefaults[kDimensionCount];
    TexEnv multisampled2D;
    TexEnv multisampled2DArray;
    // Indexed by dimension. Entry 0 is never filled, and entries 2 to 6 hold the 2D, 3D, cube, 2D
    // array and cube array defaults.
    Texture* defaultForDimension[kDimensionCount] = {};
    bool created = false;
};
BuiltinTextures gBuiltins;

const TexEnv kResetTexEnv{0, 0, 1, 0, 0, FastPropertyName(), -1, -1, -1};

void ResetTexEnv(TexEnv& env) { env = kResetTexEnv; }

// Textures that pass the literal format 8 instead of calling this keep the same format in either
// colour space.
GraphicsFormat ColorSpaceFormat() { return GetActiveColorSpace() == 1 ? GraphicsFormat(4) : GraphicsFormat(8); }

// A Texture2D builtin; `texel(x, y, width, height, out)` writes one texel of the format.
template<class Texel>
Texture2D* MakeTexture2D(const char* name, int32_t width, int32_t height, GraphicsFormat format, bool mips, Texel texel)
{
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetHideFlags(kHideFlags2D);
    texture->InitWithGraphicsFormat(width, height, format, mips ? kTextureCreateMipChain : 0u, 1, -1, nullptr, 2);
    texture->SetName(name);
    texture->SetAnisoLevel(0);
    uint8_t* out = texture->GetImageDataPointer(0);
    const uint32_t stride = GetGraphicsFormatBlockSize(format);
    // out runs on from row to row without a gap, so the format must store single texels tightly
    // packed. Without image memory the fill is skipped, yet the upload below is still requested.
    for (int32_t y = 0; y < height && out != nullptr; ++y)
        for (int32_t x = 0; x < width; ++x, out += stride)
            texel(x, y, width, height, out);
    // The fill wrote level 0 alone; the rebuild derives the smaller levels from it before the
    // upload.
    if (mips)
        texture->RebuildMipMapsAndUpload();
    else
        texture->UploadToDevice();
    return texture;
}

Texture2D* MakeConstant2D(const char* name, int32_t side, GraphicsFormat format, const uint8_t (&color)[4], bool mips = false)
{
    // Four bytes are copied whatever the format, so it must have texels of at least four bytes;
    // with a smaller one the last copy would run past the image.
    return MakeTexture2D(name, side, side, format, mips, [&](int32_t, int32_t, int32_t, int32_t, uint8_t* out) { std::memcpy(out, color, 4); });
}

void Clamp(Texture* texture)
{
    if (texture != nullptr)
        texture->SetWrapMode(1);
}

// Writes value in the layout of format: two bytes for 21, one half for 45, four equal halves for
// 48, and a single byte for the rest. The value must already lie in [0, 1], as the integer cases
// do not clamp it. For example, 0.5 becomes 32768 in format 21 and 128 in a one-byte format.
void StoreUnit(GraphicsFormat format, float value, uint8_t* out)
{
    switch (format)
    {
        case 21:
        {
            const uint16_t v = uint16_t(value * 65535.0f + 0.5f);
            std::memcpy(out, &v, 2);
            return;
        }
        case 45:
        case 48:
        {
            const uint16_t h = FloatToHalfRoundHalfUp(value);
            for (int32_t i = 0; i < (format == 48 ? 4 : 1); ++i)
                std::memcpy(out + 2 * i, &h, 2);
            return;
        }
        default:
            *out = uint8_t(value * 255.0f + 0.5f);
    }
}

GraphicsFormat SampleableR16OrR8()
{
    // StoreUnit can write both results: 21 has its own case and 5 takes the one-byte default.
    return GetGraphicsCaps().IsFormatSupported(21, kUsageSample, 0) ? GraphicsFormat(21) : GraphicsFormat(5);
}

GraphicsFormat AttenuationFormat()
{
    const int32_t preferred = GetGraphicsCaps().preferredAttenuationFormat;
    // The formats let through here are those StoreUnit knows how to fill. A format added to this
    // list also needs a case there, unless its texel is one byte.
    switch (preferred)
    {
        // Zero states no preference, so the choice falls to what the device can sample.
        case 0: return SampleableR16OrR8();
        case 21: case 45: case 48: case 5: case 54: return GraphicsFormat(preferred);
        default:
            LogFormat(kLogScriptingWarning, "TextureFormat %d is not supported as attenuation texture, falling back to Alpha8", preferred);
            return 54;
    }
}

// Each of these defaults exists only where the device can sample its dimension.
Texture* MakeOptional(const char* name, bool supported, Texture* (*create)(const char*, const uint8_t[4], GraphicsFormat))
{
    const uint8_t middle[4] = {128, 128, 128, 128};
    // A null result is normal here; the binding of that dimension then carries texture id 0.
    return supported ? create(name, middle, ColorSpaceFormat()) : nullptr;
}

void MakeDitherMasks()
{
    const auto masked = [](Texture2D* texture) {
        // Replaces the hide flags that MakeTexture2D has already set, so the masks end with 61
        // rather than 125.
        texture->SetHideFlags(kHideFlagsOther);
        texture->SetFilterMode(0);
        return texture;
    };
    gBuiltins.ditherMask = masked(MakeTexture2D("ZerozaDitherMask", 4, 4, 54, false, [](int32_t x, int32_t y, int32_t, int32_t, uint8_t* out) {
        *out = DitherMaskTexel(y * 4 + x);
    }));
    // The 16 layers are stacked from top row to bottom, four rows each. At x = 2, y = 37 the layer
    // is 9, the row within it is 1 and the index is 6.
    gBuiltins.ditherMask2D = masked(MakeTexture2D("ZerozaDitherMask2D", 4, 64, 54, false, [](int32_t x, int32_t y, int32_t, int32_t, uint8_t* out) {
        *out = DitherLayerTexel(y / 4, (y % 4) * 4 + x);
    }));
    // Leaving here keeps ditherMask3D null, which SetDeviceTextureProperties turns into an empty
    // slot.
    if (!GetGraphicsCaps().has3DTextures)
        return;
    uint8_t texels[16 * 16];
    for (int32_t layer = 0; layer < 16; ++layer)
        for (int32_t i = 0; i < 16; ++i)
            texels[layer * 16 + i] = DitherLayerTexel(layer, i);
    gBuiltins.ditherMask3D = MakeBuiltinVolume("ZerozaDitherMask3D", 4, 4, 16, 54, texels);
    if (gBuiltins.ditherMask3D != nullptr)
        gBuiltins.ditherMask3D->SetFilterMode(0);
}

// Value streams bind these for texture properties that hold no texture.
void PublishDimensionDefaults()
{
    // The ids are read from gBuiltins at this moment, so this has to run again after every change
    // of defaultForDimension. After a reset it publishes 0 for each dimension.
    for (int32_t dimension = 0; dimension < kDimensionCount; ++dimension)
        SetDefaultTextureForDimension(dimension, GetDefaultTextureIDForDimension(dimension));
}

void SetDeviceTextureProperties()
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    // The position in this list is the slot index in builtins.textures, and several slots share
    // one texture. Inserting or reordering entries would shift the textures of the slots that
    // follow.
    Texture* const properties[] = {
        gBuiltins.white, gBuiltins.black, gBuiltins.red, gBuiltins.grey, gBuiltins.grey, gBuiltins.linearGrey, gBuiltins.linearGrey,
        gBuiltins.grayscaleRamp, gBuiltins.grayscaleRamp, gBuiltins.normalMap, gBuiltins.blackCube, gBuiltins.black, gBuiltins.black,
        gBuiltins.black, gBuiltins.white, gBuiltins.black, gBuiltins.black, gBuiltins.black, gBuiltins.ditherMask, gBuiltins.ditherMask3D,
        gBuiltins.ditherMask2D, gBuiltins.randomRotation, gBuiltins.nhxRoughness, gBuiltins.blackCube,
    };
    BuiltinShaderParamValues& builtins = device->GetTransformState().builtins;
    for (int32_t i = 0; i < int32_t(std::size(properties)); ++i)
    {
        builtins.paramsDirty = true;
        BuiltinTextureValue& value = builtins.textures[i];
        // A texture that was not made writes id 0 and dimension 0, so the slot does not keep an
        // earlier value.
        value.texture = properties[i] != nullptr ? properties[i]->GetTextureID() : 0;
        value.dimension = properties[i] != nullptr ? uint64_t(properties[i]->GetDimension()) : 0;
    }
}
}

void ResetBuiltinTextures()
{
    // The old texture objects are not destroyed. The assignment also replaces the bindings with
    // fresh TexEnv values, which is why each of them is reset explicitly afterwards.
    gBuiltins = BuiltinTextures{};
    for (TexEnv& env : gBuiltins.dimensionDefaults)
        ResetTexEnv(env);
    ResetTexEnv(gBuiltins.multisampled2D);
    ResetTexEnv(gBuiltins.multisampled2DArray);
    // Runs after the pointers are cleared, so the value streams stop handing out the ids of the
    // forgotten textures.
    PublishDimensionDefaults();
}

void CreateBuiltinTextures()
{
    // A repeated call starts over: it drops the earlier pointers and makes a new set of textures.
    // Since the random generator is not rewound, the new rotation noise differs from the old.
    if (gBuiltins.created)
        ResetBuiltinTextures();
    // A process that registered no texture classes (a tool, a bare test) gets none.
    if (Texture2D::GetTypeInfo().factory == nullptr)
    {
        LogFormat(kLogError, "Builtin textures are not made: the texture classes are not registered.");
        return;
    }
    // Set after the registration check, so a process that got no textures does not count as
    // created.
    gBuiltins.created = true;
    const GraphicsFormat lin = ColorSpaceFormat();
    const GraphicsCaps& caps = GetGraphicsCaps();

    // 127 is close to the middle of a byte, so x and y decode to about 0 and z to 1: a normal
    // pointing straight out of the surface.
    gBuiltins.normalMap = MakeConstant2D("ZerozaNormalMap", 4, 8, {127, 127, 255, 127});
    gBuiltins.white = MakeConstant2D("ZerozaWhite", 4, lin, {255, 255, 255, 255});
    gBuiltins.black = MakeConstant2D("ZerozaBlack", 4, lin, {0, 0, 0, 0});
    gBuiltins.randomRotation = MakeTexture2D("ZerozaRandomRotation", 16, 16, 8, false,
                                             [](int32_t, int32_t, int32_t, int32_t, uint8_t* out) { RandomRotationTexel(out); });
    gBuiltins.red = MakeConstant2D("ZerozaRed", 4, lin, {255, 0, 0, 0}, true);
    gBuiltins.grey = MakeConstant2D("ZerozaGrey", 4, lin, {127, 127, 127, 127});
    gBuiltins.linearGrey = MakeConstant2D("ZerozaLinearGrey", 4, 8, {127, 127, 127, 127});
    // Column x holds the byte x in all four channels, so the 256 columns cover each byte value
    // once; both rows are alike.
    gBuiltins.grayscaleRamp = MakeTexture2D("ZerozaGrayscaleRamp", 256, 2, 8, false,
                                            [](int32_t x, int32_t, int32_t, int32_t, uint8_t* out) { std::memset(out, x, 4); });
    // Clamping keeps filtering at one end of the ramp from blending in the opposite end.
    Clamp(gBuiltins.grayscaleRamp);
    gBuiltins.halo = MakeTexture2D("ZerozaHalo", 64, 64, 54, false,
                                   [](int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) { *out = HaloTexel(x, y, w, h); });
    Clamp(gBuiltins.halo);
    const GraphicsFormat attenuationFormat = AttenuationFormat();
    // The format that sized the texture must also be the one given to StoreUnit, because it
    // decides how many bytes are written per texel.
    gBuiltins.attenuation = MakeTexture2D("ZerozaAttenuation", 1024, 1, attenuationFormat, false, [&](int32_t x, int32_t, int32_t w, int32_t, uint8_t* out) {
        StoreUnit(attenuationFormat, AttenuationValue(x, w), out);
    });
    Clamp(gBuiltins.attenuation);
    const uint8_t black[4] = {0, 0, 0, 0}, middle[4] = {128, 128, 128, 128};
    gBuiltins.blackCube = MakeBuiltinCube("ZerozaBlackCube", black, lin);
    gBuiltins.default2D = MakeConstant2D("ZerozaDefault2D", 16, lin, {128, 128, 128, 128});
    if (caps.has3DTextures)
        gBuiltins.default3D = MakeBuiltinVolume("ZerozaDefault3D", 1, 1, 1, lin, middle);
    gBuiltins.default2DArray = MakeOptional("ZerozaDefault2DArray", caps.has2DArrays, MakeBuiltin2DArray);
    gBuiltins.defaultCubeArray = MakeOptional("ZerozaDefaultCubeArray", caps.hasCubeArrays, MakeBuiltinCubeArray);
    gBuiltins.defaultCube = MakeBuiltinCube("ZerozaDefaultCube", middle, lin);

    Texture** defaults = gBuiltins.defaultForDimension;
    // Must come before the loop that copies these ids into the bindings. Entry 1 is still null at
    // this point.
    defaults[2] = gBuiltins.default2D, defaults[3] = gBuiltins.default3D, defaults[4] = gBuiltins.defaultCube;
    defaults[5] = gBuiltins.default2DArray, defaults[6] = gBuiltins.defaultCubeArray;
    const FastPropertyName defaultsName("default TexEnvs");
    for (int32_t dimension = 0; dimension < kDimensionCount; ++dimension)
    {
        ResetTexEnv(gBuiltins.dimensionDefaults[dimension]);
        const TextureID id = defaults[dimension] != nullptr ? defaults[dimension]->GetTextureID() : 0;
        // The dimension is recorded even when the id is 0, so a binding without a texture still
        // tells which kind it stands for.
        gBuiltins.dimensionDefaults[dimension].SetTexture(id, dimension, 0, 0, defaultsName);
    }
    ResetTexEnv(gBuiltins.multisampled2D);
    ResetTexEnv(gBuiltins.multisampled2DArray);
    gBuiltins.multisampled2D.SetTexture(gBuiltins.default2D->GetTextureID(), 2, 0, 1, defaultsName);
    // Unlike default2D, the array default may be null, either through missing device support or a
    // refused format, and then id 0 is bound.
    gBuiltins.multisampled2DArray.SetTexture(gBuiltins.default2DArray != nullptr ? gBuiltins.default2DArray->GetTextureID() : 0, 5, 0, 1, defaultsName);

    MakeDitherMasks();
    const GraphicsFormat roughnessFormat = SampleableR16OrR8();
    gBuiltins.nhxRoughness = MakeTexture2D("ZerozaNHxRoughness", 256, 64, roughnessFormat, false, [&](int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) {
        StoreUnit(roughnessFormat, NHxRoughnessValue(x, y, w, h), out);
    });
    Clamp(gBuiltins.nhxRoughness);
    // Set after the binding loop, so dimension 1 gets the 2D texture in the published ids and the
    // object getter, while its TexEnv keeps id 0.
    defaults[1] = gBuiltins.default2D;
    PublishDimensionDefaults();
    // Comes last because its list includes the dither masks and the roughness table made just
    // above.
    SetDeviceTextureProperties();
}

Texture2D* GetWhiteTexture() { return gBuiltins.white; }
Texture2D* GetBlackTexture() { return gBuiltins.black; }
Texture2D* GetRedTexture() { return gBuiltins.red; }
Texture2D* GetGreyTexture() { return gBuiltins.grey; }
Texture2D* GetLinearGreyTexture() { return gBuiltins.linearGrey; }
Texture2D* GetNormalMapTexture() { return gBuiltins.normalMap; }
Texture2D* GetAttenuationTexture() { return gBuiltins.attenuation; }
Texture2D* GetHaloTexture() { return gBuiltins.halo; }
Texture* GetBlackCubeTexture() { return gBuiltins.blackCube; }

Texture* GetDefaultTextureObjectForDimension(int32_t dimension)
{
    return dimension >= 0 && dimension < kDimensionCount ? gBuiltins.defaultForDimension[dimension] : nullptr;
}

TextureID GetDefaultTextureIDForDimension(int32_t dimension)
{
    const Texture* texture = GetDefaultTextureObjectForDimension(dimension);
    return texture != nullptr ? texture->GetTextureID() : 0;
}

TextureID GetBlackTextureID() { return gBuiltins.black != nullptr ? gBuiltins.black->GetTextureID() : 0; }
TextureID GetBlackCubeTextureID() { return gBuiltins.blackCube != nullptr ? gBuiltins.blackCube->GetTextureID() : 0; }

// Returns a reference into gBuiltins, so its contents change when the textures are created again
// or reset. A multisampled request for anything but dimension 5 gets the 2D binding, and an
// unknown dimension gets entry 0, since a reference cannot be null.
const TexEnv& GetDefaultTextureForDimension(int32_t dimension, bool multisampled)
{
    if (multisampled)
        return dimension == 5 ? gBuiltins.multisampled2DArray : gBuiltins.multisampled2D;
    return gBuiltins.dimensionDefaults[dimension >= 0 && dimension < kDimensionCount ? dimension : 0];
}
