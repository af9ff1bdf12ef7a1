/*
 * Expands a format string in one pass from left to right. Runs of plain text are copied whole, a
 * doubled brace becomes one, and the body of a placeholder goes to WritePlaceholder, which parses
 * it, calls the formatter chosen for that argument and pads the result. Everything is appended to
 * one output string, so padding measures and shifts the tail the formatter has just added.
 * Malformed input is not an error: it ends up in the output as text.
 */
#include "core/strings/FormatWithPlaceholders.h"

#include <algorithm>

#include "core/strings/NumberParsing.h"

namespace
{
// Wider padding would ask for a block of that many spaces: such a placeholder is malformed.
constexpr int32_t kAlignmentLimit = 1000000;

bool IsBrace(char c)
{
    return c == '{' || c == '}';
}

// "{{" and "}}" become single braces.
core::string Unescape(core::string_ref content)
{
    core::string result(MemLabelId::TempAlloc);
    for (size_t i = 0; i < content.size(); ++i)
    {
        result.PushBack(content[i]);
        if (IsBrace(content[i]) && i + 1 < content.size() && content[i + 1] == content[i])
            ++i;
    }
    return result;
}

void WritePlaceholder(core::string& output, core::string_ref content, const FormatArgs& args)
{
    const size_t comma = content.find(',');
    // "0,-8:X" splits into name "0", alignment "-8" and specifier "X". The std::min below relies
    // on npos being greater than any real position, so that a missing separator loses to one that
    // is present.
    const size_t colon = content.find(':', comma == core::string_ref::npos ? 0 : comma + 1);
    const core::string_ref name = content.substr(0, std::min(comma, colon));
    const int32_t alignment = comma == core::string_ref::npos ? 0 : StringToIntClamped(content.substr(comma + 1, colon - comma - 1));
    const core::string_ref specifier = colon == core::string_ref::npos ? core::string_ref() : content.substr(colon + 1);

    // Clamped, not cut: "{4294967296}" is out of range, not placeholder 0.
    const int32_t index = !name.empty() && name[0] >= '0' && name[0] <= '9' ? StringToIntClamped(name) : -1;
    // A name that is empty or does not start with a digit, as in "{}", "{-1}" or "{ 0}", has index
    // -1 and is written back like one past the last argument.
    if (index < 0 || index >= args.descriptor->count || alignment >= kAlignmentLimit || alignment <= -kAlignmentLimit)
    {
        // The content may already be unescaped, so "{a{{b}" comes out as "{a{b}".
        output.PushBack('{');
        output.append(content);
        output.PushBack('}');
        return;
    }

    const size_t start = output.size();
    args.descriptor->formatters[index](output, &specifier, &args.slots[index]);
    const size_t written = output.size() - start;
    // Negating in size_t turns -5 into 5; the sign is carried to 64 bits before the cast.
    const size_t width = alignment < 0 ? 0 - static_cast<size_t>(static_cast<int64_t>(alignment)) : static_cast<size_t>(alignment);
    if (written >= width)
        return;
    if (alignment > 0)
    {
        // Opens a gap before the value and fills it: "42" with alignment 5 becomes three spaces
        // and "42", while -5 puts the spaces after it.
        output.Replace(start, 0, nullptr, width - written);
        std::memset(output.MutableDataAt(start), ' ', width - written);
    }
    else
    {
        output.append(width - written, ' ');
    }
}
} // namespace

core::string FormatWithPlaceholders(core::string_ref format, const FormatArgs& args)
{
    core::string output(MemLabelId::TempAlloc);
    output.Reserve(format.size());
    const size_t n = format.size();
    size_t runStart = 0;
    size_t i = 0;
    while (i < n)
    {
        const char c = format[i];
        if (!IsBrace(c))
        {
            ++i;
            continue;
        }
        output.append(format.substr(runStart, i - runStart));
        runStart = n;
        if (i + 1 < n && format[i + 1] == c)
        {
            output.PushBack(c);
            i += 2;
        }
        else if (c == '}')
        {
            output.PushBack('}');
            ++i;
        }
        else if (i + 1 == n)
        {
            output.PushBack('{');
            return output;
        }
        else
        {
            // Find the closing brace; doubled braces inside are escapes.
            size_t close = i + 1;
            bool escaped = false;
            while (close < n)
            {
                // Pairs are taken before a single brace is considered. In "{0}}" both closing
                // braces form an escape, no end is found, and the text is copied as it stands.
                if (IsBrace(format[close]) && close + 1 < n && format[close + 1] == format[close])
                {
                    escaped = true;
                    close += 2;
                }
                else if (format[close] == '}')
                {
                    break;
                }
                else
                {
                    ++close;
                }
            }
            if (close >= n)
            {
                output.append(format.substr(i));
                return output;
            }
            const core::string_ref content = format.substr(i + 1, close - i - 1);
            // The unescaped temporary lives until the call returns, so the views that
            // WritePlaceholder cuts from it stay valid.
            if (escaped)
                WritePlaceholder(output, Unescape(content), args);
            else
                WritePlaceholder(output, content, args);
            i = close + 1;
        }
        runStart = i;
    }
    if (runStart < n)
        output.append(format.substr(runStart));
    return output;
}
