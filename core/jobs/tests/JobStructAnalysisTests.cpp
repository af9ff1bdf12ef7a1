/*
 * Builds small reflected structs and checks what AnalyseJobStruct reports for them: lists of field
 * byte offsets, one error text and one warning text. Each struct is a plain C++ type whose
 * attributes exist only in its RT_REFLECT body, so the two have to be edited together.
 * Attributes() tells the analysis which class plays which role, and the tests pass that table in
 * with a job's StaticClass(). The last tests carry the result further, into PackedJobStructLayout
 * and PrepareJobStruct, which work on the same offsets.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/ManagedJobExecution.h"
#include "core/memory/MemoryManager.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Attributes.h"
#include "sdk/runtime/String.h"

// Managed stand-ins for the job attributes, containers and job structs.
namespace JobLayouts
{
    // constinit makes the build fail unless this is initialised at compile time, so the image is
    // ready before any dynamic initialiser could use it. The types below all pass it to Describe.
    constinit rt::Image gImage{ "JobLayouts", "JobLayouts.dll" };

#define JOB_LAYOUT_ATTRIBUTE(Name)                      \
    class Name final : public System::Attribute         \
    {                                                   \
        RT_CLASS(Name, System::Attribute)               \
    };
    // These names are local to the test. Attributes() maps them to their roles, and the expected
    // messages quote other names, such as [NativeSetThreadIndex] for SetThreadIndex.
    JOB_LAYOUT_ATTRIBUTE(NativeContainer)
    JOB_LAYOUT_ATTRIBUTE(AtomicWrite)
    JOB_LAYOUT_ATTRIBUTE(MinMaxWrite)
    JOB_LAYOUT_ATTRIBUTE(DeferredList)
    JOB_LAYOUT_ATTRIBUTE(NeedsThreadIndex)
    JOB_LAYOUT_ATTRIBUTE(SupportsDeallocate)
    JOB_LAYOUT_ATTRIBUTE(ReadOnly)
    JOB_LAYOUT_ATTRIBUTE(WriteOnly)
    JOB_LAYOUT_ATTRIBUTE(Deallocate)
    JOB_LAYOUT_ATTRIBUTE(SetThreadIndex)
    JOB_LAYOUT_ATTRIBUTE(DisableParallelFor)
    JOB_LAYOUT_ATTRIBUTE(AllowReference)
#undef JOB_LAYOUT_ATTRIBUTE

    // A list-backed array: deferred conversion, deallocation on completion.
    struct Array
    {
        // With 8-byte pointers this takes 16 bytes: buffer at 0, length at 8, label at 12. The
        // worked offsets below build on that.
        RT_STRUCT(Array)
        void* m_Buffer;
        int32_t m_Length;
        // The buffer and this label are enough for deallocation. The error text also names
        // m_DisposeSentinel, yet GoodJob has to pass with an Array that has no such field.
        int32_t m_AllocatorLabel;
    };

    struct QueueState
    {
        RT_STRUCT(QueueState)
        int32_t m_Count;
        // Sits at 4 rather than 0, so a result that forgets to add the inner offset gives a
        // different number. Inside Queue it lands at 8 + 4 = 12.
        int32_t m_ThreadIndex;
    };

    // Needs a thread index, found in a nested struct; safe for parallel writes.
    struct Queue
    {
        RT_STRUCT(Queue)
        void* m_Buffer;
        QueueState m_State;
    };

    // Needs a thread index, but holds it in one byte: the 4-byte index would be written past it.
    struct ByteIndexQueue
    {
        RT_STRUCT(ByteIndexQueue)
        uint8_t m_ThreadIndex;
    };

    // Marked as needing a thread index but without the field.
    struct BrokenQueue
    {
        RT_STRUCT(BrokenQueue)
        void* m_Buffer;
    };

    // Its reflection gives it both AtomicWrite and MinMaxWrite, a pair the analysis has to refuse.
    struct ConflictingContainer
    {
        RT_STRUCT(ConflictingContainer)
        void* m_Buffer;
    };

    // Allows deallocation but lacks the buffer field.
    struct BufferlessContainer
    {
        // The label is present, so the missing buffer is the one thing that sets it apart from a
        // container that can be deallocated.
        RT_STRUCT(BufferlessContainer)
        int32_t m_AllocatorLabel;
    };

    // Allows deallocation, but its buffer field is too narrow for the pointer read from it.
    struct NarrowBufferContainer
    {
        RT_STRUCT(NarrowBufferContainer)
        int32_t m_AllocatorLabel;
        // The name matches, so only the width can fail. The field covers bytes 4 to 8 of an 8-byte
        // struct, and an 8-byte pointer read there would end at 12.
        int32_t m_Buffer;
    };

    // Not a container itself: it carries no NativeContainer attribute, so the Array inside is
    // found only by descending into it.
    struct Nested
    {
        RT_STRUCT(Nested)
        float weight;
        // Pointer alignment puts this at 8, not right after the float at 4, which is why the tests
        // use offsetof instead of adding sizes.
        Array deep;
    };

    // The job that must pass, with one field for each kind of list checked. With 8-byte pointers
    // the offsets are input 0, output 16, queue 32, threadIndex 48, nested 56 and context 80.
    struct GoodJob
    {
        RT_STRUCT(GoodJob)
        Array input;
        Array output;
        Queue queue;
        int32_t threadIndex;
        Nested nested;
        // A managed reference, which would normally be an error; the AllowReference mark in the
        // reflection turns it into an entry in the allowed list.
        System::Object* context;
    };

    struct Named
    {
        RT_STRUCT(Named)
        int32_t id;
        // A reference without the AllowReference mark, so any job that contains this struct must
        // be rejected.
        System::String* name;
    };

    // Holds the reference one level down, so the error path has to name both steps:
    // StringJob.named.name.
    struct StringJob
    {
        RT_STRUCT(StringJob)
        int32_t count;
        Named named;
    };

    // A float is as wide as the int32_t index, so a check on size alone would accept this job; the
    // field's type has to be looked at.
    struct FloatThreadIndexJob
    {
        RT_STRUCT(FloatThreadIndexJob)
        float index;
    };

    struct ReadWriteOnlyJob
    {
        RT_STRUCT(ReadWriteOnlyJob)
        Array values;
    };

    struct ConflictJob
    {
        RT_STRUCT(ConflictJob)
        ConflictingContainer values;
    };

    struct NoThreadIndexJob
    {
        RT_STRUCT(NoThreadIndexJob)
        BrokenQueue values;
    };

    struct ByteIndexJob
    {
        RT_STRUCT(ByteIndexJob)
        ByteIndexQueue values;
    };

    // Queue has both a buffer and a thread index but no SupportsDeallocate attribute, so the
    // Deallocate mark on this field must fail.
    struct NotDeallocatableJob
    {
        RT_STRUCT(NotDeallocatableJob)
        Queue values;
    };

    struct BufferlessJob
    {
        RT_STRUCT(BufferlessJob)
        BufferlessContainer values;
    };

    struct NarrowBufferJob
    {
        RT_STRUCT(NarrowBufferJob)
        NarrowBufferContainer values;
    };

    // Marked for deferred conversion but holding only a pointer, no length.
    struct Handle
    {
        RT_STRUCT(Handle)
        void* m_Buffer;
    };

    // 64 bytes, the handle last.
    struct EndsInHandleJob
    {
        RT_STRUCT(EndsInHandleJob)
        Array values;
        Array more;
        Array third;
        // These two ints fill bytes 48 to 56, which puts the handle at 56 and the end of the
        // struct at exactly 64. Adding, removing or resizing a field breaks that.
        int32_t count;
        int32_t spare;
        Handle handle;
    };

    // A deallocation mark on an enclosing struct reaches the containers inside.
    struct InheritedDeallocateJob
    {
        // The mark is placed on the nested field, while the container it should affect is
        // Nested::deep.
        RT_STRUCT(InheritedDeallocateJob)
        Nested nested;
    };
}

namespace
{
    // Sequential layout flags shared by the struct descriptions below; attributes use the public
    // and sealed flags instead.
    constexpr uint32_t kStruct = rt::kTypePublic | rt::kTypeSequentialLayout;

    // Serves the attribute classes, which have no fields to register. The sealed flag matches the
    // final in their declarations.
    template<class A>
    void DescribeAttribute(rt::ClassBuilder<A>& b, const char* name)
    {
        b.Describe("JobLayouts", name, JobLayouts::gImage, rt::kTypePublic | rt::kTypeSealed);
    }
}

using namespace JobLayouts;

RT_REFLECT(JobLayouts::NativeContainer) { DescribeAttribute(b, "NativeContainer"); }
RT_REFLECT(JobLayouts::AtomicWrite) { DescribeAttribute(b, "AtomicWrite"); }
RT_REFLECT(JobLayouts::MinMaxWrite) { DescribeAttribute(b, "MinMaxWrite"); }
RT_REFLECT(JobLayouts::DeferredList) { DescribeAttribute(b, "DeferredList"); }
RT_REFLECT(JobLayouts::NeedsThreadIndex) { DescribeAttribute(b, "NeedsThreadIndex"); }
RT_REFLECT(JobLayouts::SupportsDeallocate) { DescribeAttribute(b, "SupportsDeallocate"); }
RT_REFLECT(JobLayouts::ReadOnly) { DescribeAttribute(b, "ReadOnly"); }
RT_REFLECT(JobLayouts::WriteOnly) { DescribeAttribute(b, "WriteOnly"); }
RT_REFLECT(JobLayouts::Deallocate) { DescribeAttribute(b, "Deallocate"); }
RT_REFLECT(JobLayouts::SetThreadIndex) { DescribeAttribute(b, "SetThreadIndex"); }
RT_REFLECT(JobLayouts::DisableParallelFor) { DescribeAttribute(b, "DisableParallelFor"); }
RT_REFLECT(JobLayouts::AllowReference) { DescribeAttribute(b, "AllowReference"); }

RT_REFLECT(JobLayouts::Array)
{
    b.Describe("JobLayouts", "Array", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<DeferredList>();
    b.Attribute<SupportsDeallocate>();
    // The string matters as much as the member pointer: the deallocation error says that field
    // names must match the required ones, so renaming it here would make marked arrays fail.
    b.Field("m_Buffer", &Array::m_Buffer);
    b.Field("m_Length", &Array::m_Length);
    b.Field("m_AllocatorLabel", &Array::m_AllocatorLabel);
}
RT_REFLECT(JobLayouts::QueueState)
{
    b.Describe("JobLayouts", "QueueState", gImage, kStruct);
    b.Field("m_Count", &QueueState::m_Count);
    // The thread index is also looked up by name. Queue has no such field of its own, so this
    // registration is what lets it pass.
    b.Field("m_ThreadIndex", &QueueState::m_ThreadIndex);
}
RT_REFLECT(JobLayouts::Queue)
{
    b.Describe("JobLayouts", "Queue", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<NeedsThreadIndex>();
    b.Attribute<AtomicWrite>();
    b.Field("m_Buffer", &Queue::m_Buffer);
    b.Field("m_State", &Queue::m_State);
}
RT_REFLECT(JobLayouts::BrokenQueue)
{
    b.Describe("JobLayouts", "BrokenQueue", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<NeedsThreadIndex>();
    b.Field("m_Buffer", &BrokenQueue::m_Buffer);
}
RT_REFLECT(JobLayouts::ByteIndexQueue)
{
    b.Describe("JobLayouts", "ByteIndexQueue", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<NeedsThreadIndex>();
    b.Attribute<AtomicWrite>();
    b.Field("m_ThreadIndex", &ByteIndexQueue::m_ThreadIndex);
}
RT_REFLECT(JobLayouts::ConflictingContainer)
{
    b.Describe("JobLayouts", "ConflictingContainer", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<AtomicWrite>();
    b.Attribute<MinMaxWrite>();
    b.Field("m_Buffer", &ConflictingContainer::m_Buffer);
}
RT_REFLECT(JobLayouts::BufferlessContainer)
{
    b.Describe("JobLayouts", "BufferlessContainer", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<SupportsDeallocate>();
    b.Field("m_AllocatorLabel", &BufferlessContainer::m_AllocatorLabel);
}
RT_REFLECT(JobLayouts::NarrowBufferContainer)
{
    b.Describe("JobLayouts", "NarrowBufferContainer", gImage, kStruct);
    b.Attribute<NativeContainer>();
    b.Attribute<SupportsDeallocate>();
    b.Field("m_AllocatorLabel", &NarrowBufferContainer::m_AllocatorLabel);
    b.Field("m_Buffer", &NarrowBufferContainer::m_Buffer);
}
RT_REFLECT(JobLayouts::Nested)
{
    b.Describe("JobLayouts", "Nested", gImage, kStruct);
    b.Field("weight", &Nested::weight);
    b.Field("deep", &Nested::deep);
    b.MemberAttribute<ReadOnly>();
}
RT_REFLECT(JobLayouts::GoodJob)
{
    b.Describe("JobLayouts", "GoodJob", gImage, kStruct);
    b.Field("input", &GoodJob::input);
    // MemberAttribute applies to the field registered just before it. Moving this line below the
    // next Field call would mark output instead of input.
    b.MemberAttribute<ReadOnly>();
    b.Field("output", &GoodJob::output);
    // Output gets no ReadOnly mark, and Array has no attribute for parallel writes, so this is the
    // field the expected warning names.
    b.MemberAttribute<Deallocate>();
    b.Field("queue", &GoodJob::queue);
    b.Field("threadIndex", &GoodJob::threadIndex);
    b.MemberAttribute<SetThreadIndex>();
    b.Field("nested", &GoodJob::nested);
    b.Field("context", &GoodJob::context);
    b.MemberAttribute<AllowReference>();
}
RT_REFLECT(JobLayouts::Named)
{
    b.Describe("JobLayouts", "Named", gImage, kStruct);
    b.Field("id", &Named::id);
    b.Field("name", &Named::name);
}
RT_REFLECT(JobLayouts::StringJob)
{
    b.Describe("JobLayouts", "StringJob", gImage, kStruct);
    b.Field("count", &StringJob::count);
    b.Field("named", &StringJob::named);
}
RT_REFLECT(JobLayouts::FloatThreadIndexJob)
{
    b.Describe("JobLayouts", "FloatThreadIndexJob", gImage, kStruct);
    b.Field("index", &FloatThreadIndexJob::index);
    b.MemberAttribute<SetThreadIndex>();
}
RT_REFLECT(JobLayouts::ReadWriteOnlyJob)
{
    b.Describe("JobLayouts", "ReadWriteOnlyJob", gImage, kStruct);
    b.Field("values", &ReadWriteOnlyJob::values);
    b.MemberAttribute<ReadOnly>();
    b.MemberAttribute<WriteOnly>();
}
RT_REFLECT(JobLayouts::ConflictJob)
{
    b.Describe("JobLayouts", "ConflictJob", gImage, kStruct);
    b.Field("values", &ConflictJob::values);
}
RT_REFLECT(JobLayouts::NoThreadIndexJob)
{
    b.Describe("JobLayouts", "NoThreadIndexJob", gImage, kStruct);
    b.Field("values", &NoThreadIndexJob::values);
}
RT_REFLECT(JobLayouts::ByteIndexJob)
{
    b.Describe("JobLayouts", "ByteIndexJob", gImage, kStruct);
    b.Field("values", &ByteIndexJob::values);
}
RT_REFLECT(JobLayouts::NotDeallocatableJob)
{
    b.Describe("JobLayouts", "NotDeallocatableJob", gImage, kStruct);
    b.Field("values", &NotDeallocatableJob::values);
    b.MemberAttribute<Deallocate>();
}
RT_REFLECT(JobLayouts::BufferlessJob)
{
    b.Describe("JobLayouts", "BufferlessJob", gImage, kStruct);
    b.Field("values", &BufferlessJob::values);
    b.MemberAttribute<Deallocate>();
}
RT_REFLECT(JobLayouts::NarrowBufferJob)
{
    b.Describe("JobLayouts", "NarrowBufferJob", gImage, kStruct);
    b.Field("values", &NarrowBufferJob::values);
    b.MemberAttribute<Deallocate>();
}
RT_REFLECT(JobLayouts::Handle)
{
    b.Describe("JobLayouts", "Handle", gImage, kStruct);
    b.Attribute<NativeContainer>();
    // The attribute asks for list conversion, but the type has no m_Length. The analysis has to
    // leave it out without reporting an error.
    b.Attribute<DeferredList>();
    b.Field("m_Buffer", &Handle::m_Buffer);
}
RT_REFLECT(JobLayouts::EndsInHandleJob)
{
    b.Describe("JobLayouts", "EndsInHandleJob", gImage, kStruct);
    b.Field("values", &EndsInHandleJob::values);
    b.MemberAttribute<ReadOnly>();
    b.Field("more", &EndsInHandleJob::more);
    b.MemberAttribute<ReadOnly>();
    b.Field("third", &EndsInHandleJob::third);
    b.MemberAttribute<ReadOnly>();
    b.Field("count", &EndsInHandleJob::count);
    b.Field("spare", &EndsInHandleJob::spare);
    b.Field("handle", &EndsInHandleJob::handle);
    b.MemberAttribute<ReadOnly>();
}
RT_REFLECT(JobLayouts::InheritedDeallocateJob)
{
    b.Describe("JobLayouts", "InheritedDeallocateJob", gImage, kStruct);
    b.Field("nested", &InheritedDeallocateJob::nested);
    b.MemberAttribute<Deallocate>();
}

namespace
{
    // Call this from test bodies, as it reads the StaticClass() of every attribute. The empty
    // braces zero any member that is not assigned below.
    JobAttributeClasses Attributes()
    {
        JobAttributeClasses a{};
        a.nativeContainer = NativeContainer::StaticClass();
        a.supportsAtomicWrite = AtomicWrite::StaticClass();
        a.supportsMinMaxWriteRestriction = MinMaxWrite::StaticClass();
        a.supportsDeferredConvertList = DeferredList::StaticClass();
        a.needsThreadIndex = NeedsThreadIndex::StaticClass();
        a.supportsDeallocateOnJobCompletion = SupportsDeallocate::StaticClass();
        a.readOnly = ReadOnly::StaticClass();
        a.writeOnly = WriteOnly::StaticClass();
        a.deallocateOnJobCompletion = Deallocate::StaticClass();
        a.setThreadIndex = SetThreadIndex::StaticClass();
        a.disableParallelForRestriction = DisableParallelFor::StaticClass();
        a.allowReferenceField = AllowReference::StaticClass();
        return a;
    }

    using Offsets = std::vector<int32_t>;
}

TEST(JobStructAnalysis, ValidStructListsItsSpecialFieldsByOffset)
{
    const JobStructLayout layout = AnalyseJobStruct(GoodJob::StaticClass(), Attributes());
    // ASSERT ends the test here, so a rejected struct gives one clear failure instead of a
    // mismatch for every list.
    ASSERT_EQ(layout.error, "");
    const int32_t nestedDeep = offsetof(GoodJob, nested) + offsetof(Nested, deep);
    // Vector comparison also checks order: 0, 16, then 56 + 8 = 64 for the nested array. Queue has
    // no DeferredList attribute and must be absent.
    EXPECT_EQ(layout.offsets[kJobFieldDeferredList], (Offsets{ offsetof(GoodJob, input), offsetof(GoodJob, output), nestedDeep }));
    // The braces make a list holding this one value; parentheses would make a vector of that many
    // zeros. The buffer is at 16 and the label at 16 + 12 = 28.
    EXPECT_EQ(layout.offsets[kJobFieldDeallocateBuffer], (Offsets{ offsetof(GoodJob, output) + offsetof(Array, m_Buffer) }));
    EXPECT_EQ(layout.offsets[kJobFieldDeallocateLabel], (Offsets{ offsetof(GoodJob, output) + offsetof(Array, m_AllocatorLabel) }));
    // Two sources feed this list: the index inside the queue at 32 + 8 + 4 = 44, found through the
    // container's attribute, and the job's own marked int at 48.
    EXPECT_EQ(layout.offsets[kJobFieldThreadIndex],
              (Offsets{ offsetof(GoodJob, queue) + offsetof(Queue, m_State) + offsetof(QueueState, m_ThreadIndex),
                        offsetof(GoodJob, threadIndex) }));
    EXPECT_EQ(layout.offsets[kJobFieldAllowedReference], (Offsets{ offsetof(GoodJob, context) }));
    // Only the first unsafe container is reported; the read-only and atomic ones are safe.
    EXPECT_EQ(layout.warning, "GoodJob.output is not declared [ReadOnly] in a IJobParallelFor job. The container does not "
                              "support parallel writing. Please use a more suitable container type.");
}

TEST(JobStructAnalysis, IllegalFieldsFailWithTheirPath)
{
    struct Case
    {
        rt::Class* job;
        const char* error;
    };
    // The texts are compared whole, so any change of wording in the analysis has to be repeated
    // here. A field that is too narrow gives the same message as one that is missing.
    const Case cases[] = {
        { StringJob::StaticClass(), "StringJob.named.name is not a value type. Job structs may not contain any reference types." },
        { FloatThreadIndexJob::StaticClass(), "FloatThreadIndexJob.index uses [NativeSetThreadIndex], but the field is not an instance int." },
        { ReadWriteOnlyJob::StaticClass(), "ReadWriteOnlyJob.values can not be marked with both [ReadOnly] and [WriteOnly]." },
        { ConflictJob::StaticClass(),
          "NativeContainer can not be NativeContainerSupportsAtomicWrite and NativeContainerSupportsMinMaxWriteRestriction at the same time" },
        { NoThreadIndexJob::StaticClass(),
          "NoThreadIndexJob.values uses [NativeContainerNeedsThreadIndex], but the native container type has no ThreadIndex property." },
        // The index is written as an int: a narrower field would take it past its end.
        { ByteIndexJob::StaticClass(),
          "ByteIndexJob.values uses [NativeContainerNeedsThreadIndex], but the native container type has no ThreadIndex property." },
        { NotDeallocatableJob::StaticClass(),
          "NotDeallocatableJob.values uses [DeallocateOnJobCompletion] but the native container does not support deallocation of the "
          "memory from a job." },
        { BufferlessJob::StaticClass(),
          "BufferlessJob.values uses the [DeallocateOnJobCompletion] but has no fields named m_Buffer, m_AllocatorLabel, "
          "m_DisposeSentinel. This is an internal error in the container type, fields name must match the required names." },
        // The buffer pointer would be read past the container's end.
        { NarrowBufferJob::StaticClass(),
          "NarrowBufferJob.values uses the [DeallocateOnJobCompletion] but has no fields named m_Buffer, m_AllocatorLabel, "
          "m_DisposeSentinel. This is an internal error in the container type, fields name must match the required names." },
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows every failing case. The full
    // text in each message identifies the job or rule.
    for (const Case& c : cases)
        EXPECT_EQ(AnalyseJobStruct(c.job, Attributes()).error, c.error);
}

TEST(JobStructAnalysis, DeallocationMarkReachesContainersInsideAMarkedStruct)
{
    const JobStructLayout layout = AnalyseJobStruct(InheritedDeallocateJob::StaticClass(), Attributes());
    ASSERT_EQ(layout.error, "");
    // Nested starts at 0 and deep at 8, so the buffer is expected at 8 and the label at 8 + 12 =
    // 20.
    const int32_t deep = offsetof(InheritedDeallocateJob, nested) + offsetof(Nested, deep);
    EXPECT_EQ(layout.offsets[kJobFieldDeallocateBuffer], (Offsets{ deep + int32_t(offsetof(Array, m_Buffer)) }));
    EXPECT_EQ(layout.offsets[kJobFieldDeallocateLabel], (Offsets{ deep + int32_t(offsetof(Array, m_AllocatorLabel)) }));
}

TEST(JobStructAnalysis, PackedLayoutKeepsEveryListAndBothTextsInOneBlock)
{
    JobStructLayout layout;
    // List lengths cycle through 0, 1, 2 and 3, so empty lists sit between filled ones. Values are
    // unique, for example list 2 holds 200 and 201, so a wrong start or end of a range shows up.
    for (uint32_t list = 0; list < kJobFieldListCount; ++list)
        for (uint32_t i = 0; i < list % 4; ++i)
            layout.offsets[list].push_back(static_cast<int32_t>(list * 100 + i));
    layout.error = "error text";
    layout.warning = "warning text";

    PackedJobStructLayout packed(layout);
    // The checks below read both objects: the target must hold everything, and the source must be
    // left with empty lists and an empty error text.
    PackedJobStructLayout moved = std::move(packed);
    for (uint32_t list = 0; list < kJobFieldListCount; ++list)
    {
        const auto field = static_cast<JobFieldList>(list);
        // Copies the range into a vector so contents and length are compared together; the
        // streamed number names the failing list.
        EXPECT_EQ(std::vector<int32_t>(moved.begin(field), moved.end(field)), layout.offsets[list]) << list;
        EXPECT_EQ(packed.count(field), 0u);
    }
    EXPECT_STREQ(moved.error(), "error text");
    EXPECT_STREQ(moved.warning(), "warning text");
    EXPECT_STREQ(packed.error(), "");

    // Braces are needed: with parentheses this line would declare a function. A default layout
    // must still give readable empty strings and an empty range.
    const PackedJobStructLayout empty{ JobStructLayout() };
    EXPECT_STREQ(empty.error(), "");
    EXPECT_STREQ(empty.warning(), "");
    EXPECT_EQ(empty.begin(kJobFieldThreadIndex), empty.end(kJobFieldThreadIndex));
}

// A job's copy of its struct ends with the struct when its size is a multiple
// of 64: a deferred-list container there too small for a length must not have
// one read or written past the copy.
TEST(JobStructAnalysis, ContainersTooSmallForALengthAreNotConvertedFromLists)
{
    // Guards the premise of the test: 3 * 16 + 4 + 4 + 8 = 64 with 8-byte pointers. In a larger
    // struct, an access past the handle could stay inside the copy and go unnoticed.
    static_assert(sizeof(EndsInHandleJob) == 64);
    const JobStructLayout layout = AnalyseJobStruct(EndsInHandleJob::StaticClass(), Attributes());
    ASSERT_EQ(layout.error, "");
    // The arrays at 0, 16 and 32 are listed. The handle at 56 is not, although it has the same
    // attribute.
    EXPECT_EQ(layout.offsets[kJobFieldDeferredList],
              (Offsets{ offsetof(EndsInHandleJob, values), offsetof(EndsInHandleJob, more), offsetof(EndsInHandleJob, third) }));

    int32_t items[2] = { 1, 2 };
    DeferredListData list{ items, 2 };
    // The block is exactly as large as the struct, so a length after the handle's pointer would
    // lie at 56 + 8 = 64, outside it. The assignment that follows sets the three arrays to null
    // buffers and zero lengths.
    auto* copy = static_cast<EndsInHandleJob*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempAlloc, sizeof(EndsInHandleJob), 64));
    *copy = EndsInHandleJob{};
    // Gives the handle a list address with the low bit set. If the handle were treated as a
    // deferred list, this value would be the one to change.
    copy->handle.m_Buffer = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&list) | 1);
    PrepareJobStruct(PackedJobStructLayout(layout), reinterpret_cast<uint8_t*>(copy), 0);
    // The tagged value must come back untouched. EXPECT rather than ASSERT lets a failing run
    // still reach the free below.
    EXPECT_EQ(copy->handle.m_Buffer, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&list) | 1));
    VISTREL_FREE(MemLabelId::TempAlloc, copy);
}
