#pragma once

#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <memory>
#include <string>

// A folder with an Info.plist and perhaps an executable. Paths of the form
// "/System/Library/Frameworks/<Name>.framework" answer for the stand-in
// frameworks linked into the process (registered with NSRegisterFramework);
// tests can mark one absent.
class NSBundle : public NSObject {
public:
    static std::shared_ptr<NSBundle> mainBundle();
    // One instance per path; null when the path is not a folder (or an absent framework).
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);
    // Among the main bundle, the bundles opened so far and the frameworks.
    static std::shared_ptr<NSBundle> bundleWithIdentifier(const std::string& identifier);

    // The main bundle is the executable's folder until the host names another.
    static void setMainBundlePath(const std::string& path);

    explicit NSBundle(std::string path, bool standInFramework);

    // Opens the executable (CFBundleExecutable) when the bundle has one; code that
    // is already linked into the process needs none, so such a bundle (and one
    // whose executable is the running program) loads as is.
    // A bundle naming an executable it does not hold fails to load.
    bool load();
    bool isLoaded() const;
    bool unload();

    // The class named by NSPrincipalClass, once loaded; null otherwise.
    const NSClass* principalClass() const;

    const std::string& bundlePath() const { return path_; }
    // The file CFBundleExecutable names in the bundle's folder; "" when it names none there.
    std::string executablePath() const;
    std::string bundleIdentifier() const;
    const PlistValue& infoDictionary() const { return info_; }
    // Null for a missing key.
    const PlistValue* objectForInfoDictionaryKey(const std::string& key) const;
    // "<bundle>/<name>.<type>" when it exists, else ""; "" too for a name that leaves
    // the bundle's folder through "..".
    std::string pathForResource(const std::string& name, const std::string& type) const;

private:
    // CFBundleExecutable, or "".
    const std::string& executableName() const;

    std::string path_;
    bool standInFramework_;
    PlistValue info_;
    bool loaded_ = false;
    void* handle_ = nullptr;
};

using NSBundlePtr = std::shared_ptr<NSBundle>;

// Called from each stand-in framework library's static initialiser with its
// name ("UIKit", "Metal"...).
void NSRegisterFramework(const std::string& name);
// Makes a registered framework look missing (or present again).
void NSSetFrameworkAbsent(const std::string& name, bool absent);
