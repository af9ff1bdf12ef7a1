#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <cjson/cJSON.h>

#include "extension/json/JsonDocument.h"
#include "extension/material/MaterialController.h"
#include "extension/tests/RecordingKit.h"
#include "sdk/tests/TempFolder.h"
#include "sdk/kits/tevl/tevl.h"

namespace
{
// The file that leads to a pipe once it has been looked at, and that pipe.
std::mutex s_SwapLock;
std::string s_SwappedFile;
std::string s_SwappingPipe;
}  // namespace

// The attacker's move between a check of a name and its open: the stand-in
// answers what the name is, then renames a pipe over it.
extern "C" int stat(const char* path, struct stat* status)
{
    using Stat = int (*)(const char*, struct stat*);
    static const auto real = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    const int result = real(path, status);
    std::lock_guard lock(s_SwapLock);
    if (!s_SwappedFile.empty() && s_SwappedFile == path)
    {
        std::rename(s_SwappingPipe.c_str(), s_SwappedFile.c_str());
        s_SwappedFile.clear();
    }
    return result;
}

namespace
{
constexpr int64_t kView = 140234567890;
constexpr int64_t kSecondView = 77;

const char* const kMaterial = R"({
  "materialId": "m1",
  "version": "2",
  "aspect": 1.5,
  "scene": {
    "sceneId": 4,
    "quality": 2,
    "counter": true,
    "views": [
      {
        "sceneVideo": true,
        "avatar": {"type": 0, "name": "ava", "viewMode": 1, "dress": "dress.json", "faceshape": "face.json"},
        "segment": {"name": "blur", "param": {"path": "bg/still.png", "rotation": 90}, "gyro": true},
        "effects": [
          {"effectId": 7, "param": {"color": -1, "endColor": 4294967295, "rotation": 3, "scale": 0.5, "text": "hi", "path": "x"}},
          {"effectId": 8}
        ]
      }
    ]
  }
})";

class MaterialControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Inside the test's own folder, so that a name leading out of it stays there too.
        folder = temporary.path("material");
        std::system(("mkdir -p '" + folder + "'").c_str());
        write("material.json", kMaterial);
        write("dress.json", R"({"avatar": "ava", "assets": [{"name": "hat", "id": 5}, {"name": "coat", "id": 7}]})");
        write("face.json", R"({"avatar": "other", "areas": [{"name": "chin", "desc": "d", "intensity": 30}]})");
        controller->setBridge(bridge);
        controller->setControl(rtckit::RefPtr<rtckit::ExtensionControl>(&control));
    }

    void TearDown() override
    {
        controller.reset();
        bridge.reset();
        tevl_mpq_drain(tevl_mpq_main());
    }

    void write(const std::string& name, const std::string& text)
    {
        std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    // The engine's answers as the filter hands them on: noted at once, handled later.
    void engineSays(const std::string& key, const std::string& message = "{}")
    {
        controller->noteEngineState(key, message);
        controller->handleEngineMessage(key, message);
    }

    std::string viewAnswer(int64_t view) const { return R"({"viewAddress":")" + std::to_string(view) + "\"}"; }

    // A controller of a new filter, with the engine up.
    void restart()
    {
        bridge = rtckit::RefPtr<RecordingBridge>(new RecordingBridge);
        controller = rtckit::RefPtr<MaterialController>(new MaterialController);
        controller->setBridge(bridge);
        engineSays("initializeFinish");
    }

    // The views of the `key` commands sent from command `from` on.
    std::vector<std::string> viewsSentWith(const std::string& key, size_t from = 0) const
    {
        std::vector<std::string> views;
        for (size_t i = from; i < bridge->commands.size(); ++i)
            if (std::string id; bridge->commands[i].first == key && JsonDocument(bridge->commands[i].second).getString("view", id))
                views.push_back(id);
        return views;
    }

    // Loads the material for `view`, lets the engine load its scene and add the
    // scene views asked for, then, with `unload`, unloads it; the views asked for.
    std::vector<std::string> show(int64_t view, bool unload = true)
    {
        bridge->commands.clear();
        controller->loadMaterialAtPath(view, folder);
        engineSays("loadSceneResp");
        const std::vector<std::string> asked = viewsSentWith("addSceneView");
        // The facade refuses a view id below 1: the engine never answers for it.
        for (const std::string& id : asked)
            if (const int64_t number = std::strtoll(id.c_str(), nullptr, 10); number > 0)
                engineSays("addSceneViewResp", viewAnswer(number));
        if (!unload)
            return asked;
        controller->unloadMaterialAtPath(folder);
        for (const std::string& id : asked)
            engineSays("removeSceneViewResp", viewAnswer(std::strtoll(id.c_str(), nullptr, 10)));
        engineSays("unloadSceneResp");
        return asked;
    }

    bool logged(const std::string& line) const
    {
        for (const std::string& entry : control.logs)
            if (entry == "[vistrel] :onEvent: key:" + line)
                return true;
        return false;
    }

    // A death test's child leaves past every destructor, so it removes its own folder first.
    [[noreturn]] void exitAnswered(int answered, int expected) const
    {
        std::fprintf(stderr, "answered %d\n", answered);
        std::filesystem::remove_all(temporary.path());
        std::_Exit(answered == expected ? 0 : 1);
    }

    TempFolder temporary;
    std::string folder;
    RecordingControl control;
    rtckit::RefPtr<RecordingBridge> bridge{new RecordingBridge};
    rtckit::RefPtr<MaterialController> controller{new MaterialController};
};

TEST_F(MaterialControllerTest, NothingIsTakenBeforeTheEngineIsReady)
{
    EXPECT_EQ(controller->loadMaterialAtPath(kView, folder), 1);
    EXPECT_TRUE(logged("loadMaterialAtPath, message:materialId: m1version: 2"));
    EXPECT_TRUE(logged("loadMaterialAtPath, message:failed because Vistrel is not intialized"));
    engineSays("loadSceneResp");
    EXPECT_EQ(bridge->keys(), std::vector<std::string>{}) << "no material, no view: nothing is sent";
    EXPECT_EQ(control.events, (std::vector<std::pair<std::string, std::string>>{{"materialLoaded", ""}}));
}

TEST_F(MaterialControllerTest, AMaterialLoadsItsSceneAddsAndConfiguresItsViewAndUnloads)
{
    engineSays("initializeFinish");
    ASSERT_EQ(controller->loadMaterialAtPath(kView, folder), 0);
    EXPECT_EQ(controller->basePath(), folder + "/");
    engineSays("loadSceneResp");
    engineSays("addSceneViewResp", viewAnswer(kView));
    controller->unloadMaterialAtPath(folder + "/");
    engineSays("unloadSceneResp");

    const std::string view = std::to_string(kView);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"loadScene", R"({"sceneInfo":{"scenePath":")" + folder + R"(/resource/"}})"},
        {"setRenderQuality", R"({"general":2})"},
        {"rendersTimer", R"({"state":"on"})"},
        {"addSceneView",
         R"({"config":{"extraInfo":"{\"sceneIndex\":0,\"avatarMode\":0,\"avatar\":\"ava\",\"backgroundEffect\":true}"},"view":")" + view + "\"}"},
        {"updateDress", R"({"id":[5,7]})"},
        {"updateFace", R"({"value":[{"key":"chin","value":30}]})"},
        {"setCamera", R"({"viewMode":1})"},
        {"setBGVideo", R"({"mode":"blur","param":{"path":")" + folder + R"(/bg/still.png","rotation":"90"}})"},
        {"setCameraGyro", R"({"state":"on"})"},
        {"setEffectVideo", R"({"id":7,"enable":true,"param":{"color":4294967295,"endColor":4294967295,"rotation":3,"scale":0.5,"text":"hi"}})"},
        {"setEffectVideo", R"({"id":8,"enable":true,"param":{}})"},
        {"enableSceneVideo", R"({"view":")" + view + R"(","enable":true})"},
        {"removeSceneView", R"({"view":")" + view + "\"}"},
        {"unloadScene", "{}"},
    };
    EXPECT_EQ(bridge->commands, expected);
    EXPECT_EQ(bridge->terminated, std::vector<bool>(expected.size(), true)) << "lengths count the terminating zero";
    EXPECT_EQ(control.events, (std::vector<std::pair<std::string, std::string>>{{"materialLoaded", folder + "/"}, {"materialUnLoaded", folder + "/"}}));
    EXPECT_TRUE(logged("AvatarFaceShapeInfo, message:warning, avatar in config: other is different from scene: ava"));
}

// A kit may answer "materialLoaded" or "materialUnLoaded" by calling back
// into the plug-in before postEvent returns: loading or unloading a material,
// or starting the filter again. Each must complete; a deadlock ends the child
// with SIGALRM, naming the case last started.
TEST_F(MaterialControllerTest, AKitCallingBackFromAReportedEventDoesNotDeadlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto answerEveryEvent = [this] {
        alarm(30);
        engineSays("initializeFinish");
        controller->loadMaterialAtPath(kView, folder);
        const struct
        {
            const char* name;
            std::function<void(MaterialController&)> answer;
        } answers[] = {
            {"load", [this](MaterialController& c) { c.loadMaterialAtPath(kView, folder); }},
            {"unload", [this](MaterialController& c) { c.unloadMaterialAtPath(folder); }},
            {"new control", [this](MaterialController& c) { c.setControl(rtckit::RefPtr<rtckit::ExtensionControl>(&control)); }},
        };
        int answered = 0;
        for (const char* event : {"loadSceneResp", "unloadSceneResp"})
            for (const auto& answer : answers)
            {
                std::fprintf(stderr, "%s answered by %s\n", event, answer.name);
                bool once = true;
                control.onPost = [&](const char*, const char*) {
                    if (std::exchange(once, false))
                    {
                        answer.answer(*controller);
                        ++answered;
                    }
                };
                engineSays(event);
                control.onPost = nullptr;
            }
        exitAnswered(answered, 6);
    };
    EXPECT_EXIT(answerEveryEvent(), ::testing::ExitedWithCode(0), "answered 6");
}

// A kit may answer a log line by calling back into the plug-in before printLog
// returns. Each line logged while a material is read, unloaded or configured
// for a view, answered by a load or an unload, must complete; a deadlock ends
// the child with SIGALRM, naming the case last started.
TEST_F(MaterialControllerTest, AKitCallingBackFromALogLineDoesNotDeadlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto answerEveryLine = [this] {
        alarm(30);
        const auto ready = [this] {
            controller->forgetEngineRun();
            engineSays("initializeFinish");
        };
        const auto load = [this] { controller->loadMaterialAtPath(kView, folder); };
        const auto viewAsked = [this, ready, load] {
            ready();
            load();
            engineSays("loadSceneResp");
        };
        const auto viewAdded = [this] { engineSays("addSceneViewResp", viewAnswer(kView)); };
        const struct
        {
            const char* name;
            std::function<void()> prepare;
            std::function<void()> logging;
        } lines[] = {
            {"missing material file", ready, [this] { controller->loadMaterialAtPath(kView, folder + "/nowhere"); }},
            {"engine not ready", [this] { controller->forgetEngineRun(); }, load},
            {"material read", ready, load},
            {"unload of another path", ready, [this] { controller->unloadMaterialAtPath(folder + "/other"); }},
            {"face file of another avatar", viewAsked, viewAdded},
            {"missing dress file", [this, viewAsked] { viewAsked(); std::remove((folder + "/dress.json").c_str()); }, viewAdded},
        };
        const struct
        {
            const char* name;
            std::function<void()> answer;
        } answers[] = {
            {"load", load},
            {"unload", [this] { controller->unloadMaterialAtPath(folder); }},
        };
        int answered = 0;
        for (const auto& line : lines)
            for (const auto& answer : answers)
            {
                std::fprintf(stderr, "%s answered by %s\n", line.name, answer.name);
                line.prepare();
                bool once = true;
                control.onPrint = [&](const char*) {
                    if (std::exchange(once, false))
                    {
                        answer.answer();
                        ++answered;
                    }
                };
                line.logging();
                control.onPrint = nullptr;
            }
        exitAnswered(answered, 12);
    };
    EXPECT_EXIT(answerEveryLine(), ::testing::ExitedWithCode(0), "answered 12");
}

// Set on the main thread, a material command runs in the engine before its
// send returns; the engine's answer reaches the kit, which may load or unload
// a material at once. Each must complete; a deadlock ends the child with
// SIGALRM, naming the case last started.
TEST_F(MaterialControllerTest, AnAnswerThatCallsBackBeforeTheCommandReturnsDoesNotDeadlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto answerEveryCommand = [this] {
        alarm(30);
        engineSays("initializeFinish");
        const struct
        {
            const char* command;
            std::function<void()> request;
            std::function<void()> answer;
        } cases[] = {
            {"loadScene", [this] { controller->loadMaterialAtPath(kView, folder); }, [this] { controller->unloadMaterialAtPath(folder); }},
            {"removeSceneView", [this] { controller->unloadMaterialAtPath(folder); }, [this] { controller->loadMaterialAtPath(kView, folder); }},
            {"unloadScene", [this] { controller->unloadMaterialAtPath(folder); }, [this] { controller->loadMaterialAtPath(kView, folder); }},
        };
        controller->noteEngineState("loadSceneResp", "{}");
        controller->noteEngineState("addSceneViewResp", "{}");
        int answered = 0;
        for (const auto& entry : cases)
        {
            std::fprintf(stderr, "%s answered at once\n", entry.command);
            bool once = true;
            bridge->onCommand = [&](const std::string& key) {
                if (key == entry.command && std::exchange(once, false))
                {
                    entry.answer();
                    ++answered;
                }
            };
            entry.request();
            bridge->onCommand = nullptr;
        }
        exitAnswered(answered, 3);
    };
    EXPECT_EXIT(answerEveryCommand(), ::testing::ExitedWithCode(0), "answered 3");
}

// Engine messages are handled on the video thread while the thread that
// delivers them holds the bridge object's lock, under which the kit may answer
// a posted event by loading a material. Entering the bridge with the material
// lock held deadlocked the two threads; a deadlock ends the child with SIGALRM,
// naming the message last started.
TEST_F(MaterialControllerTest, HandlingAMessageEntersTheBridgeWithoutHoldingTheMaterial)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto answerWhileTheVideoThreadSends = [this] {
        alarm(30);
        engineSays("initializeFinish");
        controller->loadMaterialAtPath(kView, folder);
        const std::pair<std::string, std::string> messages[] = {{"loadSceneResp", "{}"}, {"addSceneViewResp", viewAnswer(kView)}};
        int answered = 0;
        for (const auto& [key, message] : messages)
        {
            std::fprintf(stderr, "%s\n", key.c_str());
            std::mutex bridgeObject;
            std::unique_lock delivering(bridgeObject);
            std::atomic<bool> entered{false};
            std::thread::id video;
            std::atomic<bool> started{false};
            bridge->onCommand = [&](const std::string&) {
                if (!started || std::this_thread::get_id() != video)
                    return;
                entered = true;
                const std::lock_guard enter(bridgeObject);
            };
            std::thread thread([&, key = key, message = message] {
                while (!started)
                    std::this_thread::yield();
                controller->handleEngineMessage(key, message);
            });
            video = thread.get_id();
            started = true;
            while (!entered)
                std::this_thread::yield();
            controller->loadMaterialAtPath(kView, folder);  // the kit's answer on the delivering thread
            delivering.unlock();
            thread.join();
            bridge->onCommand = nullptr;
            ++answered;
        }
        exitAnswered(answered, 2);
    };
    EXPECT_EXIT(answerWhileTheVideoThreadSends(), ::testing::ExitedWithCode(0), "answered 2");
}

TEST_F(MaterialControllerTest, AMissingOrEmptyMaterialFileIsRefusedWithItsLogLine)
{
    engineSays("initializeFinish");
    EXPECT_EQ(controller->loadMaterialAtPath(kView, folder + "/nowhere"), 2);
    EXPECT_TRUE(logged("loadConfigAtPath, message:failed in find config file: material.json"));
    write("material.json", "");
    EXPECT_EQ(controller->loadMaterialAtPath(kView, folder), 2);
    EXPECT_TRUE(logged("loadConfigAtPath, message:failed in read config file: material.json, error: code 0"));
    std::system(("mkdir -p '" + folder + "/dir/material.json'").c_str());
    EXPECT_EQ(controller->loadMaterialAtPath(kView, folder + "/dir"), 2) << "only regular files";
    EXPECT_TRUE(bridge->commands.empty());
    EXPECT_EQ(controller->basePath(), "");
}

TEST_F(MaterialControllerTest, AMaterialFileThatBecomesAPipeAfterItIsCheckedDoesNotStallTheLoad)
{
    const std::string pipe = folder + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    {
        std::lock_guard lock(s_SwapLock);
        s_SwappedFile = folder + "/material.json";
        s_SwappingPipe = pipe;
    }
    engineSays("initializeFinish");
    std::future<int32_t> load = std::async(std::launch::async, [&] { return controller->loadMaterialAtPath(kView, folder); });
    const bool stalled = load.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (stalled)
    {
        // A writer that comes and goes lets the waiting open through to an end of file.
        const std::string opened = access(pipe.c_str(), F_OK) == 0 ? pipe : folder + "/material.json";
        close(open(opened.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const int32_t result = load.get();
    {
        std::lock_guard lock(s_SwapLock);
        s_SwappedFile.clear();
    }
    EXPECT_FALSE(stalled) << "the load waited for a writer of the pipe";
    EXPECT_EQ(result, 0) << "the file that was opened is read";
}

// A host may load a material for a second view before the first load was
// answered: that view waits with the first for the scene, and both are shown.
TEST_F(MaterialControllerTest, TheViewsOfLoadsBeforeTheSceneLoadedAllWaitAndAnswersForOthersConfigureNothing)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    controller->loadMaterialAtPath(kSecondView, folder + "/");
    engineSays("loadSceneResp");
    std::vector<std::string> keys = bridge->keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "loadScene"), 2);
    std::vector<std::string> asked = viewsSentWith("addSceneView");
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{std::to_string(kView), std::to_string(kSecondView)})) << "the second view waits too";

    bridge->commands.clear();
    // A view text with more around its digits is damaged: it names no view, not the one its digits do.
    const std::string digits = std::to_string(kView);
    for (const std::string& answer :
         {std::string("not json"), std::string(R"({"viewAddress":"0"})"), std::string(R"({"viewAddress":12})"), std::string("{}"),
          std::string(R"({"viewAddress":"99999999999999999999"})"), R"({"viewAddress":")" + digits + R"(abc"})",
          R"({"viewAddress":" )" + digits + R"("})", R"({"viewAddress":")" + digits + R"( "})", R"({"viewAddress":")" + digits + R"(.5"})"})
        engineSays("addSceneViewResp", answer);
    EXPECT_TRUE(bridge->commands.empty());
    for (const int64_t view : {kView, kSecondView})
    {
        engineSays("addSceneViewResp", viewAnswer(view));
        EXPECT_EQ(viewsSentWith("enableSceneVideo"), std::vector<std::string>{std::to_string(view)});
        bridge->commands.clear();
    }
    engineSays("addSceneViewResp", viewAnswer(kView));
    EXPECT_TRUE(bridge->commands.empty()) << "no view waits any more";
}

// The material lists its view configurations in the order the host registers
// its views: the first view registered shows the first one, whatever ids the
// views have, and keeps it when more views come.
TEST_F(MaterialControllerTest, EachViewShowsTheConfigurationAtItsPlaceInTheOrderOfRegistration)
{
    write("material.json", R"({"scene":{"views":[{"avatar":{"type":1,"name":"first"}},{"avatar":{"type":1,"name":"second"}},)"
                           R"({"avatar":{"type":1,"name":"third"}}]}})");
    const char* const names[] = {"first", "second", "third"};
    const int64_t views[] = {4473965648, 4473970016, 4473964048};
    engineSays("initializeFinish");
    for (size_t shown = 1; shown <= std::size(views); ++shown)
    {
        show(views[shown - 1], false);
        size_t asked = 0;
        for (const auto& [key, text] : bridge->commands)
        {
            std::string view;
            if (key != "addSceneView" || !JsonDocument(text).getString("view", view))
                continue;
            ++asked;
            const size_t place = size_t(std::find(std::begin(views), std::end(views), std::strtoll(view.c_str(), nullptr, 10)) - views);
            ASSERT_LT(place, shown) << view;
            EXPECT_NE(text.find(std::string("\\\"avatar\\\":\\\"") + names[place] + "\\\""), std::string::npos)
                << "view " << place << " of " << shown << ": " << text;
        }
        EXPECT_EQ(asked, shown);
    }
}

// A material with fewer views than the host registered asks for no scene view
// for the rest: nothing answers for them, so they must not hold the batch open
// for the next load of a material, whether the material was unloaded between
// the loads or not.
TEST_F(MaterialControllerTest, ViewsBeyondTheMaterialsListKeepNoLaterLoadWaiting)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true}]}})");
    for (const bool unload : {true, false})
    {
        SCOPED_TRACE(unload ? "unloaded between the loads" : "loaded again without an unload");
        restart();
        // Shown in one view, then in another: the host has registered two views.
        show(kView, unload);
        const std::vector<std::string> second = show(kSecondView, unload);
        ASSERT_EQ(second.size(), 1u) << "one view configuration, one scene view";
        EXPECT_EQ(show(std::strtoll(second.front().c_str(), nullptr, 10), unload), second) << "the material loaded again is shown again";
    }
}

// A material unloaded before the engine added its view (a host switching
// materials quickly): the view waited for a scene view of the scene that went,
// and the next material's view must not wait behind it.
TEST_F(MaterialControllerTest, AnUnloadBeforeTheViewWasAddedLeavesTheNextViewAskedFor)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    // The engine removed the view before announcing it, or answered once the unload was on its way.
    for (const bool lateAnswer : {false, true})
    {
        restart();
        controller->loadMaterialAtPath(kView, folder);
        engineSays("loadSceneResp");
        controller->unloadMaterialAtPath(folder);
        engineSays("unloadSceneResp");
        bridge->commands.clear();
        if (lateAnswer)
            engineSays("addSceneViewResp", viewAnswer(kView));
        EXPECT_TRUE(bridge->commands.empty()) << "a view of the unloaded material is not configured";
        const std::vector<std::string> asked = show(kSecondView);
        EXPECT_NE(std::find(asked.begin(), asked.end(), std::to_string(kSecondView)), asked.end())
            << (lateAnswer ? "after a late answer" : "without an answer");
    }
}

// A host unloading twice before the engine answered (its calls come from another
// thread, the engine answers on its own) sends two unloads for one scene; the
// second finds no scene and is answered by nothing. Later materials must still
// have their views configured once the engine added them.
TEST_F(MaterialControllerTest, AnUnloadSentTwiceForOneSceneLeavesLaterViewsConfigured)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true}]}})");
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    engineSays("loadSceneResp");
    engineSays("addSceneViewResp", viewAnswer(kView));
    controller->unloadMaterialAtPath(folder);
    controller->unloadMaterialAtPath(folder);
    engineSays("unloadSceneResp");
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE(load == 0 ? "the next material" : "the one after");
        if (load > 0)
        {
            controller->unloadMaterialAtPath(folder);
            engineSays("unloadSceneResp");
        }
        bridge->commands.clear();
        controller->loadMaterialAtPath(kView, folder);
        engineSays("loadSceneResp");
        ASSERT_EQ(viewsSentWith("addSceneView"), std::vector<std::string>{std::to_string(kView)});
        engineSays("addSceneViewResp", viewAnswer(kView));
        EXPECT_EQ(viewsSentWith("enableSceneVideo"), std::vector<std::string>{std::to_string(kView)});
    }
}

// A host switching back at once: answers for scene views of a scene that goes
// (announced before the unload reached the engine, or once its removal was
// asked for) are handled only after the next load, before or after the unload's
// own answer; they must configure nothing and leave the reloaded material's
// views asked for and configured.
TEST_F(MaterialControllerTest, LateAnswersForAnUnloadedSceneLeaveTheReloadedViewsShown)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true},{"sceneVideo":true}]}})");
    enum Step
    {
        kUnload,
        kReload,
        kOldAnswer,
        kUnloaded,
        kLoaded,
        kEngineRestarted,
        kQueuedMessagesDropped,
    };
    const struct
    {
        const char* how;
        std::vector<Step> steps;
    } orders[] = {
        {"answered before the unload's answer", {kUnload, kReload, kOldAnswer, kUnloaded, kLoaded}},
        {"answered after the unload's answer", {kUnload, kReload, kUnloaded, kOldAnswer, kLoaded}},
        {"two reloads before the first unload's answer",
         {kUnload, kReload, kUnload, kReload, kOldAnswer, kUnloaded, kLoaded, kOldAnswer, kUnloaded, kLoaded}},
        {"a second reload after the first one loaded",
         {kUnload, kReload, kUnloaded, kLoaded, kUnload, kReload, kOldAnswer, kUnloaded, kLoaded}},
        {"the engine restarted before the unload's answer", {kUnload, kEngineRestarted, kReload, kLoaded}},
        {"the unload's answer dropped unhandled", {kUnload, kQueuedMessagesDropped, kReload, kOldAnswer, kLoaded}},
    };
    const struct
    {
        const char* how;
        int64_t reloadedFor;
        std::vector<std::string> shown;
    } reloads[] = {
        {"for the same view", kView, {std::to_string(kView)}},
        {"for another view", kSecondView, {std::to_string(kView), std::to_string(kSecondView)}},
    };
    for (const auto& order : orders)
        for (const auto& reload : reloads)
        {
            SCOPED_TRACE(std::string(order.how) + ", " + reload.how);
            restart();
            controller->loadMaterialAtPath(kView, folder);
            engineSays("loadSceneResp");
            bridge->commands.clear();
            size_t lastLoaded = 0;
            for (const Step step : order.steps)
                switch (step)
                {
                    case kUnload: controller->unloadMaterialAtPath(folder); break;
                    case kReload: controller->loadMaterialAtPath(reload.reloadedFor, folder); break;
                    case kOldAnswer: engineSays("addSceneViewResp", viewAnswer(kView)); break;
                    case kUnloaded: engineSays("unloadSceneResp"); break;
                    case kLoaded:
                        lastLoaded = bridge->commands.size();
                        engineSays("loadSceneResp");
                        break;
                    case kEngineRestarted:
                        controller->forgetEngineRun();
                        engineSays("initializeFinish");
                        break;
                    case kQueuedMessagesDropped: controller->forgetQueuedMessages(); break;
                }
            EXPECT_EQ(viewsSentWith("enableSceneVideo"), std::vector<std::string>{}) << "no view of the scene that went is configured";
            std::vector<std::string> asked = viewsSentWith("addSceneView", lastLoaded);
            std::sort(asked.begin(), asked.end());
            EXPECT_EQ(asked, reload.shown) << "the reloaded scene asks for its views";
            bridge->commands.clear();
            for (const std::string& id : asked)
                engineSays("addSceneViewResp", viewAnswer(std::strtoll(id.c_str(), nullptr, 10)));
            std::vector<std::string> configured = viewsSentWith("enableSceneVideo");
            std::sort(configured.begin(), configured.end());
            EXPECT_EQ(configured, reload.shown) << "and configures them once they are added";
        }
}

// A view text that is no decimal number reads as 0, and a negative one names no
// view either: the engine refuses to add either one, so neither may take the
// material's view configuration or keep the next load's view waiting.
TEST_F(MaterialControllerTest, AViewIdThatNamesNoViewLeavesTheNextLoadShown)
{
    write("material.json", R"({"scene":{"views":[{"sceneVideo":true}]}})");
    for (const int64_t noView : {int64_t(0), int64_t(-5)})
        for (const bool sceneLoadedBetween : {true, false})
        {
            restart();
            if (sceneLoadedBetween)
                show(noView);
            else
                controller->loadMaterialAtPath(noView, folder);
            EXPECT_EQ(bridge->keys().front(), "loadScene") << "the scene still loads for view " << noView;
            EXPECT_EQ(show(kView), std::vector<std::string>{std::to_string(kView)})
                << "after view " << noView << (sceneLoadedBetween ? " and its scene" : ", before its scene loaded");
        }
}

TEST_F(MaterialControllerTest, UnloadSendsOnlyWhatTheEngineStateAsksForAndNotesAnotherPath)
{
    controller->unloadMaterialAtPath("/elsewhere");
    EXPECT_TRUE(bridge->commands.empty());
    EXPECT_TRUE(logged("unloadMaterialAtPath, message:receive unexpected path: /elsewhere/ current base path: "));
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    // Its scene loaded and went: an unload of a load still unanswered would unload the scene to come.
    engineSays("loadSceneResp");
    engineSays("unloadSceneResp");
    engineSays("addSceneViewResp", viewAnswer(kSecondView));
    bridge->commands.clear();
    controller->unloadMaterialAtPath(folder);
    EXPECT_EQ(bridge->keys(), std::vector<std::string>{"removeSceneView"}) << "a scene view was added, no scene loaded";
}

TEST_F(MaterialControllerTest, NamesThatLeaveTheMaterialFolderAreRefused)
{
    write("material.json", R"({"scene":{"views":[{"avatar":{"type":0,"dress":"../dress.json","faceshape":"/etc/face.json"},
        "segment":{"name":"s","param":{"path":"a/../../bg.mp4"}}}]}})");
    write("../dress.json", R"({"avatar":"","assets":[{"id":1}]})");
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    engineSays("loadSceneResp");
    bridge->commands.clear();
    engineSays("addSceneViewResp", viewAnswer(kView));
    EXPECT_EQ(bridge->commands, (std::vector<std::pair<std::string, std::string>>{
                                    {"setCamera", R"({"viewMode":0})"},
                                    {"setBGVideo", R"({"mode":"s","param":{"path":""}})"},
                                    {"setCameraGyro", R"({"state":"off"})"},
                                    {"enableSceneVideo", R"({"view":")" + std::to_string(kView) + R"(","enable":false})"},
                                }));
    EXPECT_TRUE(logged("AvatarDressInfo, message:error, parse dress config failed: ../dress.json"));
    EXPECT_TRUE(logged("AvatarFaceShapeInfo, message:error, parse face shape config failed: /etc/face.json"));
}

TEST(MaterialFilesTest, SegmentPathsPassWhenRemoteAndAreJoinedOtherwise)
{
    const struct
    {
        const char* path;
        const char* sent;
    } cases[] = {
        {"https://cdn/bg.mp4", "https://cdn/bg.mp4"},
        {"http://cdn/bg.mp4", "http://cdn/bg.mp4"},
        {"HTTPS://cdn/bg.mp4", "HTTPS://cdn/bg.mp4"},
        {"Http://cdn/bg.mp4", "Http://cdn/bg.mp4"},
        {"https:/cdn/bg.mp4", "/m/https:/cdn/bg.mp4"},
        {"httpx://cdn/bg.mp4", "/m/httpx://cdn/bg.mp4"},
        {"bg.mp4", "/m/bg.mp4"},
        {"", ""},
    };
    for (const auto& entry : cases)
    {
        RecordingControl control;
        rtckit::RefPtr<RecordingBridge> bridge(new RecordingBridge);
        rtckit::RefPtr<MaterialController> controller(new MaterialController);
        controller->setBridge(bridge);
        const TempFolder temporary;
        const std::string folder = temporary.path();
        std::FILE* file = std::fopen((folder + "/material.json").c_str(), "wb");
        const std::string text = std::string(R"({"scene":{"views":[{"segment":{"name":"s","param":{"path":")") + entry.path + R"("}}}]}})";
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        controller->noteEngineState("initializeFinish", "");
        controller->loadMaterialAtPath(1, folder);
        controller->handleEngineMessage("loadSceneResp", "");
        controller->handleEngineMessage("addSceneViewResp", R"({"viewAddress":"1"})");
        std::string sent;
        for (const auto& [key, message] : bridge->commands)
            if (key == "setBGVideo")
                sent = message;
        std::string expected = entry.sent;
        if (expected.rfind("/m/", 0) == 0)
            expected = folder + expected.substr(2);
        EXPECT_EQ(sent, std::string(R"({"mode":"s","param":{"path":")") + expected + "\"}}") << entry.path;
        controller.reset();
        bridge.reset();
        tevl_mpq_drain(tevl_mpq_main());
    }
}

TEST(MaterialFilesTest, AViewWithoutAvatarOrEffectsAsksForAPlainSceneView)
{
    ViewConfig view;
    EXPECT_EQ(buildAddSceneView(view, -5), R"({"config":{"extraInfo":"{\"sceneIndex\":0}"},"view":"-5"})");
    MaterialInfo info = readMaterialInfo(parseDocument(R"({"scene":{"views":[{"avatar":{}}]}})"));
    ASSERT_EQ(info.scene.views.size(), 1u);
    EXPECT_EQ(info.scene.quality, 0) << "a present scene defaults to quality 0";
    EXPECT_EQ(info.scene.views[0].avatar.viewMode, 0) << "a present avatar defaults to view mode 0";
    EXPECT_EQ(readMaterialInfo(parseDocument("{}")).scene.quality, -1);
}

// A list written as one object (its brackets forgotten), or as a single value,
// holds no records: its members read as records would enable effect 0, or
// configure views, that the file never listed. Nor does an entry that is no
// object: a list with a removed entry written as null lists nothing there. Views
// go to the host's views by their place, so one such view keeps its place, empty.
TEST(MaterialFilesTest, AListWrittenAsAnotherKindHoldsNoRecords)
{
    const auto effects = [](const std::string& list) {
        const MaterialInfo info = readMaterialInfo(parseDocument(R"({"scene":{"views":[{"effects":)" + list + "}]}}"));
        return info.scene.views.empty() ? size_t(99) : info.scene.views[0].effects.size();
    };
    const auto views = [](const std::string& list) {
        return readMaterialInfo(parseDocument(R"({"scene":{"views":)" + list + "}}")).scene.views.size();
    };
    const auto assets = [](const std::string& list) { return readDressConfig(parseDocument(R"({"assets":)" + list + "}")).assets.size(); };
    const auto areas = [](const std::string& list) { return readFaceShapeConfig(parseDocument(R"({"areas":)" + list + "}")).areas.size(); };
    const struct
    {
        const char* name;
        size_t read;
        size_t expected;
    } cases[] = {
        {"effects as one object", effects(R"({"effectId":3,"param":{"size":2}})"), 0},
        {"effects as a number", effects("3"), 0},
        {"effects as a list of one", effects(R"([{"effectId":3,"param":{"size":2}}])"), 1},
        {"views as one object", views(R"({"sceneVideo":true,"width":2})"), 0},
        {"views as a list of two", views(R"([{"sceneVideo":true},{}])"), 2},
        {"dress assets as one object", assets(R"({"name":"hat","id":5})"), 0},
        {"dress assets as a list of one", assets(R"([{"name":"hat","id":5}])"), 1},
        {"face areas as one object", areas(R"({"name":"chin","intensity":30})"), 0},
        {"face areas as a string", areas(R"("chin")"), 0},
        {"effects with a null entry", effects(R"([null,{"effectId":3}])"), 1},
        {"effects with an empty entry", effects("[{}]"), 1},
        {"views of null", views("[null]"), 1},
        {"views with a null first entry", views(R"([null,{"sceneVideo":true}])"), 2},
        {"dress assets of numbers", assets("[5,6]"), 0},
        {"dress assets with a text entry", assets(R"(["hat",{"name":"hat","id":5}])"), 1},
        {"face areas in a nested list", areas(R"([[{"name":"chin","intensity":30}]])"), 0},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.read, entry.expected) << entry.name;
}

// A record written as null, or as a lone value, is no record: read as one, a view
// with "avatar": null would ask for avatar mode 0 and camera mode 0, and a null
// scene for render quality 0.
TEST(MaterialFilesTest, ARecordWrittenAsAnotherKindKeepsTheDefaultsOfAMissingOne)
{
    const auto avatar = [](const std::string& record) {
        const MaterialInfo info = readMaterialInfo(parseDocument(R"({"scene":{"views":[{"avatar":)" + record + "}]}}"));
        return info.scene.views.empty() ? AvatarConfig{} : info.scene.views[0].avatar;
    };
    const auto quality = [](const std::string& record) { return readMaterialInfo(parseDocument(R"({"scene":)" + record + "}")).scene.quality; };
    const struct
    {
        const char* name;
        int32_t read;
        int32_t expected;
    } cases[] = {
        {"avatar null: its type", avatar("null").type, -1},
        {"avatar null: its view mode", avatar("null").viewMode, -1},
        {"avatar as a number", avatar("5").type, -1},
        {"avatar as a string", avatar(R"("ava")").viewMode, -1},
        {"avatar as a list", avatar(R"([{"type":1}])").type, -1},
        {"an empty avatar", avatar("{}").type, 0},
        {"an avatar of type 1", avatar(R"({"type":1})").type, 1},
        {"scene null", quality("null"), -1},
        {"an empty scene", quality("{}"), 0},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.read, entry.expected) << entry.name;
}

// Only a quoted text is a string: a number, a boolean, an object or a list cut at
// both ends would turn the background on in a mode named "ru", or name a file or
// an avatar the material never wrote.
TEST(MaterialFilesTest, AStringWrittenAsAnotherKindReadsAsEmpty)
{
    const auto view = [](const std::string& members) {
        const MaterialInfo info = readMaterialInfo(parseDocument(R"({"scene":{"views":[{)" + members + "}]}}"));
        return info.scene.views.empty() ? ViewConfig{} : info.scene.views[0];
    };
    const struct
    {
        const char* name;
        std::string read;
        const char* expected;
    } cases[] = {
        {"a segment named by a boolean", view(R"("segment":{"name":true})").segment.name, ""},
        {"a dress file named by a number", view(R"("avatar":{"dress":12345})").avatar.dress, ""},
        {"an avatar named by an object", view(R"("avatar":{"name":{"first":"ava"}})").avatar.name, ""},
        {"an avatar named by a list", view(R"("avatar":{"name":["ava"]})").avatar.name, ""},
        {"an effect's text as a number", view(R"("effects":[{"param":{"text":123}}])").effects.at(0).param.text, ""},
        {"a quoted name", view(R"("segment":{"name":"blur"})").segment.name, "blur"},
        {"a quoted number", view(R"("avatar":{"dress":"12345"})").avatar.dress, "12345"},
        {"an empty string", view(R"("avatar":{"name":""})").avatar.name, ""},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.read, entry.expected) << entry.name;
    EXPECT_EQ(readDressConfig(parseDocument(R"({"avatar":421,"assets":[{"name":true,"id":5}]})")).avatar, "");
    EXPECT_EQ(readDressConfig(parseDocument(R"({"avatar":421,"assets":[{"name":true,"id":5}]})")).assets.at(0).name, "");
}
}  // namespace

// The commands of one step go to the bridge one by one with the material let go:
// a stop the kit asks for meanwhile (answering a log line, or the engine
// answering a command at once) leaves the rest of them unsent, as the step's
// answer belonged to the run that stopped.
TEST_F(MaterialControllerTest, AStopBetweenAStepsCommandsLeavesTheRestUnsent)
{
    const struct
    {
        const char* step;
        bool onLogLine;  // else on the step's first command
        std::function<void()> before, run;
    } cases[] = {
        {"a material load", true, [] {},
         [this] { controller->loadMaterialAtPath(kView, folder); }},
        {"the scene's answer", false, [this] { controller->loadMaterialAtPath(kView, folder); },
         [this] { engineSays("loadSceneResp"); }},
        {"the scene view's answer", false,
         [this] {
             controller->loadMaterialAtPath(kView, folder);
             engineSays("loadSceneResp");
         },
         [this] { engineSays("addSceneViewResp", viewAnswer(kView)); }},
        {"a material unload", false,
         [this] {
             controller->loadMaterialAtPath(kView, folder);
             engineSays("loadSceneResp");
             engineSays("addSceneViewResp", viewAnswer(kView));
         },
         [this] { controller->unloadMaterialAtPath(folder); }},
    };
    for (const auto& [step, onLogLine, before, run] : cases)
    {
        restart();
        controller->setControl(rtckit::RefPtr<rtckit::ExtensionControl>(&control));
        before();
        std::optional<size_t> sentBeforeStop;
        const auto stop = [this, &sentBeforeStop] {
            if (sentBeforeStop.has_value())
                return;
            sentBeforeStop = bridge->commands.size();
            controller->forgetEngineRun();
        };
        if (onLogLine)
            control.onPrint = [&](const char*) { stop(); };
        else
            bridge->onCommand = [&](const std::string&) { stop(); };
        run();
        control.onPrint = nullptr;
        bridge->onCommand = nullptr;
        ASSERT_TRUE(sentBeforeStop.has_value()) << step;
        EXPECT_EQ(bridge->commands.size(), *sentBeforeStop) << step << ": " << bridge->commands.back().first;
    }
}

// The engine may load a scene slowly: a host unloading the material (or the
// scene itself) before the load's answer came must still see it go, not added
// and configured once loaded, and the next material's views must be asked for as usual.
TEST_F(MaterialControllerTest, AnUnloadBeforeTheLoadWasAnsweredUnloadsTheScene)
{
    const struct
    {
        const char* name;
        std::function<void(MaterialController&, const std::string&)> unload;
        // The controller sends the unload itself; the host's own goes past it.
        long unloadsSent;
    } unloads[] = {
        {"the material unloaded", [](MaterialController& c, const std::string& path) { c.unloadMaterialAtPath(path); }, 1},
        {"the host unloading the scene", [](MaterialController& c, const std::string&) { c.noteHostUnload(); }, 0},
    };
    for (const auto& entry : unloads)
        // Whether the engine noted its load's answer before the unload came (its answer then waits for the video thread).
        for (const bool noted : {false, true})
        {
            SCOPED_TRACE(std::string(entry.name) + (noted ? ", the load's answer noted before" : ", the load unanswered"));
            restart();
            controller->loadMaterialAtPath(kView, folder);
            if (noted)
                controller->noteEngineState("loadSceneResp", "{}");
            entry.unload(*controller, folder);
            if (noted)
                controller->handleEngineMessage("loadSceneResp", "{}");
            else
                engineSays("loadSceneResp");
            EXPECT_EQ(viewsSentWith("addSceneView"), std::vector<std::string>{}) << "no view of the unloaded scene is asked for";
            const std::vector<std::string> keys = bridge->keys();
            EXPECT_EQ(std::count(keys.begin(), keys.end(), "unloadScene"), entry.unloadsSent) << "the scene loaded goes";
            engineSays("unloadSceneResp");
            const std::vector<std::string> view{std::to_string(kView)};
            EXPECT_EQ(show(kView, false), view) << "the material loaded again has its view asked for";
            EXPECT_EQ(viewsSentWith("enableSceneVideo"), view) << "and configured";
        }
}

// Colours are 32-bit words: a file may write one as its signed or its unsigned
// value, and either goes out as the unsigned value of the same bits; a number
// past both ranges holds at the nearer end.
TEST_F(MaterialControllerTest, AnEffectsColourGoesOutAsTheWordTheFileWrote)
{
    const struct
    {
        const char* written;
        double sent;
    } colours[] = {
        {"-1", 4294967295.0},          {"4294967295", 4294967295.0}, {"4278190335", 4278190335.0}, {"2147483648", 2147483648.0},
        {"-2147483648", 2147483648.0}, {"2147483647", 2147483647.0}, {"16711680", 16711680.0},     {"99999999999", 4294967295.0},
        {"-99999999999", 2147483648.0},
    };
    std::string effects;
    for (const auto& colour : colours)
        effects += std::string(effects.empty() ? "" : ",") + R"({"effectId":1,"param":{"color":)" + colour.written + R"(,"startColor":)" +
                   colour.written + R"(,"endColor":)" + colour.written + "}}";
    write("material.json", R"({"scene":{"views":[{"effects":[)" + effects + "]}]}}");
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    engineSays("loadSceneResp");
    bridge->commands.clear();
    engineSays("addSceneViewResp", viewAnswer(kView));
    size_t effect = 0;
    for (const auto& [key, text] : bridge->commands)
    {
        if (key != "setEffectVideo" || effect >= std::size(colours))
            continue;
        const JsonDocument command(text);
        JsonDocument param;
        param.adopt(cJSON_Duplicate(cJSON_GetObjectItem(command.root(), "param"), true));
        for (const char* member : {"color", "startColor", "endColor"})
            EXPECT_EQ(param.getDouble(member, -1), colours[effect].sent) << colours[effect].written << " as " << member;
        ++effect;
    }
    EXPECT_EQ(effect, std::size(colours));
}

// A host that loads the material again before the engine answered the load it
// unloaded has two loads on their way: the first one's answer leaves the second
// still loading, and an unload then must still see its scene go.
TEST_F(MaterialControllerTest, AnUnloadAfterTheFirstOfTwoLoadsWasAnsweredUnloadsTheSecond)
{
    engineSays("initializeFinish");
    controller->loadMaterialAtPath(kView, folder);
    controller->unloadMaterialAtPath(folder);
    controller->loadMaterialAtPath(kView, folder);
    engineSays("loadSceneResp");
    engineSays("unloadSceneResp");
    bridge->commands.clear();
    controller->unloadMaterialAtPath(folder);
    EXPECT_EQ(bridge->keys(), std::vector<std::string>{"unloadScene"}) << "the scene of the second load goes";
    engineSays("loadSceneResp");
    EXPECT_EQ(viewsSentWith("addSceneView"), std::vector<std::string>{}) << "no view of the unloaded scene is asked for";
}
