#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// Comparisons and searches on C strings (ASCII case folding: A to Z only).
bool BeginsWith(const char* text, const char* prefix);
bool BeginsWithCaseInsensitive(const char* text, const char* prefix);
bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
bool EndsWithCaseInsensitive(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
int CompareCStrings(const char* a, const char* b);
int CompareCaseInsensitive(const char* a, const char* b);
int CompareCaseInsensitiveN(const char* a, const char* b, size_t n);
// First occurrence of `needle` starting at index 0 to n - strlen(needle) of `text`.
const char* FindInBoundedText(const char* text, const char* needle, size_t n);
// Letters, then "://".
bool HasURLScheme(core::string_ref text);
char ToLowerASCII(char c);

// a + separator + b when both are non-empty, else a + b.
void ConcatWithSeparator(core::string_ref a, core::string_ref separator, core::string_ref b, core::string& out);
core::string JoinStrings(const dynamic_array<core::string>& parts, core::string_ref separator);
// Appends the non-empty parts between separators. A limit of n > 0 yields at most
// n parts, the last holding the rest of the text; 0 means no limit.
void SplitToViews(core::string_ref text, char separator, dynamic_array<core::string_ref>& out, size_t limit = 0);
void SplitToStrings(core::string_ref text, char separator, dynamic_array<core::string>& out, size_t limit = 0);
// The view without leading and trailing characters of `set`.
core::string_ref TrimChars(core::string_ref text, const char* set);
// Replaces every occurrence of `from` at or after `start`; inserted text is not rescanned.
void ReplaceAll(core::string& text, core::string_ref from, core::string_ref to, size_t start = 0);

// Pairs of hexadecimal digits (not validated), high digit first.
void HexToBytes(const char* hex, size_t byteCount, uint8_t* out);
// Two lowercase digits per byte, no terminator.
void BytesToHex(const uint8_t* bytes, size_t count, char* out);
core::string BytesToHexString(const uint8_t* bytes, size_t count);
// Copies min(count, capacity - 1) bytes and a NUL; returns the number copied.
size_t CopyStringTruncated(char* destination, const char* source, size_t capacity, size_t count);
