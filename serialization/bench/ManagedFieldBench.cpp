// Managed field transfer against the same data in a native struct, which the
// transfer layer moves with its generic templates: the ratio is the price of
// walking fields through the command lists instead of compiled code.

#include <benchmark/benchmark.h>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldTestClasses.h"
#include "serialization/tests/FieldTestRuntime.h"

namespace
{
// Shared by both sample builders, so the native and managed arrays have equal lengths.
constexpr int32_t kNumberCount = 1000;
constexpr int32_t kInnerCount = 100;

struct NativeInner
{
    DECLARE_SERIALIZE(NativeInner)
    core::string label;
    int32_t value = 0;
};

// One template serves writing and reading, so the order of these calls fixes the byte layout for
// both directions.
template<class TransferFunction>
void NativeInner::Transfer(TransferFunction& transfer)
{
    TRANSFER(label);
    TRANSFER(value);
}

// The fields of the managed sample, as a native struct.
struct NativeSample
{
    DECLARE_SERIALIZE(NativeSample)
    int32_t count = 0;
    float ratio = 0;
    core::string title;
    dynamic_array<int32_t> numbers;
    dynamic_array<NativeInner> inners;
};

template<class TransferFunction>
void NativeSample::Transfer(TransferFunction& transfer)
{
    TRANSFER(count);
    TRANSFER(ratio);
    TRANSFER(title);
    TRANSFER(numbers);
    TRANSFER(inners);
}

NativeSample MakeNativeSample()
{
    NativeSample sample;
    sample.title = "sample";
    // The value does not affect the cost: an int32_t takes four bytes whether it is 7 or the zero
    // that the managed array keeps.
    sample.numbers.resize_initialized(kNumberCount, 7);
    sample.inners.resize(kInnerCount);
    for (NativeInner& inner : sample.inners)
        inner.label = "inner";
    return sample;
}

FieldTests::Everything* MakeManagedSample()
{
    // Must come before the first managed allocation. The benchmark library may call a benchmark
    // function several times while it settles the iteration count, so this start is requested
    // repeatedly within one process.
    StartFieldTestRuntime();
    auto* sample = rt::New<FieldTests::Everything>();
    sample->title = System::String::FromUtf8("sample");
    sample->numbers = rt::Array<int32_t>::New(kNumberCount);
    sample->inners = rt::Array<FieldTests::Inner*>::New(kInnerCount);
    for (int32_t i = 0; i < kInnerCount; ++i)
    {
        // A new array of references holds nulls, so each slot needs its object before the label
        // can be set through it.
        sample->inners.Set(i, rt::New<FieldTests::Inner>());
        sample->inners[i]->label = System::String::FromUtf8("inner");
    }
    return sample;
}

// Runs `write` between BeginWriting and EndWriting over a new in-memory buffer and returns that
// buffer. The write benchmarks time this whole call; the read benchmarks use it once, before their
// loop, to prepare input.
template<class Write>
dynamic_array<uint8_t> WriteWith(Write write)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter sink(bytes);
    StreamedBinaryWrite writer;
    writer.BeginWriting(sink);
    write(writer);
    writer.EndWriting();
    return bytes;
}

// Counterpart of WriteWith, reading from offset 0 over the full size of the buffer. The streamed
// reader gets no type tree here, so `read` has to take the fields in the order they were written.
template<class Read>
void ReadWith(const dynamic_array<uint8_t>& bytes, Read read)
{
    MemoryCacheReader source(bytes.data(), bytes.size());
    StreamedBinaryRead reader;
    reader.BeginReading(source, 0, bytes.size());
    read(reader);
    reader.EndReading();
}

void BM_NativeStructWrite(benchmark::State& state)
{
    NativeSample sample = MakeNativeSample();
    // Each iteration starts with an empty buffer, so growing it is part of the time, here and in
    // the managed write alike. DoNotOptimize keeps the compiler from dropping the unused result.
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteWith([&](StreamedBinaryWrite& writer) { sample.Transfer(writer); }));
}

void BM_ManagedFieldsWrite(benchmark::State& state)
{
    FieldTests::Everything* sample = MakeManagedSample();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(WriteWith(
            [&](StreamedBinaryWrite& writer) { TransferManagedObject(sample, FieldTests::Everything::StaticClass(), writer); }));
    }
}

void BM_NativeStructRead(benchmark::State& state)
{
    NativeSample written = MakeNativeSample();
    const dynamic_array<uint8_t> bytes = WriteWith([&](StreamedBinaryWrite& writer) { written.Transfer(writer); });
    for (auto _ : state)
    {
        // A new target for each iteration: one already filled could reuse its string and array
        // storage and hide allocations that the managed read, which also starts from a new object,
        // has to make.
        NativeSample copy;
        ReadWith(bytes, [&](StreamedBinaryRead& reader) { copy.Transfer(reader); });
        benchmark::DoNotOptimize(copy.numbers.data());
    }
}

void BM_ManagedFieldsRead(benchmark::State& state)
{
    FieldTests::Everything* written = MakeManagedSample();
    const dynamic_array<uint8_t> bytes = WriteWith(
        [&](StreamedBinaryWrite& writer) { TransferManagedObject(written, FieldTests::Everything::StaticClass(), writer); });
    for (auto _ : state)
    {
        // Allocated inside the timed loop, so the figure includes creating the object and any
        // collection that this triggers.
        auto* copy = rt::New<FieldTests::Everything>();
        ReadWith(bytes, [&](StreamedBinaryRead& reader) { TransferManagedObject(copy, FieldTests::Everything::StaticClass(), reader); });
        benchmark::DoNotOptimize(copy);
    }
}

// Groups each holding an array of a class with a [SerializeReference] field:
// the bytes per second must not fall as the outer array grows, as they would
// with a type tree built per outer element to check each inner count.
void BM_ArraysInArrayElementsRead(benchmark::State& state)
{
    StartFieldTestRuntime();
    // The outer array length, taken from the Arg values at the registration. Each group holds two
    // parts, so 16 groups give 32 parts and 1024 give 2048.
    const auto groups = static_cast<int32_t>(state.range(0));
    auto* written = rt::New<FieldTests::PartGroupArray>();
    written->groups = rt::Array<FieldTests::PartGroup*>::New(groups);
    for (int32_t i = 0; i < groups; ++i)
    {
        auto* group = rt::New<FieldTests::PartGroup>();
        group->parts = rt::Array<FieldTests::Part*>::New(2);
        group->parts.Set(0, rt::New<FieldTests::Part>());
        group->parts.Set(1, rt::New<FieldTests::Part>());
        written->groups.Set(i, group);
    }
    ScriptingClassPtr klass = FieldTests::PartGroupArray::StaticClass();
    const dynamic_array<uint8_t> bytes =
        WriteWith([&](StreamedBinaryWrite& writer) { TransferManagedObject(written, klass, writer); });
    for (auto _ : state)
    {
        auto* copy = rt::New<FieldTests::PartGroupArray>();
        ReadWith(bytes, [&](StreamedBinaryRead& reader) { TransferManagedObject(copy, klass, reader); });
        benchmark::DoNotOptimize(copy);
    }
    // Turns the time into bytes per second, which can be compared between the two sizes; time per
    // iteration rises with the array even when the cost per group is constant.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
}

BENCHMARK(BM_NativeStructWrite);
BENCHMARK(BM_ManagedFieldsWrite);
BENCHMARK(BM_NativeStructRead);
BENCHMARK(BM_ManagedFieldsRead);
// The second run has 64 times the groups of the first. With linear cost both report about the same
// throughput, while work repeated over the whole array for each group would make the second
// clearly slower per byte.
BENCHMARK(BM_ArraysInArrayElementsRead)->Arg(16)->Arg(1024);
BENCHMARK_MAIN();
