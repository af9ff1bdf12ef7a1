/*
 * Packs small JSON descriptions and loads the results back as the engine's own objects, so a
 * setting counts as kept when those objects hold it. The first test flattens managers and level
 * objects into lines of text and compares them with one fixed report. The second packs a list of
 * company and product pairs and looks for a GUID that turns up twice. Packing and loading happen
 * inside the lambda given to InChildProcess, which hands a string out to the assertion. Pack has
 * to run before the Describe functions, because they read the folder it fills.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "core/math/ColorRGBA.h"
#include "core/math/Quaternionf.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/utilities/GUID.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/SharedLightData.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    // Every setting away from the engine's default, so that a value the files
    // drop comes back as the default and shows.
    const char* const kDescription = R"({
        "product": { "companyName": "Pellion", "productName": "Probe" },
        "tags": ["Enemy", "Pickup"],
        "layers": [{ "index": 3, "name": "Glass" }, { "index": 31, "name": "Top" }],
        "quality": { "levels": [{ "name": "Low", "pixelLightCount": 1, "shadowDistance": 20, "antiAliasing": 0, "vSyncCount": 0 },
                                { "name": "High", "pixelLightCount": 6, "shadowDistance": 150.5, "antiAliasing": 4, "vSyncCount": 2 }],
                     "current": 1 },
        "scenes": [{ "name": "Main",
            "renderSettings": { "ambientMode": "trilight", "ambientSky": [0.1, 0.2, 0.3, 1], "ambientEquator": [0.4, 0.5, 0.6, 1],
                                "ambientGround": [0.7, 0.8, 0.9, 1], "ambientIntensity": 2.5, "fog": true, "fogMode": "linear",
                                "fogColor": [0.5, 0.25, 0.125, 1], "fogDensity": 0.5, "fogStart": 3, "fogEnd": 70 },
            "objects": [
                { "name": "cam", "tag": "Pickup", "layer": "Top", "active": false, "position": [1, -2, 3.5],
                  "rotation": [0, 0.6, 0, 0.8], "scale": [2, 3, 0.5],
                  "camera": { "clear": "depth", "background": [0.25, 0.5, 0.75, 1], "renderingPath": "deferred", "fieldOfView": 33,
                              "near": 0.5, "far": 250, "orthographic": true, "orthographicSize": 7.5, "depth": -2,
                              "viewport": [0.125, 0.25, 0.5, 0.625], "hdr": false, "msaa": false } },
                { "name": "lamp", "layer": 3,
                  "light": { "type": "spot", "color": [1, 0.5, 0.25, 1], "intensity": 3.5, "range": 42, "spotAngle": 75, "shadows": "soft" } }
            ] }]
    })";

    // Level objects by local id: the lightmap and render settings, then each
    // object's GameObject, Transform and its one component.
    constexpr int64_t kRenderSettingsID = 2;
    // The ids follow the order of the objects in kDescription: "cam" stands first and takes 3, 4
    // and 5, then "lamp" takes 6, 7 and 8. Putting another object ahead of them, or a second
    // component on "cam", shifts the ids after it.
    constexpr int64_t kCameraObjectID = 3;
    constexpr int64_t kCameraTransformID = 4;
    constexpr int64_t kCameraID = 5;
    constexpr int64_t kLampObjectID = 6;
    // Id 7, between the lamp and its light, is the lamp's Transform, which no check reads.
    constexpr int64_t kLightID = 8;

    // Three significant digits hide the noise of float storage, so 0.1 prints as 0.1, and still
    // show 0.125 in full. A colour component with more digits than that would be rounded in the
    // report.
    std::string Colour(const ColorRGBA& c)
    {
        // Even in exponent form a float such as -1.23e-38 takes nine characters, so four of them,
        // three spaces and the terminator need 40 bytes.
        char text[64];
        std::snprintf(text, sizeof(text), "%.3g %.3g %.3g %.3g", c.r, c.g, c.b, c.a);
        return text;
    }

    // One digit more than Colour, because the shadow distance 150.5 needs four and would lose its
    // half with three. Whole values print without a decimal point: 20.0 gives "20".
    std::string Number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4g", value);
        return text;
    }

    // The manager of slot n lies under local id n + 1. T has to be the class that the slot holds;
    // the callers pair the two by hand and check the result for null before using it.
    template<class T>
    T* Manager(const fs::path& folder, int32_t slot)
    {
        return LoadedObject<T>(folder, "globalgamemanagers", slot + 1);
    }

    // The text as a JSON string; the names here hold no control characters.
    std::string JsonString(const std::string& text)
    {
        std::string out = "\"";
        for (const char c : text)
        {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // Gives one line for each of the three managers. A manager that does not load yields a fixed
    // text in place of a null dereference, and that text then fails the comparison in the test.
    std::string DescribeManagers(const fs::path& folder)
    {
        const auto* player = Manager<PlayerSettings>(folder, ManagerContext::kPlayerSettings);
        const auto* tags = Manager<TagManager>(folder, ManagerContext::kTagManager);
        const auto* quality = Manager<QualitySettings>(folder, ManagerContext::kQualitySettings);
        if (player == nullptr || tags == nullptr || quality == nullptr)
            return "managers missing\n";
        std::string out = std::string("product ") + player->companyName.c_str() + "/" + player->productName.c_str() + "\n";
        // The description's first tag is looked up as 20000 and its second as 20001, the number
        // under which the tag of "cam" shows up again in DescribeLevel. Layers 3 and 31 are the
        // indices the description gives to Glass and Top.
        out += "tags " + tags->TagToString(20000) + " " + tags->TagToString(20001) + ", layers " + tags->LayerToString(3) + " " +
               tags->LayerToString(31) + "\n";
        out += "quality current " + std::to_string(quality->GetCurrentIndex()) + ":";
        // The loop runs over the levels that were loaded, not over the two described, so a level
        // too many or too few changes the line as well.
        for (int32_t i = 0; i < quality->GetLevelCount(); ++i)
        {
            const QualityLevel& level = quality->GetLevel(i);
            out += std::string(" ") + level.name.c_str() + " " + std::to_string(level.pixelLightCount) + " " + Number(level.shadowDistance) + " " +
                   std::to_string(level.antiAliasing) + " " + std::to_string(level.vSyncCount) + ";";
        }
        return out + "\n";
    }

    // Loads six objects of "level0" by the local ids above and writes their fields as text. Enums
    // and flags go through std::to_string, so they appear as numbers and a true flag as 1.
    std::string DescribeLevel(const fs::path& folder)
    {
        const auto* settings = LoadedObject<RenderSettings>(folder, "level0", kRenderSettingsID);
        const auto* cameraObject = LoadedObject<GameObject>(folder, "level0", kCameraObjectID);
        auto* transform = LoadedObject<Transform>(folder, "level0", kCameraTransformID);
        const auto* camera = LoadedObject<Camera>(folder, "level0", kCameraID);
        const auto* lampObject = LoadedObject<GameObject>(folder, "level0", kLampObjectID);
        const auto* light = LoadedObject<Light>(folder, "level0", kLightID);
        if (settings == nullptr || cameraObject == nullptr || transform == nullptr || camera == nullptr || lampObject == nullptr || light == nullptr)
            return "level objects missing\n";
        std::string out = "ambient " + std::to_string(settings->m_AmbientMode) + ", " + Colour(settings->m_AmbientSkyColor) + ", " +
                          Colour(settings->m_AmbientEquatorColor) + ", " + Colour(settings->m_AmbientGroundColor) + ", " +
                          Number(settings->m_AmbientIntensity) + "\n";
        // Density is written out next to start and end although linear fog is shaped by the last
        // two. A value the chosen mode leaves idle has to survive packing too.
        out += "fog " + std::to_string(settings->m_Fog) + " mode " + std::to_string(settings->m_FogMode) + ", " + Colour(settings->m_FogColor) +
               ", density " + Number(settings->m_FogDensity) + ", " + Number(settings->m_LinearFogStart) + " to " +
               Number(settings->m_LinearFogEnd) + "\n";
        // The description names the tag and the layer, "Pickup" and "Top", while the object holds
        // numbers, 20001 and 31. This line therefore also checks that the packer resolved the
        // names.
        out += "cam tag " + std::to_string(cameraObject->GetTag()) + " layer " + std::to_string(cameraObject->GetLayer()) +
               (cameraObject->IsActive() ? " active" : " inactive") + "\n";
        // The rotation in the description has unit length, 0.6 squared plus 0.8 squared being 1,
        // so normalising it on the way would not change the numbers compared here.
        const Vector3f position = transform->GetLocalPosition();
        const Quaternionf rotation = transform->GetLocalRotation();
        const Vector3f scale = transform->GetLocalScale();
        out += "cam at " + Number(position.x) + " " + Number(position.y) + " " + Number(position.z) + ", turned " + Number(rotation.x) + " " +
               Number(rotation.y) + " " + Number(rotation.z) + " " + Number(rotation.w) + ", scaled " + Number(scale.x) + " " + Number(scale.y) +
               " " + Number(scale.z) + "\n";
        // The viewport ends at 0.125 + 0.5 = 0.625 across and 0.25 + 0.625 = 0.875 up, inside the
        // unit square, so clamping to the target would leave it as described.
        const Rectf& viewport = camera->GetNormalizedViewportRect();
        out += "camera clear " + std::to_string(camera->GetClearFlags()) + ", " + Colour(camera->GetBackgroundColor()) + ", path " +
               std::to_string(camera->GetRenderingPath()) + ", fov " + Number(camera->GetFieldOfView()) + ", clip " + Number(camera->GetNear()) +
               " " + Number(camera->GetFar()) + ", orthographic " + std::to_string(camera->GetOrthographic()) + " size " +
               Number(camera->GetOrthographicSize()) + ", depth " + Number(camera->GetDepth()) + ", viewport " + Number(viewport.x) + " " +
               Number(viewport.y) + " " + Number(viewport.width) + " " + Number(viewport.height) + ", hdr " + std::to_string(camera->GetHDR()) +
               " msaa " + std::to_string(camera->GetAllowMSAA()) + "\n";
        // Colour, intensity, spot angle and shadows are read from the shared data, type and range
        // from the light itself.
        const SharedLightData& shared = light->GetSharedData();
        out += "lamp layer " + std::to_string(lampObject->GetLayer()) + ", light type " + std::to_string(light->GetType()) + ", " +
               Colour(shared.m_Color) + ", intensity " + Number(shared.m_Intensity) + ", range " + Number(light->GetRange()) + ", spot " +
               Number(shared.m_SpotAngle) + ", shadows " + std::to_string(shared.m_Shadows.m_Type) + "\n";
        return out;
    }
}

// What the description sets is what the player reads back from the files,
// field by field.
TEST(VistrelPack, EverySettingOfTheDescriptionComesBackFromThePackedFiles)
{
    const fs::path folder = Scratch("settings");
    const std::string report = InChildProcess([&]() -> std::string {
        // An error from Pack becomes the report, so the failed comparison shows the packer's own
        // words. The two Describe calls may run in either order, as neither depends on the other;
        // the text still puts the managers first.
        const std::string error = Pack(kDescription, folder);
        return error.empty() ? DescribeManagers(folder) + DescribeLevel(folder) : error;
    });
    // Named choices come back as numbers: trilight as 1, linear fog as 1, the depth clear as 3,
    // deferred as 3, spot as 0 and soft shadows as 2.
    EXPECT_EQ(report, "product Pellion/Probe\n"
                      "tags Enemy Pickup, layers Glass Top\n"
                      "quality current 1: Low 1 20 0 0; High 6 150.5 4 2;\n"
                      "ambient 1, 0.1 0.2 0.3 1, 0.4 0.5 0.6 1, 0.7 0.8 0.9 1, 2.5\n"
                      "fog 1 mode 1, 0.5 0.25 0.125 1, density 0.5, 3 to 70\n"
                      "cam tag 20001 layer 31 inactive\n"
                      "cam at 1 -2 3.5, turned 0 0.6 0 0.8, scaled 2 3 0.5\n"
                      "camera clear 3, 0.25 0.5 0.75 1, path 3, fov 33, clip 0.5 250, orthographic 1 size 7.5, depth -2, "
                      "viewport 0.125 0.25 0.5 0.625, hdr 0 msaa 0\n"
                      "lamp layer 3, light type 0, 1 0.5 0.25 1, intensity 3.5, range 42, spot 75, shadows 2\n");
}

// The product's GUID stands for the company and product pair: two pairs whose
// names differ only in where a '/' or '\' falls are two products.
TEST(VistrelPack, ProductsWhoseNamesJoinAlikeGetTheirOwnGUIDs)
{
    const fs::path root = Scratch("products");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        // Joined by a '/', the first two pairs both read a/b/c and the next two both a\//c. Joined
        // with nothing between, the third, fourth and fifth all read a\/c and the last two a/c. A
        // key made by gluing the names together would repeat.
        const struct
        {
            const char* company;
            const char* product;
        } products[] = {
            { "a/b", "c" },   { "a", "b/c" },    { "a\\", "/c" },  { "a\\/", "c" },
            { "a", "\\/c" },  { "a\\", "\\/c" }, { "", "a/c" },    { "a/c", "" },
        };
        std::map<std::string, std::string> owners;
        std::string mismatches;
        for (size_t i = 0; i < std::size(products); ++i)
        {
            const std::string json = std::string(R"({"product":{"companyName":)") + JsonString(products[i].company) +
                                     R"(,"productName":)" + JsonString(products[i].product) + R"(},"scenes":[{"name":"Main"}]})";
            const fs::path folder = root / std::to_string(i);
            // A failed pack or load ends the run at once with the JSON that caused it, while
            // repeated GUIDs are collected, so one run lists each clash.
            const std::string error = Pack(json, folder);
            if (!error.empty())
                return json + ": " + error;
            const auto* player = Manager<PlayerSettings>(folder, ManagerContext::kPlayerSettings);
            if (player == nullptr)
                return json + ": no player settings";
            const std::string name = std::string(products[i].company) + " | " + products[i].product;
            // When the GUID is already a key, emplace leaves the map as it is and returns the
            // entry found, so the message names the first pair that had this GUID.
            const auto [owner, added] = owners.emplace(GUIDToString(player->productGUID).c_str(), name);
            if (!added)
                mismatches += "'" + name + "' has the GUID of '" + owner->second + "'; ";
        }
        return mismatches;
    });
    // Empty means that eight packs succeeded, eight player settings loaded and eight different
    // GUIDs came out.
    EXPECT_EQ(report, "");
}
