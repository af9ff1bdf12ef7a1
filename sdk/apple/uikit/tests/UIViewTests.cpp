/*
 * Checks the view tree, safe areas, layers, layout and the life of view controllers in a window,
 * by changing a small hierarchy and reading the state and the callbacks that follow. Views and
 * controllers that count or log their callbacks make both the number and the order of calls
 * visible. Many of the controller tests act from inside a callback: they replace the root, present
 * or dismiss while the window is still busy with an earlier change. What they ask for is the same
 * each time: the objects involved live until the call is done, the latest root wins, and only its
 * view is left in the window.
 */
#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/apple/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <utility>

namespace {

// A handle is a number that stands for a view without owning it. Looking it up gives the view back
// while it lives and null afterwards.
TEST(UIViewHandle, UniqueWhileAliveAndStaleAfterRelease)
{
    std::vector<UIViewPtr> views;
    std::set<std::int64_t> handles;
    for (int i = 0; i < 100; ++i) {
        views.push_back(std::make_shared<UIView>(CGRectMake(0, 0, 10, 10)));
        EXPECT_GT(views.back()->handle(), 0);
        handles.insert(views.back()->handle());
    }
    EXPECT_EQ(handles.size(), 100u);
    for (const auto& view : views)
        EXPECT_EQ(UIView::viewForHandle(view->handle()), view);

    // Read before the erase, which frees the view, as the vector is its only owner.
    const std::int64_t released = views.front()->handle();
    views.erase(views.begin());
    EXPECT_EQ(UIView::viewForHandle(released), nullptr);
    // Handles are never reused, so a stale one cannot reach a newer view.
    const auto newer = std::make_shared<UIView>();
    // `handles` still holds the released number, so this also rules out its being given to the new
    // view.
    EXPECT_FALSE(handles.count(newer->handle()));
    // Numbers that a caller might make up. The 1 is among them although handles are positive, so a
    // small count must not happen to name a view.
    for (std::int64_t bogus : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1}})
        EXPECT_EQ(UIView::viewForHandle(bogus), nullptr);
}

TEST(UIViewHandle, ViewNotSharedOwnedIsNotHandedOut)
{
    // viewForHandle gives out shared ownership, which cannot be had for a view on the stack; null
    // is the answer even though the view is alive.
    UIView onStack;
    EXPECT_EQ(UIView::viewForHandle(onStack.handle()), nullptr);
}

// A view has one superview at a time: adding it elsewhere moves it, and adding a view to its own
// descendant is ignored.
TEST(UIView, HierarchyMovesAndRefusesCycles)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 200));
    auto first = std::make_shared<UIView>(CGRectMake(10, 20, 50, 50));
    auto second = std::make_shared<UIView>();
    auto child = std::make_shared<UIView>(CGRectMake(5, 5, 10, 10));
    window->addSubview(first);
    window->addSubview(second);
    first->addSubview(child);
    EXPECT_EQ(child->window(), window.get());
    // The offsets of the views above add up: 1 + 5 + 10 = 16 across and 1 + 5 + 20 = 26 down. The
    // reverse conversion takes them off again.
    EXPECT_EQ(child->convertPointToWindow({1, 1}), (CGPoint{16, 26}));
    EXPECT_EQ(child->convertPointFromWindow({16, 26}), (CGPoint{1, 1}));

    // Names the child by its entry in the subview list of `first`, the very list that the move
    // empties.
    second->addSubview(first->subviews()[0]);
    EXPECT_TRUE(first->subviews().empty());
    EXPECT_EQ(child->superview(), second);

    // `second` is the child's superview, so this would close a ring. The call changes nothing, and
    // `second` stays in the window.
    child->addSubview(second);
    EXPECT_EQ(second->superview(), window);
    child->removeFromSuperview();
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
}

// Counts layouts and safe area callbacks, so a test can tell a needless call from a needed one.
class CountingView : public UIView {
public:
    using UIView::UIView;
    void layoutSubviews() override { ++layouts; }
    void safeAreaInsetsDidChange() override { ++safeAreaChanges; }
    int layouts = 0;
    int safeAreaChanges = 0;
};

// A new view needs one layout. After that a new origin alone asks for none, while a new size does.
TEST(UIView, LayoutRunsWhenNeededOnly)
{
    auto view = std::make_shared<CountingView>(CGRectMake(0, 0, 10, 10));
    view->layoutIfNeeded();
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 1);
    view->setFrame(CGRectMake(5, 5, 10, 10));
    view->layoutIfNeeded();
    // The frame moved from (0, 0) to (5, 5) at the same size, so the earlier layout still holds.
    EXPECT_EQ(view->layouts, 1);
    view->setFrame(CGRectMake(5, 5, 20, 10));
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 2);
}

TEST(UIView, SafeAreaFollowsTheWindowInsets)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
    auto top = std::make_shared<CountingView>(CGRectMake(0, 0, 390, 100));
    auto middle = std::make_shared<CountingView>(CGRectMake(0, 300, 390, 100));
    window->addSubview(top);
    window->addSubview(middle);
    // The order is top, left, bottom, right: 47 points at the top and 34 at the bottom are
    // covered.
    window->hostSetSafeAreaInsets({47, 0, 34, 0});
    // A view's insets are the parts of the window's that lie over it. This one spans y = 0 to 100,
    // so it meets the top 47 and is far from the bottom ones.
    EXPECT_EQ(top->safeAreaInsets(), (UIEdgeInsets{47, 0, 0, 0}));
    EXPECT_EQ(middle->safeAreaInsets(), UIEdgeInsetsZero);
    EXPECT_EQ(top->safeAreaChanges, 1);
    // Its insets stayed at zero, and a view is told of a change, not of the window's setting.
    EXPECT_EQ(middle->safeAreaChanges, 0);

    top->setFrame(CGRectMake(0, 0, 390, 844));
    // Grown to the window's full height, the view now reaches the bottom insets as well, and the
    // frame change itself brings the second callback.
    EXPECT_EQ(top->safeAreaInsets(), (UIEdgeInsets{47, 0, 34, 0}));
    EXPECT_EQ(top->safeAreaChanges, 2);
}

// A scrolled view shows its bounds, not its own origin, where its frame is:
// the insets over it are those over its frame.
TEST(UIView, SafeAreaOfAScrolledViewIsThatOverItsFrame)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
    window->hostSetSafeAreaInsets({47, 20, 34, 20});
    // The first view lies at y = 300 but is scrolled by 300, the second lies at the top and is
    // scrolled by -300. Taking the bounds origin for the view's place would swap their top insets.
    // The third spans 744 to 844, and the window's bottom 34 points start at 810, so it gets them
    // in full.
    const struct {
        CGRect frame;
        CGPoint scrolled;
        UIEdgeInsets expected;
    } cases[] = {
        {CGRectMake(0, 300, 390, 100), {0, 300}, {0, 20, 0, 20}},
        {CGRectMake(0, 0, 390, 100), {0, -300}, {47, 20, 0, 20}},
        {CGRectMake(0, 744, 390, 100), {100, 0}, {0, 20, 34, 20}},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<UIView>(c.frame);
        window->addSubview(view);
        // Keeps the size, so just the bounds origin changes and the frame has to stay as it was.
        view->setBounds({c.scrolled, c.frame.size});
        EXPECT_EQ(view->frame(), c.frame) << NSStringFromCGRect(c.frame);
        EXPECT_EQ(view->safeAreaInsets(), c.expected) << NSStringFromCGRect(c.frame);
    }
}

// A bounds change resizes a view about its centre and moves its subviews:
// both may come under the window's insets, and each view told so.
TEST(UIView, ABoundsChangeTellsTheViewAndItsSubviewsOfTheirNewSafeArea)
{
    // The parent starts at y = 300 with a height of 100, so its centre is at 350. A height of 700
    // about that centre spans 0 to 700: it reaches the top 47 but not the bottom insets, which
    // start at 810. In the scrolled case the parent stays put, while its child at y = 0 is shown
    // 300 higher, at the top of the window.
    const struct {
        const char* name;
        CGRect bounds;
        UIEdgeInsets parentInsets;
        UIEdgeInsets childInsets;
    } cases[] = {
        {"grown to the top", {{0, 0}, {390, 700}}, {47, 0, 0, 0}, {47, 0, 0, 0}},
        {"scrolled", {{0, 300}, {390, 100}}, UIEdgeInsetsZero, {47, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        window->hostSetSafeAreaInsets({47, 0, 34, 0});
        auto parent = std::make_shared<CountingView>(CGRectMake(0, 300, 390, 100));
        auto child = std::make_shared<CountingView>(CGRectMake(0, 0, 390, 50));
        window->addSubview(parent);
        parent->addSubview(child);
        // The child starts clear of the insets at y = 300 to 350, so its count is still zero and
        // the single change expected below comes from the bounds.
        ASSERT_EQ(child->safeAreaInsets(), UIEdgeInsetsZero) << c.name;

        parent->setBounds(c.bounds);
        EXPECT_EQ(parent->safeAreaInsets(), c.parentInsets) << c.name;
        EXPECT_EQ(child->safeAreaInsets(), c.childInsets) << c.name;
        // The scrolled parent keeps its zero insets and so must not be told anything.
        EXPECT_EQ(parent->safeAreaChanges, c.parentInsets != UIEdgeInsetsZero ? 1 : 0) << c.name;
        EXPECT_EQ(child->safeAreaChanges, 1) << c.name;
    }
}

// A view leaving its window leaves its insets (and its subviews theirs); a
// view moved straight to a window of the same insets keeps them untold.
TEST(UIView, LeavingTheWindowTellsTheViewsOfTheirSafeArea)
{
    // `changes` includes the callback from entering the first window. Removal adds a second one; a
    // move to a window with equal insets adds none, so the passing state between the two windows
    // must not be reported.
    const struct {
        const char* name;
        bool toOtherWindow;
        UIEdgeInsets insets;
        int changes;
    } cases[] = {
        {"removed", false, UIEdgeInsetsZero, 2},
        {"moved to a like window", true, {47, 0, 34, 0}, 1},
    };
    // A view only its window holds is told while it goes, not after.
    {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        window->hostSetSafeAreaInsets({47, 0, 34, 0});
        // The window holds the one reference to this view. Removing it calls the view's own
        // safeAreaInsetsDidChange, so the removal has to keep the view alive until that call
        // returns.
        window->addSubview(std::make_shared<CountingView>(CGRectMake(0, 0, 390, 844)));
        window->subviews().front()->removeFromSuperview();
        EXPECT_TRUE(window->subviews().empty());
    }
    for (const auto& c : cases) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        auto other = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        for (auto& w : {window, other})
            w->hostSetSafeAreaInsets({47, 0, 34, 0});
        auto parent = std::make_shared<CountingView>(CGRectMake(0, 0, 390, 844));
        auto child = std::make_shared<CountingView>(CGRectMake(0, 0, 390, 844));
        // The child is added before the parent enters the window, so both come under the insets in
        // a single step and are told once.
        parent->addSubview(child);
        window->addSubview(parent);
        ASSERT_EQ(child->safeAreaChanges, 1) << c.name;

        if (c.toOtherWindow)
            other->addSubview(parent);
        else
            parent->removeFromSuperview();
        for (const CountingView* view : {parent.get(), child.get()}) {
            EXPECT_EQ(view->safeAreaInsets(), c.insets) << c.name;
            EXPECT_EQ(view->safeAreaChanges, c.changes) << c.name;
        }
    }
}

// A view of negative size (a text field placed beside a keyboard narrower than
// its buttons) clamped its insets to an upside-down range and got negative ones.
TEST(UIView, SafeAreaOfAViewOfNegativeSizeIsNeverNegative)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
    window->hostSetSafeAreaInsets({47, 44, 34, 44});
    // Each axis is limited by the view's size in that direction, with zero as the least. A width
    // of -10 leaves no room for the left 44, but a height of 100 still takes the top 47; with the
    // signs exchanged it is the other way round.
    const struct {
        CGRect frame;
        UIEdgeInsets expected;
    } cases[] = {
        {CGRectMake(0, 0, -10, 100), {47, 0, 0, 0}},
        {CGRectMake(0, 0, 100, -10), {0, 44, 0, 0}},
        {CGRectMake(0, 0, -5, -5), UIEdgeInsetsZero},
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<UIView>(c.frame);
        window->addSubview(view);
        EXPECT_EQ(view->safeAreaInsets(), c.expected) << NSStringFromCGRect(c.frame);
    }
}

class MirrorLayer : public CALayer {};
// Made at namespace scope, so the class can be found by its name before the first test runs.
const NSClassRegistration<MirrorLayer> mirrorRegistration("MirrorLayerForViewTest");

class SwitchableLayerView : public UIView {
public:
    using UIView::UIView;
    // Shared by all views of this class and read when a layer is made, so a test sets it before it
    // asks for the layer. The override is virtual, and a base constructor would not reach it: the
    // layer has to be made after the view is built.
    static inline const char* layerName = nullptr;
    const NSClass* layerClass() const override { return layerName ? NSClassFromString(layerName) : nullptr; }
};

TEST(UIView, LayerComesFromTheLayerClass)
{
    SwitchableLayerView::layerName = "MirrorLayerForViewTest";
    auto custom = std::make_shared<SwitchableLayerView>(CGRectMake(0, 0, 30, 40));
    // Set before the layer is first asked for; the layer has to take over the scale as well as the
    // bounds.
    custom->setContentScaleFactor(3);
    EXPECT_TRUE(custom->layer()->isKindOfClass<MirrorLayer>());
    EXPECT_EQ(custom->layer()->contentsScale(), 3);
    EXPECT_EQ(custom->layer()->bounds(), CGRectMake(0, 0, 30, 40));

    // Null makes layerClass answer null, which stands for the ordinary layer and not for none. It
    // also leaves the shared name as it was at the start.
    SwitchableLayerView::layerName = nullptr;
    auto plain = std::make_shared<SwitchableLayerView>();
    EXPECT_FALSE(plain->layer()->isKindOfClass<MirrorLayer>());
    EXPECT_NE(plain->layer(), nullptr);
}

// A view shows through its layer: hiding the view hides the layer, whether the
// layer was made before or after.
TEST(UIView, AHiddenViewHasAHiddenLayer)
{
    for (const bool layerFirst : {false, true}) {
        for (const bool hidden : {true, false}) {
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 30, 40));
            // Starts from the opposite state, so the later call is a real change in both
            // directions and a layer that ignored it would show the wrong value.
            view->setHidden(!hidden);
            // Calling layer() creates the layer here, with the old state, so the later change has
            // to be passed on to it. Otherwise it is created after the change and has to pick the
            // state up.
            if (layerFirst)
                view->layer();
            view->setHidden(hidden);
            EXPECT_EQ(view->layer()->isHidden(), hidden) << "layer made first: " << layerFirst;
        }
    }
    // A window starts hidden until it is made visible.
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 30, 40));
    EXPECT_TRUE(window->layer()->isHidden());
    window->makeKeyAndVisible();
    EXPECT_FALSE(window->layer()->isHidden());
}

// Logs the lifecycle as text, so a single comparison covers which callbacks ran and in what order.
class RecordingController : public UIViewController {
public:
    std::vector<std::string> calls;
    void viewDidLoad() override { calls.push_back("didLoad"); }
    void viewWillAppear(bool) override { calls.push_back("willAppear"); }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    void viewWillLayoutSubviews() override { calls.push_back("willLayout"); }
    void viewDidLayoutSubviews() override { calls.push_back("didLayout"); }
    void viewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator& coordinator) override
    {
        calls.push_back("transition " + NSStringFromCGSize(size));
        // The completion writes to this controller, so the controller has to live until the
        // transition has finished.
        coordinator.animateAlongsideTransition(nullptr, [this] { calls.push_back("transitionDone"); });
    }
};

// Follows a root from its first appearance through a change of size to its removal. The window
// sizes the root's view to its own bounds.
TEST(UIViewController, RootControllerLifecycleInAWindow)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
    auto controller = std::make_shared<RecordingController>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(controller->view()->frame(), window->bounds());
    EXPECT_EQ(controller->view()->window(), window.get());

    window->hostTransitionToSize({844, 390});
    EXPECT_EQ(controller->view()->bounds().size, (CGSize{844, 390}));
    // The transition is announced while the old size still holds; then the new size is laid out,
    // and the completion comes last. A completion run before the layout would see the old
    // geometry.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"didLoad", "willAppear", "didAppear", "willLayout",
                                                           "didLayout", "transition {844, 390}", "willLayout",
                                                           "didLayout", "transitionDone"}));

    // Takes the view out of the window, but the controller keeps it.
    window->setRootViewController(nullptr);
    EXPECT_EQ(controller->view()->superview(), nullptr);
}

TEST(UIViewController, TransitionsCarryTheInterfaceRotation)
{
    class RotationController : public UIViewController {
    public:
        // All zeros is neither the identity nor a rotation, so a callback that did not run cannot
        // pass for either result.
        CGAffineTransform seen{0, 0, 0, 0, 0, 0};
        void viewWillTransitionToSize(const CGSize&, UIViewControllerTransitionCoordinator& coordinator) override
        {
            seen = coordinator.targetTransform();
        }
    };
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
    auto controller = std::make_shared<RotationController>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    const CGAffineTransform quarter = CGAffineTransformMakeRotation(std::numbers::pi / 2);
    window->hostTransitionToSize({844, 390}, quarter);
    EXPECT_EQ(controller->seen, quarter);
    // A transition without a rotation has to report the identity, not the quarter turn of the one
    // before.
    window->hostTransitionToSize({844, 390});
    EXPECT_EQ(controller->seen, CGAffineTransformIdentity);
}

// A root controller may hand the window to another from its own callbacks; the
// window is its only owner, so the handover must not free it while it runs.
TEST(UIViewController, ARootReplacingItselfFromItsCallbackIsSafe)
{
    // Replaces itself as root from one chosen callback, once.
    class HandingOverController : public UIViewController {
    public:
        enum class From { WillAppear, Transition };
        HandingOverController(From from, UIWindow& window, std::shared_ptr<UIViewController> next,
                              std::shared_ptr<int> sentinel)
            : from_(from), window_(window), next_(std::move(next)), sentinel_(std::move(sentinel)) {}
        std::vector<std::string> calls;
        void viewWillAppear(bool) override { handOverIf(From::WillAppear); }
        void viewWillTransitionToSize(const CGSize&, UIViewControllerTransitionCoordinator&) override
        {
            handOverIf(From::Transition);
        }

    private:
        void handOverIf(From from)
        {
            // Once `next_` has been moved out it is empty, so a later callback of the same kind
            // returns here.
            if (from != from_ || !next_)
                return;
            // The window lets go of this controller here, while one of its member functions is
            // running.
            window_.setRootViewController(std::move(next_));
            // Writes to a member after the handover on purpose: whoever called the callback has to
            // hold the controller until it returns.
            calls.push_back("handed over");
        }
        From from_;
        UIWindow& window_;
        std::shared_ptr<UIViewController> next_;
        // Goes with the controller; a weak pointer to the controller itself would keep its memory.
        std::shared_ptr<int> sentinel_;
    };
    using From = HandingOverController::From;
    const struct {
        const char* name;
        From from;
        bool shownFirst;
    } cases[] = {
        {"appearing as the root of a shown window", From::WillAppear, true},
        {"appearing as the window is shown", From::WillAppear, false},
        {"hearing of a transition", From::Transition, true},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        auto next = std::make_shared<RecordingController>();
        // Shown first, the controller starts to appear inside setRootViewController; otherwise
        // that happens inside makeKeyAndVisible. The handover has to work from both calls.
        if (c.shownFirst)
            window->makeKeyAndVisible();
        auto sentinel = std::make_shared<int>();
        // Expires when the controller is destroyed, as the sentinel's only owner moves into it. An
        // unexpired watch at the end would mean that something still holds the replaced
        // controller.
        std::weak_ptr<int> watch = sentinel;
        window->setRootViewController(std::make_shared<HandingOverController>(c.from, *window, next, std::move(sentinel)));
        if (!c.shownFirst)
            window->makeKeyAndVisible();
        if (c.from == From::Transition)
            window->hostTransitionToSize({844, 390});
        EXPECT_TRUE(watch.expired()) << c.name;
        EXPECT_EQ(window->rootViewController(), next) << c.name;
        EXPECT_EQ(next->view()->superview().get(), window.get()) << c.name;
        EXPECT_EQ(next->view()->frame(), window->bounds()) << c.name;
        // The successor must go through the whole lifecycle, from loading its view to having
        // appeared, although it came in during another controller's callback.
        EXPECT_EQ(next->calls.front(), "didLoad") << c.name;
        EXPECT_NE(std::find(next->calls.begin(), next->calls.end(), "didAppear"), next->calls.end()) << c.name;
    }
}

// A root taken out of the window has disappeared: made root again it appears
// again, and one that hands the window over from viewWillAppear never appears.
TEST(UIViewController, AReplacedRootDisappears)
{
    // Writes its name and the event to a log shared by the controllers of a case, and may hand the
    // window over at one chosen event.
    class AppearanceController : public UIViewController {
    public:
        AppearanceController(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
        void handOverOn(std::string event, UIWindow& window, std::shared_ptr<UIViewController> next)
        {
            handOverEvent_ = std::move(event);
            window_ = &window;
            next_ = std::move(next);
        }
        void viewWillAppear(bool) override { note("willAppear"); }
        void viewDidAppear(bool) override { note("didAppear"); }
        void viewWillDisappear(bool) override { note("willDisappear"); }
        void viewDidDisappear(bool) override { note("didDisappear"); }

    private:
        void note(const std::string& event)
        {
            // Logged before the handover, so that the event stands ahead of those the handover
            // sets off inside it.
            log_.push_back(name_ + " " + event);
            // Moving `next_` out makes the handover happen once, even if the same event comes
            // again.
            if (next_ && event == handOverEvent_)
                window_->setRootViewController(std::move(next_));
        }
        std::string name_;
        std::vector<std::string>& log_;
        std::string handOverEvent_;
        UIWindow* window_ = nullptr;
        std::shared_ptr<UIViewController> next_;
    };
    // In the fourth case A hands over from its willAppear: it gets both disappearance calls but no
    // didAppear, and C appears after them. In the last one B is to replace A, but A hands over to
    // C from its willDisappear. C's appearance is nested in A's leaving, which is why A's
    // didDisappear comes last, and B, overtaken by the later choice, gets no callback at all.
    const struct {
        const char* name;
        bool shownFirst;
        const char* roots; // made root in turn, '-' for none; the window is shown after them
        const char* aHandsOverToCOn;
        char finalRoot;
        std::vector<std::string> log;
    } cases[] = {
        {"replaced and made root again", true, "ABA", "", 'A',
         {"A willAppear", "A didAppear", "A willDisappear", "A didDisappear", "B willAppear", "B didAppear",
          "B willDisappear", "B didDisappear", "A willAppear", "A didAppear"}},
        {"cleared", true, "A-", "", '-', {"A willAppear", "A didAppear", "A willDisappear", "A didDisappear"}},
        {"replaced before the window is shown", false, "AB", "", 'B', {"B willAppear", "B didAppear"}},
        {"handing over while appearing in a shown window", true, "A", "willAppear", 'C',
         {"A willAppear", "A willDisappear", "A didDisappear", "C willAppear", "C didAppear"}},
        {"handing over while the window is shown", false, "A", "willAppear", 'C',
         {"A willAppear", "A willDisappear", "A didDisappear", "C willAppear", "C didAppear"}},
        {"handing over while being replaced", true, "AB", "willDisappear", 'C',
         {"A willAppear", "A didAppear", "A willDisappear", "C willAppear", "C didAppear", "A didDisappear"}},
    };
    for (const auto& c : cases) {
        // Declared before the window and the controllers, and so destroyed after them: the
        // controllers keep a reference to it.
        std::vector<std::string> log;
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        const auto a = std::make_shared<AppearanceController>("A", log);
        const std::map<char, std::shared_ptr<UIViewController>> controllers = {
            {'A', a},
            {'B', std::make_shared<AppearanceController>("B", log)},
            {'C', std::make_shared<AppearanceController>("C", log)},
            {'-', nullptr}};
        a->handOverOn(c.aHandsOverToCOn, *window, controllers.at('C'));
        if (c.shownFirst)
            window->makeKeyAndVisible();
        for (const char* root = c.roots; *root; ++root)
            window->setRootViewController(controllers.at(*root));
        // Shows the window in the cases that have not done so yet. For a window already shown it
        // must not bring a second appearance, which would lengthen the log.
        window->makeKeyAndVisible();
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(window->rootViewController(), controllers.at(c.finalRoot)) << c.name;
        // Only the root's view is left in the window.
        for (const auto& [name, controller] : controllers) {
            // Asks isViewLoaded first, since view() would load the view of a controller that was
            // never shown.
            if (controller && controller->isViewLoaded()) {
                EXPECT_EQ(controller->view()->superview().get(), name == c.finalRoot ? window.get() : nullptr)
                    << c.name << ": " << name;
            }
        }
    }
}

// A stack of presented controllers ends from the bottom up: what a dismissed
// controller presented goes with it, the topmost first, and leaves the window
// with it, as the platform does.
TEST(UIViewController, PresentationsEndWithTheControllerBelowThem)
{
    // Logs the two disappearance calls, the only ones whose order matters when a stack comes down.
    class PresentingController : public UIViewController {
    public:
        PresentingController(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
        void viewWillDisappear(bool) override { log_.push_back(name_ + " willDisappear"); }
        void viewDidDisappear(bool) override { log_.push_back(name_ + " didDisappear"); }

    private:
        std::string name_;
        std::vector<std::string>& log_;
    };
    const struct {
        const char* name;
        // A plain function pointer, which works because the lambdas below capture nothing and get
        // what they need as arguments. A is the root, B is presented by it, and C by B.
        void (*end)(UIWindow&, UIViewController& root, UIViewController& presented);
        std::vector<std::string> log;
    } cases[] = {
        {"the root dismisses what it presented",
         [](UIWindow&, UIViewController& root, UIViewController&) { root.dismissViewControllerAnimated(false, nullptr); },
         {"C willDisappear", "C didDisappear", "B willDisappear", "B didDisappear"}},
        {"the presented one dismisses itself",
         [](UIWindow&, UIViewController&, UIViewController& presented) {
             // C goes first. On the platform a controller that has presented another dismisses
             // that one, not itself, so the first call clears the way for B to leave with the
             // second.
             presented.presentedViewController()->dismissViewControllerAnimated(false, nullptr);
             presented.dismissViewControllerAnimated(false, nullptr);
         },
         {"C willDisappear", "C didDisappear", "B willDisappear", "B didDisappear"}},
        {"the presenting root is replaced",
         [](UIWindow& window, UIViewController&, UIViewController&) {
             window.setRootViewController(std::make_shared<UIViewController>());
         },
         {"C willDisappear", "C didDisappear", "B willDisappear", "B didDisappear", "A willDisappear",
          "A didDisappear"}},
        {"the root is replaced by the one it presented",
         [](UIWindow& window, UIViewController&, UIViewController& presented) {
             // B is to be shown again as the root, but its presentation ends first like the rest:
             // it is logged as leaving, and its link to A is cleared before it takes the window.
             window.setRootViewController(std::static_pointer_cast<UIViewController>(presented.shared_from_this()));
         },
         {"C willDisappear", "C didDisappear", "B willDisappear", "B didDisappear", "A willDisappear",
          "A didDisappear"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        const auto a = std::make_shared<PresentingController>("A", log);
        const auto b = std::make_shared<PresentingController>("B", log);
        const auto cc = std::make_shared<PresentingController>("C", log);
        window->setRootViewController(a);
        window->makeKeyAndVisible();
        a->presentViewController(b, false, nullptr);
        b->presentViewController(cc, false, nullptr);
        // One view per controller of the stack, so the single view expected afterwards shows that
        // the others were taken out.
        ASSERT_EQ(window->subviews().size(), 3u) << c.name;

        c.end(*window, *a, *b);
        EXPECT_EQ(log, c.log) << c.name;
        const auto root = window->rootViewController();
        ASSERT_NE(root, nullptr) << c.name;
        std::vector<const UIView*> inTheWindow;
        for (const auto& view : window->subviews())
            inTheWindow.push_back(view.get());
        EXPECT_EQ(inTheWindow, std::vector<const UIView*>{root->view().get()}) << c.name;
        // The links have to be cleared in both directions; a leftover one would make a later
        // present or dismiss act on a stack that is gone.
        for (const auto& controller : {a, b, cc}) {
            EXPECT_EQ(controller->presentedViewController(), nullptr) << c.name;
            EXPECT_EQ(controller->presentingViewController(), nullptr) << c.name;
        }
    }
}

// Runs a hook once from its viewWillDisappear, where a host reacts to a controller leaving.
class LeavingController : public UIViewController {
public:
    std::function<void()> onWillDisappear;
    void viewWillDisappear(bool) override
    {
        // Empties the member before the call, so a hook that makes the controller disappear again
        // does not run twice. The local copy keeps the function alive while it runs, even if the
        // hook sets a new one.
        if (auto hook = std::exchange(onWillDisappear, nullptr))
            hook();
    }
};

// The window is the presenter's only owner: a dismissed controller whose
// callback replaces the root must not free the presenter while it dismisses.
TEST(UIViewController, ADismissedOneReplacingTheRootFromItsCallbackIsSafe)
{
    // A dismissal may be asked of the presented controller or of the one that presented it; both
    // ways lead through the same callback.
    for (const bool fromThePresented : {true, false}) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        window->setRootViewController(std::make_shared<UIViewController>());
        window->makeKeyAndVisible();
        const auto presented = std::make_shared<LeavingController>();
        window->rootViewController()->presentViewController(presented, false, nullptr);
        const auto next = std::make_shared<UIViewController>();
        // Replaces the root in the middle of the dismissal, which drops the window's reference to
        // the presenter. It captures locals by reference, which is fine as it runs inside the
        // dismiss call below.
        presented->onWillDisappear = [&] { window->setRootViewController(next); };
        UIViewController& dismissing = fromThePresented ? *presented : *window->rootViewController();
        dismissing.dismissViewControllerAnimated(false, nullptr);
        EXPECT_EQ(window->rootViewController(), next) << fromThePresented;
        // Neither the old root's view nor the presented one is left, whichever of the two was
        // dismissed first.
        EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{next->view()}) << fromThePresented;
        EXPECT_EQ(presented->presentingViewController(), nullptr) << fromThePresented;
    }
}

// A controller on its way out cannot present: what it presented from its own
// disappearance callbacks stayed in the window after its presentations ended.
TEST(UIViewController, ALeavingControllerCannotPresent)
{
    // Covers the two ways of leaving: the end of a presentation, and the loss of the root's place.
    const struct {
        const char* name;
        bool leavingIsPresented; // else it is the root the window replaces
    } cases[] = {
        {"a presented one being dismissed", true},
        {"a root being replaced", false},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        const auto root = std::make_shared<LeavingController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        const auto presented = std::make_shared<LeavingController>();
        root->presentViewController(presented, false, nullptr);
        const std::shared_ptr<LeavingController> leaving = c.leavingIsPresented ? presented : root;
        const auto late = std::make_shared<UIViewController>();
        // Presents from within willDisappear, when the leaving has begun but the controller is
        // still linked to the window.
        leaving->onWillDisappear = [&] { leaving->presentViewController(late, false, nullptr); };
        if (c.leavingIsPresented)
            root->dismissViewControllerAnimated(false, nullptr);
        else
            window->setRootViewController(std::make_shared<UIViewController>());
        // The attempt must leave no trace: no link from either side, and no view of `late` in the
        // window.
        EXPECT_EQ(leaving->presentedViewController(), nullptr) << c.name;
        EXPECT_EQ(late->presentingViewController(), nullptr) << c.name;
        EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{window->rootViewController()->view()})
            << c.name;
    }
}

// A root the window is replacing, put back as root from a callback while it
// leaves, stays the shown root: its view was taken out of the window.
TEST(UIViewController, AnOutgoingRootPutBackFromACallbackStaysShown)
{
    // Remembers whether its last word was an appearance or a disappearance.
    class WatchedController : public LeavingController {
    public:
        bool shown = false;
        void viewDidAppear(bool) override { shown = true; }
        void viewWillDisappear(bool animated) override
        {
            // Cleared before the base class runs the hook. The hook may make this controller
            // appear again and set `shown` inside the call; clearing it afterwards would wipe that
            // out.
            shown = false;
            LeavingController::viewWillDisappear(animated);
        }
    };
    for (const bool fromWhatItPresented : {true, false}) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
        const auto root = std::make_shared<WatchedController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        const auto presented = std::make_shared<LeavingController>();
        root->presentViewController(presented, false, nullptr);
        // The root is put back either from the callback of what it presented, which runs before
        // the root's own leaving, or from its own willDisappear.
        LeavingController& hooked = fromWhatItPresented ? *presented : *root;
        hooked.onWillDisappear = [&] { window->setRootViewController(root); };
        // The new controller passed here loses: the callback's choice is made later, so `root` has
        // to be found in place, with its view in the window at full size.
        window->setRootViewController(std::make_shared<UIViewController>());
        EXPECT_EQ(window->rootViewController(), root) << fromWhatItPresented;
        EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{root->view()}) << fromWhatItPresented;
        EXPECT_EQ(root->view()->frame(), window->bounds()) << fromWhatItPresented;
        EXPECT_TRUE(root->shown) << fromWhatItPresented;
    }
}

// A completion may register another: finishing ran over the list it grew (a
// use after free) and the added one was lost.
TEST(UIViewController, ACompletionAddedWhileTheTransitionFinishesRunsToo)
{
    // Used on its own, without a window, so finish() stands for the end of a transition.
    UIViewControllerTransitionCoordinator coordinator;
    std::vector<int> ran;
    coordinator.animateAlongsideTransition(nullptr, [&] {
        ran.push_back(1);
        // Adds 38 completions, numbered 2 to 39, from inside the one that is running. That is
        // enough for a growing list to move its storage, which must not disturb the completion
        // under way. `more` is captured by value, as the loop variable is gone when they run.
        for (int more = 2; more < 40; ++more)
            coordinator.animateAlongsideTransition(nullptr, [&ran, more] { ran.push_back(more); });
    });
    coordinator.finish();
    ASSERT_EQ(ran.size(), 39u);
    // Late additions run in the order they were added, after the one that added them: entry 0 is 1
    // and entry 38 is 39.
    for (std::size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i], static_cast<int>(i) + 1);
    // A second finish finds nothing left, so the count stays at 39.
    coordinator.finish();
    EXPECT_EQ(ran.size(), 39u) << "each completion runs once";
}

// The origin comes first, then the size, each in braces of its own. Whole numbers have no decimal
// point, 0.1 prints without its rounding digits, and a large value such as 1e20 takes an exponent.
TEST(UIGeometry, RectangleText)
{
    EXPECT_EQ(NSStringFromCGRect(CGRectMake(0, 0, 390, 844.5)), "{{0, 0}, {390, 844.5}}");
    EXPECT_EQ(NSStringFromCGRect(CGRectMake(-1.25, 0.1, 0, 1e20)), "{{-1.25, 0.1}, {0, 1e+20}}");
}

} // namespace
