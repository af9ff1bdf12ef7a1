/*
 * Interns property texts into numbers that stay fixed while the table lives. Init either queues
 * the request, when no table exists yet, or looks the text up under a shared lock and adds it
 * under an exclusive one. Table creation replays the queue, and GetName maps a number back to its
 * text.
 */
#include "objects/startup/FastPropertyName.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"

namespace
{
    constexpr const char* kUninitializedName = "<noninit>";
    constexpr int32_t kMaxPendingNames = 500;

    struct PropertyNameTable
    {
        std::shared_mutex lock;
        // Texts in the order of their numbers; a deque keeps them in place for the map's keys.
        std::deque<std::string> names;
        std::unordered_map<std::string_view, int32_t> numbers;
    };

    struct PendingName
    {
        FastPropertyName* name;
        const char* text;
    };

    PropertyNameTable* s_Table = nullptr;
    PendingName s_Pending[kMaxPendingNames];
    int32_t s_PendingCount = 0;

    void InitPropertyNameTable(void*)
    {
        s_Table = new PropertyNameTable;
        FastPropertyName empty;
        // Interned before the queue so that the empty text takes number 0; queued texts "a", "b",
        // "a" then receive 1, 2 and 1.
        empty.Init("");
        for (int32_t i = 0; i < s_PendingCount; ++i)
            s_Pending[i].name->Init(s_Pending[i].text);
        s_PendingCount = 0;
    }

    void CleanupPropertyNameTable(void*)
    {
        delete s_Table;
        s_Table = nullptr;
    }

    AutoInitializeAndCleanup s_TableRegistration(&InitPropertyNameTable, &CleanupPropertyNameTable, 0);
}

void FastPropertyName::Init(const char* name)
{
    if (s_Table == nullptr)
    {
        if (s_PendingCount == kMaxPendingNames)
        {
            LogFormat(kLogError, "Too many property names before the name table exists; \"%s\" stays uninitialised", name);
            return;
        }
        // Only the two pointers are stored, so the name object must also stay at its address until
        // the table is created.
        s_Pending[s_PendingCount++] = { this, name };
        return;
    }
    if (std::strcmp(name, kUninitializedName) == 0)
    {
        index = kUninitialized;
        return;
    }
    {
        std::shared_lock<std::shared_mutex> read(s_Table->lock);
        const auto found = s_Table->numbers.find(name);
        if (found != s_Table->numbers.end())
        {
            index = found->second;
            return;
        }
    }
    std::unique_lock<std::shared_mutex> write(s_Table->lock);
    // Another thread may have interned it since the lookup.
    const auto found = s_Table->numbers.find(name);
    if (found != s_Table->numbers.end())
    {
        index = found->second;
        return;
    }
    // The size before the append is the new number: with three names stored, the fourth gets 3.
    index = static_cast<int32_t>(s_Table->names.size());
    s_Table->names.emplace_back(name);
    // The key views the deque's own string, not the caller's text, which may be gone after the
    // call.
    s_Table->numbers.emplace(s_Table->names.back(), index);
}

const char* FastPropertyName::GetName() const
{
    if (s_Table == nullptr || index < 0)
        return kUninitializedName;
    std::shared_lock<std::shared_mutex> read(s_Table->lock);
    if (static_cast<size_t>(index) >= s_Table->names.size())
        return kUninitializedName;
    return s_Table->names[index].c_str();
}

bool IsPropertyNameTableCreated()
{
    return s_Table != nullptr;
}
