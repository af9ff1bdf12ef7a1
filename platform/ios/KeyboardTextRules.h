#pragma once
// What the on-screen keyboard lets into its editors: no emoji, and no more
// than the character limit. Lengths and ranges count UTF-16 units.

#include <cstddef>
#include <cstdint>
#include <string>

// True when a composed character sequence of the text is an emoji or a keycap.
bool ContainsEmoji(const std::u16string& text);
// User-perceived characters: a base with its combining marks, joiners and modifiers.
size_t CountComposedCharacters(const std::u16string& text);

struct CharacterLimitEdit
{
    // False when the limit does not apply; the edit goes on as typed.
    bool limited = false;
    // The current text with the range replaced by what fits.
    std::u16string text;
};

// The edit that keeps a growing text within a positive limit.
CharacterLimitEdit ApplyCharacterLimit(const std::u16string& current, size_t location, size_t length, const std::u16string& replacement,
                                       int32_t limit);

std::u16string ToUTF16(const std::string& text);
std::string ToUTF8(const std::u16string& text);
// A range of UTF-8 bytes of `text` as UTF-16 units, and back.
size_t UTF16Offset(const std::string& text, size_t byteOffset);
size_t UTF8Offset(const std::string& text, size_t unitOffset);
