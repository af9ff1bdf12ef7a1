#include "tools/vistrel-host/JsonText.h"

#include <rapidjson/encodings.h>

namespace
{
// The bytes of `text` from `position`, as the encoding's validator reads them;
// past the end it reads zero, which no sequence continues with.
struct ByteStream
{
    using Ch = char;
    const std::string& text;
    size_t position;
    Ch Take() { return position < text.size() ? text[position++] : '\0'; }
};

struct Discard
{
    using Ch = char;
    void Put(Ch) {}
};
}  // namespace

std::string ValidUTF8(const std::string& text)
{
    std::string valid;
    valid.reserve(text.size());
    size_t start = 0;
    while (start < text.size())
    {
        ByteStream bytes{text, start};
        Discard ignored;
        if (rapidjson::UTF8<>::Validate(bytes, ignored))
        {
            valid.append(text, start, bytes.position - start);
            start = bytes.position;
        }
        else
        {
            valid += "\xEF\xBF\xBD";
            ++start;
        }
    }
    return valid;
}
