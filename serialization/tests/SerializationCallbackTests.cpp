// OnAfterDeserialize runs once the whole object is read: nested objects newest
// first, the outermost object last; one that throws is logged and the others run.

#include <vector>

#include "files/serialization/TransferFlags.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
class SerializationCallbacks : public FieldSerializationTest
{
protected:
    static StoredObject WriteTracker()
    {
        auto* tracker = rt::New<Tracker>();
        tracker->first = rt::New<Tracked>();
        tracker->first->id = 1;
        tracker->second = rt::New<Tracked>();
        tracker->second->id = 2;
        return Write(tracker, Tracker::StaticClass());
    }
};
}

TEST_F(SerializationCallbacks, NestedObjectsRunNewestFirstAndTheOutermostLast)
{
    const StoredObject stored = WriteTracker();
    auto* copy = rt::New<Tracker>();
    copy->first = rt::New<Tracked>();
    copy->first->fails = true;
    Tracker::s_AfterDeserializeOrder.clear();
    ASSERT_TRUE(ReadSafe(copy, Tracker::StaticClass(), stored.tree, stored.data));
    // The first object's call throws; the outermost object's still runs after it.
    EXPECT_EQ(Tracker::s_AfterDeserializeOrder, (std::vector<int32_t>{2, 1, 0}));
}

TEST_F(SerializationCallbacks, TheTransferFlagCanSuppressThem)
{
    const StoredObject stored = WriteTracker();
    Tracker::s_AfterDeserializeOrder.clear();
    ASSERT_TRUE(ReadStreamed(rt::New<Tracker>(), Tracker::StaticClass(), stored.data, kDontCallDeserializationCallbacks));
    EXPECT_TRUE(Tracker::s_AfterDeserializeOrder.empty());
}
