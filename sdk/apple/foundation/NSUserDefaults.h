#pragma once

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>

// A preference store kept in one property-list file. synchronize merges this
// process's changes into the file under an exclusive lock and reads back what
// other processes wrote, so two writers lose nothing but a same-key race.
// Registered defaults answer for keys the store lacks and are never written;
// after them, "AppleLanguages" answers NSLocale's preferred languages.
class NSUserDefaults : public NSObject {
public:
    // The main bundle identifier's file under <home>/Library/Preferences, made on
    // first use from the home folder of that moment.
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Forgets the shared instance (after saving it) so the next call opens the
    // current home's file; for hosts that switch homes, and tests.
    static void resetStandardUserDefaults();

    explicit NSUserDefaults(std::string filePath);
    ~NSUserDefaults() override;

    void registerDefaults(const PlistValue& defaults);
    // Null when neither the store nor the registered defaults hold the key.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    void setObject(const PlistValue& value, const std::string& key);
    void setInteger(NSInteger value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    NSInteger integerForKey(const std::string& key) const;
    // A number's text for a number; "" for values that are neither string nor number.
    std::string stringForKey(const std::string& key) const;
    // False when the file cannot be written, or when a changed value cannot be
    // held in one (a null inside it, a NUL in a string or key): that value is
    // logged and kept in memory only, and the others are saved. A file that is
    // there but cannot be read is never written over: the changes wait; one that
    // reads as no dictionary is first kept aside as "<file>.damaged".
    bool synchronize();

    const std::string& filePath() const { return filePath_; }

private:
    std::string filePath_;
    mutable std::mutex mutex_;
    PlistValue values_ = PlistValue::dictionary();
    PlistValue registered_ = PlistValue::dictionary();
    std::set<std::string> changedKeys_;
    // Changed values no file could hold, which the file's contents must not replace.
    std::set<std::string> memoryOnlyKeys_;
};
