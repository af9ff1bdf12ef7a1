#include "sdk/apple/foundation/SystemInfo.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <link.h>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>
#include <set>
#include <vector>

namespace {

std::mutex infoMutex;
std::string& machineModel()
{
    static auto* model = new std::string;
    return *model;
}

std::string executablePath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Every image name seen; a name handed out stays valid after its image unloads.
const char* keptName(std::string name)
{
    static auto* names = new std::set<std::string>;
    return names->insert(std::move(name)).first->c_str();
}

// The images loaded now, in the loader's order.
std::vector<const char*>& images()
{
    static auto* list = new std::vector<const char*>;
    return *list;
}

void refreshImages()
{
    static const std::string program = executablePath();
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* names = static_cast<std::vector<std::string>*>(data);
            // The program itself comes with an empty name.
            names->push_back(info->dlpi_name && *info->dlpi_name ? info->dlpi_name : program);
            return 0;
        },
        &found);
    auto& list = images();
    list.clear();
    for (std::string& name : found)
        list.push_back(keptName(std::move(name)));
}

} // namespace

int sysctlbyname(const char* name, void* oldValue, std::size_t* oldLength, const void* newValue, std::size_t)
{
    if (!name || std::strcmp(name, "hw.machine") != 0 || newValue || !oldLength) {
        errno = name && std::strcmp(name, "hw.machine") == 0 ? EPERM : ENOENT;
        return -1;
    }
    std::string model;
    {
        std::lock_guard lock(infoMutex);
        model = machineModel();
    }
    if (model.empty()) {
        utsname system{};
        uname(&system);
        model = system.machine;
    }
    const std::size_t needed = model.size() + 1;
    if (!oldValue) {
        *oldLength = needed;
        return 0;
    }
    if (*oldLength < needed) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldValue, model.c_str(), needed);
    *oldLength = needed;
    return 0;
}

void VistrelSetMachineModel(const std::string& model)
{
    std::lock_guard lock(infoMutex);
    machineModel() = model;
}

bool VistrelIsBeingDebugged()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

std::uint32_t _dyld_image_count()
{
    std::lock_guard lock(infoMutex);
    refreshImages();
    return static_cast<std::uint32_t>(images().size());
}

const char* _dyld_get_image_name(std::uint32_t index)
{
    std::lock_guard lock(infoMutex);
    refreshImages();
    return index < images().size() ? images()[index] : nullptr;
}
