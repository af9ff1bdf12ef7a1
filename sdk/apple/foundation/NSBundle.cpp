#include "sdk/apple/foundation/NSBundle.h"

#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSPathUtilities.h"

#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr const char* kFrameworksFolder = "/System/Library/Frameworks/";
constexpr const char* kFrameworkExtension = ".framework";

struct BundleState {
    std::recursive_mutex mutex;
    std::string mainPath;
    std::map<std::string, NSBundlePtr> byPath;
    std::set<std::string> frameworks;
    std::set<std::string> absentFrameworks;
};

BundleState& state()
{
    static auto* instance = [] {
        auto* created = new BundleState;
        created->frameworks.insert("Foundation");
        return created;
    }();
    return *instance;
}

// "Metal" for "/System/Library/Frameworks/Metal.framework", "" for other paths.
std::string frameworkName(const std::string& path)
{
    const std::string folder = kFrameworksFolder;
    const std::string extension = kFrameworkExtension;
    if (path.size() <= folder.size() + extension.size() || path.compare(0, folder.size(), folder) != 0 ||
        path.compare(path.size() - extension.size(), extension.size(), extension) != 0)
        return {};
    std::string name = path.substr(folder.size(), path.size() - folder.size() - extension.size());
    return name.find('/') == std::string::npos ? name : std::string();
}

std::filesystem::path executableFile()
{
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("./a.out") : exe;
}

std::string executableFolder()
{
    return executableFile().parent_path().string();
}

} // namespace

void NSRegisterFramework(const std::string& name)
{
    std::lock_guard lock(state().mutex);
    state().frameworks.insert(name);
}

void NSSetFrameworkAbsent(const std::string& name, bool absent)
{
    std::lock_guard lock(state().mutex);
    if (absent)
        state().absentFrameworks.insert(name);
    else
        state().absentFrameworks.erase(name);
}

void NSBundle::setMainBundlePath(const std::string& path)
{
    std::lock_guard lock(state().mutex);
    state().mainPath = path;
}

NSBundlePtr NSBundle::mainBundle()
{
    std::string path;
    {
        std::lock_guard lock(state().mutex);
        path = state().mainPath.empty() ? executableFolder() : state().mainPath;
    }
    return bundleWithPath(path);
}

NSBundlePtr NSBundle::bundleWithPath(const std::string& path)
{
    BundleState& s = state();
    std::lock_guard lock(s.mutex);
    const std::string framework = frameworkName(path);
    const bool standIn = !framework.empty();
    if (standIn && (!s.frameworks.count(framework) || s.absentFrameworks.count(framework)))
        return nullptr;
    if (const auto it = s.byPath.find(path); it != s.byPath.end())
        return it->second;
    bool isDirectory = false;
    if (!standIn && !(NSFileManager::defaultManager().fileExistsAtPath(path, &isDirectory) && isDirectory))
        return nullptr;
    auto bundle = std::make_shared<NSBundle>(path, standIn);
    s.byPath.emplace(path, bundle);
    return bundle;
}

NSBundlePtr NSBundle::bundleWithIdentifier(const std::string& identifier)
{
    mainBundle();
    BundleState& s = state();
    std::lock_guard lock(s.mutex);
    for (const std::string& name : s.frameworks)
        if (!s.absentFrameworks.count(name) && identifier == "com.apple." + name)
            return bundleWithPath(kFrameworksFolder + name + kFrameworkExtension);
    for (const auto& [path, bundle] : s.byPath)
        if (!bundle->standInFramework_ && bundle->bundleIdentifier() == identifier)
            return bundle;
    return nullptr;
}

NSBundle::NSBundle(std::string path, bool standInFramework)
    : path_(std::move(path)), standInFramework_(standInFramework)
{
    if (standInFramework_) {
        const std::string name = frameworkName(path_);
        info_ = PlistValue::dictionary();
        info_.setObject("com.apple." + name, "CFBundleIdentifier");
        info_.setObject(name, "CFBundleName");
    } else {
        info_ = PlistValue::dictionaryWithContentsOfFile(path_ + "/Info.plist");
        if (!info_.isDictionary())
            info_ = PlistValue::dictionary();
    }
}

bool NSBundle::load()
{
    std::lock_guard lock(monitor());
    if (loaded_)
        return true;
    const std::string executable = executablePath();
    if (executable.empty() && !executableName().empty()) {
        NSLog("Error loading %s: its executable is missing or not a file of the bundle", path_.c_str());
        return false;
    }
    // The running program is in the process already, and cannot be opened as a library.
    std::error_code error;
    if (!executable.empty() && !std::filesystem::equivalent(executable, executableFile(), error)) {
        handle_ = dlopen(executable.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle_) {
            NSLog("Error loading %s: %s", executable.c_str(), dlerror());
            return false;
        }
    }
    loaded_ = true;
    return true;
}

bool NSBundle::isLoaded() const
{
    std::lock_guard lock(monitor());
    return loaded_;
}

bool NSBundle::unload()
{
    std::lock_guard lock(monitor());
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    loaded_ = false;
    return true;
}

const NSClass* NSBundle::principalClass() const
{
    const PlistValue* name = objectForInfoDictionaryKey("NSPrincipalClass");
    if (!isLoaded() || !name)
        return nullptr;
    return NSClassFromString(name->stringValue());
}

const std::string& NSBundle::executableName() const
{
    static const PlistValue none;
    const PlistValue* name = objectForInfoDictionaryKey("CFBundleExecutable");
    return (name ? *name : none).stringValue();
}

std::string NSBundle::executablePath() const
{
    const std::string& file = executableName();
    if (file.empty()) {
        // The process's own folder without an Info.plist: the running program.
        return path_ == executableFolder() ? executableFile().string() : std::string();
    }
    // The name comes from the bundle's Info.plist: only a file of the bundle itself is its executable.
    if (file == "." || file == ".." || file.find('/') != std::string::npos)
        return {};
    const std::string path = path_ + "/" + file;
    return NSFileManager::defaultManager().fileExistsAtPath(path) ? path : std::string();
}

std::string NSBundle::bundleIdentifier() const
{
    const PlistValue* identifier = objectForInfoDictionaryKey("CFBundleIdentifier");
    return identifier ? identifier->stringValue() : std::string();
}

const PlistValue* NSBundle::objectForInfoDictionaryKey(const std::string& key) const
{
    return info_.objectForKey(key);
}

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const
{
    if (name.empty())
        return {};
    // Names come from data files too (a settings pane names its child panes): a ".."
    // would reach past the bundle's folder.
    const std::string relative = name + (type.empty() ? "" : "." + type);
    for (const auto& component : std::filesystem::path(relative))
        if (component == "..")
            return {};
    const std::string path = path_ + "/" + relative;
    return NSFileManager::defaultManager().fileExistsAtPath(path) ? path : std::string();
}
