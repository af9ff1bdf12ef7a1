#include "tools/vistrel-pack/bench/PackedBenchScene.h"

#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/tests/PackedPlayerProcess.h"

namespace fs = std::filesystem;

std::string StartPackedBenchScene(const std::string& description, const fs::path& descriptionPath, const fs::path& application, int32_t width,
                                  int32_t height, Camera*& camera, RenderTexture*& target)
{
    std::string error = InChildProcess([&] {
        SceneDescription scene;
        std::string problem;
        if (!ParseSceneDescription(description, descriptionPath.string(), scene, problem) ||
            !PackDataFolder(scene, (application / "Data").string(), problem))
            return problem.empty() ? std::string("packing failed") : problem;
        return std::string();
    });
    if (!error.empty())
        return error;
    error = StartPackedPlayer(application, true, "force-gfx-direct");
    if (!error.empty())
        return error;
    ApplyPendingPlayerLoop();
    PlayerLoop();
    camera = dynamic_cast<Camera*>(FindMainCamera());
    target = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    target->SetWidth(width);
    target->SetHeight(height);
    target->SetGraphicsFormat(8); // RGBA8 UNorm
    if (camera == nullptr || !target->Create())
        return "no camera or no target";
    camera->SetTargetTexture(target);
    // Joins the texture cameras now that it has a target.
    GetCameraManagerPtr()->RemoveCamera(*camera);
    GetCameraManagerPtr()->AddCamera(*camera);
    return std::string();
}
