/*
 * Checks which observers a notification center calls, in what order and on which thread, and what
 * happens when observers come and go during a post. An observer is identified by its address
 * alone, so plain ints serve as observers. Most tests use a center of their own; the last one uses
 * the shared default center and has to unregister from it.
 */
#include "sdk/apple/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

struct Recorder {
    std::vector<std::string> seen;
    // The returned callback keeps a pointer to this Recorder but its own copy of the tag, so the
    // Recorder must stay in place while it is registered.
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
    // A null object matches every sender, and an empty name, as in the third registration, matches
    // every notification.
    center.addObserver(&recorder, recorder.selector("named"), "kZerozaDidUnload", nullptr);
    center.addObserver(&recorder, recorder.selector("fromSender"), "kZerozaDidUnload", &sender);
    center.addObserver(&recorder, recorder.selector("any"), "", nullptr);

    center.postNotificationName("kZerozaDidUnload", &sender);
    center.postNotificationName("kZerozaDidUnload", &other);
    center.postNotificationName("Other", nullptr);

    // Within one post the observers run in the order they registered. The second post comes from
    // another sender and so leaves out "fromSender".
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
    // The notification is copied, so it can be examined after the post has returned.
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

    // Removal by name drops one registration of this observer; its "B" and the other observer's
    // "A" stay.
    center.removeObserver(&first, "A");
    center.postNotificationName("A", nullptr);
    center.postNotificationName("B", nullptr);
    EXPECT_EQ(first.seen, (std::vector<std::string>{"b:B"}));
    EXPECT_EQ(second.seen, (std::vector<std::string>{"a:A"}));

    // Without a name, all registrations of the observer go, so the counts below stay at 1.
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
    // The remover registers first and so runs before the victim. It calls back into the center in
    // the middle of a post, which works only if the post holds no lock that those calls need.
    center.addObserver(&remover, [&](const NSNotification&) {
        center.removeObserver(&victim);
        center.addObserver(&added, [&](const NSNotification&) { addedCalled = true; }, "Post", nullptr);
    }, "Post", nullptr);
    center.addObserver(&victim, [&](const NSNotification&) { victimCalled = true; }, "Post", nullptr);

    center.postNotificationName("Post", nullptr);
    EXPECT_FALSE(victimCalled);
    // Registered during the post: called from the next one.
    EXPECT_FALSE(addedCalled);
    // The remover runs again and registers once more, which does no harm: the flag just has to be
    // set.
    center.postNotificationName("Post", nullptr);
    EXPECT_TRUE(addedCalled);
}

// A block may own a token that unregisters as it goes: removing the block lets
// the token reach the center again.
TEST(NSNotificationCenter, RemovingABlockWhoseCapturesUseTheCenterDoesNotWedge)
{
    struct Token {
        NSNotificationCenter& center;
        int other = 0;
        ~Token() { center.removeObserver(&other); }
    };
    // On the heap and left behind if the removal wedges: its thread still holds them.
    struct Scene {
        NSNotificationCenter center;
        int observer = 0;
        std::promise<void> removed;
    };
    auto* scene = new Scene;
    // The temporary Token is destroyed here too and removes its own address, under which nothing
    // is registered.
    auto token = std::make_shared<Token>(Token{scene->center});
    scene->center.addObserver(&token->other, [](const NSNotification&) {}, "Other", nullptr);
    scene->center.addObserver(&scene->observer, [token](const NSNotification&) {}, "Post", nullptr);
    // From here on only the registered block owns the token. Removing the block destroys the
    // token, whose destructor calls removeObserver again from inside the first removal.
    token.reset();
    std::future<void> done = scene->removed.get_future();
    // Detached, because joining a wedged thread would hang the test instead of failing it after
    // ten seconds.
    std::thread([scene] {
        scene->center.removeObserver(&scene->observer);
        scene->removed.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "removal wedged on the center's lock";
    bool otherCalled = false;
    // A fresh registration and post show that the center still works after the nested removal.
    scene->center.addObserver(&scene->observer, [&](const NSNotification&) { otherCalled = true; }, "Other", nullptr);
    scene->center.postNotificationName("Other", nullptr);
    EXPECT_TRUE(otherCalled);
    delete scene;
}

TEST(NSNotificationCenter, ObserversRunOnThePostingThread)
{
    auto& center = NSNotificationCenter::defaultCenter();
    int observer = 0;
    std::thread::id ranOn;
    center.addObserver(&observer, [&](const NSNotification&) { ranOn = std::this_thread::get_id(); }, "Threaded",
                       nullptr);
    std::thread::id poster;
    // join waits for the thread to finish, so both ids can be read afterwards without a race.
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.postNotificationName("Threaded", nullptr);
    }).join();
    // The default center outlives this test, and the block refers to local variables, so it must
    // not stay registered.
    center.removeObserver(&observer);
    // If the block never ran, ranOn would still be the id of no thread and the comparison would
    // fail.
    EXPECT_EQ(ranOn, poster);
}

} // namespace
