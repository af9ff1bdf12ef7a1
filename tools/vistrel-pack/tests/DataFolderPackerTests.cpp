/*
 * Packs scene descriptions and checks the outcome from three sides: the bytes and messages a pack
 * gives, what becomes of folders at or beside the target, and what a player started on the packed
 * folder loads and draws. Engine work runs in child processes, so a check made there adds text to
 * a report string, which the parent compares with the expected one. Frames are too large for that
 * and come back through scratch files. Many expected strings spell out the sample description and
 * the test scripts, so a change to either needs the matching change here.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/loading/PreloadManager.h"
#include "assets/resources/BuiltinResourceManager.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/config/BootConfig.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/meshes/Mesh.h"
#include "lighting/lights/Light.h"
#include "lighting/lights/LightManager.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "sdk/tests/HeapWatch.h"
#include "graphics/shaders/ShaderTags.h"
#include "lighting/gi/LightmapSettings.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "tools/vistrel-pack/tests/MetalDrawCount.h"
#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "objects/settings/BuildSettings.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "sdk/runtime/fixture/TestScripts.h"
#include "startup/PlayerInitialization.h"
#include "tools/png/PngFile.h"
#include "tools/png/tests/GoldenPng.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/tests/OpaqueDrawRecord.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    // In the player's order: the scripts find their classes through the scripting manager.
    const char* const kSerializedFiles[] = { "globalgamemanagers", "globalgamemanagers.assets", "level0", "level1", "zeroza default resources" };
}

// The two packs run in separate child processes, so no state left in memory by the first can make
// the second agree or differ. Anything that varies between runs, such as a time, an address or the
// order of a hash table, would show as a difference in the bytes.
TEST(VistrelPack, TheSampleGivesTheSameBytesEveryTime)
{
    const fs::path first = Scratch("first");
    const fs::path second = Scratch("second");
    ASSERT_EQ(PackInChild(SampleText(), first), "");
    ASSERT_EQ(PackInChild(SampleText(), second), "");
    // The map is sorted by name in byte order, which puts capitals before small letters. That is
    // why the expected list starts with the two JSON files and goes on with boot.config.
    const std::map<std::string, std::string> contents = FolderContents(first);
    std::string names;
    for (const auto& [name, bytes] : contents)
        names += name + " ";
    EXPECT_EQ(names, "RuntimeInitializeOnLoads.json ScriptingAssemblies.json boot.config globalgamemanagers globalgamemanagers.assets "
                     "level0 level1 zeroza default resources ");
    // Names and bytes are compared together, so a file that is in one folder and not in the other
    // fails the test as well.
    EXPECT_TRUE(contents == FolderContents(second));
    EXPECT_EQ(contents.at("boot.config"), "job-worker-count=2\nmax-num-loops-no-job-before-going-idle=10\n");
    EXPECT_EQ(contents.at("ScriptingAssemblies.json"),
              "{\"names\":[\"ZerozaEngine.CoreModule.dll\",\"Assembly-CSharp.dll\"],\"types\":[1,2]}\n");
    EXPECT_EQ(contents.at("RuntimeInitializeOnLoads.json"), "{\"root\":[]}\n");
    // The pack builds in a folder with this suffix beside the target, and a finished pack must
    // leave none behind.
    EXPECT_FALSE(fs::exists(first.string() + ".partial"));
}

// Every object's path holds its parent's: a long name over many children, or a
// deep hierarchy, must not make a copy of that name for each object below it.
TEST(VistrelPack, ObjectsUnderALongNameCostNoCopyOfItEach)
{
    // The peak is measured through allocation hooks, so without them there is nothing to compare
    // and the test is skipped.
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    const fs::path folder = Scratch("long-name");
    const std::string report = InChildProcess([&]() -> std::string {
        // 2000 children under one name of 64 KiB; 1000 levels of 1 KiB names.
        const std::string wide(64 * 1024, 'w');
        // A full path copied into each child would cost 2000 times 64 KiB, about 125 MiB, which is
        // well over the limit checked below.
        std::string children;
        for (int i = 0; i < 2000; ++i)
            children += (i == 0 ? "" : ",") + std::string(R"({"name":"c)") + std::to_string(i) + R"("})";
        const std::string deepName(1024, 'd');
        // The text is opened level by level and closed afterwards. With three levels named d it
        // reads {"name":"d","children":[{"name":"d","children":[{"name":"d"}]}]}, so 1000 levels
        // need 999 pairs of closing signs and one last brace. Full paths for all of the levels
        // would add up to about 489 MiB.
        std::string deep = R"({"name":")" + deepName + "\"", deepPath = deepName;
        for (int i = 1; i < 1000; ++i)
        {
            deep += R"(,"children":[{"name":")" + deepName + "\"";
            // The path grows along with the nesting and ends as 1000 names joined by 999 slashes,
            // which is 1024999 bytes. It names the innermost object.
            deepPath += "/" + deepName;
        }
        for (int i = 1; i < 1000; ++i)
            deep += "}]";
        deep += "}";
        const struct
        {
            std::string objects;
            std::string target;
        } cases[] = {
            { R"({"name":")" + wide + R"(","children":[)" + children + "]}", wide + "/c7" },
            { deep, deepPath },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            // The script refers to an object by its long path, so finding an object by path is
            // measured together with writing the hierarchy.
            const std::string mover = R"({"name":"m","scripts":[{"class":"Mover","fields":{"target":")" + test.target + R"("}}]})";
            const std::string json = R"({"scenes":[{"name":"Main","objects":[)" + test.objects + "," + mover + "]}]}";
            // The description text is built before the watch starts, so the peak covers the work
            // of Pack and not the strings made by the test.
            HeapWatch::Start();
            const std::string packed = Pack(json, folder);
            HeapWatch::Stop();
            // An error may quote the path, which can be about a megabyte long, so 200 characters
            // of it are kept.
            if (!packed.empty())
                mismatches += packed.substr(0, 200) + "; ";
            else if (HeapWatch::Peak() >= (int64_t(64) << 20))
                mismatches += "held " + std::to_string(HeapWatch::Peak() >> 20) + " MiB at the peak; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// The packer makes the builtin resources it writes, so the materials it builds
// before any are registered find no error shader, and that is no error.
TEST(VistrelPack, PackingAsksForNoMissingBuiltinResource)
{
    const fs::path folder = Scratch("quiet");
    // The report joins the pack's error and the number of matching log lines. "0" therefore says
    // two things at once: the error was empty and nothing was logged as not loaded.
    const std::string report = InChildProcess([&]() -> std::string {
        LogCapture log;
        const std::string packed = Pack(SampleText(), folder);
        return packed + std::to_string(log.Count("could not be loaded"));
    });
    EXPECT_EQ(report, "0");
}

// A pack reads none of its own unfinished files as damaged: the mark of its
// unfinished folder once stood where the managers' file goes, and every pack
// logged that file as too short to be one.
TEST(VistrelPack, PackingFindsNoDamagedFileOfItsOwn)
{
    const fs::path folder = Scratch("undamaged");
    const std::string report = InChildProcess([&]() -> std::string {
        LogCapture log;
        // The report starts with the pack's own error, so a failed pack cannot pass as one that
        // logged nothing.
        std::string logged = Pack(SampleText(), folder);
        for (const LogCapture::Entry& entry : log.entries())
        {
            if (entry.message.find("Invalid serialized file") != std::string::npos)
                logged += entry.message + "\n";
        }
        return logged;
    });
    EXPECT_EQ(report, "");
}

// Every stored kind (managers, preload data, scripts, textures, meshes,
// materials, game objects, Transforms, script components) reads back and
// writes again to the same bytes. A loaded shader frees its parsed form once
// it wakes, so its packed bytes stand in for it here; shaders have their own
// round trip (PackedShadersTests).
TEST(VistrelPack, PackedFilesWriteBackToTheSameBytes)
{
    const fs::path packed = Scratch("packed");
    const fs::path rewritten = Scratch("rewritten");
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string error = Pack(SampleText(), packed);
        if (!error.empty())
            return error;
        // The manager loads and rewrites the copy, while the first folder stays untouched as the
        // reference for the comparison and as the source of the shader bytes.
        fs::copy(packed, rewritten);
        PersistentManager& manager = GetPersistentManager();
        // The files are loaded in the order of the list, and the writing starts after the last one
        // is in. Scripts in a level thus have their classes at hand by the time their file is
        // loaded.
        for (const char* file : kSerializedFiles)
        {
            if (manager.LoadFileCompletely((rewritten / file).c_str()) != 0)
                return std::string("cannot load ") + file;
        }
        std::string differences;
        for (const char* file : kSerializedFiles)
        {
            // Chooses the bytes for one object during the write. An object that is no shader
            // returns true with the data as it is. For a shader, the object's place in its file is
            // looked up and the data is filled from the same place in the packed folder; if either
            // step fails, the result is false.
            const PersistentManager::WrittenDataEditor packedShaders = [&](Object& object, dynamic_array<uint8_t>& data) {
                SerializedObjectIdentifier place;
                return !object.Is<Shader>() || (manager.InstanceIDToSerializedObjectIdentifier(object.GetInstanceID(), place) &&
                                                StoredObjectBytes(packed / file, place.localIdentifierInFile, data));
            };
            if (!manager.WriteFile((rewritten / file).c_str(), packedShaders))
                return std::string("cannot write ") + file;
            // The rewritten file is compared as a whole, so a change in order, padding or header
            // shows too. Files that differ are collected, and one run names them all.
            if (ReadFile(rewritten / file) != ReadFile(packed / file))
                differences += std::string(file) + " differs; ";
        }
        return differences;
    });
    EXPECT_EQ(report, "");
}

// Each case holds one description with a single mistake and the full message it must give. The
// message starts with the place in the JSON, counted from 0, so scenes[0].objects[0].scripts[0] is
// the first script of the first object of the first scene. The cases share one child process and
// one target folder, which also shows that a refused pack does not disturb the next one.
TEST(VistrelPack, FaultsFoundWhilePackingNameTheirPlaceAndWriteNothing)
{
    const fs::path folder = Scratch("faulty");
    const std::string report = InChildProcess([&]() -> std::string {
        // Wraps the JSON of one object in a scene, so a case shows just the part that matters. The
        // cases on tags and layers of the description itself are written out in full.
        const auto object = [](const std::string& json) { return R"({"scenes":[{"name":"Main","objects":[)" + json + "]}]}"; };
        const struct
        {
            std::string json;
            const char* error;
        } cases[] = {
            { object(R"({"name":"a","scripts":[{"class":"Missing"}]})"),
              "scenes[0].objects[0].scripts[0]: no script class 'Assembly-CSharp.dll:Missing' in the program's managed images" },
            { object(R"({"name":"a","scripts":[{"class":"Settings"}]})"),
              "scenes[0].objects[0].scripts[0]: 'Assembly-CSharp.dll:Settings' is not a script component class" },
            { object(R"({"name":"a","tag":"Enemy"})"), "scenes[0].objects[0].tag: no tag 'Enemy' (list it under \"tags\")" },
            { object(R"({"name":"a","layer":"Ground"})"), "scenes[0].objects[0].layer: no layer 'Ground' (list it under \"layers\")" },
            // The engine registers its own tags and layers first: a user one of the same name could never be chosen.
            { R"({"tags":["Enemy","Player"],"scenes":[{"name":"Main"}]})", "tags[1]: the engine has a tag of this name" },
            { R"({"layers":[{"index":3,"name":"Glass"},{"index":8,"name":"Water"}],"scenes":[{"name":"Main"}]})",
              "layers[1].name: the engine has a layer of this name" },
            { object(R"({"name":"a","scripts":[{"class":"Mover","fields":{"spead":1}}]})"),
              "scenes[0].objects[0].scripts[0].fields.spead: the script class has no such field" },
            { object(R"({"name":"a","scripts":[{"class":"Mover","fields":{"awakeCalls":1}}]})"),
              "scenes[0].objects[0].scripts[0].fields.awakeCalls: the field is not serialized" },
            { object(R"({"name":"a","scripts":[{"class":"Label","fields":{"priority":1.5}}]})"),
              "scenes[0].objects[0].scripts[0].fields.priority: expected a whole number that fits 32 bits" },
            { object(R"({"name":"a","scripts":[{"class":"Label","fields":{"visible":"yes"}}]})"),
              "scenes[0].objects[0].scripts[0].fields.visible: expected true or false" },
            { object(R"({"name":"a","scripts":[{"class":"Label","fields":{"text":3}}]})"),
              "scenes[0].objects[0].scripts[0].fields.text: expected a string" },
            { object(R"({"name":"a","scripts":[{"class":"Mover","fields":{"target":"a/b"}}]})"),
              "scenes[0].objects[0].scripts[0].fields.target: no object of the scene has the path 'a/b'" },
            { object(R"({"name":"a","scripts":[{"class":"Mover","fields":{"target":{"asset":"Brick"}}}]})"),
              "scenes[0].objects[0].scripts[0].fields.target: no texture, mesh or material is named 'Brick'" },
            { object(R"({"name":"a","scripts":[{"class":"Label","fields":{"text":{"asset":"Brick"}}}]})"),
              "scenes[0].objects[0].scripts[0].fields.text: expected a string" },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            const std::string error = Pack(test.json, folder);
            if (error != test.error)
                mismatches += "expected \"" + std::string(test.error) + "\", got \"" + error + "\"; ";
            // The target did not exist before, so after a refusal neither it nor the folder the
            // pack builds in may be there.
            if (fs::exists(folder) || fs::exists(folder.string() + ".partial"))
                mismatches += "files left after \"" + error + "\"; ";
        }
        // A folder packed before stays as it was.
        if (!Pack(object(R"({"name":"a"})"), folder).empty())
            return mismatches + "the sound description did not pack";
        const std::map<std::string, std::string> before = FolderContents(folder);
        // Two things are needed here: the pack has to report an error, and names and bytes in the
        // folder have to equal the snapshot taken before. A pack that cleared the target first and
        // then failed would break the second.
        if (Pack(object(R"({"name":"a","tag":"Enemy"})"), folder).empty() || FolderContents(folder) != before)
            mismatches += "a failed pack changed the folder packed before; ";
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// Only an empty folder or one packed before is replaced: any other folder
// (the description's own, a home folder, a packed folder someone keeps files
// in, the one the shell sits in) keeps every file it had.
TEST(VistrelPack, AnExistingFolderIsReplacedOnlyWhenEmptyOrPackedBefore)
{
    // Made in the child, which ends without its clean-up, the scratch folder would stay.
    const fs::path root = Scratch("existing");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string json = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";
        // The table keeps plain pointers into this string, so it has to stay alive as long as the
        // cases do.
        const std::string notPacked = " exists and holds files but no packed data (no globalgamemanagers); it is left as it is";
        const struct
        {
            const char* name;
            std::vector<const char*> files;
            // Packed as "." from inside the folder.
            bool fromInside;
            // Follows the folder's name in the refusal; nullptr where the folder is replaced.
            const char* refusal;
        } cases[] = {
            { "empty", {}, false, nullptr },
            { "packed-before", { "globalgamemanagers", "level0", "level7" }, false, nullptr },
            { "sources", { "sample.json", "lit.glsl" }, false, notPacked.c_str() },
            { "unrelated", { "notes.txt" }, false, notPacked.c_str() },
            { "packed-beside-sources", { "globalgamemanagers", "level0", "sample.json" }, false,
              " holds sample.json, which no pack writes; it is left as it is" },
            { "packed-holding-a-folder", { "globalgamemanagers", "level0", "textures/" }, false,
              " holds textures, which no pack writes; it is left as it is" },
            // A pack numbers its scenes without leading zeros: this is someone's copy of a scene.
            { "packed-beside-a-copy", { "globalgamemanagers", "level0", "level01" }, false,
              " holds level01, which no pack writes; it is left as it is" },
            { "working-folder", { "globalgamemanagers", "level0" }, true, " is the working folder or holds it; it is left as it is" },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path folder = root / test.name;
            fs::create_directories(folder);
            // A name that ends in a slash stands for a folder: "textures/" becomes a folder
            // textures with a folder kept inside it. Other names become small files with the text
            // "kept".
            for (const std::string file : test.files)
            {
                if (file.back() == '/')
                    fs::create_directories(folder / file / "kept");
                else
                    std::ofstream(folder / file) << "kept";
            }
            const std::map<std::string, std::string> before = FolderContents(folder);
            // The working folder belongs to the whole process, so it is put back right after the
            // pack, before the next case and before the comparisons.
            const fs::path working = fs::current_path();
            if (test.fromInside)
                fs::current_path(folder);
            const std::string error = Pack(json, test.fromInside ? fs::path(".") : folder);
            fs::current_path(working);
            // A case without a refusal expects an empty error. The others expect the folder's full
            // name in front of the text, also in the case where the pack was given just a dot.
            if (error != (test.refusal == nullptr ? "" : folder.string() + test.refusal))
                mismatches += std::string(test.name) + ": got \"" + error + "\"; ";
            // The description has one scene, so a replaced folder must hold level0 and must have
            // lost the level7 put there before. A refused folder must equal the snapshot, and the
            // nested folder inside textures is looked for on its own.
            const std::map<std::string, std::string> after = FolderContents(folder);
            if (test.refusal == nullptr ? (after.count("level0") == 0 || after.count("level7") != 0)
                                        : after != before || (fs::exists(folder / "textures") && !fs::exists(folder / "textures" / "kept")))
                mismatches += std::string(test.name) + ": the folder holds the wrong files; ";
            // Both helper folders are checked for each case, replaced or refused: the one the new
            // data is built in and the one the old data is moved to.
            if (fs::exists(folder.string() + ".partial") || fs::exists(folder.string() + ".previous"))
                mismatches += std::string(test.name) + ": files left beside the folder; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// A data folder given as a link, where the folder lives on another disk, stays
// a link: the folder it leads to is packed, or made when it is not there yet.
TEST(VistrelPack, AFolderGivenAsALinkStaysALinkToThePackedFolder)
{
    const fs::path root = Scratch("linked");
    fs::create_directories(root / "disk");
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string json = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";
        // The cases differ in how the link is written: relative, absolute, ending in a slash and
        // leading to another link. The last one leads to the link made by the second case, so
        // their order matters.
        const struct
        {
            const char* name;
            // Where the link leads, from the folder it lies in.
            fs::path target;
            std::vector<const char*> files;
        } cases[] = {
            { "to-empty", "disk/empty", {} },
            { "to-packed", root / "disk" / "packed", { "globalgamemanagers", "level7" } },
            { "to-nothing-yet", "disk/new/", {} },
            { "to-a-link", "to-packed", {} },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path link = root / test.name;
            // Works out the real folder behind the target. For the link to a link this is
            // disk/packed. A target that ends in a slash gives a path with an empty last part,
            // which is cut off so that the suffixes checked below attach to the folder's name.
            fs::path folder = fs::weakly_canonical(root / test.target);
            if (!folder.has_filename())
                folder = folder.parent_path();
            // In this one case the folder is left out on purpose, so the pack has to make the
            // folder the link leads to.
            if (std::string(test.name) != "to-nothing-yet")
                fs::create_directories(folder);
            for (const char* file : test.files)
                std::ofstream(folder / file) << "kept";
            // The link is made with the target text as written in the case. The check after the
            // pack compares that same text, so a link remade with a resolved path would be
            // noticed.
            fs::create_directory_symlink(test.target, link);
            const std::string error = Pack(json, link);
            if (!error.empty())
                mismatches += std::string(test.name) + ": got \"" + error + "\"; ";
            std::error_code failure;
            // symlink_status looks at the link itself, where a plain status call would follow it
            // and describe the folder behind it.
            if (!fs::is_symlink(fs::symlink_status(link)) || fs::read_symlink(link, failure) != test.target)
                mismatches += std::string(test.name) + ": the link was not kept; ";
            // When the folder is not there, an empty map takes its place, so the case is reported
            // as not packed and the other cases still run.
            const std::map<std::string, std::string> after = fs::is_directory(folder) ? FolderContents(folder) : std::map<std::string, std::string>();
            if (after.count("level0") == 0 || after.count("level7") != 0)
                mismatches += std::string(test.name) + ": the folder it leads to was not packed; ";
            // Helper folders could be left beside the link or beside the folder it leads to, so
            // both places are checked. symlink_status also finds a link that leads nowhere, which
            // fs::exists on the path alone would call absent.
            for (const fs::path& beside : { link, folder })
            {
                if (fs::exists(fs::symlink_status(beside.string() + ".partial")) || fs::exists(fs::symlink_status(beside.string() + ".previous")))
                    mismatches += std::string(test.name) + ": files left beside " + beside.string() + "; ";
            }
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// An empty folder argument (an unset variable in a script) names no folder:
// it is refused with a message, and the current folder keeps its files.
TEST(VistrelPack, AnEmptyFolderArgumentIsRefusedAndTheCurrentFolderKept)
{
    const fs::path current = Scratch("current");
    fs::create_directories(current);
    const std::string report = InChildProcess([&]() -> std::string {
        // These are names a pack writes, so by its contents this folder would count as one packed
        // before. The list of files alone would not protect it; the empty argument itself has to
        // be refused.
        for (const char* file : { "globalgamemanagers", "level0" })
            std::ofstream(current / file) << "kept";
        const std::map<std::string, std::string> before = FolderContents(current);
        fs::current_path(current);
        const std::string error = Pack(R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})", "");
        std::string mismatches;
        // The exact message is compared because another refusal, such as the one for the working
        // folder, would also keep the files but would tell the user the wrong thing.
        if (error != "the data folder argument is empty")
            mismatches += "got \"" + error + "\"; ";
        if (FolderContents(current) != before)
            mismatches += "the current folder changed; ";
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// A float field takes every number that rounds to a float, the largest float
// as float printers write it ("3.4028235e38", a hair above it) included.
TEST(VistrelPack, FloatFieldsTakeEveryNumberThatRoundsToAFloat)
{
    const fs::path folder = Scratch("float-fields");
    const std::string report = InChildProcess([&]() -> std::string {
        // The largest float is 3.4028234663852886e38 and the next step would be 2 to the 128th,
        // about 3.4028236692e38. The text 3.4028235e38 lies between them but below their middle,
        // so it rounds down to the largest float and is taken. 3.5e38 and -1e39 lie beyond that
        // middle and are refused.
        const struct
        {
            const char* speed;
            const char* error;
        } cases[] = {
            { "3.4028235e38", "" },
            { "-3.4028235e38", "" },
            { "3.4028234663852886e38", "" },
            { "3.5e38", "scenes[0].objects[0].scripts[0].fields.speed: expected a number that fits a float" },
            { "-1e39", "scenes[0].objects[0].scripts[0].fields.speed: expected a number that fits a float" },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            // The number is put into the JSON without quotes and exactly as written in the case,
            // so the digits reach the parser as they stand.
            const std::string error =
                Pack(std::string(R"({"scenes":[{"name":"Main","objects":[{"name":"a","scripts":[{"class":"Mover","fields":{"speed":)") + test.speed +
                         "}}]}]}]}",
                     folder);
            if (error != test.error)
                mismatches += std::string(test.speed) + ": expected \"" + test.error + "\", got \"" + error + "\"; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// A data folder is made in a folder that exists: one given in a missing folder,
// or under a file, is refused by what is wrong with it, not as a lock that failed.
TEST(VistrelPack, AFolderWithNoFolderToGoInIsRefusedByName)
{
    const fs::path root = Scratch("no-parent");
    fs::create_directories(root);
    // A plain file is put where the second case wants a parent folder. Its name exists, so the
    // pack has to tell "does not exist" from "is not a folder".
    std::ofstream(root / "file") << "kept";
    const struct
    {
        fs::path folder;
        std::string error;
    } cases[] = {
        { root / "missing" / "Data", (root / "missing" / "Data").string() + ": the folder it goes in, " + (root / "missing").string() + ", does not exist" },
        { root / "file" / "Data", (root / "file" / "Data").string() + ": the folder it goes in, " + (root / "file").string() + ", is not a folder" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.folder);
        EXPECT_EQ(PackInChild(R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})", test.folder), test.error);
    }
    // A refused pack must not make the parent folder on its way. The one entry left in the root is
    // the plain file, so no lock or helper file was left there either.
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_EQ(FolderContents(root).size(), 1u);
}

// A relative folder in a working folder that was removed names no place: the
// pack says so and fails, rather than ending the program on the lookup.
TEST(VistrelPack, ARelativeFolderInARemovedWorkingFolderIsRefused)
{
    const fs::path removed = Scratch("removed");
    fs::create_directories(removed);
    const std::string report = InChildProcess([&]() -> std::string {
        // The child enters the folder and then removes it, which leaves the process with a working
        // folder that has no path. This happens in the child so that the test process keeps its
        // own working folder.
        fs::current_path(removed);
        fs::remove(removed);
        const std::string error = Pack(R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})", "Data");
        // rfind with position 0 matches at the very start, which makes it a test for a prefix. The
        // rest of the message is the system's reason and is left open, since its wording is not
        // fixed.
        return error.rfind("cannot find where the data folder Data lies: ", 0) == 0 ? "" : "got \"" + error + "\"";
    });
    EXPECT_EQ(report, "");
}

// The folders a pack builds in and moves the old folder to lie beside the
// target: one of those names that a stopped run left is removed, anyone
// else's file or folder keeps everything it had and the pack fails.
TEST(VistrelPack, FoldersBesideTheTargetAreRemovedOnlyWhenEmptyOrPackedBefore)
{
    const fs::path root = Scratch("beside");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string json = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";
        const std::string notPacked = " exists and holds files but no packed data (no globalgamemanagers); it is left as it is";
        // Each case puts one thing beside the target, under the name of the building folder or of
        // the set-aside folder. Without a refusal the pack must remove it and succeed; with one,
        // the message must name that path and not the target.
        const struct
        {
            const char* name;
            const char* suffix;
            // A plain file of that name, or a folder holding these files.
            bool isFolder;
            std::vector<const char*> files;
            const char* refusal;
        } cases[] = {
            { "partial-empty", ".partial", true, {}, nullptr },
            { "partial-stopped", ".partial", true, { "boot.config", "globalgamemanagers" }, nullptr },
            { "partial-someone-elses", ".partial", true, { "notes.txt" }, notPacked.c_str() },
            { "partial-file", ".partial", false, {}, " exists and is not a folder" },
            { "previous-packed", ".previous", true, { "globalgamemanagers", "level0" }, nullptr },
            { "previous-backup", ".previous", true, { "sample.json", "lit.glsl" }, notPacked.c_str() },
            { "previous-file", ".previous", false, {}, " exists and is not a folder" },
        };
        // A file's bytes, or a folder's file names and bytes.
        const auto contents = [](const fs::path& path) {
            // A file and a folder are both turned into one string, so the check below can compare
            // before and after without knowing which kind the case made.
            if (!fs::is_directory(path))
                return ReadFile(path);
            std::string all;
            for (const auto& [name, bytes] : FolderContents(path))
                all += name + ":" + bytes + ";";
            return all;
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path folder = root / test.name;
            // The target folder is not created here. After a pass level0 must therefore be in it,
            // and after a refusal the target must still not exist.
            const fs::path beside = folder.string() + test.suffix;
            if (test.isFolder)
                fs::create_directories(beside);
            else
                std::ofstream(beside) << "kept";
            for (const char* file : test.files)
                std::ofstream(beside / file) << "kept";
            const std::string before = contents(beside);
            const std::string error = Pack(json, folder);
            if (error != (test.refusal != nullptr ? beside.string() + test.refusal : ""))
                mismatches += std::string(test.name) + ": got \"" + error + "\"; ";
            // True means that something is wrong. Without a refusal, that is a helper folder still
            // there or a target without level0; with one, it is a target that appeared or a helper
            // whose contents changed.
            const bool left = test.refusal == nullptr ? fs::exists(fs::symlink_status(beside)) || !fs::exists(folder / "level0")
                                                      : fs::exists(folder) || contents(beside) != before;
            if (left)
                mismatches += std::string(test.name) + ": the wrong files are left; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// A pack stopped between setting the old folder aside and moving the new one
// in leaves the old folder only as ".previous": a later pack puts it back
// before anything can fail, so a failing pack keeps it as it was.
TEST(VistrelPack, AFolderLeftSetAsideIsPutBackByALaterPackThatFails)
{
    const fs::path root = Scratch("set-aside");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        const std::string sound = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";
        const std::string badLayer = R"({"scenes":[{"name":"Main","objects":[{"name":"a","layer":"Nowhere"}]}]})";
        // The cases fail for two different reasons: the first because the scene names a layer that
        // was never listed, the second because the building folder belongs to someone else. Both
        // have to happen after the old folder is back in its place.
        const struct
        {
            const char* name;
            // These are references to the two strings above, which live as long as the table.
            const std::string& json;
            // Someone else's folder where the new one would be built.
            bool foreignStaging;
        } cases[] = {
            { "refused-description", badLayer, false },
            { "staging-someone-elses", sound, true },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path folder = root / test.name;
            const fs::path previous = folder.string() + ".previous";
            if (!Pack(sound, folder).empty())
                return std::string(test.name) + ": the sound description did not pack";
            const std::map<std::string, std::string> before = FolderContents(folder);
            // The rename leaves the disk as a stopped run would: the packed folder stands under
            // the set-aside name and the target name is free.
            fs::rename(folder, previous);
            if (test.foreignStaging)
            {
                fs::create_directories(folder.string() + ".partial");
                std::ofstream(folder.string() + ".partial/notes.txt") << "kept";
            }
            // The pack is expected to fail here. If it succeeded, the folder would hold new data
            // and the comparison below would say nothing about putting the old one back.
            if (Pack(test.json, folder).empty())
                mismatches += std::string(test.name) + ": the pack did not fail; ";
            if (!fs::is_directory(folder) || FolderContents(folder) != before)
                mismatches += std::string(test.name) + ": the folder packed before was not put back; ";
            // The old data must have been moved and not copied, so nothing may remain under the
            // set-aside name.
            if (fs::exists(fs::symlink_status(previous)))
                mismatches += std::string(test.name) + ": the set-aside folder is still there; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

namespace
{
    // Packs each description into `folder` in a child process of its own, all
    // let go at the same moment; each child's error, empty on success.
    std::vector<std::string> PackAtOnce(const std::vector<std::string>& descriptions, const fs::path& folder)
    {
        // This pipe is the starting gate: each child waits in a read on it until the parent has
        // forked them all. Without it the first child could be done before the last one exists,
        // and the packs would not overlap.
        int start[2];
        if (pipe(start) != 0)
            return { "pipe failed" };
        std::vector<std::pair<pid_t, int>> children;
        // Output still in the buffers would be copied into each child by fork and could then be
        // printed more than once.
        std::fflush(nullptr);
        for (const std::string& json : descriptions)
        {
            int report[2];
            // When no further pipe can be made, the loop ends with fewer children. The returned
            // list is then shorter than the list of descriptions, and the caller's comparison
            // fails.
            if (pipe(report) != 0)
                break;
            const pid_t child = fork();
            if (child == 0)
            {
                // The child drops the ends it does not use. If it kept the writing end of the
                // gate, its own read could never see the end of the pipe when the parent closes
                // without releasing it.
                close(start[1]);
                close(report[0]);
                char go = 0;
                // The parent writes one byte for each child and each child takes one byte, so a
                // result of 1 is its signal to go. Any other result means the gate was closed
                // before it got its byte.
                const std::string error = read(start[0], &go, 1) == 1 ? Pack(json, folder) : "not started";
                const bool written = write(report[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
                // _exit ends the child without running the clean-up and the exit handlers it
                // inherited, which belong to the test process. Status 1 tells the parent that the
                // report could not be written in full.
                _exit(written ? 0 : 1);
            }
            // The parent must close its copy of the writing end. Otherwise the read loop below
            // would never reach the end of the channel, even after the child is gone.
            close(report[1]);
            children.emplace_back(child, report[0]);
        }
        close(start[0]);
        // One write carries a byte for each child, so they are all let go together: with two
        // children the text is "gg".
        const std::string go(children.size(), 'g');
        const bool started = write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
        // Closing the gate lets a child that got no byte see the end of the pipe and report "not
        // started" instead of waiting forever.
        close(start[1]);
        std::vector<std::string> errors;
        for (const auto& [child, channel] : children)
        {
            std::string error = started ? "" : "not started; ";
            char buffer[4096];
            // The channel is read to its end before waitpid. In the other order a child with a
            // report larger than the pipe's buffer would block in its write while the parent waits
            // for it to end.
            for (ssize_t count; (count = read(channel, buffer, sizeof(buffer))) > 0;)
                error.append(buffer, static_cast<size_t>(count));
            close(channel);
            int status = 0;
            waitpid(child, &status, 0);
            // A crash or a non-zero exit adds to the error text, so a child that died without a
            // word does not look like a successful pack.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                error += " [child ended with status " + std::to_string(status) + "]";
            errors.push_back(error);
        }
        return errors;
    }
}

// Two packs of one folder at once take turns: both succeed, and the folder is
// the whole of one of them, never a mixture.
TEST(VistrelPack, PacksOfOneFolderAtOnceEachWriteTheWholeFolder)
{
    // The two descriptions differ in a boot setting, in the scene's name and in the number of
    // objects. Files of one run mixed with files of the other would therefore match neither
    // result.
    const std::vector<std::string> descriptions = {
        R"({"boot":{"run":"first"},"scenes":[{"name":"First","objects":[{"name":"a"}]}]})",
        R"({"boot":{"run":"second"},"scenes":[{"name":"Second","objects":[{"name":"b"},{"name":"c"}]}]})",
    };
    // Each description is first packed on its own, and the contents become the two results allowed
    // later. Comparing with these avoids saying which of the packs has to finish last.
    std::vector<std::map<std::string, std::string>> alone;
    for (size_t i = 0; i < descriptions.size(); ++i)
    {
        const fs::path folder = Scratch("alone-" + std::to_string(i));
        ASSERT_EQ(PackInChild(descriptions[i], folder), "");
        alone.push_back(FolderContents(folder));
    }
    const fs::path folder = Scratch("at-once");
    // Which pack comes first depends on timing, so the race is run four times, each from a target
    // that does not exist yet.
    for (int round = 0; round < 4; ++round)
    {
        fs::remove_all(folder);
        // The expected value is a list with one empty error for each description, so a pack that
        // failed and a child that was never started are both noticed.
        EXPECT_EQ(PackAtOnce(descriptions, folder), std::vector<std::string>(descriptions.size())) << "round " << round;
        ASSERT_TRUE(fs::is_directory(folder)) << "round " << round;
        const std::map<std::string, std::string> contents = FolderContents(folder);
        EXPECT_TRUE(std::find(alone.begin(), alone.end(), contents) != alone.end()) << "round " << round;
        // The pack that had to wait moves the first one's folder aside, so the end of the race is
        // also a check that neither helper folder stays behind.
        EXPECT_FALSE(fs::exists(folder.string() + ".partial") || fs::exists(folder.string() + ".previous")) << "round " << round;
    }
}

// Bones are objects of the renderer's own hierarchy, one per bone its mesh is
// weighted to; blend-shape weights name shapes of the mesh.
TEST(VistrelPack, SkinnedRenderersRefuseBonesAndShapesTheirMeshLacks)
{
    const fs::path folder = Scratch("faulty-skins");
    const std::string report = InChildProcess([&]() -> std::string {
        // Builds a scene around the renderer text of a case. Object a has the chain a/b and a/b/c
        // below it, and other stands beside it as a root, so it exists in the scene but outside
        // the renderer's hierarchy. The mesh arm has two bones and one blend shape named Wide; the
        // cube has neither.
        const auto scene = [](const std::string& renderer) {
            return R"({"meshes":[{"name":"arm","skinned":{"shape":"strip","blendShape":{"name":"Wide"}}},{"name":"box","primitive":"cube"}],
                       "scenes":[{"name":"Main","objects":[{"name":"a","skinnedRenderer":{)" +
                   renderer + R"(},"children":[{"name":"b","children":[{"name":"c"}]}]},{"name":"other"}]}]})";
        };
        // The messages share this beginning, so a case lists just the part that follows, such as
        // ".bones[1]: ..." for the second bone.
        const std::string place = "scenes[0].objects[0].skinnedRenderer";
        const struct
        {
            std::string renderer;
            std::string error;
        } cases[] = {
            { R"("mesh":"arm","bones":["a/b","a/x"])", place + ".bones[1]: no object of the scene has the path 'a/x'" },
            { R"("mesh":"arm","bones":["a/b","b/c"])", place + ".bones[1]: no object of the scene has the path 'b/c'" },
            { R"("mesh":"arm","bones":["a/b","other"])", place + ".bones[1]: 'other' is neither the renderer's object nor one below it" },
            { R"("mesh":"arm","bones":["a","a/b"],"rootBone":"other")", place + ".rootBone: 'other' is neither the renderer's object nor one below it" },
            { R"("mesh":"arm","bones":["a","a/b"],"rootBone":"a/d")", place + ".rootBone: no object of the scene has the path 'a/d'" },
            { R"("mesh":"arm","bones":["a/b"])", place + ".bones: the mesh 'arm' is weighted to 2 bones, and 1 are given" },
            { R"("mesh":"arm","bones":["a","a/b","a/b/c"])", place + ".bones: the mesh 'arm' is weighted to 2 bones, and 3 are given" },
            { R"("mesh":"box","bones":["a"])", place + ".bones: the mesh 'box' is weighted to 0 bones, and 1 are given" },
            { R"("mesh":"arm","bones":["a","a/b"],"blendShapeWeights":{"Wide":10,"Narrow":5})",
              place + ".blendShapeWeights.Narrow: the mesh 'arm' has no blend shape of this name" },
            { R"("mesh":"box","blendShapeWeights":{"Wide":10})", place + ".blendShapeWeights.Wide: the mesh 'box' has no blend shape of this name" },
        };
        std::string mismatches;
        for (const auto& test : cases)
        {
            // The bones are given as paths from the scene's root. That is why "b/c" is refused
            // although an object c exists below b: its path is a/b/c.
            const std::string error = Pack(scene(test.renderer), folder);
            if (error != test.error)
                mismatches += "expected \"" + test.error + "\", got \"" + error + "\"; ";
            if (fs::exists(folder) || fs::exists(folder.string() + ".partial"))
                mismatches += "files left after \"" + error + "\"; ";
        }
        // The last description shows that the rule is about belonging and number, not about order:
        // the deepest object comes first in the list, a itself second, and two bones match the two
        // of the mesh. Without it, a packer that refused all skinned renderers would pass.
        if (!Pack(scene(R"("mesh":"arm","bones":["a/b/c","a"],"rootBone":"a","blendShapeWeights":{"Wide":10})"), folder).empty())
            mismatches += "the sound description did not pack";
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

namespace
{
    // Two decimals hide tiny rounding differences from the transform maths, so the expected
    // strings stay stable. Where single bits matter, Bits is used instead.
    std::string Describe(const Vector3f& v)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "(%.2f %.2f %.2f)", v.x, v.y, v.z);
        return text;
    }

    // Looks at direct children and returns the first one of that name, or null. Callers that use
    // the result at once rely on the sample having the object, so renaming Head, Glasses or Hat
    // there means changing them here.
    GameObject* FindChild(Transform& parent, const char* name)
    {
        for (Transform* child : parent.GetChildren())
        {
            if (std::string(child->GetName()) == name)
                return child->GetGameObjectPtr();
        }
        return nullptr;
    }

    // Finds the first component whose managed class is exactly the one asked for; a class derived
    // from it does not match. The instance is then read through the native struct that mirrors the
    // class, which is why the class has to be compared before the cast. Null when the object has
    // no such script.
    template<class Script>
    Script* ScriptOf(GameObject& gameObject)
    {
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            auto* behaviour = dynamic_cast<MonoBehaviour*>(gameObject.ComponentAt(i));
            if (behaviour != nullptr && behaviour->GetClass() == Script::StaticClass())
                return reinterpret_cast<Script*>(behaviour->GetInstance());
        }
        return nullptr;
    }

    // "name[active] position children..." for a tree, depth first.
    void DescribeTree(Transform& transform, std::string& out)
    {
        // Each object writes its name, "[off]" when it is not active, and its local position.
        // Children follow in braces, and a space ends each entry. A parent with one child comes
        // out as "Shoulder(0.00 0.00 0.00){Elbow(0.00 1.00 0.00) } ".
        GameObject& gameObject = *transform.GetGameObjectPtr();
        out += std::string(gameObject.GetName()) + (gameObject.IsActive() ? "" : "[off]") + Describe(transform.GetLocalPosition());
        if (transform.GetChildCount() > 0)
        {
            out += "{";
            for (Transform* child : transform.GetChildren())
                DescribeTree(*child, out);
            out += "}";
        }
        out += " ";
    }

    std::string DescribeScene(RuntimeScene& scene)
    {
        // The roots are written in the order the scene keeps them, which is also the order that
        // the calls to Root count by.
        std::string out = std::string(scene.name.c_str()) + ": ";
        for (int32_t root : scene.GetRoots())
            DescribeTree(*dynamic_instanceID_cast<GameObject>(root)->GetTransform(), out);
        return out;
    }

    std::string DescribeMover(TestScripts::Mover* mover)
    {
        if (mover == nullptr)
            return "no mover";
        // The field holds a managed wrapper, so the target is reached in two steps: from the
        // wrapper to its instance ID, and from the ID to the object. A target that is no Transform
        // is reported as "none".
        const int32_t target = GetInstanceIDFromScriptingWrapper(mover->target);
        const Transform* targetTransform = dynamic_instanceID_cast<Transform>(target);
        // to_string gives six decimals, and four characters of them are kept: 2.500000 becomes
        // "2.50".
        return "speed " + std::to_string(mover->speed).substr(0, 4) + " target " +
               (targetTransform != nullptr ? targetTransform->GetName() : "none");
    }

    // A target that is one of the description's meshes, read back from the assets file.
    std::string DescribeAssetTarget(TestScripts::Mover* mover)
    {
        if (mover == nullptr)
            return "no mover";
        // The cast gives null both for an empty reference and for an object of another type, and
        // both are reported as no mesh.
        const Mesh* mesh = dynamic_instanceID_cast<Mesh>(GetInstanceIDFromScriptingWrapper(mover->target));
        if (mesh == nullptr)
            return "target is no mesh";
        return std::string("target mesh ") + mesh->GetName() + ", " + std::to_string(mesh->GetVertexCount()) + " vertices";
    }

    std::string DescribeCalls(TestScripts::Mover* mover)
    {
        if (mover == nullptr)
            return "no mover";
        return "awake " + std::to_string(mover->awakeCalls) + " start " + std::to_string(mover->startCalls) + " updates " +
               std::to_string(mover->updateCalls);
    }

    GameObject& Root(RuntimeScene& scene, size_t index)
    {
        // at() throws when the index is past the last root, so a scene with too few objects ends
        // the run instead of reading outside the list.
        return *dynamic_instanceID_cast<GameObject>(scene.GetRoots().at(index));
    }

    // One player frame as the platform layer runs it: a newly set loop first.
    void RunFrame()
    {
        ApplyPendingPlayerLoop();
        PlayerLoop();
    }

    // Loads the second scene next to the first.
    RuntimeScene* LoadLounge(RuntimeSceneManager& scenes)
    {
        LoadSceneOperation* lounge = scenes.LoadSceneAsync("Lounge", -1, { kLoadSceneAdditive, 0 }, false);
        if (lounge == nullptr)
            return nullptr;
        // Waiting here finishes the load at once, so the caller needs no frames in between. The
        // operation is released just after that, and the scene is then looked up by name, which
        // gives null if the load did not produce it.
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        lounge->Release();
        return scenes.FindSceneByName("Lounge");
    }
}

// Checks that names, hierarchy, active state, script fields and references survive the way from
// the description through the packed files into a running player. The sample is the input, so the
// expected text is a written-out picture of both of its scenes.
TEST(VistrelPack, PlayerStartsOnThePackedFolderWithItsScenesAndScripts)
{
    const std::string report = PlaySample("player", [](RuntimeSceneManager& scenes) {
        // One frame runs before the scene is described, as in a player that is already up.
        RunFrame();
        RuntimeScene& studio = *scenes.GetSceneAt(0);
        std::string out = DescribeScene(studio) + "\n";
        GameObject& avatar = Root(studio, 0);
        GameObject& glasses = *FindChild(*FindChild(*avatar.GetTransform(), "Head")->GetTransform(), "Glasses");
        // The local positions of Avatar, Head and Glasses would add up to (0.00 1.65 2.10). The
        // expected (0.10 1.65 2.00) has the 0.10 on the x axis, so the line also proves that a
        // rotation above the glasses was stored and applied.
        out += "glasses world " + Describe(glasses.GetTransform()->GetPosition()) + " scale " +
               Describe(glasses.GetTransform()->GetLocalScale()) + "\n";
        if (TestScripts::Label* label = ScriptOf<TestScripts::Label>(avatar))
            out += "label " + std::string(ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(label->text)).c_str()) + " " +
                   std::to_string(label->priority) + (label->visible ? " visible" : " hidden") + "\n";
        // The glasses refer to an object of the same scene, while the hat below refers to a mesh
        // in the shared assets file. Together they cover references within a file and across
        // files.
        out += "glasses " + DescribeMover(ScriptOf<TestScripts::Mover>(glasses)) + "\n";
        GameObject& hat = *FindChild(*FindChild(*avatar.GetTransform(), "Head")->GetTransform(), "Hat");
        out += "hat " + DescribeAssetTarget(ScriptOf<TestScripts::Mover>(hat)) + "\n";
        RuntimeScene* lounge = LoadLounge(scenes);
        if (lounge == nullptr)
            return out + "the second scene did not load";
        out += DescribeScene(*lounge) + "\n";
        out += "sofa " + DescribeMover(ScriptOf<TestScripts::Mover>(Root(*lounge, 0))) + "\n";
        // The second scene is loaded next to the first, so two are open, and loading alone must
        // not change which one is active.
        out += "open scenes " + std::to_string(scenes.GetSceneCount()) + ", active " + scenes.GetActiveScene()->name.c_str() + "\n";
        return out;
    });
    EXPECT_EQ(report, "Studio: Avatar(0.00 0.00 2.00){Head(0.00 1.60 0.00){Glasses(0.00 0.05 0.10) Hat(0.00 0.20 0.00) } "
                      "Hands[off](0.00 1.00 0.30) } Backdrop(0.00 0.00 -3.00) Cube(0.00 1.00 0.00) Main Camera(0.00 1.50 -4.00) Sun(0.00 3.00 0.00) "
                      "Arm(1.50 0.00 0.50){Shoulder(0.00 0.00 0.00){Elbow(0.00 1.00 0.00) } } \n"
                      "glasses world (0.10 1.65 2.00) scale (1.20 1.20 1.20)\n"
                      "label Guest 3 visible\n"
                      "glasses speed 2.50 target Head\n"
                      "hat target mesh Ball, 425 vertices\n"
                      "Lounge: Sofa(1.00 0.00 -1.00) \n"
                      "sofa speed 0.50 target Sofa\n"
                      "open scenes 2, active Studio\n");
}

// Waits for the scene loader to wake the objects of a level: they stay
// persistent, hence inactive, once loaded, so no script is awoken yet.
TEST(VistrelPack, ScriptsOfThePackedScenesAwakeStartAndUpdate)
{
    const std::string report = PlaySample("player-scripts", [](RuntimeSceneManager& scenes) {
        // Awake and Start must come once and Update once in each frame, so three frames give
        // "awake 1 start 1 updates 3".
        for (int frame = 0; frame < 3; ++frame)
            RunFrame();
        GameObject& avatar = Root(*scenes.GetSceneAt(0), 0);
        GameObject& glasses = *FindChild(*FindChild(*avatar.GetTransform(), "Head")->GetTransform(), "Glasses");
        std::string out = "glasses " + DescribeCalls(ScriptOf<TestScripts::Mover>(glasses)) + "\n";
        RuntimeScene* lounge = LoadLounge(scenes);
        if (lounge == nullptr)
            return out + "the second scene did not load";
        // One more frame runs with both scenes open. The sofa has then seen one update, and the
        // glasses go from 3 to 4 without being awoken or started again.
        RunFrame();
        out += "sofa " + DescribeCalls(ScriptOf<TestScripts::Mover>(Root(*lounge, 0))) + "\n";
        out += "glasses " + DescribeCalls(ScriptOf<TestScripts::Mover>(glasses)) + "\n";
        return out;
    });
    EXPECT_EQ(report, "glasses awake 1 start 1 updates 3\n"
                      "sofa awake 1 start 1 updates 1\n"
                      "glasses awake 1 start 1 updates 4\n");
}

namespace
{
    // Shows the exact bit pattern of a float. Negative zero equals zero in a comparison and could
    // be lost unnoticed, but its bits read 80000000 and not 00000000.
    std::string Bits(float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char text[16];
        std::snprintf(text, sizeof text, "%08x", bits);
        return text;
    }

    // Each byte becomes two hex digits. The cast to unsigned char matters for bytes from 80 up: a
    // negative char would be widened to several leading f digits and cut off by the small buffer.
    // A zero byte inside the string is shown as 00.
    std::string Hex(const core::string& text)
    {
        std::string out;
        char byte[4];
        for (const char c : text)
        {
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
            out += byte;
        }
        return out;
    }
}

// Values at the edges of what a description holds come back from the level
// bit for bit: negative zero, the smallest and largest floats, text beyond
// ASCII, a NUL inside a string and a long string.
TEST(VistrelPack, ExtremeValuesComeBackFromTheLevelBitForBit)
{
    // 70000 characters are more than a 16-bit length can count, so a length cut to 65535 or less
    // would show.
    const std::string longText(70000, 'x');
    const std::string json = R"({"scenes":[{"name":"Main","objects":[
        {"name":"edges","position":[-0.0,1e-45,3.4028235e38],"scale":[-3.4028235e38,-1e-45,-0.0],
         "scripts":[{"class":"Mover","fields":{"speed":-0.0}}]},
        {"name":"tiny","scripts":[{"class":"Mover","fields":{"speed":1.4e-45}}]},
        {"name":"text","scripts":[{"class":"Label","fields":{"text":"a\u0000b \u00e9\u4e2d\ud83d\ude00"}}]},
        {"name":"long","scripts":[{"class":"Label","fields":{"text":")" +
                             longText + R"("}}]}]}]})";
    const std::string report = PlayDescription("player-extremes", json, SampleFolder(), [&](RuntimeSceneManager& scenes) {
        RuntimeScene& scene = *scenes.GetSceneAt(0);
        std::string out;
        Transform& edges = *Root(scene, 0).GetTransform();
        const Vector3f position = edges.GetLocalPosition();
        const Vector3f scale = edges.GetLocalScale();
        out += "position " + Bits(position.x) + " " + Bits(position.y) + " " + Bits(position.z) + "\n";
        out += "scale " + Bits(scale.x) + " " + Bits(scale.y) + " " + Bits(scale.z) + "\n";
        // The first two objects carry the Mover with a speed, the next two the Label with a text,
        // in the order of the description.
        for (size_t i : { size_t(0), size_t(1) })
        {
            const TestScripts::Mover* mover = ScriptOf<TestScripts::Mover>(Root(scene, i));
            out += "speed " + (mover != nullptr ? Bits(mover->speed) : std::string("no mover")) + "\n";
        }
        for (size_t i : { size_t(2), size_t(3) })
        {
            const TestScripts::Label* label = ScriptOf<TestScripts::Label>(Root(scene, i));
            if (label == nullptr)
                return out + "no label\n";
            const core::string text = ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(label->text));
            // The short text is shown byte by byte: 61 00 62 20 is a, NUL, b and a space, followed
            // by characters of two, three and four bytes in UTF-8. The escaped pair at the end
            // must become one character of four bytes. The long text is reported by its size and
            // by a comparison.
            out += "text " + (i == 2 ? Hex(text) : std::to_string(text.size()) + (text == core::string(longText.c_str()) ? " same" : " differs")) + "\n";
        }
        return out;
    }, false, nullptr);
    EXPECT_EQ(report, "position 80000000 00000001 7f7fffff\n"
                      "scale ff7fffff 80000001 80000000\n"
                      "speed 80000000\n"
                      "speed 00000001\n"
                      "text 61006220c3a9e4b8adf09f9880\n"
                      "text 70000 same\n");
}

namespace
{
    // The stage programs of a shader's pass: which variant each keyword state selects.
    std::string DescribeSelection(Shader& shader, const std::vector<std::vector<const char*>>& states, int32_t passIndex = 0)
    {
        const RuntimeShader& runtime = *shader.GetRuntimeShader();
        // The passes are taken from the sub-shader that is active on this device, so passIndex
        // counts within that one.
        const ShaderPass& pass = *runtime.subShaders[runtime.activeSubShader]->passes[passIndex].pass;
        const LocalKeywordSpace& space = shader.GetKeywordSpace();
        std::string out;
        for (const std::vector<const char*>& names : states)
        {
            // The names are turned into a state of this shader's own keyword space, since that is
            // the form in which variants are looked up.
            dynamic_array<core::string> wanted;
            for (const char* name : names)
                wanted.push_back(core::string(name));
            LocalKeywordState state(space, MemLabelId::TempAlloc);
            space.StateFromNames(wanted, state);
            // Index 1 is the vertex stage and 2 the fragment stage, as the program type below
            // shows. Two keyword states thus give four entries, for example " [] runs [] runs
            // [TINT] runs [TINT] runs".
            for (int32_t stage : { 1, 2 })
            {
                if (pass.state.programs[stage] == nullptr)
                {
                    out += " [no program]";
                    continue;
                }
                ShaderProgram& program = *pass.state.programs[stage];
                ShaderProgramCreationRequest request;
                request.programType = stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment;
                int32_t status = kShaderVariantNone;
                ShaderSubProgram* variant = program.FindVariant(state, status, request);
                core::string keywords;
                // The brackets show the keywords of the variant that was found and not those that
                // were asked for. A search that fell back to another variant would print the other
                // variant's keywords and fail the comparison.
                if (variant != nullptr)
                    space.GetKeywordString(program.GetVariantKeywords(variant->GetLayout().index), true, keywords);
                // "runs" needs a variant, a program made from it and the device's support for that
                // program; if any of these is absent, the entry reads "fails".
                const GpuProgram* created = variant != nullptr ? variant->GetGpuProgram() : nullptr;
                out += std::string(" [") + keywords.c_str() + "]" + (created != nullptr && created->IsSupported() ? " runs" : " fails");
            }
        }
        return out;
    }
}

// On the Metal device the player finds the default shaders by name and builds
// their runtime shaders; the sample's material keeps its values; each keyword
// state of the sample's shader selects its own variant, which the device compiles.
TEST(VistrelPack, PlayerFindsTheDefaultShadersAndDrawsWithEachVariant)
{
    const std::string report = PlaySample("player-shaders", [](RuntimeSceneManager&) {
        std::string out;
        for (Shader* shader : { Shader::GetErrorShader(), Shader::GetLoadingShader(), Shader::GetClearShader() })
        {
            // A default shader that was not found is noted and skipped, so the report still shows
            // the others and the material.
            if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
            {
                out += "a default shader is missing\n";
                continue;
            }
            const RuntimeShader& runtime = *shader->GetRuntimeShader();
            out += std::string(shader->GetName()) + (shader->IsSupported() ? " supported" : " unsupported") + ", passes " +
                   std::to_string(runtime.subShaders[runtime.activeSubShader]->passCount) + DescribeSelection(*shader, { {} }) + "\n";
        }
        // The material is found by the full path of its file and its local ID in that file. The
        // path is built from the current folder, so this relies on the player running inside the
        // packed data folder.
        const std::string assets = (fs::current_path() / "globalgamemanagers.assets").string();
        Material* material = dynamic_instanceID_cast<Material>(GetPersistentManager().InstanceIDForPathAndLocalID(assets.c_str(), kSampleTintedMaterialID));
        if (material == nullptr || material->GetShaderIfLoaded() == nullptr)
            return out + "no material";
        const ZerozaPropertySheet& saved = material->GetSavedProperties();
        // at() throws when the material has no such property, so a value that was not stored
        // cannot pass for a default one.
        const ColorRGBA colour = saved.m_Colors.at(FastPropertyName("_Color"));
        const ZerozaTexEnv& texture = saved.m_TexEnvs.at(FastPropertyName("_MainTex"));
        const Object* image = Object::IDToPointer(texture.m_Texture);
        char text[200];
        std::snprintf(text, sizeof(text), "%s on %s [%s] colour %.2f %.2f %.2f %.2f, %s scale %.1f %.1f\n", material->GetName(),
                      material->GetShaderIfLoaded()->GetName(), material->GetShaderKeywordsString().c_str(), colour.r, colour.g, colour.b, colour.a,
                      image != nullptr ? image->GetName() : "no texture", texture.m_Scale.x, texture.m_Scale.y);
        out += text;
        Shader& shader = *material->GetShaderIfLoaded();
        // The shader is asked for its variant with and without TINT, whatever the material itself
        // has switched on.
        return out + shader.GetName() + DescribeSelection(shader, { {}, { "TINT" } }) + "\n";
    }, true);
    // The error shader's runtime shader is the one unsupported shaders share, so it counts as unsupported itself.
    EXPECT_EQ(report, "Hidden/InternalErrorShader unsupported, passes 1 [] runs [] runs\n"
                      "Hidden/Internal-Loading supported, passes 1 [] runs [] runs\n"
                      "Hidden/Internal-Clear supported, passes 8 [] runs [] runs\n"
                      "CheckerTinted on Sample/Textured [TINT] colour 1.00 0.50 0.25 1.00, Checker scale 2.0 2.0\n"
                      "Sample/Textured [] runs [] runs [TINT] runs [TINT] runs\n");
}

// The player finds every default resource by its resource name, and the
// default shaders, named apart from their resources, by their shader names too.
TEST(VistrelPack, PlayerFindsTheDefaultResourcesByResourceNameAndTheShadersByShaderName)
{
    const std::string report = PlaySample("player-builtins", [](RuntimeSceneManager&) {
        // Each row gives the type and the resource name to ask for. Shaders also have a second
        // name, under which the registry must find them; for meshes and textures it is null and
        // that step is left out.
        const struct
        {
            const TypeInfo& type;
            const char* resource;
            const char* shaderName;
        } resources[] = {
            { Mesh::GetTypeInfo(), "Cube.fbx", nullptr },
            { Mesh::GetTypeInfo(), "New-Sphere.fbx", nullptr },
            { Mesh::GetTypeInfo(), "New-Capsule.fbx", nullptr },
            { Mesh::GetTypeInfo(), "New-Cylinder.fbx", nullptr },
            { Mesh::GetTypeInfo(), "New-Plane.fbx", nullptr },
            { Mesh::GetTypeInfo(), "Quad.fbx", nullptr },
            { Shader::GetTypeInfo(), "Internal-ErrorShader.shader", "Hidden/InternalErrorShader" },
            { Shader::GetTypeInfo(), "Internal-Loading.shader", "Hidden/Internal-Loading" },
            { Shader::GetTypeInfo(), "Internal-Clear.shader", "Hidden/Internal-Clear" },
            { Shader::GetTypeInfo(), "Internal-DepthNormalsTexture.shader", "Hidden/Internal-DepthNormalsTexture" },
            { Texture2D::GetTypeInfo(), "Soft.psd", nullptr },
        };
        const ShaderNameRegistry* names = GetShaderNameRegistry();
        if (names == nullptr)
            return std::string("no shader name registry");
        std::string out;
        for (const auto& resource : resources)
        {
            // The name printed after the colon is the one the found object carries. Meshes and the
            // texture repeat their resource name, while shaders show their shader name, so the two
            // names are seen to belong to one object.
            const Object* found = FindBuiltinResource(resource.type, resource.resource);
            out += std::string(resource.resource) + ": " + (found != nullptr ? found->GetName() : "missing");
            if (resource.shaderName != nullptr)
            {
                const Shader* byName = names->FindShader(resource.shaderName, std::strlen(resource.shaderName));
                // Pointers are compared, so "the same" means one shader object reached by two
                // roads. A second copy of equal contents would be reported as another one.
                out += byName == nullptr ? ", not found by shader name" : byName == found ? ", the same by shader name" : ", another by shader name";
            }
            out += "\n";
        }
        return out;
    });
    EXPECT_EQ(report, "Cube.fbx: Cube.fbx\n"
                      "New-Sphere.fbx: New-Sphere.fbx\n"
                      "New-Capsule.fbx: New-Capsule.fbx\n"
                      "New-Cylinder.fbx: New-Cylinder.fbx\n"
                      "New-Plane.fbx: New-Plane.fbx\n"
                      "Quad.fbx: Quad.fbx\n"
                      "Internal-ErrorShader.shader: Hidden/InternalErrorShader, the same by shader name\n"
                      "Internal-Loading.shader: Hidden/Internal-Loading, the same by shader name\n"
                      "Internal-Clear.shader: Hidden/Internal-Clear, the same by shader name\n"
                      "Internal-DepthNormalsTexture.shader: Hidden/Internal-DepthNormalsTexture, the same by shader name\n"
                      "Soft.psd: Soft.psd\n");
}

namespace
{
    std::string DescribeSpotCookie(const RenderSettings* settings)
    {
        if (settings == nullptr)
            return "no render settings";
        const Texture2D* cookie = settings->GetDefaultSpotCookie();
        if (cookie == nullptr)
            return "no spot cookie";
        // The comparison is by pointer with the object that the resource lookup returns, so a
        // different texture that happens to have the same name is reported as another texture.
        const Object* builtin = FindBuiltinResource(Texture2D::GetTypeInfo(), "Soft.psd");
        return std::string(cookie->GetName()) + (cookie == builtin ? ", the built-in one" : ", another texture");
    }
}

// The packed scenes name no spot cookie: the render settings of the scene that
// becomes active take the built-in one, which the resource lookup finds.
TEST(VistrelPack, ActiveScenesTakeTheBuiltinSpotCookieAndLogNoMissingResource)
{
    // The steps are done one by one here, without PlaySample, because the log has to be captured
    // from before the player starts. The sample is packed in a child of its own first, so the
    // capture sees what the player logs and not what the pack does.
    const fs::path application = Scratch("player-spot-cookie");
    fs::create_directories(application);
    ASSERT_EQ(PackInChild(SampleText(), application / "Data"), "");
    const std::string report = InChildProcess([&]() -> std::string {
        LogCapture log;
        const std::string started = StartPackedPlayer(application, false, nullptr);
        if (!started.empty())
            return started;
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        const RenderSettings* first = GetRenderSettings();
        std::string out = "first scene: " + DescribeSpotCookie(first) + "\n";
        RuntimeScene* lounge = LoadLounge(scenes);
        // Loading next to the first scene does not change the render settings in use; those of the
        // second scene count once it is the active one. That is why the test makes it active
        // before asking again.
        if (lounge == nullptr || !scenes.SetActiveScene(lounge))
            return out + "the second scene did not load or become active";
        // If both scenes shared one settings object, the second check would repeat the first. The
        // note in brackets would then appear, and the comparison would fail.
        out += std::string("second scene") + (GetRenderSettings() == first ? " (the first's settings)" : "") + ": " +
               DescribeSpotCookie(GetRenderSettings()) + "\n";
        return out + "missing resources logged " + std::to_string(log.Count("could not be loaded"));
    });
    EXPECT_EQ(report, "first scene: Soft.psd, the built-in one\n"
                      "second scene: Soft.psd, the built-in one\n"
                      "missing resources logged 0");
}

namespace
{
    std::string NameOf(int32_t instanceID)
    {
        // An ID that leads to no object gives "none", so an unset reference can be read in the
        // report and does not end the run.
        const Object* object = Object::IDToPointer(instanceID);
        return object != nullptr ? object->GetName() : "none";
    }

    std::string DescribeRenderer(GameObject& gameObject)
    {
        const auto* filter = gameObject.QueryComponent<MeshFilter>();
        auto* renderer = gameObject.QueryComponent<MeshRenderer>();
        if (filter == nullptr || renderer == nullptr)
            return "no filter or renderer";
        // The mesh is written twice, once as the filter holds it and once as the renderer draws
        // it. The two names agree when the filter has handed its mesh on.
        std::string out = "filter " + NameOf(filter->GetSharedMeshID()) + ", renderer draws " + NameOf(renderer->GetMeshInstanceID()) + " with";
        for (int32_t material : renderer->GetMaterialArray())
            out += " " + NameOf(material);
        const RendererRenderData& data = renderer->GetRenderData();
        char text[160];
        std::snprintf(text, sizeof(text), ", lightmaps %X %X, streams %s %s, shadows %u %u, in scene %d", data.lightmapIndex,
                      data.dynamicLightmapIndex, renderer->GetAdditionalVertexStreams() != nullptr ? "set" : "null",
                      renderer->GetEnlightenVertexStream() != nullptr ? "set" : "null", renderer->GetShadowCastingMode(),
                      renderer->GetFlagField(RendererFlags::kReceiveShadows), renderer->IsInScene());
        return out + text;
    }

    // Mesh, bones, root bone, materials and blend-shape weights, by name.
    std::string DescribeSkinnedRenderer(GameObject& gameObject)
    {
        auto* renderer = gameObject.QueryComponent<SkinnedMeshRenderer>();
        Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
        if (mesh == nullptr)
            return "no skinned renderer with a mesh";
        // The shape's name is asked for just when the mesh has exactly one; none or several are
        // both written as "none".
        ScriptingExceptionPtr exception{};
        std::string out = "skinned " + std::string(mesh->GetName()) + ": bind poses " + std::to_string(mesh->GetBindposes().size()) +
                          ", bones per vertex " + std::to_string(renderer->GetBonesPerVertex()) + ", shape " +
                          (mesh->GetBlendShapeCount() == 1 ? mesh->GetBlendShapeName(0, &exception) : "none") + ", bones";
        for (int32_t bone : renderer->GetBones())
            out += " " + NameOf(bone);
        out += ", root " + NameOf(renderer->GetRootBoneInstanceID()) + ", with";
        for (int32_t material : renderer->GetMaterialArray())
            out += " " + NameOf(material);
        char text[80];
        // The weight is that of shape 0, the one the packed arm has.
        std::snprintf(text, sizeof(text), ", weight %.1f, in scene %d", renderer->GetBlendShapeWeight(0), renderer->IsInScene());
        return out + text;
    }

    std::string DescribeCamera(Camera* camera)
    {
        if (camera == nullptr)
            return "no main camera";
        const ColorRGBA& background = camera->GetBackgroundColor();
        char text[200];
        std::snprintf(text, sizeof(text), "camera %s: clear %u (%.2f %.2f %.2f %.2f), path %d, fov %.0f, clip %.1f %.0f",
                      camera->GetGameObjectPtr()->GetName(), camera->GetClearFlags(), background.r, background.g, background.b, background.a,
                      camera->GetRenderingPath(), camera->GetFieldOfView(), camera->GetNear(), camera->GetFar());
        return text;
    }

    std::string DescribeLight(const Light* light)
    {
        if (light == nullptr)
            return "no light";
        const SharedLightData& data = light->GetSharedData();
        char text[160];
        // The last number counts the lights known to the manager, which shows that the light
        // registered itself. Without a manager it is -1, which cannot be mistaken for a count of
        // 0.
        std::snprintf(text, sizeof(text), "light: type %d, colour %.2f %.2f %.2f, intensity %.1f, shadows %d, lights in the manager %d", data.m_Type,
                      data.m_Color.r, data.m_Color.g, data.m_Color.b, data.m_Intensity, data.m_Shadows.m_Type,
                      GetLightManager() != nullptr ? GetLightManager()->CountLights() : -1);
        return text;
    }
}

// The player on the Metal device plays the packed scene's components: the
// filter hands its mesh to the renderer, the renderer keeps its material and
// joins the scene without lightmaps, the skinned renderer finds its bones in
// the object's hierarchy and keeps its blend-shape weight, the camera and light keep their settings
// and register; the shaders are found by name. The frames only clear until
// the built-in render loops draw.
TEST(VistrelPack, PlayerGetsTheScenesCameraLightAndRenderers)
{
    const std::string report = PlaySample("player-components", [](RuntimeSceneManager& scenes) {
        for (int frame = 0; frame < 2; ++frame)
            RunFrame();
        RuntimeScene& studio = *scenes.GetSceneAt(0);
        // The indices follow the order of the sample's roots: Avatar 0, Backdrop 1, Cube 2, Main
        // Camera 3, Sun 4 and Arm 5. Adding an object in front of these moves them and breaks the
        // lines below.
        std::string out = DescribeRenderer(Root(studio, 2)) + "\n";
        out += DescribeSkinnedRenderer(Root(studio, 5)) + "\n";
        out += DescribeCamera(dynamic_cast<Camera*>(FindMainCamera())) + "\n";
        out += DescribeLight(Root(studio, 4).QueryComponent<Light>()) + "\n";
        const RenderSettings* settings = GetRenderSettings();
        if (settings != nullptr)
        {
            const ColorRGBA& sky = settings->GetAmbientSkyColor();
            char text[120];
            std::snprintf(text, sizeof(text), "render settings: ambient mode %d, sky %.2f %.2f %.2f, fog %d, lightmap settings %s\n",
                          settings->m_AmbientMode, sky.r, sky.g, sky.b, settings->m_Fog,
                          GetLightmapSettingsIfExists() != nullptr ? "loaded" : "missing");
            out += text;
        }
        else
            out += "no render settings\n";
        const GraphicsSettings* graphics = GetGraphicsSettingsIfExists();
        // The value is the reference to a custom render pipeline. 0 stands for none, which is what
        // the built-in loops need.
        out += "render pipeline " + std::string(graphics == nullptr ? "no settings" : std::to_string(graphics->m_CustomRenderPipeline)) + "\n";
        const auto* renderer = Root(studio, 2).QueryComponent<MeshRenderer>();
        const auto* material = renderer != nullptr && renderer->GetMaterialCount() > 0 ? dynamic_instanceID_cast<Material>(renderer->GetMaterial(0)) : nullptr;
        ShaderNameRegistry* registry = GetShaderNameRegistry();
        for (const char* name : { "Sample/Lit", "Sample/Textured" })
        {
            const Shader* found = registry != nullptr ? registry->FindShader(name, std::strlen(name)) : nullptr;
            // The shader found by name is compared with the one the cube's material uses. Equal
            // pointers show that the registry and the material share one object and that no second
            // copy was loaded.
            out += std::string(name) + (found == nullptr ? " not found" : " found") +
                   (found != nullptr && material != nullptr && material->GetShaderIfLoaded() == found ? ", the cube's shader" : "") + "\n";
        }
        Shader* lit = material != nullptr ? material->GetShaderIfLoaded() : nullptr;
        if (lit == nullptr || lit->GetRuntimeShader() == nullptr)
            return out + "the cube's shader has no runtime shader";
        const RuntimeShader& runtime = *lit->GetRuntimeShader();
        // The number of passes comes from the shader, so a pass that was lost or added changes the
        // number of lines. Each pass is asked for its variant without keywords and with POINT.
        for (int32_t pass = 0; pass < runtime.subShaders[runtime.activeSubShader]->passCount; ++pass)
            out += "pass " + std::to_string(pass) + DescribeSelection(*lit, { {}, { "POINT" } }, pass) + "\n";
        return out;
    }, true);
    EXPECT_EQ(report, "filter Box, renderer draws Box with CheckerLit, lightmaps FFFF FFFF, streams null null, shadows 1 1, in scene 1\n"
                      "skinned Arm: bind poses 2, bones per vertex 2, shape Bulge, bones Shoulder Elbow, root Shoulder, with CheckerLit, "
                      "weight 40.0, in scene 1\n"
                      "camera Main Camera: clear 2 (0.10 0.12 0.16 1.00), path 1, fov 50, clip 0.1 100\n"
                      "light: type 1, colour 1.00 0.96 0.90, intensity 1.2, shadows 0, lights in the manager 1\n"
                      "render settings: ambient mode 3, sky 0.30 0.32 0.36, fog 0, lightmap settings loaded\n"
                      "render pipeline 0\n"
                      "Sample/Lit found, the cube's shader\n"
                      "Sample/Textured found\n"
                      "pass 0 [] runs [] runs [POINT] runs [POINT] runs\n"
                      "pass 1 [] runs [] runs [POINT] runs [POINT] runs\n"
                      "pass 2 [] runs [] runs [POINT] runs [POINT] runs\n");
}

// A device that clears by drawing gets the default clear shader's pass: the
// viewport of the active render texture is painted and the rest is kept.
namespace
{
    // The renderer code's lists, numbered in the order they are made, with the calls made on them.
    std::vector<std::string> s_ListCalls;
    // The numbers make the report repeatable, since the addresses of the lists change from run to
    // run.
    std::map<const IntermediateRenderers*, int> s_ListNumbers;
    IntermediateRendererListHooks s_RealListHooks;

    // Puts a recording layer around the three list hooks. The real ones are saved first, because
    // each replacement notes the call and then passes it on. The replacements are lambdas without
    // captures, so what they share lives in the variables above. Tracing has to start before the
    // list is made: an unknown list would read as number 0 when it is looked up.
    void TraceIntermediateLists()
    {
        IntermediateRendererListHooks& hooks = GetIntermediateRendererListHooks();
        s_RealListHooks = hooks;
        s_ListNumbers.clear();
        hooks.create = [] {
            IntermediateRenderers* list = s_RealListHooks.create();
            // The size is taken before the new entry goes in, so the first list gets number 0 and
            // the second number 1.
            s_ListNumbers.emplace(list, int(s_ListNumbers.size()));
            return list;
        };
        hooks.clearFrom = [](IntermediateRenderers& list, int32_t first) {
            s_ListCalls.push_back("clear " + std::to_string(s_ListNumbers[&list]) + " from " + std::to_string(first));
            s_RealListHooks.clearFrom(list, first);
        };
        hooks.destroy = [](IntermediateRenderers* list) {
            // The number is looked up before the real destroy runs, while the pointer still stands
            // for a living list.
            s_ListCalls.push_back("destroy " + std::to_string(s_ListNumbers[list]));
            s_RealListHooks.destroy(list);
        };
    }
}

// The player's frame empties the list of renderers queued for its camera, and
// destroying the camera removes the list.
TEST(VistrelPack, ACamerasIntermediateListIsEmptiedEachFrameAndGoesWithTheCamera)
{
    const std::string report = PlaySample("player-intermediate", [](RuntimeSceneManager&) {
        InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
        auto* camera = dynamic_cast<Camera*>(FindMainCamera());
        if (cache == nullptr || camera == nullptr)
            return std::string("no camera or no cache");
        TraceIntermediateLists();
        const int32_t cameraID = camera->GetInstanceID();
        // This makes the camera's list while the hooks are in place, so it is number 0 and the
        // expected calls name it that way.
        cache->GetOrCreate(cameraID);
        RunFrame();
        const bool cleared = std::find(s_ListCalls.begin(), s_ListCalls.end(), "clear 0 from 0") != s_ListCalls.end();
        // The calls made during the frame are forgotten, so the report shows just those caused by
        // destroying the camera.
        s_ListCalls.clear();
        // Destroying the camera's object must clear the list, destroy it and take it out of the
        // cache, which is what "lists left 0" adds to the two calls.
        DestroyObjectWithChecks(camera->GetGameObjectPtr(), 0);
        std::string out = std::string(cleared ? "cleared" : "not cleared") + ", then";
        for (const std::string& call : s_ListCalls)
            out += " " + call;
        out += ", lists left " + std::to_string(cache->GetListCount());
        // The real hooks go back in before the player goes on, so later calls no longer pass
        // through the recording layer.
        GetIntermediateRendererListHooks() = s_RealListHooks;
        return out;
    }, true);
    EXPECT_EQ(report, "cleared, then clear 0 from 0 destroy 0, lists left 0");
}

TEST(VistrelPack, TheDefaultClearShaderClearsTheViewportByDrawing)
{
    const std::string report = PlaySample("player-clear", [](RuntimeSceneManager&) {
        constexpr GraphicsFormat kRGBA8 = 8;
        auto* target = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        target->SetWidth(8);
        target->SetHeight(4);
        if (!RenderTexture::SetActive(target, 0, -1, 0, 0) || GetGfxDevice() == nullptr)
            return std::string("no render target");
        GfxDevice& device = *GetGfxDevice();
        device.SetViewport(RectInt{0, 0, 8, 4});
        // The whole 8 by 4 target is first made blue in the ordinary way, so a later change can be
        // told from what was there before.
        ClearRenderTarget(kClearColor | kClearDepth, ColorRGBA(0, 0, 1, 1), 1.0f, 0, nullptr);
        // The flag makes the second clear take the drawing road although this device does not need
        // it. It is switched back right after, so that nothing later in the run is cleared that
        // way.
        GetGraphicsCaps().clearsByDrawing = true;
        // The viewport starts at column 2 and row 1 and is 4 wide and 2 high. Columns 2 to 5 of
        // rows 1 and 2 turn red, and the rest must stay blue. One row stays above and one below,
        // so the picture is the same whichever end the rows are read from.
        device.SetViewport(RectInt{2, 1, 4, 2});
        ClearRenderTarget(kClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0, nullptr);
        GetGraphicsCaps().clearsByDrawing = false;

        std::vector<uint32_t> pixels(8 * 4, 0);
        ImageReference image(kRGBA8, 8, 4, 8 * 4, pixels.data());
        if (!device.ReadPixels(image, 0, 0, 8, 4, 0, 0))
            return std::string("no pixels");
        std::string rows;
        for (int32_t y = 0; y < 4; ++y)
        {
            for (int32_t x = 0; x < 8; ++x)
            {
                const uint32_t pixel = pixels[size_t(y * 8 + x)];
                // Red is stored as the bytes FF 00 00 FF, which read as the number 0xFF0000FF on a
                // little-endian machine; blue becomes 0xFFFF0000. Any other value gives a question
                // mark, so a blended or half-written pixel shows as well.
                rows += pixel == 0xFF0000FFu ? 'R' : pixel == 0xFFFF0000u ? 'B' : '?';
            }
            rows += "\n";
        }
        // The target is taken out of use before it is destroyed, so the device is not left with a
        // destroyed texture as its active one.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        Object::DestroyAndUnregister(target);
        return rows;
    }, true);
    EXPECT_EQ(report, "BBBBBBBB\n"
                      "BBRRRRBB\n"
                      "BBRRRRBB\n"
                      "BBBBBBBB\n");
}

// The first frame as the managed pipeline draws it: the main camera is set up
// on a render texture, culled through the context, its opaque renderers drawn
// with the forward base pass and the context submitted. The cube covers the
// middle of the target and the bent, skinned arm stands to its right ('#');
// the rest keeps the clear colour ('.').
TEST(VistrelPack, TheRenderContextDrawsTheCulledCubeIntoARenderTexture)
{
    constexpr int32_t kWidth = 16, kHeight = 12;
    const std::string report = PlaySample("context-draw", [](RuntimeSceneManager&) {
        RunFrame();
        auto* camera = dynamic_cast<Camera*>(FindMainCamera());
        GfxDevice* device = GetGfxDevice();
        if (camera == nullptr || device == nullptr)
            return std::string("no camera or device");
        auto* target = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        target->SetWidth(kWidth);
        target->SetHeight(kHeight);
        if (!RenderTexture::SetActive(target, 0, -1, 0, 0))
            return std::string("no render target");
        device->SetViewport(RectInt{ 0, 0, kWidth, kHeight });
        // The target is cleared here by hand, without a command buffer. Blue is a colour the scene
        // does not need, so it can mark the places where nothing was drawn.
        ClearRenderTarget(kClearColor | kClearDepth, ColorRGBA(0, 0, 1, 1), 1.0f, 0, nullptr);
        camera->SetTargetTexture(target);

        ScriptableRenderContext context;
        context.SetupCameraProperties(camera, false, 0);
        DrawRenderersRecord record = OpaqueForwardBaseRecord(CullThroughContext(context, *camera));
        if (record.cullResults == nullptr)
            return std::string("the camera did not cull");
        // This records the draw, and ExecuteCommands on the next line carries it out. Reading the
        // pixels in between would show just the clear colour.
        context.DrawRenderers(record);
        context.ExecuteCommands();

        // The target is made active once more before reading, so the result does not depend on
        // what the context left active.
        RenderTexture::SetActive(target, 0, -1, 0, 0);
        const std::vector<uint32_t> pixels = ReadTargetTopRowFirst(kWidth, kHeight);
        if (pixels.empty())
            return std::string("no pixels");
        std::string rows;
        for (int32_t y = 0; y < kHeight; ++y)
        {
            // Anything that is not exactly the clear colour counts as drawn, so the picture checks
            // position and outline and leaves the colours to the tests with stored frames.
            for (int32_t x = 0; x < kWidth; ++x)
                rows += pixels[size_t(y * kWidth + x)] == 0xFFFF0000u ? '.' : '#';
            rows += "\n";
        }
        // The camera has to let go of the target before it is destroyed, or it would still refer
        // to it in a later frame.
        camera->SetTargetTexture(nullptr);
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        Object::DestroyAndUnregister(target);
        return rows;
    }, true);
    EXPECT_EQ(report, "................\n"
                      "................\n"
                      "...........#....\n"
                      "..........##....\n"
                      "......####.##...\n"
                      "......####.##...\n"
                      "......####.##...\n"
                      "...........##...\n"
                      "................\n"
                      "................\n"
                      "................\n"
                      "................\n");
}

// The main camera of a packed scene, drawn by the camera manager into a
// 320x180 target through the built-in forward loop; RGBA8, top row first.
constexpr int32_t kForwardWidth = 320, kForwardHeight = 180;

// Runs in the child and leaves the frame in a file for the parent, since the report carries text
// alone. An empty result means the file was written; otherwise the text says which step failed.
std::string DrawMainCameraThroughTheForwardLoop(const fs::path& frame)
{
    RunFrame();
    Camera* camera = dynamic_cast<Camera*>(FindMainCamera());
    if (camera == nullptr || GetGfxDevice() == nullptr)
        return std::string("no camera");
    auto* target = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    target->SetWidth(kForwardWidth);
    target->SetHeight(kForwardHeight);
    target->SetGraphicsFormat(8); // RGBA8 UNorm
    if (!target->Create())
        return std::string("no render target");
    camera->SetTargetTexture(target);
    // This draws the cameras through the engine's own manager, with the sample's camera now aimed
    // at the target.
    GetCameraManagerPtr()->RenderCameras();

    std::vector<uint32_t> pixels;
    if (RenderTexture::SetActive(target, 0, -1, 0, 0))
        pixels = ReadTargetTopRowFirst(kForwardWidth, kForwardHeight);
    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    camera->SetTargetTexture(nullptr);
    Object::DestroyAndUnregister(target);
    // An empty vector stands both for a target that could not be made active and for a read that
    // failed, and no file is written then.
    if (pixels.empty())
        return std::string("no pixels");
    std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
    return std::string();
}

// Fetches the frame the child left and deletes the file, so each frame can be read once. The
// buffer holds 320 times 180 pixels of 4 bytes, which is 230400 bytes.
std::vector<uint8_t> ReadForwardFrame(const fs::path& frame)
{
    std::vector<uint8_t> rgba(size_t(kForwardWidth * kForwardHeight) * 4, 0);
    std::ifstream(frame, std::ios::binary).read(reinterpret_cast<char*>(rgba.data()), std::streamsize(rgba.size()));
    fs::remove(frame);
    return rgba;
}

// The stored frames lie in tests/golden, in the folder that also holds the sample's folder.
fs::path ForwardGolden(const char* name) { return SampleFolder().parent_path() / "tests" / "golden" / name; }

// A boot option and the threading mode it must give.
struct ForwardFrameMode
{
    const char* bootOption;
    int32_t mode;
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores.
    const char* name;
};

// The frame, after checking that the player runs in the mode asked for.
std::string DrawForwardFrameInMode(const fs::path& frame, int32_t mode)
{
    // An option that was ignored would still give the right picture, drawn in another mode.
    // Checking the mode first makes sure the frame says something about the mode it is named
    // after.
    if (GetGfxThreadingMode() != mode)
        return "threading mode " + std::to_string(GetGfxThreadingMode()) + ", not " + std::to_string(mode);
    return DrawMainCameraThroughTheForwardLoop(frame);
}

// The sample's camera: the forward loop lights the textured cube and the arm
// with the scene's directional light.
class VistrelPackForwardFrame : public testing::TestWithParam<ForwardFrameMode>
{
protected:
    void SetUp() override
    {
        // With two cores or fewer that option gives direct mode, tested already.
        if (GetParam().mode == kGfxThreadingModeDirectGraphicsJobs && GetJobSystemProcessorCount() <= 2)
            GTEST_SKIP() << "native jobs without a client need more than two cores";
    }
};

// All of the modes are held against one stored frame, so they must agree with each other as well
// as with the file.
TEST_P(VistrelPackForwardFrame, TheSampleCameraDrawsTheLitCubeThroughTheForwardLoop)
{
    const fs::path frame = Scratch("forward.rgba");
    const std::string report =
        PlaySample("player-forward", [&frame](RuntimeSceneManager&) { return DrawForwardFrameInMode(frame, GetParam().mode); }, true,
                   GetParam().bootOption);
    ASSERT_EQ(report, "");
    // The stored frame is RGB, as the demo host writes its frames.
    expectOpaqueGoldenPng(ReadForwardFrame(frame).data(), kForwardWidth, kForwardHeight, ForwardGolden("sample_forward_320x180.png"));
}

// A red point light beside the cube joins the sun: the cube's faces it reaches
// take a FORWARDADD pass each, so the frame is the one-light frame plus red.
TEST_P(VistrelPackForwardFrame, ASecondLightAddsItsPassToTheObjectsItReaches)
{
    std::ifstream in(SampleFolder() / "sample.json");
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sun = "\"name\": \"Sun\"";
    // Looks for the name first and then backwards for the nearest opening brace, which begins the
    // Sun's own object. The lamp is put in front of that brace and ends in a comma, so the list of
    // objects stays valid.
    const size_t at = json.rfind('{', json.find(sun));
    ASSERT_NE(at, std::string::npos) << "the sample has no Sun";
    json.insert(at, "{ \"name\": \"Red Lamp\", \"position\": [-1.2, 1.4, -0.9], "
                    "\"light\": { \"type\": \"point\", \"color\": [1, 0.1, 0.05, 1], \"intensity\": 2, \"range\": 4, \"shadows\": \"none\" } },\n");
    const fs::path frame = Scratch("two-lights.rgba");
    const std::string report = PlayDescription("player-two-lights", json, SampleFolder(),
                                               [&frame](RuntimeSceneManager&) { return DrawForwardFrameInMode(frame, GetParam().mode); },
                                               true, GetParam().bootOption);
    ASSERT_EQ(report, "");
    const std::vector<uint8_t> rgba = ReadForwardFrame(frame);
    expectOpaqueGoldenPng(rgba.data(), kForwardWidth, kForwardHeight, ForwardGolden("sample_two_lights_320x180.png"));

    // Against the one-light frame: some pixels gain red, none loses any.
    const DecodedPng oneLight = ReadRgbPng(ForwardGolden("sample_forward_320x180.png").string());
    // The comparison below indexes both frames by pixel, so the stored one must have exactly 320
    // times 180 pixels of three bytes.
    ASSERT_EQ(oneLight.rgb.size(), size_t(kForwardWidth * kForwardHeight) * 3);
    size_t redder = 0, darker = 0;
    for (size_t i = 0; i < size_t(kForwardWidth * kForwardHeight); ++i)
    {
        // The frame has 4 bytes a pixel and the stored one 3, so pixel 10 starts at byte 40 in one
        // and byte 30 in the other. Red must rise by more than 8 to count: from 100, a value of
        // 108 does not count and 109 does.
        redder += rgba[i * 4] > oneLight.rgb[i * 3] + 8 ? 1 : 0;
        // One step down is allowed for rounding: from 100, a value of 99 passes and 98 counts as
        // darker.
        darker += rgba[i * 4] + 1 < oneLight.rgb[i * 3] ? 1 : 0;
    }
    // The stored two-light frame alone could have been made without the lamp working. This asks
    // for a real effect: more than 200 pixels must have become clearly redder.
    EXPECT_GT(redder, 200u) << "the point light lit nothing";
    EXPECT_EQ(darker, 0u);
}

// Four small cubes join the sample's cube in its material: the forward loop
// hands the five to the mesh batch draw, which combines them on the CPU into
// one draw when dynamic batching is on; the frame is the same either way.
TEST(VistrelPackBatchedFrame, DynamicBatchingDrawsTheSmallCubesAsOneDrawWithTheSamePixels)
{
    std::ifstream in(SampleFolder() / "sample.json");
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the brace that opens the camera's object, so the small cubes go in front of it as
    // further objects of the first scene.
    const size_t at = json.rfind('{', json.find("\"name\": \"Main Camera\""));
    ASSERT_NE(at, std::string::npos) << "the sample has no camera";
    // The cubes go in at the same offset, each one in front of those before it, so in the scene
    // they stand in the order 0.9, 0.3, -0.3, -0.9. They share mesh and material with the large
    // cube, which is what allows them to be combined with it.
    for (const char* x : { "-0.9", "-0.3", "0.3", "0.9" })
        json.insert(at, std::string("{ \"name\": \"Small Cube ") + x + "\", \"position\": [" + x +
                            ", 0.3, -1.5], \"scale\": [0.3, 0.3, 0.3], \"mesh\": \"Box\", \"renderer\": { \"materials\": [\"CheckerLit\"] } },\n");
    const fs::path unbatched = Scratch("unbatched.rgba");
    const fs::path batched = Scratch("batched.rgba");
    const std::string report = PlayDescription(
        "player-batched", json, SampleFolder(),
        [&](RuntimeSceneManager&) {
            // A negative count means there is no Metal device to count on, and without build
            // settings batching cannot be switched. Either way the test could not measure
            // anything.
            if (CurrentMetalDrawCount() < 0 || GetBuildSettingsPtr() == nullptr)
                return std::string("no Metal device");
            std::string draws;
            // Both frames are drawn in the same run with the same scene, so the batching switch is
            // the one thing that differs between them.
            for (const bool batching : { false, true })
            {
                GetBuildSettings().enableDynamicBatching = batching;
                // The counter keeps running, so the draws of one frame are the difference between
                // the values after and before it.
                const int64_t before = CurrentMetalDrawCount();
                const std::string failure = DrawMainCameraThroughTheForwardLoop(batching ? batched : unbatched);
                if (!failure.empty())
                    return failure;
                draws += std::to_string(CurrentMetalDrawCount() - before) + " ";
            }
            return draws;
        },
        true, "force-gfx-direct");
    // On success the report is two numbers with spaces, such as "9 5 ". A failure text does not
    // parse as two numbers, and the test then stops and shows it.
    size_t unbatchedDraws = 0, batchedDraws = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%zu %zu", &unbatchedDraws, &batchedDraws), 2) << report;
    // Drawn one by one the five cubes take five draws, and combined they take one, so the
    // difference is 4. The other draws of the frame are the same in both and cancel out, which
    // keeps the test free of their number.
    EXPECT_EQ(unbatchedDraws - batchedDraws, 4u) << report;

    const std::vector<uint8_t> alone = ReadForwardFrame(unbatched);
    const std::vector<uint8_t> combined = ReadForwardFrame(batched);
    // Pixels are compared by their first three bytes, so alpha does not count. For cubePixels the
    // search starts at three quarters of the frame, pixel 43200, which is the start of row 135,
    // and compares red with that of the top left pixel.
    size_t differing = 0, cubePixels = 0;
    for (size_t i = 0; i < alone.size(); i += 4)
        differing += std::equal(&alone[i], &alone[i + 3], &combined[i]) ? 0 : 1;
    // The small cubes are in the frame: the lower band is not all clear colour.
    for (size_t i = size_t(kForwardWidth * kForwardHeight * 3 / 4) * 4; i < alone.size(); i += 4)
        cubePixels += std::abs(int(alone[i]) - int(alone[0])) > 8 ? 1 : 0;
    // Two frames without the small cubes would also be equal, so this makes sure that more than
    // 200 pixels in the lower band show something.
    EXPECT_GT(cubePixels, 200u);
    EXPECT_EQ(differing, 0u) << "pixels differ between the separate and the combined draws";
}

// Native jobs run through the client, and without one when multithreaded
// rendering is off on more than two cores.
const ForwardFrameMode kForwardFrameModes[] = {
    {"force-gfx-direct", kGfxThreadingModeDirect, "Direct"},
    {"force-gfx-mt", kGfxThreadingModeClientThreaded, "Threaded"},
    {"force-gfx-jobs", kGfxThreadingModeLegacyGraphicsJobs, "GraphicsJobs"},
    {"force-gfx-jobs=native", kGfxThreadingModeNativeGraphicsJobs, "NativeGraphicsJobs"},
    {"gfx-disable-mt-rendering=1", kGfxThreadingModeDirectGraphicsJobs, "DirectGraphicsJobs"},
};
// The boot options hold hyphens and equals signs, which a test name may not contain, so the
// separate name field is used.
std::string ThreadingModeName(const testing::TestParamInfo<ForwardFrameMode>& info) { return info.param.name; }
// Runs both parameterised tests in each of the five modes, which makes ten tests, with names that
// end in Direct, Threaded and so on.
INSTANTIATE_TEST_SUITE_P(ThreadingModes, VistrelPackForwardFrame, testing::ValuesIn(kForwardFrameModes), ThreadingModeName);
