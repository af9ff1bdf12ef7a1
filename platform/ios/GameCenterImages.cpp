#include "platform/ios/GameCenterImages.h"

#include "core/math/SaturatedInt32.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/calls/ScriptingWrappers.h"

namespace
{
constexpr int32_t kPlaceholderSide = 76;
constexpr TextureFormat kPlaceholderFormat = 5;

// Answering threads are not the main one, so the texture is made as from a worker.
Texture2D* NewTexture(int32_t width, int32_t height)
{
    auto* texture = static_cast<Texture2D*>(Texture2D::GetTypeInfo().factory(MemLabelId::BaseObject, kCreateObjectFromNonMainThread));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->InitTexture(width, height, kPlaceholderFormat, 0, 1, -1, nullptr, 2);
    return texture;
}

ScriptingObjectPtr Wrap(Texture2D* texture)
{
    if (texture == nullptr)
        return nullptr;
    Object::AssignNewInstanceID(*texture);
    return GetOrCreateScriptingWrapper(texture);
}
}

ScriptingObjectPtr NewGameCenterPlaceholderImage()
{
    return Wrap(NewTexture(kPlaceholderSide, kPlaceholderSide));
}

ScriptingObjectPtr NewGameCenterPhotoImage(const uint8_t* png, size_t size, double widthPoints, double heightPoints)
{
    // The platform's size: a plain cast of NaN or of one past the int32 range is undefined.
    Texture2D* texture = NewTexture(SaturatedInt32(widthPoints), SaturatedInt32(heightPoints));
    if (texture != nullptr)
        LoadImageIntoTexture(*texture, png, size, false, false);
    return Wrap(texture);
}
