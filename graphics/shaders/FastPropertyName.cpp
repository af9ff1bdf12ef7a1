/*
 * Interns property names, so that equal texts get the same 32-bit value in every thread. Init
 * looks a text up under the read lock and enters it under the write lock if it is new; GetName
 * goes the other way, through the builtin tables or the names array. Until the table exists, Init
 * only queues the request, and InitPropertyNameTable replays the queue. The table pointer is
 * published with release and read with acquire, while its contents are guarded by the lock.
 */
#include "graphics/shaders/FastPropertyName.h"

#include <atomic>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/utilities/Crc32.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/OpenHashTable.h"
#include "graphics/device/BuiltinParamNames.h"

namespace
{
    constexpr const char* kUninitializedName = "<noninit>";
    constexpr MemLabelId kLabel = MemLabelId::Shader;
    constexpr int32_t kMaxPendingNames = 500;

    // Value 0 is stored as a null pointer, so lookups must compare the iterator with end() and not
    // test the slot for null.
    void* ValueToSlot(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
    int32_t SlotToValue(void* slot) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(slot)); }

    struct PropertyNameTable
    {
        // Owned text copies to values, builtin names included once looked up.
        CStringPointerHashMap values{ kLabel };
        // The text of interned value v is entry v; its size is the next interned value.
        dynamic_array<const char*> names{ kLabel };
        // 28-bit name hashes already resolved.
        Int32PointerHashMap hashCache{ kLabel };
    };

    struct PendingName
    {
        FastPropertyName* name;
        const char* text;
    };

    // Guards everything in the table; the pointer itself changes only at start-up and shutdown.
    ReadWriteSpinLock s_Lock;
    std::atomic<PropertyNameTable*> s_Table{ nullptr };
    PendingName s_Pending[kMaxPendingNames];
    int32_t s_PendingCount = 0;

    AutoInitializeAndCleanup s_TableRegistration(&InitPropertyNameTable, &CleanupPropertyNameTable, 0);

    // The tagged value of a builtin parameter name, or false.
    bool FindBuiltinValue(const char* name, int32_t& value)
    {
        int32_t index = 0;
        uint32_t tag = 0;
        if (FindBuiltinVector(name, &index))
            tag = FastPropertyName::kBuiltinVectorTag;
        else if (FindBuiltinMatrix(name, &index))
            tag = FastPropertyName::kBuiltinMatrixTag;
        else if (FindBuiltinTexture(name, &index))
            tag = FastPropertyName::kBuiltinTextureTag;
        else
            return false;
        value = static_cast<int32_t>(tag | static_cast<uint32_t>(index));
        return true;
    }

    char* CopyText(const char* text)
    {
        const size_t size = std::strlen(text) + 1;
        char* copy = static_cast<char*>(VISTREL_MALLOC_ALIGNED(kLabel, size, 16));
        std::memcpy(copy, text, size);
        return copy;
    }
}

void FastPropertyName::Init(const char* name)
{
    PropertyNameTable* table = s_Table.load(std::memory_order_acquire);
    if (table == nullptr)
    {
        if (s_PendingCount == kMaxPendingNames)
        {
            LogFormat(kLogError, "Too many property names before the name table exists; \"%s\" stays uninitialised", name);
            return;
        }
        // The queue keeps the address of this object, which must therefore stay in place until the
        // table is created; its value is not set before then.
        s_Pending[s_PendingCount++] = { this, name };
        return;
    }
    // The placeholder text maps back to -1 and is never interned, so the result of GetName can be
    // passed to Init again.
    if (std::strcmp(name, kUninitializedName) == 0)
    {
        index = kUninitialized;
        return;
    }

    s_Lock.ReadLock();
    const auto known = table->values.find(name);
    const bool found = known != table->values.end();
    // Copied while the lock is held, because a writer may rearrange the map once it is released.
    const int32_t knownValue = found ? SlotToValue(known->value) : kUninitialized;
    s_Lock.ReadUnlock();
    if (found)
    {
        index = knownValue;
        return;
    }

    int32_t value = 0;
    const bool builtin = FindBuiltinValue(name, value);
    // Looking up builtins and copying the text happen before the write lock, which keeps the time
    // it is held short.
    char* copy = CopyText(name);

    s_Lock.WriteLock();
    // The size must be read under the same write lock as the push_back below: with 7 names the new
    // value is 7 and its text lands at entry 7. Builtin names skip the array, since their text
    // comes from the builtin tables.
    if (!builtin)
        value = static_cast<int32_t>(table->names.size());
    // Another thread may have entered the text since the lookup; its value wins.
    const auto [entry, inserted] = table->values.insert_unique(copy, ValueToSlot(value));
    if (!inserted)
        value = SlotToValue(entry->value);
    else if (!builtin)
        table->names.push_back(copy);
    s_Lock.WriteUnlock();

    if (!inserted)
        VISTREL_FREE(kLabel, copy);
    index = value;
}

void FastPropertyName::InitFromHash28(uint32_t hash)
{
    index = kUninitialized;
    PropertyNameTable* table = s_Table.load(std::memory_order_acquire);
    if (table == nullptr)
        return;
    const int32_t key = static_cast<int32_t>(hash);

    s_Lock.ReadLock();
    const auto cached = table->hashCache.find(key);
    if (cached != table->hashCache.end())
    {
        index = SlotToValue(cached->value);
        s_Lock.ReadUnlock();
        return;
    }
    // No match in the cache, so the known texts are hashed one by one. If two share a hash, the
    // first one met wins and the cache then keeps that answer.
    for (const auto& entry : table->values)
    {
        if (PropertyNameToHash28(entry.key) == hash)
        {
            index = SlotToValue(entry.value);
            break;
        }
    }
    s_Lock.ReadUnlock();

    // A miss is not cached, because a name interned later may have this hash.
    if (index == kUninitialized)
        return;
    // The read lock was released first, so another thread may have cached the key by now;
    // insert_unique then leaves its entry.
    s_Lock.WriteLock();
    table->hashCache.insert_unique(key, ValueToSlot(index));
    s_Lock.WriteUnlock();
}

const char* FastPropertyName::GetName() const
{
    // Has to come before the tag switch, since the top two bits of -1 equal the builtin texture
    // tag.
    if (index == kUninitialized)
        return kUninitializedName;
    switch (Tag())
    {
        case kBuiltinVectorTag: return GetBuiltinVectorName(BuiltinIndex());
        case kBuiltinMatrixTag: return GetBuiltinMatrixName(BuiltinIndex());
        case kBuiltinTextureTag: return GetBuiltinTextureName(BuiltinIndex());
        default: break;
    }
    PropertyNameTable* table = s_Table.load(std::memory_order_acquire);
    if (table == nullptr)
        return kUninitializedName;
    s_Lock.ReadLock();
    const char* name = static_cast<size_t>(index) < table->names.size() ? table->names[index] : kUninitializedName;
    s_Lock.ReadUnlock();
    // The pointer outlives the lock because interned texts are freed only when the table is
    // cleaned up.
    return name;
}

uint32_t PropertyNameToHash28(const char* name)
{
    return Crc32Finish(Crc32Update(Crc32Begin(), name, std::strlen(name))) & 0x0FFFFFFFu;
}

void InitPropertyNameTable(void*)
{
    if (s_Table.load(std::memory_order_acquire) != nullptr)
        return;
    // The builtin tables come first, since the Init calls below search them.
    CreateBuiltinParamNames();
    s_Table.store(VISTREL_NEW(PropertyNameTable, kLabel)(), std::memory_order_release);
    // Interned before the queued names so that the empty text gets value 0.
    FastPropertyName empty;
    empty.Init("");
    for (int32_t i = 0; i < s_PendingCount; ++i)
        s_Pending[i].name->Init(s_Pending[i].text);
    s_PendingCount = 0;
}

void CleanupPropertyNameTable(void*)
{
    PropertyNameTable* table = s_Table.exchange(nullptr, std::memory_order_acq_rel);
    if (table == nullptr)
        return;
    // The map owns every copy, and the names array only shares these pointers, so freeing through
    // the map releases each text once.
    for (const auto& entry : table->values)
        VISTREL_FREE(kLabel, const_cast<char*>(entry.key));
    VISTREL_DELETE(table, kLabel);
    DestroyBuiltinParamNames();
}

bool IsPropertyNameTableCreated()
{
    return s_Table.load(std::memory_order_acquire) != nullptr;
}
