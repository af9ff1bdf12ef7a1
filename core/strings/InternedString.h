#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/StringRef.h"

// A one-pointer handle to an immutable text: null, one of the common strings
// (never counted, never freed), or a reference-counted block whose count and
// label lie just before the characters. Equal texts are shared only by copying
// handles; every assignment of a text that is not common makes a new entry.
class InternedString
{
public:
    InternedString() = default;
    InternedString(const InternedString& other) { CopyAssign(other); }
    InternedString& operator=(const InternedString& other)
    {
        if (&other != this)
            CopyAssign(other);
        return *this;
    }
    ~InternedString() { Release(); }

    void Assign(const char* text, size_t length, MemLabelId label);
    void AssignCString(const char* text, MemLabelId label);
    void CopyAssign(const InternedString& other);
    // Drops this handle's reference; the handle becomes null.
    void Release();
    // Points at the shared empty string.
    void Clear();

    const char* c_str() const { return m_Text; }
    bool IsNull() const { return m_Text == nullptr; }
    bool IsCommon() const;
    // The reference count of a counted entry, 0 for null and common texts.
    int32_t GetReferenceCount() const;
    operator core::string_ref() const { return core::string_ref(m_Text); }

private:
    const char* m_Text = nullptr;
};
