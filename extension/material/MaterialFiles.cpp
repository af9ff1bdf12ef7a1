/*
 * Turns the JSON of a material folder into records, and one view's record into engine commands.
 * Each read() fills its own fields and hands nested objects and lists to readRecord and
 * readRecords, so the three read...() functions near the middle need only the root node.
 * applyViewConfiguration then goes through a ViewConfig, has the controller load the dress and
 * face-shape files it names, and queues commands and log lines there. Nothing is sent directly
 * from here, and the material lock has to be held throughout, as the controller's queues and
 * loadConfigAtPath require it.
 */
#include "extension/material/MaterialFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/strings/StringUtilities.h"
#include "extension/json/JsonDocument.h"
#include "extension/material/MaterialController.h"

namespace
{
// Only a quoted text is a string: a number, boolean, object or list cut at both
// ends would name a mode, a file or an avatar the material never wrote.
std::string readString(const ConfigNode& node, const char* name)
{
    const ConfigNode* member = findMember(node, name);
    // The size is tested before the ends: front() needs a character, and a lone quote is both the
    // first and the last one, so it would pass as a closed string. A bare true or 12 gives an
    // empty string.
    const bool quoted = member != nullptr && member->kind == ConfigNode::kValue && member->text.size() >= 2 &&
                        member->text.front() == '"' && member->text.back() == '"';
    return quoted ? getString(node, "", name, true) : std::string();
}
}  // namespace

void EffectParams::read(const ConfigNode& node)
{
    path = readString(node, "path");
    rotation = getInt(node, 0, "rotation");
    // Colours are read as 64-bit values because an unsigned 32-bit colour such as 4294967295 does
    // not fit an int32_t; ApplyEffect narrows them when it writes the command.
    color = getWide(node, 0, "color");
    startColor = getWide(node, 0, "startColor");
    endColor = getWide(node, 0, "endColor");
    scale = getFloat(node, "scale", 0);
    intensity = getFloat(node, "intensity", 0);
    speed = getFloat(node, "speed", 0);
    size = getFloat(node, "size", 0);
    range = getFloat(node, "range", 0);
    text = readString(node, "text");
    animation = getInt(node, 0, "animation");
}

void EffectEntry::read(const ConfigNode& node)
{
    effectId = getInt(node, 0, "effectId");
    readRecord(node, "param", param);
}

void SegmentConfig::read(const ConfigNode& node)
{
    name = readString(node, "name");
    // A segment has the same parameter record as an effect, but ApplySegment uses only its path
    // and rotation.
    readRecord(node, "param", param);
    gyro = getBool(node, false, "gyro");
}

void AvatarConfig::read(const ConfigNode& node)
{
    type = getInt(node, 0, "type");
    name = readString(node, "name");
    viewMode = getInt(node, 0, "viewMode");
    drive = getInt(node, 0, "drive");
    dress = readString(node, "dress");
    faceshape = readString(node, "faceshape");
}

void ViewConfig::read(const ConfigNode& node)
{
    sceneVideo = getBool(node, false, "sceneVideo");
    width = getInt(node, 0, "width");
    height = getInt(node, 0, "height");
    readRecord(node, "avatar", avatar);
    readRecord(node, "segment", segment);
    readRecords(node, "effects", effects);
}

void MaterialScene::read(const ConfigNode& node)
{
    sceneId = getInt(node, 0, "sceneId");
    quality = getInt(node, 0, "quality");
    counter = getBool(node, false, "counter");
    action = readString(node, "action");
    user = readString(node, "user");
    // The host's views take the views of the list by their place.
    readRecords(node, "views", views, true);
}

void MaterialInfo::read(const ConfigNode& node)
{
    materialId = readString(node, "materialId");
    version = readString(node, "version");
    aspect = getFloat(node, "aspect", 0);
    readRecord(node, "scene", scene);
}

void DressAsset::read(const ConfigNode& node)
{
    name = readString(node, "name");
    id = getInt(node, 0, "id");
}

void DressConfig::read(const ConfigNode& node)
{
    avatar = readString(node, "avatar");
    readRecords(node, "assets", assets);
}

void FaceShapeArea::read(const ConfigNode& node)
{
    name = readString(node, "name");
    desc = readString(node, "desc");
    intensity = getInt(node, 0, "intensity");
}

void FaceShapeConfig::read(const ConfigNode& node)
{
    avatar = readString(node, "avatar");
    readRecords(node, "areas", areas);
}

MaterialInfo readMaterialInfo(const ConfigNode& root)
{
    MaterialInfo info;
    info.read(root);
    return info;
}

DressConfig readDressConfig(const ConfigNode& root)
{
    DressConfig config;
    config.read(root);
    return config;
}

FaceShapeConfig readFaceShapeConfig(const ConfigNode& root)
{
    FaceShapeConfig config;
    config.read(root);
    return config;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    // "/m" and "/m/" with "a.json" both give "/m/a.json"; an empty folder gives the name alone.
    // The name is not checked here, so a caller that has it from the material checks it first, as
    // ApplySegment does.
    if (!folder.empty() && folder.back() != '/')
        return folder + "/" + name;
    return folder + name;
}

std::string buildAddSceneView(const ViewConfig& view, int64_t viewId)
{
    // The inner object is printed first and stored in "config" as a string, so whoever reads
    // "extraInfo" has to parse it a second time. The view id is written as text too, which keeps
    // all 64 bits where a number held as a double is exact only up to 2^53.
    JsonDocument extra;
    extra.makeObject();
    extra.setInt("sceneIndex", 0);
    // Type 0 is a real value and is written; a negative one, such as the -1 the record starts
    // with, leaves "avatarMode" out.
    if (view.avatar.type >= 0)
        extra.setInt("avatarMode", view.avatar.type);
    if (!view.avatar.name.empty())
        extra.setString("avatar", view.avatar.name);
    if (!view.segment.name.empty() || !view.effects.empty())
        extra.setBool("backgroundEffect", true);

    JsonDocument config;
    config.makeObject();
    config.setString("extraInfo", extra.print());
    JsonDocument request;
    request.makeObject();
    request.setObject("config", config.root());
    request.setString("view", std::to_string(viewId));
    return request.print();
}

namespace
{
// A scheme is read in any letter case: "HTTPS://" joined to the folder would name no file.
bool IsRemote(const std::string& path)
{
    return BeginsWithCaseInsensitive(path.c_str(), "http://") || BeginsWithCaseInsensitive(path.c_str(), "https://");
}

// File and segment names come from the material folder: a name that could
// leave it, or that holds a NUL, is refused.
bool IsSafeName(const std::string& name)
{
    // A NUL would end the name early for a C file call, so the name opened would differ from the
    // one checked here.
    if (name.find('\0') != std::string::npos || (!name.empty() && name[0] == '/'))
        return false;
    // Compares each part between slashes with "..". In "a/../b" the part from 0 to 1 is "a" and
    // the part from 2 to 4 is "..", so the name is refused, while "a..b" is a single part and
    // passes. For the last part std::min turns npos into the length, and start then moves past it
    // and ends the loop. An empty name passes.
    size_t start = 0;
    while (start <= name.size())
    {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Reads a file the view names into `config`; false without a base path or for a refused name.
template<class Config>
bool ReadViewFile(MaterialController& controller, const std::string& fileName, Config& config)
{
    if (controller.basePath().empty() || !IsSafeName(fileName))
        return false;
    // An unreadable file comes back as empty text and still ends in true, so callers also test
    // that the list they need is not empty.
    config.read(parseDocument(controller.loadConfigAtPath(controller.basePath(), fileName)));
    return true;
}

void WarnOnOtherAvatar(MaterialController& controller, const char* logKey, const std::string& fileAvatar, const std::string& viewAvatar)
{
    // Only a warning: the caller queues its command whichever avatar the file names.
    if (fileAvatar != viewAvatar)
        controller.queueLog(logKey, "warning, avatar in config: " + fileAvatar + " is different from scene: " + viewAvatar);
}

void ApplyDress(MaterialController& controller, const AvatarConfig& avatar)
{
    DressConfig config;
    if (ReadViewFile(controller, avatar.dress, config) && !config.assets.empty())
    {
        WarnOnOtherAvatar(controller, "AvatarDressInfo", config.avatar, avatar.name);
        // Assets with the ids 3 and 7 become {"id":[3,7]}; their names are not sent.
        JsonDocument ids;
        ids.makeArray();
        for (const DressAsset& asset : config.assets)
            ids.appendInt(asset.id);
        JsonDocument command;
        command.makeObject();
        command.setObject("id", ids.root());
        controller.queueCommand("updateDress", command.print());
        return;
    }
    // Reached for a refused name, for a missing base path and for a file without assets; no
    // "updateDress" is queued then.
    controller.queueLog("AvatarDressInfo", "error, parse dress config failed: " + avatar.dress);
}

void ApplyFaceShape(MaterialController& controller, const AvatarConfig& avatar)
{
    FaceShapeConfig config;
    if (ReadViewFile(controller, avatar.faceshape, config) && !config.areas.empty())
    {
        WarnOnOtherAvatar(controller, "AvatarFaceShapeInfo", config.avatar, avatar.name);
        // Each area becomes one object of the array: the name "chin" with intensity 40 gives
        // {"key":"chin","value":40}. The area's desc stays behind.
        JsonDocument values;
        values.makeArray();
        for (const FaceShapeArea& area : config.areas)
        {
            JsonDocument entry;
            entry.makeObject();
            entry.setString("key", area.name);
            entry.setInt("value", area.intensity);
            values.appendItem(entry.detach());
        }
        JsonDocument command;
        command.makeObject();
        command.setObject("value", values.root());
        controller.queueCommand("updateFace", command.print());
        return;
    }
    controller.queueLog("AvatarFaceShapeInfo", "error, parse face shape config failed: " + avatar.faceshape);
}

void ApplySegment(MaterialController& controller, const SegmentConfig& segment)
{
    std::string path = segment.param.path;
    if (!path.empty() && !IsRemote(path))
    {
        if (IsSafeName(path))
            path = joinPath(controller.basePath(), path);
        else
        {
            controller.queueLog("setBGVideo", "error, refused segment path: " + path);
            // The refusal clears only the path: "setBGVideo" still goes out with its mode and an
            // empty path, and the gyro command follows.
            path.clear();
        }
    }
    JsonDocument param;
    param.makeObject();
    param.setString("path", path);
    // Sent as text and only when positive, so 90 becomes "90"; ApplyEffect in contrast sends a
    // number and lets negative rotations through.
    if (segment.param.rotation > 0)
        param.setString("rotation", std::to_string(segment.param.rotation));
    JsonDocument command;
    command.makeObject();
    command.setString("mode", segment.name);
    command.setObject("param", param.root());
    controller.queueCommand("setBGVideo", command.print());

    // Queued for "off" as well, so a view with a segment sets the gyro state either way; a view
    // without one leaves it untouched.
    JsonDocument gyro;
    gyro.makeObject();
    gyro.setString("state", segment.gyro ? "on" : "off");
    controller.queueCommand("setCameraGyro", gyro.print());
}

bool IsSet(float value)
{
    // NaN counts as set, while 0 and -0 count as not given.
    return value != 0 || std::isnan(value);
}

void ApplyEffect(MaterialController& controller, const EffectEntry& effect)
{
    // Zero and empty members are left out, so a 0 written in the file looks the same to the engine
    // as no member. Colours -1 and 4294967295 both go out as 4294967295; 5000000000 is first
    // clamped to that value, where a bare cast would wrap it to 705032704.
    const EffectParams& p = effect.param;
    JsonDocument param;
    param.makeObject();
    // A colour is a 32-bit word, written as its signed or its unsigned value: past both it holds at the nearer end.
    for (const auto& [name, color] : {std::pair{"color", p.color}, {"startColor", p.startColor}, {"endColor", p.endColor}})
        if (color != 0)
            param.setUnsigned(name, uint32_t(std::clamp<int64_t>(color, INT32_MIN, UINT32_MAX)));
    if (p.rotation != 0)
        param.setInt("rotation", p.rotation);
    for (const auto& [name, value] : {std::pair{"size", p.size}, {"intensity", p.intensity}, {"speed", p.speed}, {"scale", p.scale},
                                      {"range", p.range}})
        if (IsSet(value))
            param.setDouble(name, double(value));
    if (!p.text.empty())
        param.setString("text", p.text);
    if (!p.font.empty())
        param.setString("font", p.font);
    if (p.animation != 0)
        param.setInt("animation", p.animation);

    JsonDocument command;
    command.makeObject();
    command.setInt("id", effect.effectId);
    command.setBool("enable", true);
    command.setObject("param", param.root());
    controller.queueCommand("setEffectVideo", command.print());
}
}  // namespace

void applyViewConfiguration(MaterialController& controller, const ViewConfig& view, int64_t viewId)
{
    // Dress and face shape are applied for type 0 alone; with another type the files are not even
    // read.
    if (view.avatar.type == 0)
    {
        if (!view.avatar.dress.empty())
            ApplyDress(controller, view.avatar);
        if (!view.avatar.faceshape.empty())
            ApplyFaceShape(controller, view.avatar);
    }
    if (view.avatar.viewMode >= 0)
    {
        JsonDocument camera;
        camera.makeObject();
        camera.setInt("viewMode", view.avatar.viewMode);
        controller.queueCommand("setCamera", camera.print());
    }
    if (!view.segment.name.empty())
        ApplySegment(controller, view.segment);
    for (const EffectEntry& effect : view.effects)
        ApplyEffect(controller, effect);
    // Queued last and for every view, with false too, so it follows the view's other commands. It
    // is also the only one of them that carries the view id.
    JsonDocument enable;
    enable.makeObject();
    enable.setString("view", std::to_string(viewId));
    enable.setBool("enable", view.sceneVideo);
    controller.queueCommand("enableSceneVideo", enable.print());
}
