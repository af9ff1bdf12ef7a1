// Property-list files for PlistValue, through libplist.
#include "sdk/apple/foundation/PlistValue.h"

#include "sdk/apple/foundation/DictionaryEntries.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/PlistInputCheck.h"

#include <plist/plist.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A temporary of its own per write: threads or processes writing one file at
// once must not share one. O_EXCL never opens an existing entry, a symbolic link included.
int createTemporaryBeside(const std::string& path, std::string& temporary)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

using PlistNode = std::unique_ptr<void, decltype(&plist_free)>;

// libplist marks an integer read or made from text above INT64_MAX as unsigned,
// which only its own comparison tells apart from the negative number of the same bits.
bool isUnsignedAboveSignedRange(plist_t node, uint64_t value)
{
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    const PlistNode signedForm(plist_new_uint(value), &plist_free);
    return !plist_compare_node_value(node, signedForm.get());
}

// An integer node libplist writes unsigned: it writes every other one signed.
plist_t newUnsignedAboveSignedRange(unsigned long long value)
{
    const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    return node;
}

// libplist gives a date only as 32-bit seconds, which dates past 2069 or before
// 1933 overflow, and microseconds without their sign. It keeps the seconds as a
// double, which its binary form of the lone date holds: "bplist00", 0x33, 8 bytes.
double dateSeconds(plist_t node)
{
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    std::uint64_t bits = 0;
    const bool found = binary && length >= 17 && static_cast<unsigned char>(binary[8]) == 0x33;
    for (uint32_t i = 9; found && i < 17; ++i)
        bits = (bits << 8) | static_cast<unsigned char>(binary[i]);
    plist_to_bin_free(binary);
    if (found) {
        double seconds = 0;
        std::memcpy(&seconds, &bits, sizeof seconds);
        return seconds;
    }
    int32_t seconds = 0, microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    return seconds + microseconds / 1e6;
}

bool fromNode(plist_t node, PlistValue& out, int depth)
{
    if (depth > kMaxPlistDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = PlistValue(value != 0);
        return true;
    }
    case PLIST_UINT: {
        // Integers are stored as 64 raw bits and read back signed, unless the
        // file wrote one above the signed range.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (isUnsignedAboveSignedRange(node, value))
            out = PlistValue(static_cast<unsigned long long>(value));
        else
            out = PlistValue(static_cast<long long>(value));
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = PlistValue(value);
        return true;
    }
    case PLIST_STRING: {
        // By pointer and length: libplist asserts when a string holds a NUL.
        std::uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        if (value && std::memchr(value, 0, length))
            return false;
        out = PlistValue(std::string(value ? value : "", value ? length : 0));
        return true;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        out = PlistValue(NSData(bytes, bytes + length));
        std::free(bytes);
        return true;
    }
    case PLIST_DATE:
        // Seconds since 2001-01-01, as the platform counts dates.
        out = PlistValue(dateSeconds(node));
        return true;
    case PLIST_ARRAY: {
        // Through an iterator: libplist finds an item by index by walking the items before it.
        PlistValue array = PlistValue::array();
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t child = nullptr;
            plist_array_next_item(node, it, &child);
            if (!child)
                break;
            PlistValue item;
            ok = fromNode(child, item, depth + 1);
            if (!ok)
                break;
            array.addObject(std::move(item));
        }
        std::free(it);
        out = std::move(array);
        return ok;
    }
    case PLIST_DICT: {
        PlistValue::Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            PlistValue value;
            ok = fromNode(item, value, depth + 1);
            if (ok)
                entries.emplace_back(key ? key : "", std::move(value));
            std::free(key);
            if (!ok)
                break;
        }
        std::free(it);
        out = PlistValue(WithUniqueKeys(std::move(entries)));
        return ok;
    }
    default:
        return false;
    }
}

// libplist takes strings and keys as C strings, and XML cannot hold a NUL: such a
// string is refused rather than written cut short.
bool holdsNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

// Null, with `fault` saying why, when the value cannot be written. Containers
// nested deeper than a file is read with are refused: the file would be refused
// whole when read back, and the walks here and in libplist's writer recurse.
plist_t toNode(const PlistValue& value, std::string& fault, int depth)
{
    if ((value.isArray() || value.isDictionary()) && depth >= kMaxPlistDepth) {
        fault = "containers nested deeper than " + std::to_string(kMaxPlistDepth) + " levels";
        return nullptr;
    }
    switch (value.kind()) {
    case PlistValue::Kind::Null:
        // Property lists have no null; the platform refuses such a list.
        fault = "a null value";
        return nullptr;
    case PlistValue::Kind::Number: {
        const char type = value.objCType()[0];
        if (value.isBooleanNumber())
            return plist_new_bool(value.boolValue());
        if (type == 'f' || type == 'd')
            return plist_new_real(value.doubleValue());
        if (std::isupper(static_cast<unsigned char>(type)) &&
            value.unsignedLongLongValue() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            if (plist_t node = newUnsignedAboveSignedRange(value.unsignedLongLongValue()))
                return node;
            fault = "an unsigned number libplist cannot make";
            return nullptr;
        }
        return plist_new_uint(static_cast<uint64_t>(value.longLongValue()));
    }
    case PlistValue::Kind::String:
        if (holdsNul(value.stringValue())) {
            fault = "a string with a NUL character";
            return nullptr;
        }
        return plist_new_string(value.stringValue().c_str());
    case PlistValue::Kind::Data: {
        const NSData& data = value.dataValue();
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case PlistValue::Kind::Array: {
        plist_t array = plist_new_array();
        for (const PlistValue& item : value.arrayValue()) {
            plist_t child = toNode(item, fault, depth + 1);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case PlistValue::Kind::Dictionary: {
        // Such a file would be refused when read.
        if (value.count() > kMaxPlistXmlDictionaryKeys) {
            fault = "a dictionary of more than " + std::to_string(kMaxPlistXmlDictionaryKeys) + " keys";
            return nullptr;
        }
        plist_t dictionary = plist_new_dict();
        for (const auto& [key, item] : value.dictionaryValue()) {
            if (holdsNul(key)) {
                fault = "a key with a NUL character";
                plist_free(dictionary);
                return nullptr;
            }
            plist_t child = toNode(item, fault, depth + 1);
            if (!child) {
                plist_free(dictionary);
                return nullptr;
            }
            plist_dict_set_item(dictionary, key.c_str(), child);
        }
        return dictionary;
    }
    }
    fault = "an unknown kind of value";
    return nullptr;
}

} // namespace

PlistValue PlistValue::dictionaryWithContentsOfFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // In pieces, stopping past the bound: a larger file is refused without reading it all.
    std::string bytes;
    char piece[64 * 1024];
    while (bytes.size() <= kMaxPlistFileBytes && (file.read(piece, sizeof(piece)) || file.gcount() > 0))
        bytes.append(piece, static_cast<std::size_t>(file.gcount()));
    const PlistValue result = parseBytes(bytes, path.c_str());
    return result.kind() == Kind::Dictionary ? result : PlistValue();
}

PlistValue PlistValue::propertyListWithData(const std::string& bytes)
{
    return parseBytes(bytes, "data");
}

PlistValue PlistValue::parseBytes(const std::string& bytes, const char* origin)
{
    std::string fault;
    std::string pieces;
    if (!CheckPlistBeforeParsing(bytes.data(), bytes.size(), fault, &pieces)) {
        NSLog("Property list %s refused: %s", origin, fault.c_str());
        return {};
    }
    const std::string& parsed = pieces.empty() ? bytes : pieces;
    plist_t root = nullptr;
    plist_from_memory(parsed.data(), static_cast<uint32_t>(parsed.size()), &root);
    if (!root)
        return {};
    PlistNode owner(root, &plist_free);
    PlistValue result;
    if (!fromNode(root, result, 0))
        return {};
    return result;
}

bool PlistValue::canBeWritten(std::string& fault) const
{
    const PlistNode node(toNode(*this, fault, 0), &plist_free);
    return node != nullptr;
}

bool PlistValue::writeToFile(const std::string& path, bool atomically) const
{
    std::string fault;
    plist_t root = toNode(*this, fault, 0);
    if (!root) {
        NSLog("Property list %s not written: it holds %s", path.c_str(), fault.c_str());
        return false;
    }
    PlistNode owner(root, &plist_free);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml)
        return false;
    const std::string text(xml, length);
    plist_to_xml_free(xml);

    if (!atomically) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        return file && file.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
    }
    std::string temporary;
    const int fd = createTemporaryBeside(path, temporary);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, text);
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
