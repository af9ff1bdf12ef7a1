#include <gtest/gtest.h>

#include <memory>

#include "api/VistrelEngine.h"
#include "core/threads/tests/DropOnAnotherThread.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/uikit/UIApplication.h"

// The facade's application notifications, posted on main while a host drops
// the facade from a thread of its own.

namespace
{
// Each round hands the last reference to a thread while main keeps posting,
// so that some drop lands inside a post that has already picked the facade.
TEST(FacadeObserverTest, AFacadeDroppedOffMainIsNotCalledByAPostUnderWay)
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    for (int round = 0; round < 300; ++round)
    {
        auto engine = std::make_shared<VistrelEngine>();
        engine->addObserver();
        DropOnAnotherThread(std::move(engine), [&center] {
            center.postNotificationName(UIApplicationWillResignActiveNotification, nullptr);
            center.postNotificationName(UIApplicationDidBecomeActiveNotification, nullptr);
        });
    }
}
}  // namespace
