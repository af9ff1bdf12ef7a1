/*
 * Cuts the property list out of the signed profile by searching the raw bytes for its opening and
 * closing tags, then hands that text to the plist parser. The signature itself is not checked.
 */
#include "platform/ios/ProvisioningProfile.h"

#include <fstream>
#include <iterator>

#include "sdk/apple/foundation/NSBundle.h"

PlistValue ParseProvisioningProfile(const std::string& signedBytes)
{
    // The list sits inside a signature envelope; the bytes around it are not text.
    const size_t start = signedBytes.find("<plist");
    if (start == std::string::npos)
        return {};
    const std::string closing = "</plist>";
    // Searched from the opening tag on, so a closing tag in the bytes before it cannot match.
    const size_t end = signedBytes.find(closing, start);
    if (end == std::string::npos)
        return {};
    // The cut stops just before the closing tag, so the tag is added back: with start 100 and end
    // 900, 800 bytes plus the 8 of the tag are parsed.
    return PlistValue::propertyListWithData(signedBytes.substr(start, end - start) + closing);
}

PlistValue GetProvisioningProfile()
{
    const std::string path = NSBundle::mainBundle()->pathForResource("embedded", "mobileprovision");
    if (path.empty())
        return {};
    // A file that cannot be opened reads as no bytes, which the parser answers with null.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return ParseProvisioningProfile(bytes);
}
