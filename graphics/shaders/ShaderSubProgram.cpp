/*
 * Holds a shader variant's compiled code until a GPU program is built from it, and records how
 * shaders map onto the variant's parameters. EnsureGpuProgram builds on demand: threads with the
 * same creation key share a lock from a fixed table, build outside it, and the first to install
 * its program wins. The code is reference counted, so variants and running builds can share one
 * copy. SetParameterBindings keeps one entry list for the variant and an index list per shader,
 * and StoreBatchingBindings puts material textures into the same store.
 */
#include "graphics/shaders/ShaderSubProgram.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ProgramBatchingBindings.h"

namespace
{
// Marks a free slot, so a creation key in use must differ from it; the pair (-1, -1) packs to this
// value.
constexpr uint64_t kFreeSlotKey = ~uint64_t{0};
constexpr int32_t kCreationSlotCount = 64;

// Creations in flight, one slot per creation key, so that threads creating the
// same variant meet on one lock while other variants go ahead.
struct CreationSlot
{
    uint64_t key = kFreeSlotKey;
    // Counts the threads between Acquire and Release. The key stays claimed while this is above
    // zero, so its creators keep meeting on the same lock.
    uint16_t users = 0;
    ReadWriteSpinLock lock;
};

struct CreationSlots
{
    std::mutex lock;
    std::condition_variable slotFreed;
    CreationSlot slots[kCreationSlotCount];

    // The key's slot, else a free one claimed for it; null when all hold other keys.
    CreationSlot* Find(uint64_t key)
    {
        // The first free slot is only remembered while the scan goes on. If slot 0 is free and
        // slot 3 holds the key, slot 3 must be returned, or the key would have two locks.
        CreationSlot* free = nullptr;
        for (CreationSlot& slot : slots)
        {
            if (slot.key == key)
            {
                ++slot.users;
                return &slot;
            }
            if (free == nullptr && slot.key == kFreeSlotKey)
                free = &slot;
        }
        if (free != nullptr)
            free->key = key, free->users = 1;
        return free;
    }
    // Waits while the table is full: a creator going on under any other lock would
    // split the key's creators between two locks once a slot frees.
    CreationSlot& Acquire(uint64_t key)
    {
        std::unique_lock<std::mutex> guard(lock);
        CreationSlot* slot = nullptr;
        // The predicate itself joins or claims the slot under the table's mutex, so no other
        // thread can take it between waking and claiming.
        slotFreed.wait(guard, [&] { return (slot = Find(key)) != nullptr; });
        return *slot;
    }
    void Release(CreationSlot& slot)
    {
        bool freed = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            freed = --slot.users == 0;
            if (freed)
                slot.key = kFreeSlotKey;
        }
        // Wakes all waiters, because several may want the same key and can share the freed slot.
        if (freed)
            slotFreed.notify_all();
    }
};

CreationSlots& GetCreationSlots()
{
    static CreationSlots slots;
    return slots;
}

// Accepts null. The device destroys the program if there is one; otherwise the object is deleted
// directly.
void ReleaseOnDevice(GpuProgram* program)
{
    if (program == nullptr)
        return;
    if (GfxDevice* device = GetRealGfxDevice())
        device->DestroyGpuProgram(program);
    else
        VISTREL_DELETE(program, MemLabelId::GfxDevice);
}
// What the variant's build settled: its vertex inputs and parameters.
GpuProgramCreationData CreationDataFromLayout(const ShaderVariantLayout& layout, const char* shaderName)
{
    GpuProgramCreationData data;
    // A negative mask leaves the default of the creation data in place.
    if (layout.vertexInputMask >= 0)
        data.vertexInputMask = static_cast<uint32_t>(layout.vertexInputMask);
    // The copy below takes its length from the layout's array, so both arrays must have the same
    // length.
    static_assert(ShaderVariantLayout::kVertexChannels == kVertexChannelCount);
    std::copy(std::begin(layout.vertexInputs), std::end(layout.vertexInputs), std::begin(data.attributeMap));
    // Still owned by the layout: ShaderSubProgram's destructor deletes this block.
    data.params = layout.params;
    data.shaderName = shaderName;
    return data;
}
} // namespace

// The entries are common to all shaders using the variant. For a slot below shaderCount, shaders
// and indices belong together, and each index list is as long as the entries.
struct ShaderSubProgram::Bindings
{
    ShaderBindingLayoutHeader layout;
    ShaderBindingExtraDescriptor extra;
    bool hasExtra = false;
    dynamic_array<ShaderParameterEntry> entries{MemLabelId::Shader};
    int32_t shaders[kMaxBindingShaders] = {};
    dynamic_array<int32_t> indices[kMaxBindingShaders];
    int32_t shaderCount = 0;
};

// Both halves become unsigned 32-bit values first, as a negative low would otherwise spread its
// sign over the high half: (1, -1) gives 0x00000001FFFFFFFF.
uint64_t MakeShaderCreationKey(int32_t high, int32_t low)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
}

SharedProgramCode* SharedProgramCode::Create(const void* data, size_t size, MemLabelId label)
{
    SharedProgramCode* code = VISTREL_NEW(SharedProgramCode, label)(label);
    code->m_Bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return code;
}

// Relaxed order is enough, because the caller already relies on a reference that keeps the object
// alive.
void SharedProgramCode::Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }

// Accepts null. The acquire-release order makes other holders' use of the bytes finish before the
// last one deletes them.
void SharedProgramCode::Release(SharedProgramCode* code)
{
    if (code != nullptr && code->m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VISTREL_DELETE(code, code->m_Label);
}

// Takes over the reference that Create hands out, so there is no Retain here; the constructor
// below shares existing code and adds its own.
ShaderSubProgram::ShaderSubProgram(const void* data, size_t size, MemLabelId label)
    : m_Code(SharedProgramCode::Create(data, size, label)), m_Label(label)
{
}

ShaderSubProgram::ShaderSubProgram(SharedProgramCode* code, MemLabelId label) : m_Code(code), m_Label(label)
{
    if (m_Code != nullptr)
        m_Code->Retain();
}

ShaderSubProgram::~ShaderSubProgram()
{
    ReleaseOnDevice(m_GpuProgram);
    SharedProgramCode::Release(m_Code);
    FreeParameterBindings();
    DeleteGpuProgramParamBlock(m_Layout.params);
}

// Returns the existing program or builds one. If creation gives null, the compiled code is kept,
// so a later call can try again. A program that is not null but unsupported is still installed,
// only without a name.
GpuProgram* ShaderSubProgram::EnsureGpuProgram(const ShaderProgramCreationRequest& request)
{
    if (HasGpuProgram())
        return m_GpuProgram;
    CreationSlots& table = GetCreationSlots();
    CreationSlot& slot = table.Acquire(request.creationKey);
    ReadWriteSpinLock& lock = slot.lock;
    SharedProgramCode* code = nullptr;
    {
        // The installer lets the compiled data go under this lock: hold it under it too.
        ReadSpinLockScope shared(lock);
        if (HasGpuProgram())
        {
            table.Release(slot);
            return m_GpuProgram;
        }
        // This extra reference keeps the bytes alive during the unlocked build, even if another
        // thread installs its program first and lets m_Code go.
        code = m_Code;
        if (code != nullptr)
            code->Retain();
    }
    // Created outside any lock: another thread may be creating the same program.
    GpuProgramCreationData fromLayout = CreationDataFromLayout(m_Layout, request.shaderName);
    GpuProgram* created = CreateGpuProgramFromBlob(request.programType, code != nullptr ? code->data() : nullptr,
                                                   code != nullptr ? code->size() : 0,
                                                   request.creationData != nullptr ? *request.creationData : fromLayout);
    SharedProgramCode::Release(code);
    if (created != nullptr && created->IsSupported() && request.shaderName != nullptr)
    {
        if (GfxDevice* device = GetRealGfxDevice())
            device->SetProgramName(created, request.shaderName);
    }
    {
        WriteSpinLockScope exclusive(lock);
        if (!HasGpuProgram() && created != nullptr)
        {
            // Merged only by the thread whose program is installed, and before m_State announces
            // it.
            if (request.keywordIndices != nullptr && request.keywordIndicesLock != nullptr && request.createdKeywordIndices != nullptr)
                MergeKeywordIndices(*request.keywordIndices, *request.createdKeywordIndices, *request.keywordIndicesLock);
            m_GpuProgram = created;
            // Set after the pointer and with release order, so a thread that reads 1 with acquire
            // order also sees m_GpuProgram.
            m_State.store(1, std::memory_order_release);
            // Only this variant's hold: others built from the same code keep theirs.
            SharedProgramCode::Release(m_Code);
            m_Code = nullptr;
            created = nullptr;
        }
    }
    // Null after an install; otherwise this is the duplicate of a thread that came second.
    ReleaseOnDevice(created);
    table.Release(slot);
    return GetGpuProgram();
}

// The first call fixes the layout, the extra descriptor and the entries. Later calls have only
// their entries compared, so 2 entries after a first call with 3 give a mismatch.
ShaderBindingResult ShaderSubProgram::SetParameterBindings(const ShaderBindingLayoutHeader& layout, int32_t shaderIdentity,
                                                           const ShaderParameterEntry* entries, int32_t count, const int32_t* shaderIndices,
                                                           const ShaderBindingExtraDescriptor* extra)
{
    if (m_Bindings == nullptr)
    {
        m_Bindings = VISTREL_NEW(Bindings, m_Label)();
        m_Bindings->layout = layout;
        if (extra != nullptr)
            m_Bindings->extra = *extra, m_Bindings->hasExtra = true;
        m_Bindings->entries.assign(entries, entries + count);
    }
    else if (m_Bindings->entries.size() != static_cast<size_t>(count) || !std::equal(entries, entries + count, m_Bindings->entries.begin()))
        return kShaderBindingMismatch;
    for (int32_t slot = 0; slot < m_Bindings->shaderCount; ++slot)
    {
        if (m_Bindings->shaders[slot] != shaderIdentity)
            continue;
        const dynamic_array<int32_t>& stored = m_Bindings->indices[slot];
        // Both lists hold count indices, since the entry count was matched above.
        return std::equal(shaderIndices, shaderIndices + count, stored.begin()) ? kShaderBindingOK : kShaderBindingMismatch;
    }
    // A full table is reported without changing what is stored.
    if (m_Bindings->shaderCount == kMaxBindingShaders)
        return kShaderBindingTooManyShaders;
    const int32_t slot = m_Bindings->shaderCount++;
    m_Bindings->shaders[slot] = shaderIdentity;
    m_Bindings->indices[slot].assign(shaderIndices, shaderIndices + count);
    return kShaderBindingOK;
}

const ShaderBindingLayoutHeader* ShaderSubProgram::GetBindingLayout() const
{
    return m_Bindings != nullptr ? &m_Bindings->layout : nullptr;
}

const ShaderBindingExtraDescriptor* ShaderSubProgram::GetBindingExtraDescriptor() const
{
    return m_Bindings != nullptr && m_Bindings->hasExtra ? &m_Bindings->extra : nullptr;
}

// Ends the life of the pointers the binding getters return. Resetting to null allows repeated
// calls and lets a later SetParameterBindings start afresh.
void ShaderSubProgram::FreeParameterBindings()
{
    if (m_Bindings != nullptr)
        VISTREL_DELETE(m_Bindings, m_Label);
    m_Bindings = nullptr;
    if (m_BatchingBindings != nullptr)
        VISTREL_DELETE(m_BatchingBindings, m_Label);
    m_BatchingBindings = nullptr;
}

ShaderBindingResult ShaderSubProgram::StoreBatchingBindings(const ProgramBatchingBindings& record, int32_t shaderIdentity,
                                                            const MaterialTextureBinding* textures, int32_t count)
{
    // The bind points are the compared list, the slots the per-shader mapping.
    dynamic_array<ShaderParameterEntry> points(MemLabelId::TempAlloc);
    dynamic_array<int32_t> slots(MemLabelId::TempAlloc);
    for (int32_t i = 0; i < count; ++i)
    {
        points.push_back({textures[i].bindPoint, ShaderParameterEntry::Pack(0, uint32_t(textures[i].samplerBindPoint))});
        slots.push_back(textures[i].slot);
    }
    // The first record is kept; later calls only have their bind points and slots checked against
    // the stored ones.
    if (m_BatchingBindings == nullptr)
        m_BatchingBindings = VISTREL_NEW(ProgramBatchingBindings, m_Label)(record);
    return SetParameterBindings(ShaderBindingLayoutHeader{}, shaderIdentity, points.data(), count, slots.data());
}

// Needs the batching record as well, because without it the entries are ordinary parameters, not
// material textures. An empty list gives null.
const ShaderParameterEntry* ShaderSubProgram::GetMaterialTextureBindPoints(int32_t& count) const
{
    count = m_BatchingBindings != nullptr && m_Bindings != nullptr ? int32_t(m_Bindings->entries.size()) : 0;
    return count != 0 ? m_Bindings->entries.data() : nullptr;
}

// The slot at position i belongs to the bind point at position i. An unknown shader gives null and
// a count of 0.
const int32_t* ShaderSubProgram::GetMaterialTextureSlots(int32_t shaderIdentity, int32_t& count) const
{
    count = 0;
    for (int32_t slot = 0; m_Bindings != nullptr && slot < m_Bindings->shaderCount; ++slot)
    {
        if (m_Bindings->shaders[slot] != shaderIdentity)
            continue;
        count = int32_t(m_Bindings->indices[slot].size());
        return m_Bindings->indices[slot].data();
    }
    return nullptr;
}
