#include "core/utilities/UTF16String.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/log/Log.h"
#include "core/strings/UTF8.h"

namespace
{
constexpr size_t kMaxLength = UINT32_MAX;

void ReportTooLong(size_t byteLength)
{
    LogFormat(kLogError, "UTF-16 string: a text of %zu bytes is too long (at most %zu units); the string stays empty.", byteLength,
              kMaxLength);
}

// Before the engine's allocators are set up a refused block comes back null.
void ReportRefused(size_t bytes)
{
    LogFormat(kLogError, "UTF-16 string: %zu bytes for its units could not be allocated; the string stays empty.", bytes);
}
}

UTF16String::UTF16String(const char* utf8, MemLabelId label)
    : m_Label(label)
{
    AssignUTF8(utf8, utf8 != nullptr ? std::strlen(utf8) : 0);
}

UTF16String::UTF16String(const UTF16String& other, MemLabelId label)
    : m_Label(label)
{
    if (other.m_Length == 0)
        return;
    m_Text = static_cast<uint16_t*>(VISTREL_MALLOC_ALIGNED(m_Label, other.m_Length * sizeof(uint16_t), 16));
    if (m_Text == nullptr)
    {
        ReportRefused(other.m_Length * sizeof(uint16_t));
        return;
    }
    std::memcpy(m_Text, other.m_Text, other.m_Length * sizeof(uint16_t));
    m_Length = other.m_Length;
    m_Owns = 1;
}

UTF16String::~UTF16String()
{
    Release();
}

void UTF16String::Release()
{
    if (m_Owns)
        VISTREL_FREE(m_Label, m_Text);
    m_Text = nullptr;
    m_Length = 0;
    m_Owns = 0;
}

void UTF16String::AssignUTF8(const char* utf8, size_t byteLength)
{
    Release();
    if (byteLength == 0)
        return;
    // Every three bytes give at least one unit: past that the length cannot
    // hold the count, and twice the largest lengths would wrap the size.
    if (byteLength / 3 > kMaxLength)
        return ReportTooLong(byteLength);
    // One unit per byte at most; the allocation of 2n bytes always suffices.
    m_Text = static_cast<uint16_t*>(VISTREL_MALLOC_ALIGNED(m_Label, byteLength * sizeof(uint16_t), 16));
    if (m_Text == nullptr)
        return ReportRefused(byteLength * sizeof(uint16_t));
    m_Owns = 1;
    size_t units = 0;
    ConvertUTF8ToUTF16(utf8, byteLength, m_Text, units);
    if (units > kMaxLength)
    {
        Release();
        return ReportTooLong(byteLength);
    }
    m_Length = static_cast<uint32_t>(units);
}

bool CopyUTF16ToASCII(char* out, const uint16_t* units, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (units[i] >= 128)
            return false;
        out[i] = static_cast<char>(units[i]);
    }
    return true;
}
