/*
 * Packs scene descriptions into data folders, runs the player on them and reads back files, stored
 * objects and pixels for the tests to compare. Packing goes through PackFrom and playing through
 * PlayDescription; the sample's variants only fill in the sample's text and folder. Failures
 * travel as text: an empty string means success, and a message from a child process comes back as
 * its report.
 */
#include "tools/vistrel-pack/tests/PackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assets/scenes/RuntimeSceneManager.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, just
    // as an empty file does.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

fs::path SampleFolder()
{
    // Unset, the path is relative, so the tests must then run from the source root.
    const char* source = std::getenv("VISTREL_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".") / "tools/vistrel-pack/sample";
}

std::string SampleText()
{
    return ReadFile(SampleFolder() / "sample.json");
}

fs::path Scratch(const std::string& name)
{
    // Without links, as the paths the system reports of open files are.
    const fs::path path = fs::weakly_canonical(TestProcessFolder()) / ("pack-" + name);
    // A second call with the same name in one process deletes what the first one's user left
    // there.
    fs::remove_all(path);
    return path;
}

std::string PackFrom(const std::string& json, const fs::path& sourceFolder, const fs::path& folder)
{
    SceneDescription description;
    std::string error;
    // Packing runs only after a successful parse, so `error` holds the message of the step that
    // failed.
    if (!ParseSceneDescription(json, (sourceFolder / "scene.json").string(), description, error) ||
        !PackDataFolder(description, folder.string(), error))
        return error;
    return {};
}

std::string PlaySample(const std::string& name, const std::function<std::string(RuntimeSceneManager&)>& play, bool metal, const char* bootOption)
{
    return PlayDescription(name, SampleText(), SampleFolder(), play, metal, bootOption);
}

std::string PlayDescription(const std::string& name, const std::string& json, const fs::path& sourceFolder,
                            const std::function<std::string(RuntimeSceneManager&)>& play, bool metal, const char* bootOption)
{
    // The application's folder holds the data folder, where the player finds its default resources.
    const fs::path application = Scratch(name);
    const fs::path folder = application / "Data";
    fs::create_directories(application);
    // The two children share only what is on disk, so the folders are chosen before either starts.
    const std::string packed = InChildProcess([&] { return PackFrom(json, sourceFolder, folder); });
    if (!packed.empty())
        return packed;
    // `play` runs in the child: variables it changes there stay unchanged for the caller, and only
    // its returned text comes back.
    return InChildProcess([&]() -> std::string {
        const std::string started = StartPackedPlayer(application, metal, bootOption);
        return started.empty() ? play(GetRuntimeSceneManager()) : started;
    });
}

std::string Pack(const std::string& json, const fs::path& folder)
{
    return PackFrom(json, SampleFolder(), folder);
}

std::string PackInChild(const std::string& json, const fs::path& folder)
{
    return InChildProcess([&] { return Pack(json, folder); });
}

std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    // Subfolders are not descended into. The map sorts by name, so comparing two folders does not
    // depend on the order of listing.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = ReadFile(entry.path());
    return contents;
}


bool StoredObjectBytes(const fs::path& file, int64_t pathID, dynamic_array<uint8_t>& out)
{
    const std::string bytes = ReadFile(file);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SerializedFile serialized;
    StreamedBinaryRead read;
    // The lookup needs the file's header read first, so a failed InitializeRead counts as no
    // object.
    const SerializedObjectInfo* object = serialized.InitializeRead(cacher) ? serialized.FindObject(pathID) : nullptr;
    if (object == nullptr || !serialized.BeginStreamedRead(pathID, read))
        return false;
    out.resize_uninitialized(object->byteSize);
    read.ReadDirect(out.data(), out.size());
    // The count read must match the size recorded for the object. On false, `out` may already be
    // resized and must not be used.
    return read.EndReading() == out.size() && !read.HasError();
}

std::vector<uint32_t> ReadTargetTopRowFirst(int32_t width, int32_t height)
{
    constexpr GraphicsFormat kRGBA8 = 8;
    // Widened before multiplying, so the product is not computed in 32 bits.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
    ImageReference image(kRGBA8, width, height, width * 4, pixels.data());
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !device->ReadPixels(image, 0, 0, width, height, 0, 0))
        return {};
    // Rows arrive bottom first unless the projection is inverted. With height 2, rows (bottom,
    // top) are swapped here; an inverted target already gives (top, bottom).
    if (!device->GetInvertProjectionMatrix())
        FlipImageY(image);
    return pixels;
}
