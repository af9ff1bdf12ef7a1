#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rt
{
struct Class;
}

// The managed attribute classes a job struct's layout is checked against,
// resolved from the core module by the scripting bindings.
struct JobAttributeClasses
{
    // On container types.
    rt::Class* nativeContainer;
    rt::Class* supportsAtomicWrite;
    rt::Class* supportsMinMaxWriteRestriction;
    rt::Class* isReadOnlyContainer;
    rt::Class* supportsDeferredConvertList;
    rt::Class* needsThreadIndex;
    rt::Class* supportsDeallocateOnJobCompletion;
    // On fields.
    rt::Class* readOnly;
    rt::Class* writeOnly;
    rt::Class* deallocateOnJobCompletion;
    rt::Class* setThreadIndex;
    rt::Class* disableParallelForRestriction;
    rt::Class* disableContainerSafetyRestriction;
    rt::Class* allowReferenceField;
};

// A value type's field offsets and instance size count the header of its boxed form.
constexpr int32_t kBoxedHeaderSize = 16;
// A container converted from a deferred list starts with {buffer pointer, 32-bit length}.
constexpr int32_t kDeferredListContainerSize = sizeof(void*) + sizeof(int32_t);

// Field offsets within the job struct (without the managed object header),
// by what the job runner does with them.
enum JobFieldList : uint32_t
{
    kJobFieldDeferredList = 8,
    kJobFieldDeallocateBuffer = 10,
    kJobFieldDeallocateLabel = 11,
    kJobFieldAllowedReference = 19,
    kJobFieldThreadIndex = 20,
    kJobFieldListCount = 21,
};

struct JobStructLayout
{
    std::vector<int32_t> offsets[kJobFieldListCount];
    // Empty when the struct may be scheduled.
    std::string error;
    // The first container that is unsafe for parallel writing, if any.
    std::string warning;
};

// Walks the job struct's fields, recursively through value types; the first
// illegal field ends the walk with its message.
JobStructLayout AnalyseJobStruct(rt::Class* jobStruct, const JobAttributeClasses& attributes);

// The layout as a job's reflection record keeps it: every offset list and both
// texts in one block (label NativeArray), each list found by its start and count.
class PackedJobStructLayout
{
public:
    PackedJobStructLayout() = default;
    explicit PackedJobStructLayout(const JobStructLayout& layout);
    ~PackedJobStructLayout();
    PackedJobStructLayout(const PackedJobStructLayout&) = delete;
    PackedJobStructLayout& operator=(const PackedJobStructLayout&) = delete;
    PackedJobStructLayout(PackedJobStructLayout&& other) noexcept;
    PackedJobStructLayout& operator=(PackedJobStructLayout&& other) noexcept;

    const int32_t* begin(JobFieldList list) const { return m_Block + m_Starts[list]; }
    const int32_t* end(JobFieldList list) const { return m_Block + m_Starts[list] + m_Counts[list]; }
    uint32_t count(JobFieldList list) const { return m_Counts[list]; }
    // Empty when the struct may be scheduled.
    const char* error() const { return m_Error; }
    const char* warning() const { return m_Warning; }

private:
    int32_t* m_Block = nullptr;
    uint32_t m_Counts[kJobFieldListCount] = {};
    uint32_t m_Starts[kJobFieldListCount] = {};
    const char* m_Error = "";
    const char* m_Warning = "";
};
