#include "platform/ios/PlayerPreferences.h"

#include <limits>
#include <set>
#include <string>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSUserDefaults.h"

namespace
{
std::string PreferenceKey(const core::string& key)
{
    std::string result(key.c_str(), key.size());
    for (char& c : result)
        if (c == '@')
            c = '_';
    return result;
}

bool IsIntegerTypeCode(const char* typeCode)
{
    static const std::string kIntegerCodes = "cCiIsSlLqQ";
    return typeCode != nullptr && *typeCode != '\0' && kIntegerCodes.find(*typeCode) != std::string::npos;
}

// `read` holds every pane read so far, each read at its first naming: a pane
// that names itself or an ancestor would be read without end, and panes each
// naming the next twice would be read twice as often at every level.
void ReadSettingsPlist(const NSBundle& settings, const std::string& name, PlistValue& defaults,
                       std::set<std::string>& read)
{
    const std::string path = settings.pathForResource(name, "plist");
    if (path.empty() || !read.insert(path).second)
        return;
    const PlistValue plist = PlistValue::dictionaryWithContentsOfFile(path);
    const PlistValue* specifiers = plist.objectForKey("PreferenceSpecifiers");
    if (specifiers != nullptr && specifiers->isArray())
    {
        for (const PlistValue& specifier : specifiers->arrayValue())
        {
            const PlistValue* key = specifier.objectForKey("Key");
            const PlistValue* value = specifier.objectForKey("DefaultValue");
            // A key of another kind would read as the empty name.
            if (key != nullptr && key->isString() && value != nullptr)
                defaults.setObject(*value, key->stringValue());
            const PlistValue* type = specifier.objectForKey("Type");
            const PlistValue* file = specifier.objectForKey("File");
            if (type != nullptr && type->stringValue() == "PSChildPaneSpecifier" && file != nullptr)
                ReadSettingsPlist(settings, file->stringValue(), defaults, read);
        }
    }
}
}  // namespace

bool PlayerPrefsSetInt(const core::string& key, int32_t value)
{
    NSUserDefaults::standardUserDefaults()->setInteger(value, PreferenceKey(key));
    return true;
}

bool PlayerPrefsSetString(const core::string& key, const core::string& value)
{
    NSUserDefaults::standardUserDefaults()->setObject(PlistValue(std::string(value.c_str(), value.size())), PreferenceKey(key));
    return true;
}

int32_t PlayerPrefsGetInt(const core::string& key, int32_t defaultValue)
{
    const auto value = NSUserDefaults::standardUserDefaults()->objectForKey(PreferenceKey(key));
    if (!value || !value->isNumber() || !IsIntegerTypeCode(value->objCType()))
        return defaultValue;
    // Another program may have stored a wider number: its low bits would read as
    // another value, maybe of the other sign, so it holds at the int range's end.
    const double wide = value->doubleValue();
    if (wide > double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (wide < double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return value->intValue();
}

core::string PlayerPrefsGetString(const core::string& key, const core::string& defaultValue)
{
    const auto value = NSUserDefaults::standardUserDefaults()->objectForKey(PreferenceKey(key));
    if (!value || !value->isString())
        return defaultValue;
    return core::string(value->stringValue().c_str(), value->stringValue().size(), MemLabelId::String);
}

bool PlayerPrefsHasKey(const core::string& key)
{
    return NSUserDefaults::standardUserDefaults()->objectForKey(PreferenceKey(key)).has_value();
}

void SyncPlayerPrefs()
{
    NSUserDefaults::standardUserDefaults()->synchronize();
}

void RegisterSettingsBundleDefaults()
{
    const std::string settingsPath = NSBundle::mainBundle()->pathForResource("Settings", "bundle");
    if (settingsPath.empty())
        return;
    const NSBundlePtr settings = NSBundle::bundleWithPath(settingsPath);
    if (settings == nullptr)
        return;
    PlistValue defaults = PlistValue::dictionary();
    std::set<std::string> read;
    ReadSettingsPlist(*settings, "Root", defaults, read);
    if (defaults.count() > 0)
        NSUserDefaults::standardUserDefaults()->registerDefaults(defaults);
}
