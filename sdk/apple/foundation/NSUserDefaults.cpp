#include "sdk/apple/foundation/NSUserDefaults.h"

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSLocale.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex standardMutex;
std::shared_ptr<NSUserDefaults>& standardInstance()
{
    static auto* instance = new std::shared_ptr<NSUserDefaults>;
    return *instance;
}

// An exclusive advisory lock on "<file>.lock" for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

enum class StoreFile { Missing, Read, Unreadable, Damaged };

// Tells a store that is not there from one that is there but gives no
// dictionary: only the first may be written over.
StoreFile readStore(const std::string& path, PlistValue& values)
{
    values = PlistValue::dictionaryWithContentsOfFile(path);
    if (values.isDictionary())
        return StoreFile::Read;
    values = PlistValue::dictionary();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return StoreFile::Missing;
    if (error || status.type() != std::filesystem::file_type::regular)
        return StoreFile::Unreadable;
    std::ifstream probe(path, std::ios::binary);
    char first = 0;
    if (!probe || (!probe.get(first) && !probe.eof()))
        return StoreFile::Unreadable;
    return StoreFile::Damaged;
}

} // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults()
{
    std::lock_guard lock(standardMutex);
    auto& instance = standardInstance();
    // The shared instance is never destroyed, so save it when the process exits.
    static const bool savesAtExit = (std::atexit([] {
        std::shared_ptr<NSUserDefaults> current;
        {
            std::lock_guard exitLock(standardMutex);
            current = standardInstance();
        }
        if (current)
            current->synchronize();
    }) == 0);
    (void)savesAtExit;
    if (!instance) {
        std::string identifier = NSBundle::mainBundle() ? NSBundle::mainBundle()->bundleIdentifier() : "";
        // The identifier comes from the bundle's Info.plist: one that is no single
        // file name would place the store outside the Preferences folder.
        if (identifier.empty() || identifier.find('/') != std::string::npos)
            identifier = "com.pellion.vistrel.player";
        instance = std::make_shared<NSUserDefaults>(NSHomeDirectory() + "/Library/Preferences/" + identifier + ".plist");
    }
    return instance;
}

void NSUserDefaults::resetStandardUserDefaults()
{
    std::shared_ptr<NSUserDefaults> previous;
    {
        std::lock_guard lock(standardMutex);
        previous.swap(standardInstance());
    }
    if (previous)
        previous->synchronize();
}

NSUserDefaults::NSUserDefaults(std::string filePath) : filePath_(std::move(filePath))
{
    readStore(filePath_, values_);
}

NSUserDefaults::~NSUserDefaults()
{
    synchronize();
}

void NSUserDefaults::registerDefaults(const PlistValue& defaults)
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults.dictionaryValue())
        registered_.setObject(value, key);
}

std::optional<PlistValue> NSUserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const PlistValue* value = values_.objectForKey(key);
    if (!value)
        value = registered_.objectForKey(key);
    if (value)
        return *value;
    // The global domain: the system's language list.
    if (key == "AppleLanguages") {
        PlistValue languages = PlistValue::array();
        for (const std::string& language : NSLocale::preferredLanguages())
            languages.addObject(language);
        return languages;
    }
    return std::nullopt;
}

void NSUserDefaults::setObject(const PlistValue& value, const std::string& key)
{
    // A null value (nil) removes the key, as on the platform.
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(mutex_);
    values_.setObject(value, key);
    changedKeys_.insert(key);
}

void NSUserDefaults::setInteger(NSInteger value, const std::string& key)
{
    setObject(PlistValue(static_cast<long long>(value)), key);
}

void NSUserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    values_.removeObjectForKey(key);
    changedKeys_.insert(key);
}

NSInteger NSUserDefaults::integerForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    return value ? value->integerValue() : 0;
}

std::string NSUserDefaults::stringForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value || !value->isNumber())
        return value ? value->stringValue() : std::string();
    // A number answers its text, as the platform's number formats it.
    const char type = value->objCType()[0];
    if (type == 'f' || type == 'd')
        return stringWithFormat(type == 'f' ? "%0.7g" : "%0.16g", value->doubleValue());
    if (std::isupper(static_cast<unsigned char>(type)))
        return std::to_string(value->unsignedLongLongValue());
    return std::to_string(value->longLongValue());
}

bool NSUserDefaults::synchronize()
{
    std::lock_guard lock(mutex_);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(filePath_).parent_path(), error);
    FileLock fileLock(filePath_);
    if (!fileLock.held()) {
        NSLog("NSUserDefaults: cannot lock %s", filePath_.c_str());
        return false;
    }
    // Others' writes first, then ours on top.
    PlistValue merged;
    const StoreFile stored = readStore(filePath_, merged);
    if (stored == StoreFile::Unreadable || stored == StoreFile::Damaged) {
        // Nothing to save: this process goes on with what it read before.
        if (changedKeys_.empty())
            return true;
        // Writing now would replace what the user stored with our changes alone.
        if (stored == StoreFile::Unreadable) {
            NSLog("NSUserDefaults: cannot read %s; nothing is saved", filePath_.c_str());
            return false;
        }
        const std::string aside = filePath_ + ".damaged";
        if (std::rename(filePath_.c_str(), aside.c_str()) != 0) {
            NSLog("NSUserDefaults: %s is damaged and cannot be kept aside; nothing is saved", filePath_.c_str());
            return false;
        }
        NSLog("NSUserDefaults: %s is damaged; it is kept as %s", filePath_.c_str(), aside.c_str());
        // What this process last read is the best copy of the store left; the
        // changes and the values no file can hold are applied to it below.
        merged = values_;
        for (const std::set<std::string>* keys : {&changedKeys_, &memoryOnlyKeys_})
            for (const std::string& key : *keys)
                merged.removeObjectForKey(key);
    }
    // A value no file can hold is left out, so it cannot hold back the others.
    bool allSaved = true;
    for (const std::string& key : changedKeys_) {
        memoryOnlyKeys_.erase(key);
        const PlistValue* value = values_.objectForKey(key);
        if (!value) {
            merged.removeObjectForKey(key);
            continue;
        }
        PlistValue entry = PlistValue::dictionary();
        entry.setObject(*value, key);
        std::string fault;
        if (!entry.canBeWritten(fault)) {
            NSLog("NSUserDefaults: %s is not saved: it holds %s", key.c_str(), fault.c_str());
            memoryOnlyKeys_.insert(key);
            allSaved = false;
            continue;
        }
        merged.setObject(*value, key);
    }
    if (!changedKeys_.empty() && !merged.writeToFile(filePath_, true)) {
        NSLog("NSUserDefaults: cannot write %s", filePath_.c_str());
        return false;
    }
    changedKeys_.clear();
    // This process goes on reading what it could not save, through later synchronizes too.
    for (const std::string& key : memoryOnlyKeys_)
        if (const PlistValue* value = values_.objectForKey(key))
            merged.setObject(*value, key);
    values_ = std::move(merged);
    return allSaved;
}
