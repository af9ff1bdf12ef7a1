#include "sdk/apple/foundation/PlistInputCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

// ---- XML: nesting of <array> and <dict>, and no NUL anywhere (XML forbids it).

bool startsWith(const char* at, const char* end, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return static_cast<std::size_t>(end - at) >= length && std::memcmp(at, prefix, length) == 0;
}

// Where `terminator` ends after `at`, or null.
const char* skipPast(const char* at, const char* end, const char* terminator)
{
    const std::size_t length = std::strlen(terminator);
    const char* found = std::search(at, end, terminator, terminator + length);
    return found == end ? nullptr : found + length;
}

// Where markup ends after `at` as libplist tokenizes it, or null: a terminator
// inside a double-quoted value does not end it (a single quote quotes nothing),
// and a document type's internal subset, from '[', ends only at "]>". Ending
// earlier than libplist would count tags it never sees, such as closing ones.
const char* skipMarkup(const char* at, const char* end, const char* terminator, bool hasSubset)
{
    for (bool quoted = false; at < end; ++at) {
        if (*at == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (hasSubset && *at == '[')
            return skipMarkup(at + 1, end, "]>", false);
        else if (startsWith(at, end, terminator))
            return at + std::strlen(terminator);
    }
    return nullptr;
}

bool isTag(const char* name, const char* end, const char* tag)
{
    const std::size_t length = std::strlen(tag);
    return static_cast<std::size_t>(end - name) >= length && std::memcmp(name, tag, length) == 0 &&
        (name + length == end || std::strchr(" \t\r\n/", name[length]));
}

bool isContainerTag(const char* name, const char* end)
{
    return isTag(name, end, "array") || isTag(name, end, "dict");
}

// libplist reads an integer's text in any base its C library knows ("010" is 8)
// and stops at the first byte it cannot take ("5x" is 5, empty text 0), while one
// out of range saturates or changes sign. Only decimal or 0x-hexadecimal text
// within the 64 bits, between blanks, reads as written.
bool isIntegerText(const char* at, const char* end)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at != end && blank(*at))
        ++at;
    while (at != end && blank(end[-1]))
        --end;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+'))
        ++at;
    int base = 10;
    if (end - at > 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        base = 16;
        at += 2;
    } else if (end - at > 1 && at[0] == '0') {
        return false;
    }
    std::uint64_t value = 0;
    const std::from_chars_result read = std::from_chars(at, end, value, base);
    if (at == end || read.ec != std::errc() || read.ptr != end)
        return false;
    return !negative || value <= std::uint64_t{1} << 63;
}

// Copies an XML list into `pieces`, an empty comment ending libplist's piece of a
// key's or string's text after every kPlistXmlReferencesPerPiece references. A
// piece ends right after a ';': libplist reads a reference to its first ';', so
// each reads as before, and it joins the pieces of a text.
class XmlTextPieces {
public:
    XmlTextPieces(const char* bytes, std::string* pieces) : copied_(bytes), pieces_(pieces) {}

    void text(const char* at, const char* end)
    {
        if (!pieces_)
            return;
        std::size_t references = 0;
        for (; at != end; ++at) {
            if (*at == '&') {
                ++references;
            } else if (*at == ';' && references >= kPlistXmlReferencesPerPiece) {
                pieces_->append(copied_, at + 1);
                pieces_->append("<!---->");
                copied_ = at + 1;
                references = 0;
            }
        }
    }

    void finish(const char* end)
    {
        if (pieces_ && !pieces_->empty())
            pieces_->append(copied_, end);
    }

private:
    const char* copied_;
    std::string* pieces_;
};

bool checkXml(const char* bytes, std::size_t size, std::string& fault, XmlTextPieces& pieces)
{
    const char* end = bytes + size;
    if (std::memchr(bytes, 0, size)) {
        fault = "the property list holds a NUL byte";
        return false;
    }
    // Per open container, the keys it holds so far.
    std::vector<std::size_t> keys;
    // Whether the text after the last markup is a key's or string's: comments and
    // character data inside one do not end it.
    bool inText = false;
    const char* text = bytes;
    for (const char* at = bytes; (at = static_cast<const char*>(std::memchr(at, '<', end - at)));) {
        if (inText)
            pieces.text(text, at);
        const char* next = nullptr;
        const bool comment = startsWith(at, end, "<!--");
        const bool characterData = startsWith(at, end, "<![CDATA[");
        if (comment)
            next = skipPast(at + 4, end, "-->");
        else if (characterData)
            next = skipPast(at + 9, end, "]]>");
        else if (startsWith(at, end, "<?"))
            next = skipMarkup(at + 2, end, "?>", false);
        else
            next = skipMarkup(at + 1, end, ">", startsWith(at, end, "<!DOCTYPE"));
        if (!next) {
            pieces.finish(end);
            return true; // unterminated: the parser refuses it
        }
        const char* name = at + 1;
        const char* nameEnd = next - 1;
        if (!comment && !characterData)
            inText = nameEnd[-1] != '/' && (isTag(name, nameEnd, "key") || isTag(name, nameEnd, "string"));
        text = next;
        if (*name == '/') {
            if (isContainerTag(name + 1, nameEnd) && !keys.empty())
                keys.pop_back();
        } else if (*name != '!' && *name != '?') {
            if (isTag(name, nameEnd, "integer")) {
                // Its text runs to the closing tag; an unterminated one the parser refuses.
                const char* closing = static_cast<const char*>(std::memchr(next, '<', end - next));
                if (nameEnd[-1] == '/' || (closing && (!startsWith(closing, end, "</integer") || !isIntegerText(next, closing)))) {
                    fault = "an integer of the property list is not a whole number within 64 bits";
                    return false;
                }
            } else if (isTag(name, nameEnd, "key")) {
                if (!keys.empty() && ++keys.back() > kMaxPlistXmlDictionaryKeys) {
                    fault = "a dictionary of the property list holds more than " +
                            std::to_string(kMaxPlistXmlDictionaryKeys) + " keys";
                    return false;
                }
            } else if (nameEnd[-1] != '/' && isContainerTag(name, nameEnd)) {
                keys.push_back(0);
                if (keys.size() > static_cast<std::size_t>(kMaxPlistDepth)) {
                    fault = "the property list nests too deep";
                    return false;
                }
            }
        }
        at = next;
    }
    pieces.finish(end);
    return true;
}

// ---- Binary: walk the object references from the top object once, without
// recursion, for depth, cycles, the values a reader builds, and NUL characters.

class BinaryList {
public:
    BinaryList(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    bool check(std::string& fault)
    {
        if (!readTrailer()) {
            fault = "the binary property list is malformed";
            return false;
        }
        // The values a list builds without sharing containers are its top object and
        // one per reference walked: the bound is known once the walk is done, so
        // totals are capped past the largest it can be.
        const std::size_t valueCap = size_ + kMinPlistValueBudget;
        std::size_t referencesWalked = 0;
        std::size_t bytesWalked = 0;
        const std::size_t bytesBudget = std::max(size_, kMinPlistCopiedBytes);
        // Per object: 0 unseen, 1 on the walk's path, 2 done.
        std::vector<std::uint8_t> state(objectCount_, 0);
        // Values each object builds (capped past the budget) and its nesting: small
        // types, as a list may hold as many objects as it has bytes.
        std::vector<std::uint32_t> values(objectCount_, 0);
        std::vector<std::uint16_t> depth(objectCount_, 0);
        // Bytes of strings and data each object copies, capped past the bound.
        std::vector<std::uint32_t> copied(objectCount_, 0);
        struct Step {
            std::uint64_t object;
            Object contents;
            std::uint64_t next;
        };
        std::vector<Step> path;
        const auto enter = [&](std::uint64_t object) {
            Object contents;
            if (!readObject(object, contents)) {
                fault = "the binary property list is malformed";
                return false;
            }
            // Apart, the objects walked take fewer bytes than the file has; objects
            // given one offset would have the walk read theirs once per object.
            referencesWalked += contents.referenceCount;
            bytesWalked += contents.referenceCount * referenceSize_ + contents.payload;
            if (bytesWalked > size_) {
                fault = "containers of the binary property list overlap";
                return false;
            }
            if (holdsNul(contents)) {
                fault = "a string or key of the property list holds a NUL character";
                return false;
            }
            state[object] = 1;
            path.push_back(Step{object, contents, 0});
            return true;
        };
        if (!enter(topObject_))
            return false;
        while (!path.empty()) {
            Step& step = path.back();
            if (step.next < step.contents.referenceCount) {
                std::uint64_t child = 0;
                if (!readReference(step.contents.references + step.next * referenceSize_, child)) {
                    fault = "the binary property list is malformed";
                    return false;
                }
                ++step.next;
                if (state[child] == 1) {
                    fault = "the binary property list refers to itself";
                    return false;
                }
                if (state[child] == 0 && !enter(child))
                    return false;
                continue;
            }
            // Every child is done: total this object.
            std::size_t total = 1;
            std::size_t bytes = step.contents.payload;
            int deepest = 0;
            for (std::uint64_t i = 0; i < step.contents.referenceCount; ++i) {
                std::uint64_t child = 0;
                readReference(step.contents.references + i * referenceSize_, child);
                total = std::min(total + values[child], valueCap + 1);
                bytes = std::min<std::size_t>(bytes + copied[child], bytesBudget + 1);
                deepest = std::max<int>(deepest, depth[child]);
            }
            values[step.object] = static_cast<std::uint32_t>(total);
            copied[step.object] = static_cast<std::uint32_t>(bytes);
            depth[step.object] = static_cast<std::uint16_t>(std::min(deepest + (step.contents.isContainer ? 1 : 0), kMaxPlistDepth + 1));
            state[step.object] = 2;
            if (bytes > bytesBudget) {
                fault = "the binary property list shares too much: it expands beyond its bounds";
                return false;
            }
            if (depth[step.object] > kMaxPlistDepth) {
                fault = "the property list nests too deep";
                return false;
            }
            path.pop_back();
        }
        const std::size_t budget = std::max({static_cast<std::size_t>(objectCount_), referencesWalked + 1, kMinPlistValueBudget});
        if (values[topObject_] > budget) {
            fault = "the binary property list shares too much: it expands beyond its bounds";
            return false;
        }
        return true;
    }

private:
    struct Object {
        bool isContainer = false;
        std::size_t payload = 0; // bytes of a string or data
        bool string = false;
        bool utf16 = false;
        std::size_t text = 0; // where a string's characters start
        std::size_t references = 0; // where the references start
        std::uint64_t referenceCount = 0;
    };

    bool holdsNul(const Object& object) const
    {
        const std::uint8_t* text = bytes_ + object.text;
        if (!object.string)
            return false;
        if (!object.utf16)
            return object.payload != 0 && std::memchr(text, 0, object.payload) != nullptr;
        for (std::size_t i = 0; i < object.payload; i += 2)
            if (text[i] == 0 && text[i + 1] == 0)
                return true;
        return false;
    }

    bool readUnsigned(std::size_t at, std::size_t width, std::uint64_t& out) const
    {
        if (width == 0 || width > 8 || at > size_ || size_ - at < width)
            return false;
        out = 0;
        for (std::size_t i = 0; i < width; ++i)
            out = (out << 8) | bytes_[at + i];
        return true;
    }

    bool readReference(std::size_t at, std::uint64_t& object) const
    {
        return readUnsigned(at, referenceSize_, object) && object < objectCount_;
    }

    bool readTrailer()
    {
        constexpr std::size_t kHeader = 8, kTrailer = 32;
        if (size_ < kHeader + kTrailer)
            return false;
        const std::size_t trailer = size_ - kTrailer;
        offsetSize_ = bytes_[trailer + 6];
        referenceSize_ = bytes_[trailer + 7];
        std::uint64_t tableOffset = 0;
        if (!readUnsigned(trailer + 8, 8, objectCount_) || !readUnsigned(trailer + 16, 8, topObject_) ||
            !readUnsigned(trailer + 24, 8, tableOffset))
            return false;
        if (offsetSize_ == 0 || offsetSize_ > 8 || referenceSize_ == 0 || referenceSize_ > 8 || objectCount_ == 0 ||
            topObject_ >= objectCount_ || tableOffset < kHeader || tableOffset > trailer ||
            objectCount_ > (trailer - tableOffset) / offsetSize_)
            return false;
        offsetTable_ = static_cast<std::size_t>(tableOffset);
        return true;
    }

    // A count in the marker's low nibble, or after it as an integer object when the nibble is 0xF.
    bool readCount(std::size_t& at, std::uint64_t& count) const
    {
        count = bytes_[at] & 0x0F;
        ++at;
        if (count != 0x0F)
            return true;
        if (at >= size_ || (bytes_[at] & 0xF0) != 0x10)
            return false;
        const std::size_t width = std::size_t{1} << (bytes_[at] & 0x0F);
        ++at;
        if (!readUnsigned(at, width, count))
            return false;
        at += width;
        return true;
    }

    bool readObject(std::uint64_t object, Object& out) const
    {
        std::uint64_t offset = 0;
        if (!readUnsigned(offsetTable_ + object * offsetSize_, offsetSize_, offset) || offset >= offsetTable_)
            return false;
        std::size_t at = static_cast<std::size_t>(offset);
        const std::uint8_t type = bytes_[at] >> 4;
        std::uint64_t count = 0;
        switch (type) {
        case 0x4: // data
            if (!readCount(at, count) || count > size_ - at)
                return false;
            out.payload = static_cast<std::size_t>(count);
            return true;
        case 0x5: // ASCII string
            if (!readCount(at, count) || count > size_ - at)
                return false;
            out.string = true;
            out.text = at;
            out.payload = static_cast<std::size_t>(count);
            return true;
        case 0x6: // UTF-16 string, big-endian
            if (!readCount(at, count) || count > (size_ - at) / 2)
                return false;
            out.string = true;
            out.text = at;
            out.utf16 = true;
            out.payload = static_cast<std::size_t>(2 * count);
            return true;
        case 0xA: // array
        case 0xC: // set
        case 0xD: // dictionary: keys, then values
            if (!readCount(at, count) || count > (size_ - at) / referenceSize_ / (type == 0xD ? 2 : 1))
                return false;
            out.isContainer = true;
            out.references = at;
            out.referenceCount = type == 0xD ? 2 * count : count;
            return true;
        default:
            return true;
        }
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::size_t offsetTable_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
};

} // namespace

bool CheckPlistBeforeParsing(const char* bytes, std::size_t size, std::string& fault, std::string* pieces)
{
    if (pieces)
        pieces->clear();
    if (size > kMaxPlistFileBytes) {
        fault = "the property list is larger than " + std::to_string(kMaxPlistFileBytes) + " bytes";
        return false;
    }
    if (size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0)
        return BinaryList(reinterpret_cast<const std::uint8_t*>(bytes), size).check(fault);
    XmlTextPieces textPieces(bytes, pieces);
    return checkXml(bytes, size, fault, textPieces);
}
