#pragma once

#include <cstddef>
#include <cstdint>

// The start-up key/value store: the lines of "boot.config" plus the command-line
// options, filled once on the main thread before the memory manager's late
// set-up and read-only afterwards. Keys compare ASCII case-insensitively; a key
// may hold several values in the order they were added. The store allocates
// with malloc and free, so it works before the memory manager is set up.

template<typename Keys> class OpenHashTable;
namespace openhash { struct CStringKeys; }
using BootConfigKeyIndex = OpenHashTable<openhash::CStringKeys>;

class BootConfigData
{
public:
    constexpr BootConfigData() = default;
    ~BootConfigData();
    BootConfigData(const BootConfigData&) = delete;
    BootConfigData& operator=(const BootConfigData&) = delete;

    void Clear();
    // Finds or appends the key; a non-null value is appended to its values.
    // A null key does nothing; a null value only makes sure the key exists.
    void Append(const char* key, size_t keyLength, const char* value, size_t valueLength);
    void Append(const char* key, const char* value);
    // Finds or appends the key and makes `value` (when not null) its only value.
    void Set(const char* key, size_t keyLength, const char* value, size_t valueLength);

    bool HasKey(const char* key) const;
    // The index-th value of the key, owned by the store; null when missing.
    const char* GetValue(const char* key, size_t index = 0) const;

    // Options ("-key") reset their key; other arguments are values of the last option.
    void ApplyArguments(const char* const* arguments, size_t count);
    // Clears, reads the text's lines, then applies the arguments.
    void ParseText(const char* text, const char* const* arguments, size_t count);

    // Global store: clears it and applies the arguments alone.
    static void InitFromArguments(const char* const* arguments, size_t count);
    // Global store: reads the file at the formatted path. False (and the store
    // untouched, the arguments not applied) when the file cannot be read or is
    // larger than 16 MiB; a file refused for its size or a NUL byte is logged as an error.
    static bool ReadFile(const char* const* arguments, size_t count, const char* pathFormat, ...)
        __attribute__((format(printf, 3, 4)));

private:
    struct Value;
    struct Entry;

    Entry* FindEntry(const char* key, size_t keyLength) const;
    Entry* FindOrAddEntry(const char* key, size_t keyLength);
    static void AppendValue(Entry* entry, const char* value, size_t valueLength);
    static void ClearValues(Entry* entry);

    // Entries in the order their keys first came, and indexed by lower-case key;
    // the index is made on the first entry, so the store stays constant-initialised.
    Entry* m_Head = nullptr;
    Entry* m_Tail = nullptr;
    BootConfigKeyIndex* m_Index = nullptr;
};

BootConfigData& GetBootConfigData();
bool BootConfigHasKey(const char* key);

// Value parsers: (value text or null, default).
const char* BootConfigParseString(const char* value, const char* defaultValue);
bool BootConfigParseBool(const char* value, bool defaultValue);
uint32_t BootConfigParseUInt32(const char* value, uint32_t defaultValue);
int32_t BootConfigParseInt32(const char* value, int32_t defaultValue);
uint64_t BootConfigParseUInt64(const char* value, uint64_t defaultValue);

// Every typed declaration in static-initialisation order, for reports.
struct BootConfigParameterBase
{
    BootConfigParameterBase* next = nullptr;
    BootConfigParameterBase* previous = nullptr;
    const char* key;
    BootConfigData* store;

    explicit BootConfigParameterBase(const char* name);
    ~BootConfigParameterBase();
    BootConfigParameterBase(const BootConfigParameterBase&) = delete;
    BootConfigParameterBase& operator=(const BootConfigParameterBase&) = delete;
};

struct BootConfigParameterList
{
    BootConfigParameterBase* head;
    BootConfigParameterBase* tail;
};
const BootConfigParameterList& GetBootConfigParameterList();

// One "boot.config" key read with a built-in default, declared as a static
// object by the module that reads it. T: const char*, bool, uint32_t, int32_t, uint64_t.
template<typename T>
class BootConfigParameter : public BootConfigParameterBase
{
public:
    BootConfigParameter(const char* name, T defaultValue) : BootConfigParameterBase(name), m_Default(defaultValue) {}

    T Get(size_t index = 0) const;
    T operator()() const { return Get(); }
    T defaultValue() const { return m_Default; }

private:
    T m_Default;
};

extern template class BootConfigParameter<const char*>;
extern template class BootConfigParameter<bool>;
extern template class BootConfigParameter<uint32_t>;
extern template class BootConfigParameter<int32_t>;
extern template class BootConfigParameter<uint64_t>;
