#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/strings/String.h"

class StringBuilder;

// printf-style formatting through a 10,240-byte stack buffer into a new string
// (label TempAlloc); longer results are cut to 10,239 characters.
core::string FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
core::string FormatToStringV(const char* format, va_list args);

// vsnprintf into the caller's buffer for text that is handed on (a log line, an
// exception message): a text cut at the buffer's end drops a character it would
// end inside, so it stays valid UTF-8. Returns the length left in the buffer
// (0 and an empty text on a formatting error).
size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t FormatToBufferV(char* buffer, size_t size, const char* format, va_list args);

// vsnprintf into the caller's buffer, whose last byte is always set to NUL.
// Returns the smaller of `size` and the full formatted length (negative on error).
int32_t BoundedSNPrintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t BoundedVSNPrintf(char* buffer, size_t size, const char* format, va_list args);

// Expands "{0}" to "{9}" with up to ten C-string arguments ending with a null.
core::string FormatWithTextArgs(const char* format, ...) __attribute__((sentinel));

core::string IntToString(int32_t value);
core::string UnsignedIntToString(uint32_t value);
core::string Int64ToString(int64_t value);
core::string UInt64ToString(uint64_t value);
core::string DoubleToString(double value);

void AppendIntToStringBuilder(StringBuilder& builder, int32_t value);
void AppendUInt64ToStringBuilder(StringBuilder& builder, uint64_t value);

// "511 B", "1.5 KB", "12.3 MB", "0.50 GB"; "Unknown" for a negative count.
core::string FormatMemorySize(int64_t bytes);
