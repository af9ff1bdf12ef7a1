#include "platform/ios/GameCenterImages.h"

#include <cstdint>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/log/Log.h"
#include "core/math/SaturatedInt32.h"
#include "core/threads/Thread.h"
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

// The streaming manager's lists are the main thread's: there the texture is
// published as a decoded download is. Gone by then (destroyed by a script),
// nothing is left to publish.
void Publish(void* instanceID)
{
    if (auto* texture = dynamic_instanceID_cast<Texture2D>(int32_t(intptr_t(instanceID))))
        PublishDecodedTexture(*texture);
}

ScriptingObjectPtr Wrap(Texture2D* texture)
{
    if (texture == nullptr)
        return nullptr;
    // Managed code gets the image at once on the answering thread, so it needs its id here.
    Object::AssignNewInstanceID(*texture);
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(texture);
    void* const instanceID = reinterpret_cast<void*>(intptr_t(texture->GetInstanceID()));
    if (IsMainThread())
        Publish(instanceID);
    else if (!QueueMainThreadCallback(&Publish, instanceID))
        LogFormat(kLogMessage, "Game Center image %d answered with the engine stopped: it is not uploaded", texture->GetInstanceID());
    return wrapper;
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
