#include "extension/material/MaterialController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "api/MessageLog.h"
#include "api/ViewHandleText.h"
#include "core/utilities/RegularFileOpen.h"
#include "extension/bridge/VistrelBridge.h"
#include "extension/json/JsonDocument.h"

namespace
{
std::string WithTrailingSlash(const std::string& path)
{
    return path.empty() || path.back() == '/' ? path : path + "/";
}

std::string TextOf(const char* key, const char* value)
{
    JsonDocument document;
    document.makeObject();
    document.setString(key, value);
    return document.print();
}
}  // namespace

int64_t MaterialController::ReadViewId(const std::string& text)
{
    return ParseViewHandle(text).value_or(0);
}

void MaterialController::setBridge(const rtckit::RefPtr<VistrelBridge>& bridge)
{
    std::lock_guard lock(materialLock_);
    bridge_ = bridge;
}

void MaterialController::setControl(const rtckit::RefPtr<rtckit::ExtensionControl>& control)
{
    std::lock_guard lock(controlLock_);
    control_ = control;
}

rtckit::RefPtr<rtckit::ExtensionControl> MaterialController::currentControl()
{
    std::lock_guard lock(controlLock_);
    return control_;
}

void MaterialController::logEvent(const std::string& key, const std::string& message)
{
    if (const auto control = currentControl(); control != nullptr)
        control->printLog(1, "[vistrel] :onEvent: key:%s, message:%s", LoggableText(key).c_str(), LoggableText(message).c_str());
}

void MaterialController::reportEvent(const std::string& key, const std::string& message)
{
    const auto control = currentControl();
    if (control == nullptr)
        return;
    control->postEvent(key.c_str(), message.c_str());
    control->printLog(1, "[vistrel] :onEvent: key:%s, message:%s", LoggableText(key).c_str(), LoggableText(message).c_str());
}

void MaterialController::sendCommand(const char* key, const std::string& text)
{
    if (text.empty() || bridge_ == nullptr)
        return;
    bridge_->setProperty(key, text.c_str(), text.size() + 1);
}

void MaterialController::queueCommand(const char* key, std::string text)
{
    queuedCommands_.emplace_back(key, std::move(text));
}

void MaterialController::sendCommands(uint64_t run, const QueuedCommands& commands)
{
    for (const auto& [key, text] : commands)
    {
        {
            // A stop asked while the ones before went (the kit may answer any of them at
            // once) leaves the rest for a run that is gone, or for the next one.
            std::lock_guard lock(materialLock_);
            if (run != engineRun_.load())
                return;
        }
        sendCommand(key, text);
    }
}

void MaterialController::queueLog(const std::string& key, std::string message)
{
    queuedLogs_.emplace_back(key, std::move(message));
}

void MaterialController::printLogs(const QueuedLogs& logs)
{
    for (const auto& [key, message] : logs)
        logEvent(key, message);
}

std::string MaterialController::loadConfigAtPath(const std::string& folder, const std::string& name)
{
    const std::string path = joinPath(folder, name);
    // Only regular files, checked on the opened file: a name checked first and
    // opened after may meanwhile lead to a pipe, whose open waits for a writer.
    const int descriptor = OpenRegularFile(path.c_str(), O_RDONLY, 0);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr, std::fclose);
    if (file == nullptr)
    {
        if (descriptor >= 0)
            close(descriptor);
        queueLog("loadConfigAtPath", "failed in find config file: " + name);
        return {};
    }
    // Only up to a size a configuration can have.
    struct stat status{};
    if (fstat(descriptor, &status) == 0 && status.st_size > kMaxConfigFileBytes)
    {
        queueLog("loadConfigAtPath", "failed in read config file: " + name + ", error: too large");
        return {};
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::max(std::ftell(file.get()), 0L);
    std::string buffer(size_t(std::min(size, kMaxConfigFileBytes)), '\0');
    std::fseek(file.get(), 0, SEEK_SET);
    if (buffer.empty() || std::fread(buffer.data(), buffer.size(), 1, file.get()) != 1)
    {
        const std::string error = std::feof(file.get()) ? "EOF" : "code " + std::to_string(std::ferror(file.get()));
        queueLog("loadConfigAtPath", "failed in read config file: " + name + ", error: " + error);
        return {};
    }
    return std::string(buffer.c_str());
}

int32_t MaterialController::loadMaterialAtPath(int64_t viewId, const std::string& path)
{
    std::string loadScene;
    QueuedLogs logs;
    int32_t refused = 0;
    uint64_t run = 0;
    {
        std::lock_guard lock(materialLock_);
        refused = takeMaterial(viewId, path, loadScene);
        run = engineRun_.load();
        logs.swap(queuedLogs_);
    }
    printLogs(logs);
    if (refused != 0)
        return refused;
    // Sent on the main thread, the engine answers before the send returns, and the kit may call back.
    sendCommands(run, {{"loadScene", loadScene}});
    return 0;
}

int32_t MaterialController::takeMaterial(int64_t viewId, const std::string& path, std::string& loadScene)
{
    const std::string base = WithTrailingSlash(path);
    const std::string text = loadConfigAtPath(base, "material.json");
    if (text.empty())
        return 2;
    MaterialInfo info = readMaterialInfo(parseDocument(text));
    queueLog("loadMaterialAtPath", "materialId: " + info.materialId + "version: " + info.version);
    if ((stateFlags_.load() & kEngineReady) == 0)
    {
        queueLog("loadMaterialAtPath", "failed because Vistrel is not intialized");
        return 1;
    }
    material_ = std::move(info);
    basePath_ = base;
    resourcePath_ = base + "resource/";
    // The engine refuses a view id below 1 (a view text that is no number reads as 0):
    // registered, it would take a view configuration and wait for a scene view for ever.
    if (viewId > 0 && registeredPosition(viewId) < 0)
        registeredViews_.push_back(viewId);

    JsonDocument sceneInfo;
    sceneInfo.makeObject();
    sceneInfo.setString("scenePath", resourcePath_);
    JsonDocument command;
    command.makeObject();
    command.setObject("sceneInfo", sceneInfo.root());
    loadScene = command.print();

    if (const auto waiting = pending_.find(kViewsAwaitingScene); waiting == pending_.end())
    {
        if (!registeredViews_.empty())
            pending_[kViewsAwaitingScene] = {registeredViews_.begin(), registeredViews_.end()};
    }
    // Views still wait for the scene to load: this view waits with them, or it would never be asked for.
    else if (viewId > 0)
        waiting->second.insert(viewId);
    unloadCounted_ = false;
    ++loadsUnanswered_;
    return 0;
}

int32_t MaterialController::unloadMaterialAtPath(const std::string& path)
{
    QueuedCommands commands;
    QueuedLogs logs;
    uint64_t run = 0;
    {
        std::lock_guard lock(materialLock_);
        run = engineRun_.load();
        const std::string normalised = WithTrailingSlash(path);
        if (normalised != basePath_)
            queueLog("unloadMaterialAtPath", "receive unexpected path: " + normalised + " current base path: " + basePath_);
        if ((stateFlags_.load() & kSceneViewAdded) != 0)
            for (const int64_t view : registeredViews_)
                queueCommand("removeSceneView", TextOf("view", std::to_string(view).c_str()));
        if (sceneLoadedOrLoading())
        {
            queueCommand("unloadScene", "{}");
            forgetGoingScene();
        }
        commands.swap(queuedCommands_);
        logs.swap(queuedLogs_);
    }
    printLogs(logs);
    sendCommands(run, commands);
    return 0;
}

void MaterialController::noteHostUnload()
{
    std::lock_guard lock(materialLock_);
    if (sceneLoadedOrLoading())
        forgetGoingScene();
}

bool MaterialController::sceneLoadedOrLoading() const
{
    // The engine takes the unload after the load it asked before: the scene loaded goes with it.
    return (stateFlags_.load() & kSceneLoaded) != 0 || loadsUnanswered_ > 0;
}

void MaterialController::forgetGoingScene()
{
    // Views still waiting wait for a scene view of the scene that goes: none comes,
    // or a late one would be configured for a material no longer shown.
    pending_.erase(kViewsAwaitingScene);
    if (!std::exchange(unloadCounted_, true))
        ++unloadsUnanswered_;
    sceneViewsCurrent_ = false;
}

void MaterialController::noteEngineState(const std::string& key, const std::string& /*message*/)
{
    if (key == "initializeFinish" || key == "zerozaLoadFinish")
        stateFlags_.fetch_or(kEngineReady);
    else if (key == "loadSceneResp")
        stateFlags_.fetch_or(kSceneLoaded);
    else if (key == "unloadSceneResp")
        stateFlags_.fetch_and(~uint32_t(kSceneLoaded));
    else if (key == "addSceneViewResp")
        stateFlags_.fetch_or(kSceneViewAdded);
    else if (key == "removeSceneViewResp")
        stateFlags_.fetch_and(~uint32_t(kSceneViewAdded));
}

void MaterialController::forgetEngineRun()
{
    std::lock_guard lock(materialLock_);
    ++engineRun_;
    pending_.erase(kViewsAwaitingScene);
    unloadsUnanswered_ = 0;
    unloadCounted_ = false;
    loadsUnanswered_ = 0;
    sceneViewsCurrent_ = true;
    // Until the next run says it is ready, a load finds no engine to wait for.
    stateFlags_.fetch_and(~uint32_t(kEngineReady | kSceneLoaded | kSceneViewAdded));
}

void MaterialController::forgetQueuedMessages()
{
    std::lock_guard lock(materialLock_);
    // Their answers are gone; answers handled from now on still count as the
    // going scene's until a scene loads. A batch kept would block the next load's views.
    unloadsUnanswered_ = 0;
    loadsUnanswered_ = 0;
    pending_.erase(kViewsAwaitingScene);
}

bool MaterialController::HandlesEngineMessage(const std::string& key)
{
    return key == "zerozaLoadFinish" || key == "loadSceneResp" || key == "addSceneViewResp" || key == "unloadSceneResp";
}

void MaterialController::handleEngineMessage(const std::string& key, const std::string& message)
{
    handleEngineMessageOfRun(engineRun_.load(), key, message);
}

void MaterialController::handleEngineMessageOfRun(uint64_t run, const std::string& key, const std::string& message)
{
    const char* report = nullptr;
    std::string reportedPath;
    QueuedCommands commands;
    QueuedLogs logs;
    {
        std::lock_guard lock(materialLock_);
        // Checked under the lock the run is forgotten under: no stop slips in before the answer acts.
        if (run != engineRun_.load())
            return;
        if (key == "zerozaLoadFinish")
            stateFlags_.fetch_or(kEngineReady);
        else if (key == "loadSceneResp")
        {
            handleLoadSceneResp();
            report = "materialLoaded";
        }
        else if (key == "addSceneViewResp")
        {
            // Handled a frame late, it may be for a scene that went: the next load's
            // views would leave their batch and be configured for views the engine removes.
            if (sceneViewsCurrent_)
                handleAddSceneViewResp(message);
        }
        else if (key == "unloadSceneResp")
        {
            if (unloadsUnanswered_ > 0)
                --unloadsUnanswered_;
            report = "materialUnLoaded";
        }
        if (report != nullptr)
            reportedPath = basePath_;
        commands.swap(queuedCommands_);
        logs.swap(queuedLogs_);
    }
    printLogs(logs);
    sendCommands(run, commands);
    // The kit may answer by loading or unloading a material before postEvent returns.
    if (report != nullptr)
        reportEvent(report, reportedPath);
}

void MaterialController::handleLoadSceneResp()
{
    stateFlags_.fetch_or(kSceneLoaded);
    if (loadsUnanswered_ > 0)
        --loadsUnanswered_;
    // A scene loaded before an unload still on its way goes with it.
    if (unloadsUnanswered_ == 0)
        sceneViewsCurrent_ = true;
    const MaterialScene& scene = material_.scene;
    if (scene.quality >= 0)
    {
        JsonDocument quality;
        quality.makeObject();
        quality.setInt("general", scene.quality);
        queueCommand("setRenderQuality", quality.print());
    }
    if (scene.counter)
        queueCommand("rendersTimer", TextOf("state", "on"));
    const auto waiting = pending_.find(kViewsAwaitingScene);
    if (waiting == pending_.end())
        return;
    // A view without a configuration is asked for no scene view, so no answer
    // would ever let it go: it leaves the batch, which would block the next load.
    std::unordered_set<int64_t>& views = waiting->second;
    for (auto view = views.begin(); view != views.end();)
    {
        if (const ViewConfig* config = viewConfiguration(registeredPosition(*view)))
        {
            queueCommand("addSceneView", buildAddSceneView(*config, *view));
            ++view;
        }
        else
            view = views.erase(view);
    }
    if (views.empty())
        pending_.erase(waiting);
}

void MaterialController::handleAddSceneViewResp(const std::string& message)
{
    const JsonDocument answer(message);
    if (answer.root() == nullptr)
        return;
    std::string address;
    answer.getString("viewAddress", address);
    const int64_t id = ReadViewId(address);
    const auto waiting = pending_.find(kViewsAwaitingScene);
    if (id == 0 || waiting == pending_.end())
        return;
    waiting->second.erase(id);
    if (waiting->second.empty())
        pending_.erase(waiting);
    if (const ViewConfig* config = viewConfiguration(registeredPosition(id)))
        applyViewConfiguration(*this, *config, id);
}

int64_t MaterialController::registeredPosition(int64_t viewId) const
{
    const auto found = std::find(registeredViews_.begin(), registeredViews_.end(), viewId);
    return found != registeredViews_.end() ? found - registeredViews_.begin() : -1;
}

const ViewConfig* MaterialController::viewConfiguration(int64_t position) const
{
    // A registered view beyond the material's view list has no configuration.
    if (position < 0 || size_t(position) >= material_.scene.views.size())
        return nullptr;
    return &material_.scene.views[size_t(position)];
}
