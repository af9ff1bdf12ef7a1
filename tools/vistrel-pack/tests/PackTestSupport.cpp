#include "tools/vistrel-pack/tests/PackTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"

namespace fs = std::filesystem;

std::string InChildProcess(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        const std::string report = body();
        const ssize_t written = write(channel[1], report.data(), report.size());
        std::fflush(nullptr);
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof(buffer))) > 0;)
        report.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " [child ended with status " + std::to_string(status) + "]";
    return report;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

fs::path SampleFolder()
{
    const char* source = std::getenv("VISTREL_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".") / "tools/vistrel-pack/sample";
}

std::string SampleText()
{
    return ReadFile(SampleFolder() / "sample.json");
}

fs::path Scratch(const std::string& name)
{
    const fs::path path = fs::path(testing::TempDir()) / ("vistrel-pack-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(path);
    return path;
}

// Empty on success, else the packer's error.
std::string Pack(const std::string& json, const fs::path& folder)
{
    SceneDescription description;
    std::string error;
    if (!ParseSceneDescription(json, (SampleFolder() / "scene.json").string(), description, error) ||
        !PackDataFolder(description, folder.string(), error))
        return error;
    return {};
}

std::string PackInChild(const std::string& json, const fs::path& folder)
{
    return InChildProcess([&] { return Pack(json, folder); });
}

std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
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
    const SerializedObjectInfo* object = serialized.InitializeRead(cacher) ? serialized.FindObject(pathID) : nullptr;
    if (object == nullptr || !serialized.BeginStreamedRead(pathID, read))
        return false;
    out.resize_uninitialized(object->byteSize);
    read.ReadDirect(out.data(), out.size());
    return read.EndReading() == out.size() && !read.HasError();
}
