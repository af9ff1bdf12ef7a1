// Reading one managed object by name (the type-checked read, taken once the
// script's class changed) against the streamed read of the same bytes: the
// ratio is the price of finding each field in the stored layout. The object is
// stored after a field of its component, as a script component stores "m_Name"
// before the script's fields; in the "namesake" cases that field is named like
// one of the script's, which a lookup by name meets first.

#include <benchmark/benchmark.h>

#include <type_traits>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldTestClasses.h"
#include "serialization/tests/FieldTestRuntime.h"

namespace
{
struct StoredSample
{
    ScriptingClassPtr klass = nullptr;
    ScriptingObjectPtr (*make)() = nullptr;
    const char* componentField = nullptr;
    TypeTree tree;
    dynamic_array<uint8_t> data;
};

void Store(ScriptingObjectPtr object, StoredSample& sample)
{
    core::string component("component");
    TypeTreeBuilder builder(sample.tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    builder.Transfer(component, sample.componentField);
    TransferManagedObject(object, sample.klass, builder);
    builder.EndTransfer();
    MemoryCacheWriter sink(sample.data);
    StreamedBinaryWrite writer;
    writer.BeginWriting(sink);
    writer.Transfer(component, sample.componentField);
    TransferManagedObject(object, sample.klass, writer);
    writer.EndWriting();
}

// Inner: two fields.
StoredSample SmallSample(const char* componentField)
{
    StartFieldTestRuntime();
    StoredSample sample;
    sample.klass = FieldTests::Inner::StaticClass();
    sample.make = [] { return static_cast<ScriptingObjectPtr>(rt::New<FieldTests::Inner>()); };
    sample.componentField = componentField;
    auto* inner = rt::New<FieldTests::Inner>();
    inner->label = System::String::FromUtf8("script");
    Store(inner, sample);
    return sample;
}

// Everything: about thirty fields of every kind, one object held by reference.
StoredSample WideSample(const char* componentField)
{
    StartFieldTestRuntime();
    StoredSample sample;
    sample.klass = FieldTests::Everything::StaticClass();
    sample.make = [] { return static_cast<ScriptingObjectPtr>(rt::New<FieldTests::Everything>()); };
    sample.componentField = componentField;
    auto* everything = rt::New<FieldTests::Everything>();
    everything->title = System::String::FromUtf8("sample");
    everything->numbers = rt::Array<int32_t>::New(16);
    everything->inners = rt::Array<FieldTests::Inner*>::New(4);
    for (int32_t i = 0; i < 4; ++i)
        everything->inners.Set(i, rt::New<FieldTests::Inner>());
    everything->head = rt::New<FieldTests::Shape>();
    Store(everything, sample);
    return sample;
}

template<class Reader>
void ReadLoop(benchmark::State& state, StoredSample (*store)(const char*), const char* componentField)
{
    const StoredSample sample = store(componentField);
    for (auto _ : state)
    {
        ScriptingObjectPtr copy = sample.make();
        core::string component;
        MemoryCacheReader source(sample.data.data(), sample.data.size());
        Reader reader;
        if constexpr (std::is_same_v<Reader, SafeBinaryRead>)
            reader.BeginReading(source, 0, sample.data.size(), sample.tree);
        else
            reader.BeginReading(source, 0, sample.data.size());
        reader.Transfer(component, sample.componentField);
        TransferManagedObject(copy, sample.klass, reader);
        reader.EndReading();
        benchmark::DoNotOptimize(copy);
    }
}

void BM_SafeRead(benchmark::State& state, StoredSample (*store)(const char*), const char* componentField)
{
    ReadLoop<SafeBinaryRead>(state, store, componentField);
}

void BM_StreamedRead(benchmark::State& state, StoredSample (*store)(const char*), const char* componentField)
{
    ReadLoop<StreamedBinaryRead>(state, store, componentField);
}
}

BENCHMARK_CAPTURE(BM_SafeRead, small, SmallSample, "m_Name");
BENCHMARK_CAPTURE(BM_StreamedRead, small, SmallSample, "m_Name");
BENCHMARK_CAPTURE(BM_SafeRead, small_namesake, SmallSample, "label");
BENCHMARK_CAPTURE(BM_SafeRead, wide, WideSample, "m_Name");
BENCHMARK_CAPTURE(BM_StreamedRead, wide, WideSample, "m_Name");
BENCHMARK_CAPTURE(BM_SafeRead, wide_namesake, WideSample, "title");
