/*
 * Keeps start-up settings in two fixed key/value tables, one for the boot configuration and one
 * for the command line, plus a linked list of declared parameters. A parameter carries its key and
 * default; reading it looks the key up in the boot table and falls back to the default. Nothing
 * here takes a lock.
 */
#include "core/memory/interim/InterimStartup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>


namespace interim
{
namespace
{
// Fixed tables: these run before and during memory set-up, so they never allocate.
struct KeyValue
{
    char key[96];
    char value[64];
    bool hasValue;
    bool used;
};

constexpr int kMaxEntries = 32;

struct KeyValueTable
{
    KeyValue entries[kMaxEntries];

    KeyValue* Find(const char* key)
    {
        for (KeyValue& entry : entries)
            if (entry.used && strcmp(entry.key, key) == 0)
                return &entry;
        return nullptr;
    }

    // Overwrites the entry with this key, or else takes the first unused one. When all 32 are in
    // use the new key is dropped without a report. A null value is stored as empty text with
    // hasValue false, which keeps it apart from a real empty string.
    void Set(const char* key, const char* value)
    {
        KeyValue* entry = Find(key);
        for (int i = 0; entry == nullptr && i < kMaxEntries; ++i)
            if (!entries[i].used)
                entry = &entries[i];
        if (entry == nullptr)
            return;
        entry->used = true;
        snprintf(entry->key, sizeof(entry->key), "%s", key);
        entry->hasValue = value != nullptr;
        snprintf(entry->value, sizeof(entry->value), "%s", value ? value : "");
    }

    void Remove(const char* key)
    {
        if (KeyValue* entry = Find(key))
            entry->used = false;
    }

    void Clear() { memset(entries, 0, sizeof(entries)); }
};

KeyValueTable g_BootConfig;
KeyValueTable g_CommandLine;
// Zero before any constructor runs, so parameters that are globals in other source files can link
// themselves in whatever their order of construction.
BootConfigParameter* g_FirstParameter;
uint64_t g_PhysicalMemoryOverrideMB;
}

BootConfigParameter::BootConfigParameter(const char* key, uint64_t defaultValue)
    : m_Key(key), m_Default(defaultValue)
{
    // Walks the links rather than the records, so an empty list needs no case of its own.
    BootConfigParameter** link = &g_FirstParameter;
    while (*link != nullptr)
        link = &(*link)->m_Next;
    *link = this;
}

BootConfigParameter::~BootConfigParameter()
{
    for (BootConfigParameter** link = &g_FirstParameter; *link != nullptr; link = &(*link)->m_Next)
    {
        if (*link == this)
        {
            *link = m_Next;
            return;
        }
    }
}

const BootConfigParameter* BootConfigParameter::First()
{
    return g_FirstParameter;
}

uint64_t BootConfigGetIntParameter(const BootConfigParameter& parameter, int index)
{
    const KeyValue* entry = g_BootConfig.Find(parameter.Key());
    if (entry == nullptr || !entry->hasValue || index != 0)
        return parameter.DefaultValue();
    unsigned long long value = 0;
    // Leading digits are enough: "64abc" reads as 64, while "abc" gives the default.
    if (sscanf(entry->value, "%llu", &value) != 1)
        return parameter.DefaultValue();
    return value;
}

void SetBootConfigValue(const char* key, const char* value)
{
    if (value == nullptr)
        g_BootConfig.Remove(key);
    else
        g_BootConfig.Set(key, value);
}

void ClearBootConfig()
{
    g_BootConfig.Clear();
}

void SetCommandLineArgument(const char* flag, const char* value)
{
    g_CommandLine.Set(flag, value);
}

void ClearCommandLine()
{
    g_CommandLine.Clear();
}

bool CommandLineHasFlag(const char* flag)
{
    return g_CommandLine.Find(flag) != nullptr;
}

// Null means either no flag or a flag without a value; CommandLineHasFlag tells them apart. The
// result points into the table, so a later Set or Clear changes the text behind it.
const char* CommandLineFirstValue(const char* flag)
{
    const KeyValue* entry = g_CommandLine.Find(flag);
    return entry != nullptr && entry->hasValue ? entry->value : nullptr;
}

uint64_t GetPhysicalMemoryMB()
{
    if (g_PhysicalMemoryOverrideMB != 0)
        return g_PhysicalMemoryOverrideMB;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened to 64 bits before multiplying. 2097152 pages of 4096 bytes give 8192 MB.
    return (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
}

void SetPhysicalMemoryMBForTests(uint64_t megabytes)
{
    g_PhysicalMemoryOverrideMB = megabytes;
}
}
