#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/tests/DropOnAnotherThread.h"
#include "platform/ios/ActivityIndicator.h"
#include "platform/ios/LifeCycleListener.h"
#include "platform/ios/RenderPluginDelegates.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/uikit/UIApplication.h"

namespace
{
using Event = LifeCycleListener::Event;

void PostEveryLifeCycleNotification()
{
    for (int event = 0; event < LifeCycleListener::kEventCount; ++event)
        NSNotificationCenter::defaultCenter().postNotificationName(
            LifeCycleNotificationName(static_cast<Event>(event)), nullptr);
}

// Answers the events it is given and records, with its name, every call it gets.
class RecordingDelegate : public DefaultRenderPluginDelegate
{
public:
    RecordingDelegate(std::string name, std::vector<Event> answered, std::vector<std::string>& calls)
        : name_(std::move(name)), answered_(std::move(answered)), calls_(calls)
    {
    }
    bool respondsToLifeCycleEvent(Event event) const override
    {
        return std::find(answered_.begin(), answered_.end(), event) != answered_.end();
    }
    void onLifeCycleEvent(Event event, const NSNotification& notification) override
    {
        calls_.push_back(name_ + " " + notification.name);
        EXPECT_EQ(notification.name, LifeCycleNotificationName(event));
    }
    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override
    {
        calls_.push_back(name_ + " inited");
        DefaultRenderPluginDelegate::mainDisplayInited(surface);
    }
    void onAfterMainDisplaySurfaceRecreate() override { calls_.push_back(name_ + " recreated"); }
    void onFrameResolved() override { calls_.push_back(name_ + " resolved"); }
    void onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view) override
    {
        calls_.push_back(name_ + " resolved " + std::to_string(reinterpret_cast<uintptr_t>(surface)) +
                         (view != nullptr ? " on its view" : " without a view"));
    }

private:
    std::string name_;
    std::vector<Event> answered_;
    std::vector<std::string>& calls_;
};

TEST(LifeCycleListener, ObservesOnlyTheEventsItAnswersUntilItIsGone)
{
    std::vector<std::string> calls;
    {
        RecordingDelegate delegate("a", {LifeCycleListener::kDidBecomeActive, LifeCycleListener::kZerozaDidUnload},
                                   calls);
        PostEveryLifeCycleNotification();
        EXPECT_TRUE(calls.empty()) << "observing starts with the main display";

        delegate.mainDisplayInited(nullptr);
        PostEveryLifeCycleNotification();
    }
    PostEveryLifeCycleNotification();
    EXPECT_EQ(calls, (std::vector<std::string>{"a inited", "a UIApplicationDidBecomeActiveNotification",
                                               "a kZerozaDidUnload"}));
}

// A view surface made again or an engine started again in one process announces the main
// display anew: the delegate takes the new surface and still hears each event once.
TEST(LifeCycleListener, AMainDisplayAnnouncedAgainKeepsOneObservation)
{
    std::vector<std::string> calls;
    RecordingDelegate delegate("a", {LifeCycleListener::kDidBecomeActive}, calls);
    auto* second = reinterpret_cast<ZerozaDisplaySurfaceBase*>(0x20);
    delegate.mainDisplayInited(reinterpret_cast<ZerozaDisplaySurfaceBase*>(0x10));
    delegate.mainDisplayInited(second);
    EXPECT_EQ(delegate.mainDisplaySurface(), second);
    calls.clear();

    NSNotificationCenter::defaultCenter().postNotificationName(
        LifeCycleNotificationName(LifeCycleListener::kDidBecomeActive), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"a UIApplicationDidBecomeActiveNotification"}));
}

// A host may replace its render delegate on its own thread, dropping the old one there,
// while main posts a life-cycle event; a post that has already picked it must not call it then.
TEST(LifeCycleListener, ADelegateDroppedOffMainIsNotCalledByAPostUnderWay)
{
    std::vector<std::string> calls;
    for (int round = 0; round < 1000; ++round)
    {
        auto delegate = std::make_shared<RecordingDelegate>("a", std::vector<Event>{LifeCycleListener::kDidBecomeActive}, calls);
        delegate->mainDisplayInited(nullptr);
        DropOnAnotherThread(std::move(delegate), [] {
            NSNotificationCenter::defaultCenter().postNotificationName(
                LifeCycleNotificationName(LifeCycleListener::kDidBecomeActive), nullptr);
        });
        calls.clear();
    }
}

TEST(RenderPluginArrayDelegate, PassesApplicationEventsToTheElementsThatAnswerThem)
{
    std::vector<std::string> calls;
    auto first = std::make_shared<RecordingDelegate>("first", std::vector<Event>{LifeCycleListener::kWillResignActive},
                                                     calls);
    auto second = std::make_shared<RecordingDelegate>("second", std::vector<Event>{}, calls);
    auto array = std::make_shared<RenderPluginArrayDelegate>();
    array->setDelegateArray({first, second});

    auto* surface = reinterpret_cast<ZerozaDisplaySurfaceBase*>(0x10);
    array->mainDisplayInited(surface);
    EXPECT_EQ(array->mainDisplaySurface(), surface);
    EXPECT_EQ(second->mainDisplaySurface(), surface);
    calls.clear();

    // The first element hears resign-active twice: once itself, once through the array.
    NSNotificationCenter::defaultCenter().postNotificationName(
        LifeCycleNotificationName(LifeCycleListener::kWillResignActive), nullptr);
    NSNotificationCenter::defaultCenter().postNotificationName(
        LifeCycleNotificationName(LifeCycleListener::kZerozaDidQuit), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first UIApplicationWillResignActiveNotification",
                                               "first UIApplicationWillResignActiveNotification"}));
}

TEST(RenderPluginArrayDelegate, PassesSurfaceCallsToEveryElementInArrayOrder)
{
    std::vector<std::string> calls;
    auto array = std::make_shared<RenderPluginArrayDelegate>();
    array->setDelegateArray({std::make_shared<RecordingDelegate>("b", std::vector<Event>{}, calls),
                             std::make_shared<RecordingDelegate>("a", std::vector<Event>{}, calls)});
    array->mainDisplayInited(nullptr);
    array->onAfterMainDisplaySurfaceRecreate();
    array->onFrameResolved();
    // The frame of one view, called as the controller calls its delegate: the host's video comes from it.
    const auto view = std::make_shared<UIView>(CGRect{{0, 0}, {10, 10}});
    RenderPluginDelegate& installed = *array;
    installed.onFrameResolved(reinterpret_cast<ZerozaDisplaySurfaceBase*>(0x10), view.get());
    installed.onFrameResolved(reinterpret_cast<ZerozaDisplaySurfaceBase*>(0x20), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"b inited", "a inited", "b recreated", "a recreated", "b resolved",
                                               "a resolved", "b resolved 16 on its view", "a resolved 16 on its view",
                                               "b resolved 32 without a view", "a resolved 32 without a view"}));
}

TEST(RenderPluginArrayDelegate, ANullEntryOfTheArrayIsLeftOut)
{
    std::vector<std::string> calls;
    auto array = std::make_shared<RenderPluginArrayDelegate>();
    array->setDelegateArray(
        {nullptr, std::make_shared<RecordingDelegate>("a", std::vector<Event>{LifeCycleListener::kDidBecomeActive}, calls)});
    array->mainDisplayInited(nullptr);
    array->onAfterMainDisplaySurfaceRecreate();
    array->onFrameResolved();
    array->onLifeCycleEvent(LifeCycleListener::kDidBecomeActive,
                            NSNotification{UIApplicationDidBecomeActiveNotification, nullptr, {}});
    EXPECT_EQ(calls, (std::vector<std::string>{"a inited", "a recreated", "a resolved",
                                               "a UIApplicationDidBecomeActiveNotification"}));
    EXPECT_EQ(array->delegateArray().size(), 1u);
}

// Empties the array it belongs to from inside whatever call reaches it, as a one-shot plug-in does.
class ArrayEmptyingDelegate : public RecordingDelegate
{
public:
    ArrayEmptyingDelegate(RenderPluginArrayDelegate& array, std::vector<std::string>& calls)
        : RecordingDelegate("emptying", {LifeCycleListener::kDidBecomeActive}, calls), array_(array)
    {
    }
    void onLifeCycleEvent(Event event, const NSNotification& notification) override
    {
        RecordingDelegate::onLifeCycleEvent(event, notification);
        array_.setDelegateArray({});
    }
    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override
    {
        RecordingDelegate::mainDisplayInited(surface);
        array_.setDelegateArray({});
    }
    void onAfterMainDisplaySurfaceRecreate() override
    {
        RecordingDelegate::onAfterMainDisplaySurfaceRecreate();
        array_.setDelegateArray({});
    }
    void onFrameResolved() override
    {
        RecordingDelegate::onFrameResolved();
        array_.setDelegateArray({});
    }

private:
    RenderPluginArrayDelegate& array_;
};

// An element that replaces the array while called neither frees itself mid-call nor cuts the
// pass-on short: the call goes on to the elements the array held when it began.
TEST(RenderPluginArrayDelegate, AnElementReplacingTheArrayWhileCalledLeavesThatCallWhole)
{
    const struct
    {
        const char* call;
        void (*make)(RenderPluginArrayDelegate&);
        const char* heard;
    } cases[] = {
        {"inited", [](RenderPluginArrayDelegate& array) { array.mainDisplayInited(nullptr); }, "inited"},
        {"recreated", [](RenderPluginArrayDelegate& array) { array.onAfterMainDisplaySurfaceRecreate(); },
         "recreated"},
        {"resolved", [](RenderPluginArrayDelegate& array) { array.onFrameResolved(); }, "resolved"},
        {"life cycle",
         [](RenderPluginArrayDelegate& array) {
             array.onLifeCycleEvent(LifeCycleListener::kDidBecomeActive,
                                    NSNotification{UIApplicationDidBecomeActiveNotification, nullptr, {}});
         },
         "UIApplicationDidBecomeActiveNotification"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        std::vector<std::string> calls;
        auto array = std::make_shared<RenderPluginArrayDelegate>();
        array->setDelegateArray({std::make_shared<ArrayEmptyingDelegate>(*array, calls),
                                 std::make_shared<RecordingDelegate>("next", std::vector<Event>{
                                                                                 LifeCycleListener::kDidBecomeActive},
                                                                     calls)});
        c.make(*array);
        EXPECT_EQ(calls, (std::vector<std::string>{std::string("emptying ") + c.heard, std::string("next ") + c.heard}));
        EXPECT_TRUE(array->delegateArray().empty());
    }
}

// Records each call as its base does, then throws, as a plug-in's code may.
class ThrowingDelegate : public RecordingDelegate
{
public:
    using RecordingDelegate::RecordingDelegate;
    void onLifeCycleEvent(Event event, const NSNotification& notification) override
    {
        RecordingDelegate::onLifeCycleEvent(event, notification);
        throw std::runtime_error("plug-in failed");
    }
    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override
    {
        RecordingDelegate::mainDisplayInited(surface);
        throw std::runtime_error("plug-in failed");
    }
    void onAfterMainDisplaySurfaceRecreate() override
    {
        RecordingDelegate::onAfterMainDisplaySurfaceRecreate();
        throw std::runtime_error("plug-in failed");
    }
    void onFrameResolved() override
    {
        RecordingDelegate::onFrameResolved();
        throw std::runtime_error("plug-in failed");
    }
    void onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view) override
    {
        RecordingDelegate::onFrameResolved(surface, view);
        throw std::runtime_error("plug-in failed");
    }
};

// An element that throws keeps neither the elements after it from hearing the call
// (a host behind the array takes its video from the frames) nor its throw from the caller.
TEST(RenderPluginArrayDelegate, AnElementThatThrowsLeavesTheCallToTheOthers)
{
    const struct
    {
        const char* call;
        void (*make)(RenderPluginArrayDelegate&);
        const char* heard;
    } cases[] = {
        {"inited", [](RenderPluginArrayDelegate& array) { array.mainDisplayInited(nullptr); }, "inited"},
        {"recreated", [](RenderPluginArrayDelegate& array) { array.onAfterMainDisplaySurfaceRecreate(); },
         "recreated"},
        {"resolved", [](RenderPluginArrayDelegate& array) { array.onFrameResolved(); }, "resolved"},
        {"resolved on a view", [](RenderPluginArrayDelegate& array) { array.onFrameResolved(nullptr, nullptr); },
         "resolved 0 without a view"},
        {"life cycle",
         [](RenderPluginArrayDelegate& array) {
             array.onLifeCycleEvent(LifeCycleListener::kDidBecomeActive,
                                    NSNotification{UIApplicationDidBecomeActiveNotification, nullptr, {}});
         },
         "UIApplicationDidBecomeActiveNotification"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        std::vector<std::string> calls;
        const std::vector<Event> answered{LifeCycleListener::kDidBecomeActive};
        auto array = std::make_shared<RenderPluginArrayDelegate>();
        array->setDelegateArray({std::make_shared<ThrowingDelegate>("throwing", answered, calls),
                                 std::make_shared<ThrowingDelegate>("second", answered, calls),
                                 std::make_shared<RecordingDelegate>("last", answered, calls)});
        EXPECT_THROW(c.make(*array), std::runtime_error);
        EXPECT_EQ(calls, (std::vector<std::string>{std::string("throwing ") + c.heard, std::string("second ") + c.heard,
                                                   std::string("last ") + c.heard}));
    }
}

// Counts the frames it hears; the presenting thread calls it while main replaces the array.
class CountingDelegate : public RenderPluginDelegate
{
public:
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved() override { ++frames; }
    std::atomic<int> frames{0};
};

// Main may hand the array a new list while the presenting thread passes a frame on: the frame
// goes to one whole list, never to a list torn by the replacement.
TEST(RenderPluginArrayDelegate, ReplacingTheArrayWhileAFrameIsPassedOnLeavesTheFrameWhole)
{
    auto array = std::make_shared<RenderPluginArrayDelegate>();
    std::vector<std::shared_ptr<RenderPluginDelegate>> lists[2];
    for (int i = 0; i < 8; ++i)
        lists[0].push_back(std::make_shared<CountingDelegate>());
    lists[1].assign(lists[0].begin(), lists[0].begin() + 3);
    array->setDelegateArray(lists[0]);

    std::atomic<bool> done{false};
    std::thread presenter([&] {
        for (int frame = 0; frame < 20000; ++frame)
            array->onFrameResolved();
        done = true;
    });
    for (int round = 0; !done.load(); ++round)
        array->setDelegateArray(lists[round % 2]);
    presenter.join();

    // Every frame reached the three elements both lists share.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<CountingDelegate&>(*lists[0][i]).frames.load(), 20000);
}

TEST(ActivityIndicator, SpinsCentredOnTheViewItIsShownOn)
{
    auto parent = std::make_shared<UIView>(CGRect{{0, 0}, {300, 500}});
    auto indicator = std::make_shared<ActivityIndicator>(CGRect{{0, 0}, {20, 40}});
    indicator->show(parent);
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(indicator->superview(), parent);
    indicator->layoutIfNeeded();
    EXPECT_EQ(indicator->frame(), (CGRect{{140, 230}, {20, 40}}));

    parent->setBounds({{0, 0}, {100, 100}});
    indicator->layoutSubviews();
    EXPECT_EQ(indicator->frame(), (CGRect{{40, 30}, {20, 40}}));
}
}  // namespace
