#pragma once

#include <compare>
#include <cstdint>

// A shader property, constant-buffer or builtin parameter name as one 32-bit
// value, obtained once from its text and then compared and stored as an integer.
// The top two bits tell the kind: 00 an interned name (its position in the
// process-wide names array, "" is 0), 01/10/11 the builtin vector/matrix/texture
// parameter of that index. -1 is the uninitialised name "<noninit>".
// Names initialised before the name table exists (static initialisers) are
// queued and receive their values when the table is created at engine start-up.
struct FastPropertyName
{
    static constexpr int32_t kUninitialized = -1;
    static constexpr uint32_t kTagMask = 0xC0000000u;
    static constexpr uint32_t kIndexMask = 0x3FFFFFFFu;
    static constexpr uint32_t kBuiltinVectorTag = 0x40000000u;
    static constexpr uint32_t kBuiltinMatrixTag = 0x80000000u;
    static constexpr uint32_t kBuiltinTextureTag = 0xC0000000u;

    FastPropertyName() = default;
    explicit FastPropertyName(const char* name) { Init(name); }

    // The text must stay valid until the call returns, or while it is queued.
    void Init(const char* name);
    // The known name whose PropertyNameToHash28 is `hash`, or -1 when there is none.
    void InitFromHash28(uint32_t hash);
    // "<noninit>" for -1 and for values no name has.
    const char* GetName() const;

    bool IsValid() const { return index != kUninitialized; }
    uint32_t Tag() const { return static_cast<uint32_t>(index) & kTagMask; }
    bool IsBuiltin() const { return IsValid() && Tag() != 0; }
    bool IsBuiltinVector() const { return Tag() == kBuiltinVectorTag; }
    bool IsBuiltinMatrix() const { return Tag() == kBuiltinMatrixTag; }
    bool IsBuiltinTexture() const { return IsValid() && Tag() == kBuiltinTextureTag; }
    // The index into the builtin table of a builtin name.
    int32_t BuiltinIndex() const { return static_cast<int32_t>(static_cast<uint32_t>(index) & kIndexMask); }

    friend bool operator==(FastPropertyName a, FastPropertyName b) { return a.index == b.index; }
    friend std::strong_ordering operator<=>(FastPropertyName a, FastPropertyName b) { return a.index <=> b.index; }

    int32_t index = kUninitialized;
};

static_assert(sizeof(FastPropertyName) == 4);

// The CRC-32 of the text, masked to its low 28 bits; animation bindings store
// property names this way.
uint32_t PropertyNameToHash28(const char* name);

// The start-up and shutdown callbacks of the name table (registered at order 0).
// Creating an existing table or cleaning up a missing one does nothing.
void InitPropertyNameTable(void* userData = nullptr);
void CleanupPropertyNameTable(void* userData = nullptr);
bool IsPropertyNameTableCreated();
