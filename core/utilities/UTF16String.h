#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// A UTF-16 text converted from UTF-8. Its storage (16-byte aligned, under the
// string's label) is freed by the destructor only when the string owns it; an
// empty string owns nothing. A string whose storage is refused stays empty.
class UTF16String
{
public:
    UTF16String(const char* utf8, MemLabelId label);
    UTF16String(const UTF16String& other, MemLabelId label);
    ~UTF16String();
    UTF16String(const UTF16String&) = delete;
    UTF16String& operator=(const UTF16String&) = delete;

    // Frees owned storage, then converts the text under the string's own label.
    void AssignUTF8(const char* utf8, size_t byteLength);

    const uint16_t* text() const { return m_Text; }
    uint32_t length() const { return m_Length; }
    bool ownsStorage() const { return m_Owns != 0; }
    MemLabelId label() const { return m_Label; }

private:
    void Release();

    uint16_t* m_Text = nullptr;
    uint32_t m_Length = 0;
    uint8_t m_Owns = 0;
    MemLabelId m_Label;
};

// Writes each unit as one byte; false at the first unit of 128 or more (the
// bytes before it are written).
bool CopyUTF16ToASCII(char* out, const uint16_t* units, size_t count);
