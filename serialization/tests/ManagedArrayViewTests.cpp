// The array view over array and List<T> fields.

#include "scripting/runtime/ScriptingApi.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ManagedArrayView.h"
#include "serialization/TransferCommand.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

#include <cstring>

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
