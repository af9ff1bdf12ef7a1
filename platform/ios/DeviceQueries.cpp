/*
 * Answers questions about the device, its folders, its languages and its backup flags, mostly by
 * asking the system once and keeping the answer in a static. Returned C strings stay valid for the
 * life of the process, so callers never free them. The hardware model string is parsed into a
 * generation number, and pixel density, notch size and allowed orientations are all looked up from
 * that number. The ForGeneration and Generation functions take the number as an argument and touch
 * no cached state; the Device functions feed them the current device.
 */
#include "platform/ios/DeviceQueries.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "sdk/apple/foundation/ExtendedAttributes.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/apple/foundation/SystemInfo.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
// Cached answers live for the process: copies are never freed.
const char* KeepCopy(const std::string& text)
{
    return strdup(text.c_str());
}

enum DeviceFamily : uint8_t
{
    kFamilyIPhone = 1,
    kFamilyIPad = 2,
    kFamilyIPod = 3,
    kFamilyAppleTV = 4,
};

// One range of model identifiers that share a generation. "iPhone12,5" has major 12 and minor 5,
// which finds the row {kFamilyIPhone, 12, 5, 5, 50} and so generation 50. Both ends of the minor
// range are included.
struct DeviceRow
{
    uint8_t family;
    uint8_t major;
    uint8_t lowestMinor;
    uint8_t highestMinor;
    uint32_t generation;
};

// Searched in order: the first row of the family and major number whose minor range holds the minor wins.
constexpr DeviceRow kDeviceTable[] = {
    {kFamilyIPhone, 2, 1, 1, 3},     {kFamilyIPhone, 3, 1, 3, 8},     {kFamilyIPhone, 4, 1, 1, 11},
    {kFamilyIPhone, 5, 3, 4, 17},    {kFamilyIPhone, 5, 1, 2, 13},    {kFamilyIPhone, 6, 1, 2, 18},
    {kFamilyIPhone, 7, 2, 2, 21},    {kFamilyIPhone, 7, 1, 1, 22},    {kFamilyIPhone, 8, 1, 1, 25},
    {kFamilyIPhone, 8, 2, 2, 26},    {kFamilyIPhone, 8, 4, 4, 29},    {kFamilyIPhone, 9, 1, 1, 31},
    {kFamilyIPhone, 9, 3, 3, 31},    {kFamilyIPhone, 9, 2, 2, 32},    {kFamilyIPhone, 9, 4, 4, 32},
    {kFamilyIPhone, 10, 1, 1, 37},   {kFamilyIPhone, 10, 4, 4, 37},   {kFamilyIPhone, 10, 2, 2, 38},
    {kFamilyIPhone, 10, 5, 5, 38},   {kFamilyIPhone, 10, 3, 3, 39},   {kFamilyIPhone, 10, 6, 6, 39},
    {kFamilyIPhone, 11, 8, 8, 42},   {kFamilyIPhone, 11, 2, 2, 40},   {kFamilyIPhone, 11, 4, 4, 41},
    {kFamilyIPhone, 11, 6, 6, 41},   {kFamilyIPhone, 12, 1, 1, 48},   {kFamilyIPhone, 12, 3, 3, 49},
    {kFamilyIPhone, 12, 5, 5, 50},   {kFamilyIPhone, 12, 8, 8, 53},   {kFamilyIPhone, 13, 1, 1, 56},
    {kFamilyIPhone, 13, 2, 2, 57},   {kFamilyIPhone, 13, 3, 3, 58},   {kFamilyIPhone, 13, 4, 4, 59},
    {kFamilyIPhone, 14, 4, 4, 65},   {kFamilyIPhone, 14, 5, 5, 64},   {kFamilyIPhone, 14, 2, 2, 66},
    {kFamilyIPhone, 14, 3, 3, 67},   {kFamilyIPhone, 14, 6, 6, 70},   {kFamilyIPod, 4, 1, 1, 9},
    {kFamilyIPod, 5, 1, 1, 14},      {kFamilyIPod, 7, 1, 1, 33},      {kFamilyIPod, 9, 1, 1, 51},
    {kFamilyIPad, 2, 5, 7, 15},      {kFamilyIPad, 4, 4, 6, 20},      {kFamilyIPad, 4, 7, 9, 23},
    {kFamilyIPad, 5, 1, 2, 28},      {kFamilyIPad, 11, 1, 2, 47},     {kFamilyIPad, 14, 1, 2, 63},
    {kFamilyIPad, 2, 1, 4, 10},      {kFamilyIPad, 3, 1, 3, 12},      {kFamilyIPad, 3, 4, 6, 16},
    {kFamilyIPad, 6, 11, 12, 34},    {kFamilyIPad, 7, 5, 6, 45},      {kFamilyIPad, 7, 11, 12, 52},
    {kFamilyIPad, 12, 1, 2, 62},     {kFamilyIPad, 4, 1, 3, 19},      {kFamilyIPad, 5, 3, 4, 24},
    {kFamilyIPad, 11, 3, 4, 46},     {kFamilyIPad, 6, 7, 8, 27},      {kFamilyIPad, 7, 1, 2, 35},
    {kFamilyIPad, 6, 3, 4, 30},      {kFamilyIPad, 7, 3, 4, 36},      {kFamilyIPad, 8, 1, 4, 43},
    {kFamilyIPad, 8, 9, 10, 54},     {kFamilyIPad, 8, 5, 8, 44},      {kFamilyIPad, 8, 11, 12, 55},
    {kFamilyIPad, 13, 6, 7, 69},     {kFamilyIPad, 13, 10, 11, 68},   {kFamilyIPad, 13, 1, 2, 61},
    {kFamilyIPad, 13, 16, 17, 71},   {kFamilyIPad, 11, 6, 7, 60},     {kFamilyAppleTV, 5, 3, 3, 1001},
    {kFamilyAppleTV, 6, 2, 2, 1002}, {kFamilyAppleTV, 11, 1, 1, 1003},
};
// Makes adding or dropping a row a deliberate act, since the count has to be changed with it.
static_assert(std::size(kDeviceTable) == 74);

// What a generation implies; generations outside this range have no notch,
// support upside down and allow every orientation.
struct GenerationTraits
{
    bool hasNotch;
    double notchWidth;
    double notchHeight;
};
// Entry 0 of kTraits belongs to this generation and the position of an entry is its only key. A
// generation inside the range without a notch therefore still needs its kNoNotch entry.
constexpr int32_t kFirstTraitsGeneration = 39;
constexpr GenerationTraits kNoNotch = {false, 0, 0};
constexpr GenerationTraits kTraits[] = {
    {true, 0.5391, 0.0368}, {true, 0.5391, 0.0368}, {true, 0.4884, 0.0333}, {true, 0.5568, 0.0398},  // 39-42
    kNoNotch, kNoNotch, kNoNotch, kNoNotch, kNoNotch,                                                 // 43-47
    {true, 0.5568, 0.0398}, {true, 0.5583, 0.037}, {true, 0.5057, 0.0335},                           // 48-50
    kNoNotch, kNoNotch, kNoNotch, kNoNotch, kNoNotch,                                                 // 51-55
    {true, 0.604, 0.0424}, {true, 0.5393, 0.0379}, {true, 0.5393, 0.0379}, {true, 0.4897, 0.0346},  // 56-59
    kNoNotch, kNoNotch, kNoNotch, kNoNotch,                                                           // 60-63
    {true, 0.4148, 0.0399}, {true, 0.4644, 0.0462}, {true, 0.4148, 0.0399}, {true, 0.373, 0.036},   // 64-67
};
// 39 + 29 - 1 = 67, the last generation covered. A missing entry in the middle would shift the
// traits of all later generations.
static_assert(std::size(kTraits) == 29);

const GenerationTraits& TraitsOf(int32_t generation)
{
    // Signed on purpose: generation 0 gives -39 and is turned away by the lower bound, while 1001
    // gives 962 and fails the upper one.
    const int32_t index = generation - kFirstTraitsGeneration;
    return index >= 0 && index < int32_t(std::size(kTraits)) ? kTraits[index] : kNoNotch;
}

// Reads a decimal number; false when there is no digit.
bool ReadNumber(const char*& text, unsigned& value)
{
    if (*text < '0' || *text > '9')
        return false;
    value = 0;
    while (*text >= '0' && *text <= '9')
    {
        value = value * 10 + unsigned(*text - '0');
        // Checked after each digit, so value never exceeds 2559 and cannot wrap however long the
        // text is. The limit is also the largest number a table row can hold. On success the
        // cursor is left on the first character after the digits.
        if (value > 255)
            return false;
        ++text;
    }
    return true;
}

bool OneOf(int32_t value, std::initializer_list<int32_t> list)
{
    for (int32_t item : list)
        if (item == value)
            return true;
    return false;
}

// The cache is the caller's own static, passed by reference so each directory has its own. When
// the system returns no path it stays null, the caller gets null, and the next call asks again.
const char* CachedSearchPath(const char*& cache, NSSearchPathDirectory directory)
{
    if (cache == nullptr)
    {
        const std::vector<std::string> paths = NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, true);
        if (!paths.empty())
            cache = KeepCopy(paths.front());
    }
    return cache;
}

std::string s_DataBundleId;
// Null means the path must be resolved on the next request; otherwise it points into the newest
// string of the deque below.
const char* s_DataBundlePath = nullptr;
// Every data bundle path handed out: a caller may keep one after the identifier changed.
std::deque<std::string> s_DataBundlePaths;
}  // namespace

const char* GetDeviceVendorId()
{
    // A missing identifier is not remembered: the function returns null and tries again next time.
    static const char* s_Id = nullptr;
    if (s_Id == nullptr)
        if (const auto uuid = UIDevice::currentDevice().identifierForVendor())
            s_Id = KeepCopy(uuid->UUIDString());
    return s_Id;
}

const char* GetDeviceUniqueId()
{
    static const char* s_Id = nullptr;
    if (s_Id == nullptr && GetDeviceVendorId() != nullptr)
        s_Id = KeepCopy(GetDeviceVendorId());
    return s_Id;
}

const char* GetDeviceName()
{
    // Read once, so a device renamed while the process runs keeps its old name here.
    static const char* s_Name = KeepCopy(UIDevice::currentDevice().name());
    return s_Name;
}

const char* GetSystemName()
{
    static const char* s_Name = KeepCopy(UIDevice::currentDevice().systemName());
    return s_Name;
}

const char* GetSystemVersion()
{
    static const char* s_Version = KeepCopy(UIDevice::currentDevice().systemVersion());
    return s_Version;
}

const char* GetDeviceModel()
{
    static const char* s_Model = nullptr;
    if (s_Model == nullptr)
    {
        size_t length = 0;
        // The first call only asks for the size, the second fetches the text. A failure of either
        // returns null without caching anything.
        if (sysctlbyname("hw.machine", nullptr, &length, nullptr, 0) != 0)
            return nullptr;
        // The extra zeroed byte guarantees a terminator for the strlen below, which then trims the
        // string to its real length.
        std::string model(length + 1, '\0');
        if (sysctlbyname("hw.machine", model.data(), &length, nullptr, 0) != 0)
            return nullptr;
        model.resize(std::strlen(model.c_str()));
        s_Model = KeepCopy(model);
    }
    return s_Model;
}

int32_t GetProcessorCount()
{
    static int32_t s_Count = 0;
    if (s_Count <= 0)
        s_Count = int32_t(NSProcessInfo::processInfo().processorCount());
    return s_Count;
}

// Looks for a regular file, so for contents folder "/App" and name "Foo" it must be a file at
// "/App/Frameworks/Foo.bundle". A directory of that name does not count, and the bare name is
// returned for the caller to resolve.
core::string ResolvePluginBundlePathIn(const core::string& contentsFolder, const char* name)
{
    const core::string path = AppendPathComponent(AppendPathComponent(contentsFolder, "Frameworks"), name) + ".bundle";
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return path;
    return core::string(name, MemLabelId::String);
}

core::string ResolvePluginBundlePath(const char* name)
{
    return ResolvePluginBundlePathIn(GetApplicationContentsPath(), name);
}

bool IsWideColorScreen()
{
    return UIScreen::mainScreen()->traitCollection().displayGamut == UIDisplayGamutP3;
}

const char* GetPreferredLanguage()
{
    static const char* s_Language = nullptr;
    if (s_Language == nullptr)
    {
        const auto languages = NSUserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
        // The list is in order of preference, so the first entry wins. An absent or empty list
        // leaves null, and the next call reads the defaults again.
        if (languages && languages->isArray() && languages->count() > 0)
            s_Language = KeepCopy(languages->objectAtIndex(0).stringValue());
    }
    return s_Language;
}

// Splits the model into family, major and minor and searches the table: "iPad7,4" matches
// {kFamilyIPad, 7, 3, 4, 36} and gives 36. A known family with numbers that are malformed or not
// in the table gives that family's catch-all value, which is 0 for AppleTV. Null or an unknown
// prefix also gives 0.
int32_t ParseDeviceGeneration(const char* model)
{
    struct Prefix
    {
        const char* text;
        DeviceFamily family;
        int32_t outsideTable;
    };
    static constexpr Prefix kPrefixes[] = {
        {"iPhone", kFamilyIPhone, kGenerationOtherIPhone},
        {"iPad", kFamilyIPad, kGenerationOtherIPad},
        {"iPod", kFamilyIPod, kGenerationOtherIPod},
        {"AppleTV", kFamilyAppleTV, 0},
    };
    if (model == nullptr)
        return 0;
    for (const Prefix& prefix : kPrefixes)
    {
        const size_t length = std::strlen(prefix.text);
        if (std::strncmp(model, prefix.text, length) != 0)
            continue;
        const char* cursor = model + length;
        unsigned major = 0, minor = 0;
        // Testing for the end of the text here keeps the step over the separator from running past
        // the terminator, as it would for "iPhone12".
        if (!ReadNumber(cursor, major) || *cursor == '\0')
            return prefix.outsideTable;
        ++cursor;
        // The minor number must end the text; anything after it makes the model count as outside
        // the table.
        if (!ReadNumber(cursor, minor) || *cursor != '\0')
            return prefix.outsideTable;
        for (const DeviceRow& row : kDeviceTable)
            if (row.family == prefix.family && row.major == major && minor >= row.lowestMinor && minor <= row.highestMinor)
                return int32_t(row.generation);
        return prefix.outsideTable;
    }
    return 0;
}

int32_t GetDeviceGeneration()
{
    static int32_t s_Generation = 0;
    // 0 stands for both not yet asked and not recognised, so an unrecognised model is parsed again
    // on each call.
    if (s_Generation == 0)
        s_Generation = ParseDeviceGeneration(GetDeviceModel());
    return s_Generation;
}

// The catch-all iPhone and iPod values share 326 and the iPad one gets 264, so unlisted models
// still have a density. Of the generations in kDeviceTable only the three AppleTV ones end at 0,
// which callers must take as unknown. A new table row needs its generation added to one of these
// lists.
float GetDeviceDPIForGeneration(int32_t g)
{
    if (OneOf(g, {kGenerationOtherIPhone, kGenerationOtherIPod, 8, 9, 11, 13, 14, 17, 18, 20, 21, 23, 25, 28, 29, 31,
                  33, 37, 42, 47, 48, 51, 52, 53, 63, 70}))
        return 326;
    if (OneOf(g, {kGenerationOtherIPad, 12, 16, 19, 24, 27, 30, 34, 35, 36, 43, 44, 45, 46, 54, 55, 60, 61, 62, 68, 69,
                  71}))
        return 264;
    if (OneOf(g, {3, 15}))
        return 163;
    if (g == 10)
        return 132;
    if (OneOf(g, {22, 26, 32, 38}))
        return 401;
    if (OneOf(g, {39, 40, 41, 49, 50, 59, 67}))
        return 458;
    if (OneOf(g, {56, 65}))
        return 476;
    if (OneOf(g, {57, 58, 64, 66}))
        return 460;
    return 0;
}

float GetDeviceDPI()
{
    // Starts at -1 because 0 is a valid answer, which is then cached like the others.
    static float s_DPI = -1;
    if (s_DPI < 0)
        s_DPI = GetDeviceDPIForGeneration(GetDeviceGeneration());
    return s_DPI;
}

bool GenerationHasNotch(int32_t generation)
{
    return TraitsOf(generation).hasNotch;
}

// Every notched generation lacks upside down; the others allow all four orientations.
bool GenerationSupportsUpsideDown(int32_t generation)
{
    return !GenerationHasNotch(generation);
}

int32_t GenerationOrientationMask(int32_t generation)
{
    // 30 is 2 + 4 + 8 + 16, one bit for each orientation; 26 leaves out the 4, the upside down bit
    // in UIKit's mask.
    return GenerationSupportsUpsideDown(generation) ? 30 : 26;
}

void GenerationNotchSize(int32_t generation, double& widthFraction, double& heightFraction)
{
    // Without a notch both fractions come out as 0. Generation 48 is entry 9 and gives 0.5568 and
    // 0.0398.
    widthFraction = TraitsOf(generation).notchWidth;
    heightFraction = TraitsOf(generation).notchHeight;
}

bool DeviceHasNotch()
{
    return GenerationHasNotch(GetDeviceGeneration());
}

bool DeviceSupportsUpsideDown()
{
    return GenerationSupportsUpsideDown(GetDeviceGeneration());
}

int32_t DeviceOrientationMask()
{
    return GenerationOrientationMask(GetDeviceGeneration());
}

void GetNotchSize(double& widthFraction, double& heightFraction)
{
    GenerationNotchSize(GetDeviceGeneration(), widthFraction, heightFraction);
}

bool IsDeviceGenerationInGroup(int32_t generation)
{
    // All of these are iPad generations in the table; "iPad8,3", for example, is generation 43 and
    // belongs to the group.
    return OneOf(generation, {27, 30, 35, 36, 43, 44, 45});
}

// A new identifier names another bundle, so the cached path goes with the old one.
void SetDataBundleId(const char* bundleIdentifier)
{
    // Null and the empty string mean the same: no identifier, which makes GetDataBundlePath use
    // the main bundle.
    const std::string identifier = bundleIdentifier ? bundleIdentifier : "";
    if (identifier == s_DataBundleId)
        return;
    s_DataBundleId = identifier;
    s_DataBundlePath = nullptr;
}

const char* GetDataBundlePath()
{
    if (s_DataBundlePath == nullptr)
    {
        NSBundlePtr bundle = s_DataBundleId.empty() ? nullptr : NSBundle::bundleWithIdentifier(s_DataBundleId);
        // An identifier that matches no bundle falls back to the main bundle, and that answer is
        // cached until the identifier changes.
        if (bundle == nullptr)
            bundle = NSBundle::mainBundle();
        // Appending to a deque leaves its existing elements in place, so earlier pointers remain
        // valid. A vector could move its strings when it grows and break them.
        s_DataBundlePath = s_DataBundlePaths.emplace_back(bundle->bundlePath()).c_str();
    }
    return s_DataBundlePath;
}

const char* GetDocumentsPath()
{
    static const char* s_Path = nullptr;
    return CachedSearchPath(s_Path, NSDocumentDirectory);
}

const char* GetLibraryPath()
{
    static const char* s_Path = nullptr;
    return CachedSearchPath(s_Path, NSLibraryDirectory);
}

const char* GetCachesPath()
{
    static const char* s_Path = nullptr;
    return CachedSearchPath(s_Path, NSCachesDirectory);
}

bool SetExcludedFromBackup(const char* path, bool excluded)
{
    static const char* const kAttribute = "com.apple.MobileBackup";
    if (excluded)
    {
        const uint8_t value = 1;
        // With no option flags setxattr creates the attribute or replaces it, so excluding a path
        // twice succeeds both times.
        return setxattr(path, kAttribute, &value, sizeof(value), 0, 0) == 0;
    }
    return removexattr(path, kAttribute, 0) == 0;
}

bool SetFileNoBackup(const char* path, uint32_t mask, uint32_t flags)
{
    constexpr uint32_t kNoBackupBits = (1u << 0) | (1u << 3);
    // Bit 0 can only switch the exclusion on, while bit 3 in the mask can also switch it off. Mask
    // 1 with flags 1 excludes the path, mask 1 with flags 0 returns true without touching the
    // file, and mask 8 with flags 0 removes the exclusion.
    if ((mask & kNoBackupBits) == 0 || ((flags & kNoBackupBits) == 0 && (mask & (1u << 3)) == 0))
        return true;
    return SetExcludedFromBackup(path, (flags & kNoBackupBits) != 0);
}

// Each list holds the same four fonts in a different order and has no terminator, so a caller must
// stop after four. Only the first two letters count: "zh-Hans" gets the Chinese order, while "ja",
// other languages and null get the default.
const char* const* GetCJKFallbackFontsForLanguage(const char* language)
{
    static const char* const kChinese[] = {"Heiti TC", "Heiti SC", "Hiragino Kaku Gothic ProN", "Apple SD Gothic Neo"};
    static const char* const kKorean[] = {"Apple SD Gothic Neo", "Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC"};
    static const char* const kDefault[] = {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"};
    if (language != nullptr && std::strncmp(language, "zh", 2) == 0)
        return kChinese;
    if (language != nullptr && std::strncmp(language, "ko", 2) == 0)
        return kKorean;
    return kDefault;
}

const char* const* GetCJKFallbackFonts()
{
    // Chosen on the first call and then fixed, even if no preferred language was available at that
    // moment.
    static const char* const* s_Fonts = GetCJKFallbackFontsForLanguage(GetPreferredLanguage());
    return s_Fonts;
}

const char* GetAdvertisingId()
{
    return nullptr;
}

bool IsAdvertisingTrackingEnabled()
{
    return false;
}
