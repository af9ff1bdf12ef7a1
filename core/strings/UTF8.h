#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// Conversions between UTF-8 and UTF-16 (machine order). Malformed input never
// fails: a stray byte that starts no sequence stands for itself; a sequence cut
// short (by a byte that is no continuation or by the end of the input), an
// overlong form, an encoded surrogate or a value past U+10FFFF becomes one U+FFFD,
// and the byte that cut a sequence short is decoded afresh; unpaired UTF-16
// surrogates become U+FFFD.

constexpr uint32_t kUnicodeReplacementCharacter = 0xFFFD;

// `out` must hold `byteCount` units; `unitCount` receives how many were written.
bool ConvertUTF8ToUTF16(const char* bytes, size_t byteCount, uint16_t* out, size_t& unitCount);
bool ConvertUTF8ToUTF16Array(const core::string& text, dynamic_array<uint16_t>& out);
// `out` must hold 3 bytes per unit; `byteCount` receives how many were written.
bool ConvertUTF16ToUTF8(const uint16_t* units, size_t unitCount, char* out, size_t& byteCount);
// Replaces the string's text; the string keeps its label.
bool ConvertUTF16ToUTF8String(const uint16_t* units, size_t unitCount, core::string& out);

// Decodes the code point at `cursor` (before `end`) and advances past it.
uint32_t UTF8DecodeNext(const char*& cursor, const char* end);
// Writes 1 to 4 bytes; returns the end of the written bytes.
char* UTF8EncodeCodePoint(uint32_t codePoint, char* out);
void UTF8AppendCodePoint(uint32_t codePoint, core::string& out);
