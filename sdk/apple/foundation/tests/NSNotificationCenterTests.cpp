#include "sdk/apple/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Recorder {
    std::vector<std::string> seen;
    NSNotificationCenter::Selector selector(const std::string& tag)
    {
        return [this, tag](const NSNotification& n) { seen.push_back(tag + ":" + n.name); };
    }
};

TEST(NSNotificationCenter, DeliversByNameAndObject)
{
    NSNotificationCenter center;
    NSObject sender, other;
    Recorder recorder;
    center.addObserver(&recorder, recorder.selector("named"), "kZerozaDidUnload", nullptr);
    center.addObserver(&recorder, recorder.selector("fromSender"), "kZerozaDidUnload", &sender);
    center.addObserver(&recorder, recorder.selector("any"), "", nullptr);

    center.postNotificationName("kZerozaDidUnload", &sender);
    center.postNotificationName("kZerozaDidUnload", &other);
    center.postNotificationName("Other", nullptr);

    EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                                 "named:kZerozaDidUnload", "fromSender:kZerozaDidUnload", "any:kZerozaDidUnload",
                                 "named:kZerozaDidUnload", "any:kZerozaDidUnload", "any:Other"}));
}

TEST(NSNotificationCenter, CarriesObjectAndUserInfo)
{
    NSNotificationCenter center;
    NSObject sender;
    NSNotification received;
    int observer = 0;
    center.addObserver(&observer, [&](const NSNotification& n) { received = n; }, "Orientation", nullptr);
    NSMutableDictionary info = PlistValue::dictionary();
    info.setObject(3, "orientation");
    center.postNotificationName("Orientation", &sender, info);
    EXPECT_EQ(received.object, &sender);
    EXPECT_EQ(received.userInfo.objectForKey("orientation")->intValue(), 3);
}

TEST(NSNotificationCenter, RemovalByNameOrEverything)
{
    NSNotificationCenter center;
    Recorder first, second;
    center.addObserver(&first, first.selector("a"), "A", nullptr);
    center.addObserver(&first, first.selector("b"), "B", nullptr);
    center.addObserver(&second, second.selector("a"), "A", nullptr);

    center.removeObserver(&first, "A");
    center.postNotificationName("A", nullptr);
    center.postNotificationName("B", nullptr);
    EXPECT_EQ(first.seen, (std::vector<std::string>{"b:B"}));
    EXPECT_EQ(second.seen, (std::vector<std::string>{"a:A"}));

    center.removeObserver(&first);
    center.removeObserver(&second);
    center.postNotificationName("A", nullptr);
    center.postNotificationName("B", nullptr);
    EXPECT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(second.seen.size(), 1u);
}

TEST(NSNotificationCenter, ObserverRemovedDuringAPostIsNotCalled)
{
    NSNotificationCenter center;
    int remover = 0, victim = 0, added = 0;
    bool victimCalled = false, addedCalled = false;
    center.addObserver(&remover, [&](const NSNotification&) {
        center.removeObserver(&victim);
        center.addObserver(&added, [&](const NSNotification&) { addedCalled = true; }, "Post", nullptr);
    }, "Post", nullptr);
    center.addObserver(&victim, [&](const NSNotification&) { victimCalled = true; }, "Post", nullptr);

    center.postNotificationName("Post", nullptr);
    EXPECT_FALSE(victimCalled);
    // Registered during the post: called from the next one.
    EXPECT_FALSE(addedCalled);
    center.postNotificationName("Post", nullptr);
    EXPECT_TRUE(addedCalled);
}

TEST(NSNotificationCenter, ObserversRunOnThePostingThread)
{
    auto& center = NSNotificationCenter::defaultCenter();
    int observer = 0;
    std::thread::id ranOn;
    center.addObserver(&observer, [&](const NSNotification&) { ranOn = std::this_thread::get_id(); }, "Threaded",
                       nullptr);
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.postNotificationName("Threaded", nullptr);
    }).join();
    center.removeObserver(&observer);
    EXPECT_EQ(ranOn, poster);
}

} // namespace
