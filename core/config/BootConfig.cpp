/*
 * Keeps start-up settings as a list of keys, each with its own list of values, and answers typed
 * lookups from it. File text is parsed first and the command-line arguments are applied after it,
 * so an option given there replaces the file's values for that key. A hash index over lower-case
 * keys finds entries, while the linked list keeps the order in which they were added. Parameter
 * objects link themselves into a global list and read the one global store at each Get, so they
 * may be constructed before it is filled.
 */
#include "core/config/BootConfig.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/StringUtilities.h"
#include "core/utilities/OpenHashTable.h"

// Entries and values are single malloc blocks: the links followed by the text.
struct BootConfigData::Value
{
    Value* next;
    // Declared with one element but allocated to fit: the block runs on past the struct to hold
    // the whole text and its NUL.
    char text[1];
};

// The key as given, then its lower-case form (the index's key).
struct BootConfigData::Entry
{
    Entry* next;
    Value* values;
    // The end of the value list, so that appending does not walk it. It is null exactly when
    // values is null.
    Value* lastValue;
    // Holds two strings back to back: "Wait" is stored as "Wait", NUL, "wait", NUL, which takes 2
    // * (4 + 1) = 10 bytes.
    char key[1];

    // Lowering works byte by byte and keeps the length, so the second string starts right after
    // the first one's NUL.
    char* LowerKey() { return key + std::strlen(key) + 1; }
};

namespace
{
    // Never destroyed: job workers and late static destructors may still read
    // the store while the process exits.
    union BootConfigStorage
    {
        BootConfigData data;
        constexpr BootConfigStorage() : data() {}
        ~BootConfigStorage() {}
    };
    // Constant initialisation makes the store usable from the dynamic initialisers of other source
    // files, whatever order they run in.
    constinit BootConfigStorage g_BootConfigStorage;
    BootConfigData& g_BootConfig = g_BootConfigStorage.data;
    // Also initialised before any dynamic initialiser runs, so parameters that are static objects
    // can link themselves in at once.
    BootConfigParameterList g_Parameters = { nullptr, nullptr };

    // The store cannot report a failed allocation through the engine yet: it is
    // filled before the memory manager is set up.
    void* AllocateBlock(size_t size)
    {
        // Plain malloc, so these blocks must be released with std::free. Callers need no null
        // check, as a failure ends the process.
        void* memory = std::malloc(size);
        if (memory == nullptr)
            std::abort();
        return memory;
    }

    // Lines are closed by NUL or by white space other than blanks.
    bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    // NUL counts as a line end so that the scanning loops stop at the end of the text;
    // IsWhiteSpace leaves it out so that skipping white space cannot run past it.
    bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    bool IsWhiteSpace(char c) { return c != '\0' && (IsBlank(c) || IsLineEnd(c)); }

    // "-x" is an option unless x is NUL or a decimal digit: "-" and "-5" are values.
    bool IsOption(const char* argument)
    {
        // The second byte only exists past a dash: an empty argument has none.
        if (argument[0] != '-')
            return false;
        // Unsigned because isdigit is undefined for negative values other than EOF. Bytes from
        // 0x80 up count as options without asking isdigit at all.
        const unsigned char second = static_cast<unsigned char>(argument[1]);
        return second != 0 && (second >= 0x80 || !std::isdigit(second));
    }

    // T must be the exact type that the format writes, since sscanf cannot check it. Null, empty
    // and non-numeric text give the default; text after the number is ignored, so "12abc" gives
    // 12.
    template<typename T>
    T ParseNumber(const char* value, T defaultValue, const char* format)
    {
        T result{};
        if (value == nullptr || std::sscanf(value, format, &result) != 1)
            return defaultValue;
        return result;
    }
}

void BootConfigData::Clear()
{
    for (Entry* entry = m_Head; entry != nullptr;)
    {
        for (Value* value = entry->values; value != nullptr;)
        {
            // Read before the block is freed, as the link lives inside it.
            Value* next = value->next;
            std::free(value);
            value = next;
        }
        Entry* next = entry->next;
        std::free(entry);
        entry = next;
    }
    m_Head = nullptr;
    m_Tail = nullptr;
    // The index maps to the entries just freed, so it must be emptied with them. The index object
    // itself stays for the next fill.
    if (m_Index != nullptr)
        m_Index->clear();
}

BootConfigData::~BootConfigData()
{
    Clear();
    VISTREL_DELETE(m_Index, MemLabelId::Default);
}

BootConfigData::Entry* BootConfigData::FindEntry(const char* key, size_t keyLength) const
{
    // The index is created with the first key, so without one the store has no entries.
    if (m_Index == nullptr)
        return nullptr;
    // Keys match case-insensitively and end at a NUL: the index holds their lower-case form.
    keyLength = strnlen(key, keyLength);
    constexpr size_t kStackKey = 256;
    char stackKey[kStackKey];
    // A key of 255 bytes still fits on the stack with its NUL; one of 256 takes a block of 257
    // bytes.
    char* lower = keyLength < kStackKey ? stackKey : static_cast<char*>(AllocateBlock(keyLength + 1));
    for (size_t i = 0; i < keyLength; ++i)
        lower[i] = ToLowerASCII(key[i]);
    lower[keyLength] = '\0';
    const auto found = m_Index->find(lower);
    if (lower != stackKey)
        std::free(lower);
    return found != m_Index->end() ? static_cast<Entry*>(found->value) : nullptr;
}

// An existing entry keeps its first spelling and its place in the list: adding "FOO" after "Foo"
// returns the entry of "Foo".
BootConfigData::Entry* BootConfigData::FindOrAddEntry(const char* key, size_t keyLength)
{
    keyLength = strnlen(key, keyLength);
    if (Entry* entry = FindEntry(key, keyLength))
        return entry;
    Entry* entry = static_cast<Entry*>(AllocateBlock(offsetof(Entry, key) + 2 * (keyLength + 1)));
    entry->next = nullptr;
    entry->values = nullptr;
    entry->lastValue = nullptr;
    std::memcpy(entry->key, key, keyLength);
    entry->key[keyLength] = '\0';
    char* lower = entry->LowerKey();
    for (size_t i = 0; i < keyLength; ++i)
        lower[i] = ToLowerASCII(key[i]);
    lower[keyLength] = '\0';
    if (m_Index == nullptr)
        m_Index = VISTREL_NEW(BootConfigKeyIndex, MemLabelId::Default)(MemLabelId::Default);
    // The key passed is the copy inside the entry, not the caller's text, which may be gone after
    // this call.
    m_Index->find_or_add(lower) = entry;
    if (m_Tail != nullptr)
        m_Tail->next = entry;
    else
        m_Head = entry;
    m_Tail = entry;
    return entry;
}

// Copies exactly valueLength bytes. A length of 0 still adds a value, the empty text, which is not
// the same as an entry without values.
void BootConfigData::AppendValue(Entry* entry, const char* value, size_t valueLength)
{
    Value* added = static_cast<Value*>(AllocateBlock(offsetof(Value, text) + valueLength + 1));
    added->next = nullptr;
    std::memcpy(added->text, value, valueLength);
    added->text[valueLength] = '\0';
    if (entry->lastValue != nullptr)
        entry->lastValue->next = added;
    else
        entry->values = added;
    entry->lastValue = added;
}

// A null value still creates the key, so HasKey then answers true while GetValue gives null.
// Values already there are kept and the new one goes behind them.
void BootConfigData::Append(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    if (key == nullptr)
        return;
    Entry* entry = FindOrAddEntry(key, keyLength);
    if (value != nullptr)
        AppendValue(entry, value, valueLength);
}

void BootConfigData::Append(const char* key, const char* value)
{
    if (key == nullptr)
        return;
    Append(key, std::strlen(key), value, value != nullptr ? std::strlen(value) : 0);
}

// Empties the entry but leaves it in the list and the index, so the key still counts as present.
void BootConfigData::ClearValues(Entry* entry)
{
    for (Value* old = entry->values; old != nullptr;)
    {
        Value* next = old->next;
        std::free(old);
        old = next;
    }
    entry->values = nullptr;
    entry->lastValue = nullptr;
}

void BootConfigData::Set(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    if (key == nullptr)
        return;
    Entry* entry = FindOrAddEntry(key, keyLength);
    // Old values are freed before the new one is copied, so the value passed in must not point at
    // text this entry holds.
    ClearValues(entry);
    if (value != nullptr)
        AppendValue(entry, value, valueLength);
}

bool BootConfigData::HasKey(const char* key) const
{
    return key != nullptr && FindEntry(key, std::strlen(key)) != nullptr;
}

// For values "a" and "b", index 1 gives "b" and index 2 gives null. The pointer leads into the
// store and is valid until the key's values are replaced or the store is cleared.
const char* BootConfigData::GetValue(const char* key, size_t index) const
{
    if (key == nullptr)
        return nullptr;
    const Entry* entry = FindEntry(key, std::strlen(key));
    if (entry == nullptr)
        return nullptr;
    const Value* value = entry->values;
    for (; value != nullptr && index != 0; --index)
        value = value->next;
    return value != nullptr ? value->text : nullptr;
}

// "-a 1 2 -b" gives "a" the values "1" and "2", and "b" none. An option drops what its key held
// before, so of "-a 1 -a 2" just "2" remains.
void BootConfigData::ApplyArguments(const char* const* arguments, size_t count)
{
    // The option's entry is kept, not looked up again for each value: a long
    // option followed by many values would otherwise cost its length per value.
    Entry* current = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const char* argument = arguments[i];
        if (argument == nullptr)
            continue;
        if (IsOption(argument))
        {
            // One dash is stripped, so "--x" is stored under the key "-x".
            current = FindOrAddEntry(argument + 1, std::strlen(argument + 1));
            ClearValues(current);
        }
        else
        {
            // Values ahead of the first option are collected under the empty key.
            if (current == nullptr)
                current = FindOrAddEntry("", 0);
            AppendValue(current, argument, std::strlen(argument));
        }
    }
}

void BootConfigData::ParseText(const char* text, const char* const* arguments, size_t count)
{
    // Frees all stored text, so neither text nor the arguments may point into this store.
    Clear();
    const char* p = text != nullptr ? text : "";
    while (*p != '\0')
    {
        while (IsWhiteSpace(*p))
            ++p;
        if (*p == '\0')
            break;

        const char* key = p;
        // The first '=' ends the key, and later ones belong to the value: "a=b=c" gives "a" the
        // value "b=c".
        while (*p != '=' && !IsLineEnd(*p))
            ++p;
        const char* keyEnd = p;
        while (keyEnd > key && IsBlank(keyEnd[-1]))
            --keyEnd;

        if (*p != '=')
        {
            // A line without '=' records the key alone, which a bool parameter reads as true.
            Append(key, static_cast<size_t>(keyEnd - key), nullptr, 0);
            if (*p == '\0')
                break;
            ++p;
            continue;
        }

        ++p;
        // Skips blanks but not line ends, so "a=" gives an empty value instead of taking the next
        // line as its value.
        while (IsBlank(*p))
            ++p;
        const char* value = p;
        while (!IsLineEnd(*p))
            ++p;
        const char* valueEnd = p;
        while (valueEnd > value && IsBlank(valueEnd[-1]))
            --valueEnd;
        // Appends rather than sets, so a key repeated in the file collects its values in order.
        Append(key, static_cast<size_t>(keyEnd - key), value, static_cast<size_t>(valueEnd - value));
        if (*p == '\0')
            break;
        ++p;
    }
    // Must come after the file's lines, or they would add their values behind those of the command
    // line.
    ApplyArguments(arguments, count);
}

void BootConfigData::InitFromArguments(const char* const* arguments, size_t count)
{
    g_BootConfig.Clear();
    g_BootConfig.ApplyArguments(arguments, count);
}

// False means the store was not touched, and the arguments were not applied either.
bool BootConfigData::ReadFile(const char* const* arguments, size_t count, const char* pathFormat, ...)
{
    va_list args;
    va_start(args, pathFormat);
    va_list measure;
    // Formatting uses up a va_list, so the measuring pass works on a copy and the second pass on
    // the original.
    va_copy(measure, args);
    const int pathLength = std::vsnprintf(nullptr, 0, pathFormat, measure);
    va_end(measure);
    if (pathLength < 0)
    {
        va_end(args);
        return false;
    }
    char* path = static_cast<char*>(AllocateBlock(static_cast<size_t>(pathLength) + 1));
    std::vsnprintf(path, static_cast<size_t>(pathLength) + 1, pathFormat, args);
    va_end(args);
    // Kept to name the file when it is refused.
    const std::unique_ptr<char, void (*)(void*)> pathBlock(path, &std::free);

    // Opened without blocking, so that a named pipe cannot stall start-up before it is refused below.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // Anything but a regular file (a directory, a pipe, a device) or one whose size cannot be read
    // counts as unreadable: the store is left untouched rather than half-filled.
    struct stat status;
    FILE* file = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(descriptor, "rb") : nullptr;
    // Null also covers a failed fdopen. In all these cases the descriptor is still owned here and
    // must be closed by hand; after success, fclose closes it.
    if (file == nullptr)
    {
        ::close(descriptor);
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // Real files hold a few dozen lines; a far larger one is refused as unreadable
    // rather than buffered and then held again, many times over, as entries.
    constexpr long kMaxFileSize = 16 << 20;
    if (size < 0 || size > kMaxFileSize || std::fseek(file, 0, SEEK_SET) != 0)
    {
        // The caller reports a false read as no file at all: say why this one is ignored.
        if (size > kMaxFileSize)
            LogFormat(kLogError, "boot.config '%s' is larger than 16 MiB (%ld bytes): ignored", path, size);
        std::fclose(file);
        return false;
    }

    constexpr size_t kStackBufferSize = 1999;
    char stackBuffer[kStackBufferSize];
    // One byte more for the NUL that ParseText relies on: a file of 1998 bytes fits the stack
    // buffer, one of 1999 does not.
    const size_t bufferSize = static_cast<size_t>(size) + 1;
    char* buffer = stackBuffer;
    if (bufferSize > kStackBufferSize)
    {
        buffer = static_cast<char*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelIdentifier::TempAlloc, bufferSize, 16));
        if (buffer == nullptr)
        {
            std::fclose(file);
            return false;
        }
    }
    const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    // Text never holds a NUL byte; one would silently end the data, so such a file is refused.
    const bool complete = read == static_cast<size_t>(size) && std::memchr(buffer, '\0', read) == nullptr;
    if (complete)
    {
        buffer[size] = '\0';
        g_BootConfig.ParseText(buffer, arguments, count);
    }
    else if (read == static_cast<size_t>(size))
        LogFormat(kLogError, "boot.config '%s' holds a NUL byte: ignored", path);
    if (buffer != stackBuffer)
        VISTREL_FREE(MemLabelIdentifier::TempAlloc, buffer);
    return complete;
}

BootConfigData& GetBootConfigData()
{
    return g_BootConfig;
}

bool BootConfigHasKey(const char* key)
{
    return g_BootConfig.HasKey(key);
}

// The default is not used, so a string parameter whose key is present without a value yields null.
const char* BootConfigParseString(const char* value, const char*)
{
    return value;
}

bool BootConfigParseBool(const char* value, bool defaultValue)
{
    // A bare "-flag" has no value and means on. An absent key looks the same here, so callers must
    // check for the key first, as BootConfigParameter::Get does.
    if (value == nullptr || *value == '\0')
        return true;
    for (const char* word : { "true", "yes", "1", "on" })
    {
        if (CompareCaseInsensitive(value, word) == 0)
            return true;
    }
    for (const char* word : { "false", "no", "0", "off" })
    {
        if (CompareCaseInsensitive(value, word) == 0)
            return false;
    }
    // Text outside both word lists, such as "2", leaves the default in force.
    return defaultValue;
}

uint32_t BootConfigParseUInt32(const char* value, uint32_t defaultValue)
{
    return ParseNumber<unsigned int>(value, defaultValue, "%u");
}

int32_t BootConfigParseInt32(const char* value, int32_t defaultValue)
{
    return ParseNumber<int>(value, defaultValue, "%d");
}

uint64_t BootConfigParseUInt64(const char* value, uint64_t defaultValue)
{
    // Parsed as unsigned long long because "%llu" requires that type, while uint64_t may be
    // unsigned long.
    return ParseNumber<unsigned long long>(value, defaultValue, "%llu");
}

// Joins the list at the tail, so parameters are listed in the order of their construction.
BootConfigParameterBase::BootConfigParameterBase(const char* name)
    : previous(g_Parameters.tail), key(name), store(&g_BootConfig)
{
    if (g_Parameters.tail != nullptr)
        g_Parameters.tail->next = this;
    else
        g_Parameters.head = this;
    g_Parameters.tail = this;
}

// Unlinks from any position through the two links, moving the list's head or tail when this
// parameter was at that end.
BootConfigParameterBase::~BootConfigParameterBase()
{
    if (previous != nullptr)
        previous->next = next;
    else
        g_Parameters.head = next;
    if (next != nullptr)
        next->previous = previous;
    else
        g_Parameters.tail = previous;
}

const BootConfigParameterList& GetBootConfigParameterList()
{
    return g_Parameters;
}

namespace
{
    // These overloads let Get choose the parser by the type of its default.
    const char* ParseValue(const char* value, const char* defaultValue) { return BootConfigParseString(value, defaultValue); }
    bool ParseValue(const char* value, bool defaultValue) { return BootConfigParseBool(value, defaultValue); }
    uint32_t ParseValue(const char* value, uint32_t defaultValue) { return BootConfigParseUInt32(value, defaultValue); }
    int32_t ParseValue(const char* value, int32_t defaultValue) { return BootConfigParseInt32(value, defaultValue); }
    uint64_t ParseValue(const char* value, uint64_t defaultValue) { return BootConfigParseUInt64(value, defaultValue); }
}

template<typename T>
T BootConfigParameter<T>::Get(size_t index) const
{
    // Looked up at every call, so later changes to the store are seen. The HasKey test keeps an
    // absent key apart from one without a value: for a bool with default false, the first gives
    // false and the second true.
    return store->HasKey(key) ? ParseValue(store->GetValue(key, index), m_Default) : m_Default;
}

// Get is defined in this source file, so a further parameter type needs both an instantiation here
// and a ParseValue overload that suits it.
template class BootConfigParameter<const char*>;
template class BootConfigParameter<bool>;
template class BootConfigParameter<uint32_t>;
template class BootConfigParameter<int32_t>;
template class BootConfigParameter<uint64_t>;
