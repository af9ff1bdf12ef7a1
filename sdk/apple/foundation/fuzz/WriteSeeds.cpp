// Writes the seed corpora of the Foundation fuzz targets: host messages written
// by NSJSONSerialization, and a preferences list written by PlistValue (XML)
// and converted to the binary form by libplist (the form the platform's tools write).
// Run: foundation_fuzz_seeds <source>/sdk/apple/foundation/fuzz/corpus
#include "cmake/fuzz/SeedFile.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/NSUUID.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool save(const std::filesystem::path& folder, const char* name, const std::string& bytes)
{
    // Size goes along with the data because seeds may hold NUL bytes, as the binary list and the
    // 16 raw number bytes do; a C string would end at the first of them.
    return WriteSeedFile(folder, name, bytes.data(), bytes.size());
}

PlistValue hostMessage()
{
    PlistValue message = PlistValue::dictionary();
    message.setObject("setFGVideo", "method");
    message.setObject(true, "enable");
    message.setObject(-2.5, "scale");
    // The largest unsigned 64-bit value, 2^64 - 1, does not fit a signed integer, so the message
    // also covers the unsigned case.
    message.setObject(18446744073709551615ULL, "big");
    PlistValue list = PlistValue::array();
    // A null belongs in the JSON message only: a property list has no null, so preferences() holds
    // none.
    list.addObject(PlistValue());
    list.addObject("\xC3\xA9t\xC3\xA9 \"quoted\"");
    list.addObject(PlistValue::dictionary());
    message.setObject(std::move(list), "items");
    return message;
}

PlistValue preferences()
{
    PlistValue prefs = PlistValue::dictionary();
    prefs.setObject("Player", "CFBundleName");
    prefs.setObject(3, "launchCount");
    prefs.setObject(0.75, "volume");
    prefs.setObject(false, "muted");
    // Raw bytes are the reverse case: a property list has a data type, JSON has none.
    prefs.setObject(NSData{0, 1, 2, 0xFF}, "token");
    PlistValue nested = PlistValue::array();
    // Two equal elements, since the binary form refers to array elements by index and can let both
    // point at one object.
    nested.addObject("a");
    nested.addObject("a");
    prefs.setObject(std::move(nested), "recent");
    return prefs;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means a wrong call, 1 at the end means that some seed was not written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    bool ok = true;

    for (NSJSONWritingOptions options : {NSJSONWritingOptions{0}, NSJSONWritingPrettyPrinted}) {
        NSErrorPtr error;
        const NSData json = NSJSONSerialization::dataWithJSONObject(hostMessage(), options, &error);
        // A failed step turns ok false for good, but the later seeds are still written. With an
        // error set, the && skips the save, so no partial message becomes a seed.
        ok &= !error && save(root / "foundation_json_fuzz", options ? "message_pretty.json" : "message.json",
                             std::string(json.begin(), json.end()));
    }

    const std::filesystem::path xmlPath = root / "foundation_plist_fuzz" / "preferences.plist";
    std::filesystem::create_directories(xmlPath.parent_path());
    ok &= preferences().writeToFile(xmlPath.string(), false);
    // The list is read back from disk, so the binary seeds come from the very bytes of the XML
    // seed.
    std::ifstream xmlFile(xmlPath, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(xmlFile)), std::istreambuf_iterator<char>());
    plist_t root_node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root_node);
    char* binary = nullptr;
    uint32_t length = 0;
    if (root_node)
        plist_to_bin(root_node, &binary, &length);
    // If parsing or converting failed, binary is still null, and the && keeps std::string from
    // being built on it.
    ok &= binary != nullptr && save(root / "foundation_plist_fuzz", "preferences_binary.plist", std::string(binary, length));
    ok &= binary != nullptr && save(root / "foundation_user_defaults_fuzz", "preferences_binary.plist", std::string(binary, length));
    ok &= save(root / "foundation_user_defaults_fuzz", "preferences.plist", xml);
    plist_to_bin_free(binary);
    plist_free(root_node);

    ok &= save(root / "foundation_url_uuid_fuzz", "uuid", NSUUID().UUIDString());
    ok &= save(root / "foundation_url_uuid_fuzz", "url", "vistrel-host://open/scene?name=caf%C3%A9#top");

    // Texts as the platform reads them as numbers, then the bytes of a double and an integer.
    const std::filesystem::path numbers = root / "foundation_number_conversions_fuzz";
    ok &= save(numbers, "text_integer", "-9223372036854775808") && save(numbers, "text_yes", "YES");
    const double real = -1e300;
    const long long integer = 0x7FFFFFFFFFFFFFFFLL;
    // Bytes 0 to 7 take the double and 8 to 15 the integer, both in the machine's byte order.
    std::string raw(16, '\0');
    std::memcpy(raw.data(), &real, 8);
    std::memcpy(raw.data() + 8, &integer, 8);
    ok &= save(numbers, "real_bits", raw);
    return ok ? 0 : 1;
}
