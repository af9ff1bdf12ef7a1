/*
 * Walks the instance fields of a job struct and sorts the byte offsets that need work around a job
 * into lists, one per kind of work. Analysis does the walk as a recursion: Walk goes through the
 * fields of one type, VisitField decides what a field is, and VisitContainer applies the container
 * rules and then walks the container itself. All of them write to one shared JobStructLayout,
 * where the first error ends the walk, while a warning lets it go on. PackedJobStructLayout then
 * copies the finished result into a single memory block that it owns.
 */
#include "core/jobs/JobStructAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory/MemoryManager.h"

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Metadata.h"

namespace
{
    // Passed by value down the walk, so a mark set on one field reaches what lies inside that
    // field but not its siblings.
    struct Inherited
    {
        bool readOnly = false;
        bool writeOnly = false;
        bool deallocate = false;
    };

    // Types whose insides are not searched. Raw pointers count among them, so a pointer field is
    // passed over and not reported as a reference type. Enums have no element type in this list
    // and are recognised by their class.
    bool IsSkippedType(rt::Class* type, int32_t elementType)
    {
        switch (elementType)
        {
            case rt::kElemBoolean: case rt::kElemChar: case rt::kElemI1: case rt::kElemU1: case rt::kElemI2:
            case rt::kElemU2: case rt::kElemI4: case rt::kElemU4: case rt::kElemI8: case rt::kElemU8:
            case rt::kElemR4: case rt::kElemR8: case rt::kElemPtr: case rt::kElemI: case rt::kElemU:
                return true;
            default:
                return brelt_class_is_enum(type);
        }
    }

    constexpr int32_t kAnyElementType = -1;

    // The offset, within `type`, of the field `name` or of one in its nested value types; -1 when none.
    // With an element type, a field of that name but another type counts as none.
    int32_t FindFieldOffset(rt::Class* type, const char* name, int32_t elementType = kAnyElementType)
    {
        void* iterator = nullptr;
        while (rt::Field* field = brelt_class_get_fields(type, &iterator))
        {
            if (brelt_field_get_flags(field) & rt::kFieldStatic)
                continue;
            // The runtime counts field offsets from the start of the boxed object. Taking the
            // header off gives the offset in the bare struct data: a field at kBoxedHeaderSize
            // lands at 0.
            const int32_t offset = brelt_field_get_offset(field) - kBoxedHeaderSize;
            rt::Type* fieldType = brelt_field_get_type(field);
            if (std::string(brelt_field_get_name(field)) == name)
            {
                if (elementType == kAnyElementType || brelt_type_get_type(fieldType) == elementType)
                    return offset;
                continue;
            }
            rt::Class* fieldClass = brelt_class_from_type(fieldType);
            // Primitives are value types holding a field of their own type.
            if (brelt_class_is_valuetype(fieldClass) && !IsSkippedType(fieldClass, brelt_type_get_type(fieldType)))
            {
                // The search goes depth first, so a match inside an earlier field wins over a
                // direct field declared later. With the nested struct at 8 and the match at 4
                // inside it, the result is 12.
                const int32_t nested = FindFieldOffset(fieldClass, name, elementType);
                if (nested >= 0)
                    return offset + nested;
            }
        }
        return -1;
    }

    // Keeps references to the attributes and the layout, so both must outlive it. Results add up
    // in the layout over the whole walk.
    class Analysis
    {
    public:
        Analysis(const JobAttributeClasses& attributes, JobStructLayout& layout) : m_Attributes(attributes), m_Layout(layout) {}

        void Walk(rt::Class* type, int32_t baseOffset, const std::string& path, Inherited inherited)
        {
            void* iterator = nullptr;
            while (rt::Field* field = brelt_class_get_fields(type, &iterator))
            {
                if (brelt_field_get_flags(field) & rt::kFieldStatic)
                    continue;
                // The base offset makes the result relative to the outermost job struct: a field 8
                // bytes into a struct that sits at 16 is recorded as 24.
                VisitField(field, baseOffset + brelt_field_get_offset(field) - kBoxedHeaderSize,
                           path + "." + brelt_field_get_name(field), inherited);
                // Unwinds the recursion after the first error, so a later one can't overwrite it.
                // Offsets found before the error stay in the layout.
                if (!m_Layout.error.empty())
                    return;
            }
        }

    private:
        void VisitField(rt::Field* field, int32_t offset, const std::string& path, Inherited inherited)
        {
            rt::Type* fieldType = brelt_field_get_type(field);
            rt::Class* type = brelt_class_from_type(fieldType);
            const int32_t elementType = brelt_type_get_type(fieldType);

            // Has to come before the skip test below: the marked field is an int, which that test
            // would drop without recording it.
            if (Has(field, m_Attributes.setThreadIndex))
            {
                if (elementType != rt::kElemI4)
                    return Fail("%s uses [NativeSetThreadIndex], but the field is not an instance int.", path);
                Add(kJobFieldThreadIndex, offset);
                return;
            }
            if (IsSkippedType(type, elementType))
                return;
            // Marks on a field reach every container inside it.
            inherited.readOnly |= Has(field, m_Attributes.readOnly);
            inherited.writeOnly |= Has(field, m_Attributes.writeOnly);
            inherited.deallocate |= Has(field, m_Attributes.deallocateOnJobCompletion);
            if (Has(type, m_Attributes.nativeContainer))
            {
                VisitContainer(field, type, offset, path, inherited);
                return;
            }
            if (!brelt_class_is_valuetype(type))
            {
                // An allowed reference is recorded by its offset only; the object it refers to is
                // not walked.
                if (Has(field, m_Attributes.allowReferenceField))
                    Add(kJobFieldAllowedReference, offset);
                else
                    Fail("%s is not a value type. Job structs may not contain any reference types.", path);
                return;
            }
            Walk(type, offset, path, inherited);
        }

        void VisitContainer(rt::Field* field, rt::Class* type, int32_t offset, const std::string& path, Inherited inherited)
        {
            // The two marks may come from different levels, such as [ReadOnly] on an outer struct
            // field and [WriteOnly] on the container inside it.
            if (inherited.readOnly && inherited.writeOnly)
                return Fail("%s can not be marked with both [ReadOnly] and [WriteOnly].", path);

            const bool atomicWrite = Has(type, m_Attributes.supportsAtomicWrite);
            const bool minMaxWrite = Has(type, m_Attributes.supportsMinMaxWriteRestriction);
            if (atomicWrite && minMaxWrite)
                return Fail("NativeContainer can not be NativeContainerSupportsAtomicWrite and "
                            "NativeContainerSupportsMinMaxWriteRestriction at the same time", path);

            const bool parallelSafe = inherited.readOnly || atomicWrite || minMaxWrite || Has(type, m_Attributes.isReadOnlyContainer);
            const bool safetyDisabled =
                Has(field, m_Attributes.disableParallelForRestriction) || Has(field, m_Attributes.disableContainerSafetyRestriction);
            // Only the first such warning is kept. It is stored as text and stops nothing.
            if (!parallelSafe && !safetyDisabled && m_Layout.warning.empty())
                m_Layout.warning = Format("%s is not declared [ReadOnly] in a IJobParallelFor job. The container does not support "
                                          "parallel writing. Please use a more suitable container type.",
                                          path);

            // The conversion writes a buffer pointer and a length: a container
            // too small for both would have them written past its end.
            if (Has(type, m_Attributes.supportsDeferredConvertList) &&
                brelt_class_instance_size(type) - kBoxedHeaderSize >= kDeferredListContainerSize)
                Add(kJobFieldDeferredList, offset);

            if (Has(type, m_Attributes.needsThreadIndex))
            {
                // The index is written as an int: a narrower field would take it past its end.
                const int32_t threadIndex = FindFieldOffset(type, "m_ThreadIndex", rt::kElemI4);
                if (threadIndex < 0)
                    return Fail("%s uses [NativeContainerNeedsThreadIndex], but the native container type has no ThreadIndex property.",
                                path);
                // The found offset is relative to the container: a container at 32 with its index
                // at 12 gives 44.
                Add(kJobFieldThreadIndex, offset + threadIndex);
            }

            if (inherited.deallocate)
            {
                if (!Has(type, m_Attributes.supportsDeallocateOnJobCompletion))
                    return Fail("%s uses [DeallocateOnJobCompletion] but the native container does not support deallocation of "
                                "the memory from a job.",
                                path);
                const int32_t buffer = FindFieldOffset(type, "m_Buffer");
                const int32_t label = FindFieldOffset(type, "m_AllocatorLabel");
                // Completion reads a pointer and an int there: fields too near the
                // container's end would have them read past it.
                const int32_t size = brelt_class_instance_size(type) - kBoxedHeaderSize;
                // A missing field gives -1. For a container of 24 bytes and 8-byte pointers, the
                // buffer may start at 16 at most and the label at 20.
                if (buffer < 0 || label < 0 || buffer > size - static_cast<int32_t>(sizeof(void*)) ||
                    label > size - static_cast<int32_t>(sizeof(int32_t)))
                    return Fail("%s uses the [DeallocateOnJobCompletion] but has no fields named m_Buffer, m_AllocatorLabel, "
                                "m_DisposeSentinel. This is an internal error in the container type, fields name must match "
                                "the required names.",
                                path);
                // Both offsets are added together, and only after every check has passed, so
                // entries with the same index in the two lists belong to the same container.
                Add(kJobFieldDeallocateBuffer, offset + buffer);
                Add(kJobFieldDeallocateLabel, offset + label);
            }
            // Containers can hold further containers and marked fields. The inherited marks go
            // along, so a nested container under [DeallocateOnJobCompletion] must support it too.
            Walk(type, offset, path, inherited);
        }

        // An attribute class that is null counts as a mark that is not there.
        static bool Has(rt::Field* field, rt::Class* attribute) { return attribute != nullptr && brelt_field_has_attribute(field, attribute); }
        static bool Has(rt::Class* type, rt::Class* attribute) { return attribute != nullptr && brelt_class_has_attribute(type, attribute); }

        void Add(JobFieldList list, int32_t offset) { m_Layout.offsets[list].push_back(offset); }

        static std::string Format(const char* format, const std::string& path)
        {
            // The first call only measures. The length leaves out the terminator, hence the extra
            // 1 in the second call, which writes it where the string already keeps its own.
            const int length = std::snprintf(nullptr, 0, format, path.c_str());
            std::string text(static_cast<size_t>(length), '\0');
            std::snprintf(text.data(), text.size() + 1, format, path.c_str());
            return text;
        }

        void Fail(const char* format, const std::string& path) { m_Layout.error = Format(format, path); }

        const JobAttributeClasses& m_Attributes;
        JobStructLayout& m_Layout;
    };
}

// The path starts with the struct's name, so messages name a field in the form Job.data.values.
// Callers have to look at the error, since a failed analysis still returns the offsets gathered up
// to that point.
JobStructLayout AnalyseJobStruct(rt::Class* jobStruct, const JobAttributeClasses& attributes)
{
    JobStructLayout layout;
    Analysis(attributes, layout).Walk(jobStruct, 0, brelt_class_get_name(jobStruct), Inherited{});
    return layout;
}

// The block holds the offsets of all lists back to back, then the error, then the warning, each
// text with its terminator. Three offsets, no error and a warning of 5 characters put the texts at
// 12 and the warning at 13, for a size of 19.
PackedJobStructLayout::PackedJobStructLayout(const JobStructLayout& layout)
{
    uint32_t offsetCount = 0;
    for (uint32_t list = 0; list < kJobFieldListCount; ++list)
    {
        m_Starts[list] = offsetCount;
        m_Counts[list] = static_cast<uint32_t>(layout.offsets[list].size());
        offsetCount += m_Counts[list];
    }
    const size_t textsAt = offsetCount * sizeof(int32_t);
    const size_t size = textsAt + layout.error.size() + 1 + layout.warning.size() + 1;
    // The offsets come first, so int alignment is enough for the whole block; the texts need none.
    // The two terminators keep the size above zero even for an empty layout.
    m_Block = static_cast<int32_t*>(VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::NativeArray, size, alignof(int32_t)));
    for (uint32_t list = 0; list < kJobFieldListCount; ++list)
        std::copy(layout.offsets[list].begin(), layout.offsets[list].end(), m_Block + m_Starts[list]);
    char* texts = reinterpret_cast<char*>(m_Block) + textsAt;
    std::memcpy(texts, layout.error.c_str(), layout.error.size() + 1);
    std::memcpy(texts + layout.error.size() + 1, layout.warning.c_str(), layout.warning.size() + 1);
    m_Error = texts;
    m_Warning = texts + layout.error.size() + 1;
}

// The error and warning texts of a filled layout lie inside the block, so pointers to them end
// with it.
PackedJobStructLayout::~PackedJobStructLayout()
{
    if (m_Block != nullptr)
        VISTREL_FREE(MemLabelIdentifier::NativeArray, m_Block);
}

PackedJobStructLayout::PackedJobStructLayout(PackedJobStructLayout&& other) noexcept
{
    *this = std::move(other);
}

PackedJobStructLayout& PackedJobStructLayout::operator=(PackedJobStructLayout&& other) noexcept
{
    // Without this test, a self-assignment would free the block and then go on using it.
    if (this == &other)
        return *this;
    if (m_Block != nullptr)
        VISTREL_FREE(MemLabelIdentifier::NativeArray, m_Block);
    m_Block = std::exchange(other.m_Block, nullptr);
    std::copy(std::begin(other.m_Counts), std::end(other.m_Counts), m_Counts);
    std::copy(std::begin(other.m_Starts), std::end(other.m_Starts), m_Starts);
    // The texts move along with the block they lie in. The source gets empty literals, so its
    // pointers don't lead into memory it no longer owns.
    m_Error = std::exchange(other.m_Error, "");
    m_Warning = std::exchange(other.m_Warning, "");
    // Zero counts leave the source with empty lists to match its null block; its starts keep their
    // old values.
    std::fill(std::begin(other.m_Counts), std::end(other.m_Counts), 0u);
    return *this;
}
