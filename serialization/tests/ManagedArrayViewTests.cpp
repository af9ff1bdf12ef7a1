// The array view over array and List<T> fields.

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/Transfer.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/fixture/FullHeap.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ManagedArrayView.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/TransferCommand.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace FieldTests;

namespace
{
using ManagedArrayViews = FieldSerializationTest;

const TransferCommand* FindCommand(const TransferCommandList& commands, const char* name)
{
    for (const TransferCommand& command : commands)
    {
        if (std::strcmp(command.name, name) == 0)
            return &command;
    }
    return nullptr;
}
}

TEST_F(ManagedArrayViews, NullListFieldWhoseListCannotBeMadeIsLeftNull)
{
    const TransferCommandList* commands = GetCachedCommandList(Everything::StaticClass(), {kTransferKindStreamedRead, 0});
    ASSERT_NE(commands, nullptr);
    const TransferCommand* points = FindCommand(*commands, "points");
    ASSERT_NE(points, nullptr);
    ASSERT_NE(points->listClass, nullptr);
    // A list class of which no instance can be made (an abstract class) stands
    // for a list whose allocation fails.
    TransferCommand command = *points;
    command.listClass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Array");
    ASSERT_NE(command.listClass, nullptr);

    auto* e = rt::New<Everything>();
    ASSERT_EQ(e->points, nullptr);
    TransferArguments arguments;
    arguments.data = e;
    arguments.boxed = true;
    ManagedArrayView view = MakeArrayFieldView(arguments, command);
    EXPECT_EQ(view.field, nullptr);
    ResizeArrayView(view, 2);
    EXPECT_EQ(e->points, nullptr);
}

// A list that cannot be made loses its stored items, not the fields stored after it.
TEST_F(ManagedArrayViews, StoredItemsOfAListThatCannotBeMadeAreStillReadPast)
{
    const TransferCommandList* commands = GetCachedCommandList(ArraysBefore::StaticClass(), {kTransferKindStreamedRead, 0});
    ASSERT_NE(commands, nullptr);
    const TransferCommand* points = FindCommand(*commands, "toPoints");
    ASSERT_NE(points, nullptr);
    TransferCommand command = *points;
    command.listClass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Array");

    // Two items, then the next field's value.
    const std::vector<int32_t> stored = {2, 7, 8, 99};
    MemoryCacheReader source(stored.data(), stored.size() * sizeof(int32_t));
    StreamedBinaryRead reader;
    reader.BeginReading(source, 0, stored.size() * sizeof(int32_t));
    ManagedTransferState state(0, nullptr, nullptr);
    auto* before = rt::New<ArraysBefore>();
    TransferArguments arguments;
    arguments.data = before;
    arguments.klass = ArraysBefore::StaticClass();
    arguments.commands = {commands->begin(), commands->end()};
    arguments.current = &command;
    arguments.transfer = &reader;
    arguments.state = &state;
    command.callback(command, arguments);
    int32_t next = 0;
    reader.TransferBasicData(next);
    EXPECT_EQ(next, 99);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(before->toPoints, nullptr);
    reader.EndReading();
}

// With no memory left for a stored array the field keeps its value. The
// streamed read cannot go on (it would take the elements' bytes for the next
// fields): it fails, and the fields after it keep their values too. The
// type-checked read finds the next fields where the stored tree puts them.
// Collections stay off in the child and the heap is held at its present size.
TEST_F(ManagedArrayViews, AnArrayThatCannotBeMadeKeepsItsFieldAndStopsTheStreamedRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* written = rt::New<ArrayKinds>();
    written->bools = rt::Array<bool>::New(3);
    written->bools[1] = true;
    written->afterBools = 1;
    const StoredObject stored = Write(written, ArrayKinds::StaticClass());
    EXPECT_EXIT(
        {
            ArrayKinds* streamed = rt::New<ArrayKinds>();
            ArrayKinds* checked = rt::New<ArrayKinds>();
            for (ArrayKinds* kinds : {streamed, checked})
            {
                kinds->bools = rt::Array<bool>::New(1);
                kinds->afterBools = 42;
            }
            rt::SetCollectorMode(0);
            rt::FillHeapAtItsPresentSize(true);
            int wrong = 0;
            if (ReadStreamed(streamed, ArrayKinds::StaticClass(), stored.data) || streamed->afterBools != 42)
                wrong |= 1;
            if (!ReadSafe(checked, ArrayKinds::StaticClass(), stored.tree, stored.data) || checked->afterBools != 1)
                wrong |= 2;
            for (ArrayKinds* kinds : {streamed, checked})
            {
                if (kinds->bools.get() == nullptr || kinds->bools.Length() != 1)
                    wrong |= 4;
            }
            std::exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}
