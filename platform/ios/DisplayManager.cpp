/*
 * Tracks the views the player draws into, gives host views a slot number and a display connection,
 * and passes the view handles to the engine's display list. viewArray_ fixes the order the engine
 * indexes by, the slot bitmap limits how many views fit, and the frame, present and size calls
 * work from the connection table. initMainDisplay has to run before host views register, so that
 * the main view gets slot 0. A view removed from the middle leaves a placeholder for a later
 * registration to take over, and its surface is torn down after a delay on the main queue. The
 * free functions at the end turn an engine key into a view, then into its connection, and several
 * of them build a missing surface on the way.
 */
#include "platform/ios/DisplayManager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/math/SaturatedInt32.h"
#include "core/utilities/FirstThrow.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIWindow.h"

namespace
{
// Never destroyed: at exit the graphics thread may still be ending a frame on its displays.
std::shared_ptr<DisplayManager>& Held()
{
    static auto* instance = new std::shared_ptr<DisplayManager>;
    return *instance;
}

// Matches by the address of the view, not by its contents, and returns the table's end() when
// nothing matches. It takes no lock, so callers searching the connection or resolution table hold
// that table's monitor.
template<class Table>
auto FindEntry(Table& table, const void* key)
{
    return std::find_if(table.begin(), table.end(), [key](const auto& entry) { return entry.first.get() == key; });
}

std::string Describe(const UIView* view)
{
    if (view == nullptr)
        return "(null)";
    return std::string(dynamic_cast<const ZerozaView*>(view) ? "<ZerozaView: " : "<UIView: ") +
           std::to_string(view->handle()) + ">";
}

// The largest side of a pixel buffer and of a render texture: a surface asked
// for more fails to build and its view delivers no more frames.
constexpr double kMaxSurfaceSide = 16384;

// Both bounds are inclusive: 1 and 16384 pass, while 0.5 and 16385 fail. A missing key, a value
// that is not a number and NaN fail too, so setViewResolution can read the side without further
// checks.
bool SurfaceCanHold(const PlistValue* side)
{
    return side != nullptr && side->isNumber() && side->doubleValue() >= 1 && side->doubleValue() <= kMaxSurfaceSide;
}

// Entries 0 and 1 are logged before the render buffers are disabled, entry 2 after that and entry
// 3 once the surface is destroyed; a null entry logs nothing. The arrays live as long as the
// program because the delayed block in releaseConnectionLater keeps only a pointer to them.
const char* const kUnregisterReleaseLines[] = {nullptr, "unregisterView ZerozaDisableRenderBuffers in \n",
                                               "unregisterView ZerozaDisableRenderBuffers out \n",
                                               "unregisterView destroySurface \n"};
const char* const kRegisterReleaseLines[] = {"registerView disable render \n", nullptr,
                                             "registerView ZerozaDisableRenderBuffers out \n",
                                             "registerView destroySurface  \n"};
const char* const kSilentReleaseLines[] = {nullptr, nullptr, nullptr, nullptr};

void LogIf(const char* line)
{
    if (line != nullptr)
        NSLog("%s", line);
}
}  // namespace

void DisplayManager::Initialize()
{
    if (Held() == nullptr)
        Held() = std::make_shared<DisplayManager>();
}

// A call after Destroy builds a new manager with empty tables, and that one has no main display
// until initMainDisplay runs on it. Teardown code that must not bring a manager back uses Existing
// instead.
DisplayManager& DisplayManager::Instance()
{
    Initialize();
    return *Held();
}

DisplayManager* DisplayManager::Existing()
{
    return Held().get();
}

// Drops only the reference held here. A registerView call still running holds its own, so the
// destructor then waits until that call returns.
void DisplayManager::Destroy()
{
    Held() = nullptr;
}

DisplayManager::DisplayManager()
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.addObserver(this, [this](const NSNotification& n) { screenDidConnect(n); }, UIScreenDidConnectNotification,
                       nullptr);
    center.addObserver(this, [this](const NSNotification& n) { screenDidDisconnect(n); },
                       UIScreenDidDisconnectNotification, nullptr);
    NSLog("DisplayManager \n");
}

DisplayManager::~DisplayManager()
{
    // The observer blocks hold a plain pointer to this object, so they have to be gone before it
    // is.
    NSNotificationCenter::defaultCenter().removeObserver(this);
}

// The new connection is not yet in any table; the caller files it with addConnection. Until then,
// dropping the pointer is all it takes to abandon it.
std::shared_ptr<DisplayConnection> DisplayManager::makeConnectionForView(const std::shared_ptr<UIView>& view) const
{
    auto connection = std::make_shared<DisplayConnection>(UIScreen::mainScreen());
    connection->createWithWindow(nullptr, view);
    return connection;
}

// Relies on an empty bitmap, from which getDisplayIdx hands out 0. The view gets its slot and
// connection here but does not enter viewArray_; registerView adds it there later without claiming
// a second slot.
void DisplayManager::initMainDisplay()
{
    const std::shared_ptr<UIView> mainView = GetMainRenderingView();
    mainDisplay_ = makeConnectionForView(mainView);
    const int32_t slot = getDisplayIdx();
    setViewDisplayIndex(slot, mainView);
    addConnection(mainView, mainDisplay_);
}

// Null views and views already in viewArray_ are ignored. For a host view the connection is made
// first and the slot claimed second, so with all slots taken the unfiled connection is simply
// dropped and no table changes. Example: with [main, A, B] in slots 0, 1 and 2, removing A leaves
// [main, placeholder, B] and frees slot 1. Registering C claims slot 1, finds the placeholder at
// position 1 and gives [main, C, B], so B keeps its index.
void DisplayManager::registerView(const std::shared_ptr<UIView>& view)
{
    if (view == nullptr || std::find(viewArray_.begin(), viewArray_.end(), view) != viewArray_.end())
        return;
    const std::shared_ptr<UIView> mainView = GetMainRenderingView();
    if (view == mainView)
    {
        viewArray_.push_back(view);
        NSLog("mainDisplay view =%@  \n ", Describe(view.get()).c_str());
        // Added again after it was removed from the end, the engine's list would otherwise lack it.
        updateDisplayListCacheInZeroza();
        return;
    }
    std::shared_ptr<DisplayConnection> connection = makeConnectionForView(view);
    const int32_t slot = getDisplayIdx();
    if (slot == -1)
        return;
    addConnection(view, connection);
    // Only a placeholder gives up its position: the main view, added again after
    // its removal, goes to the end, where a slot number may later point at it.
    // When the slot's own position holds none (the main view not first), another
    // placeholder is taken: passed over, each would stay and the list outgrow the engine's.
    const auto spare = [this](const std::shared_ptr<UIView>& entry) { return isPlaceholder(entry.get()); };
    // Example for the search: in [A, B, main] with slots 1, 2 and 0, removing A leaves a
    // placeholder at position 0. The next view gets slot 1, but position 1 holds B, so the search
    // finds the placeholder at position 0.
    const auto position = slot < int32_t(viewArray_.size()) && spare(viewArray_[slot])
                              ? viewArray_.begin() + slot
                              : std::find_if(viewArray_.begin(), viewArray_.end(), spare);
    if (position != viewArray_.end())
    {
        // Has to be a copy: a reference into viewArray_ would name the new view after the
        // assignment below.
        const std::shared_ptr<UIView> replaced = *position;
        *position = view;
        // Fetched before removeConnection erases the entry, as the surface still has to be torn
        // down through it.
        std::shared_ptr<DisplayConnection> replacedConnection = display(replaced.get());
        removeConnection(replaced.get());
        if (replacedConnection != nullptr)
            releaseConnectionLater(std::move(replacedConnection), kRegisterReleaseLines);
        NSLog("displayIndex =%d ,viewArray.count=%ld,view=%@", slot, long(viewArray_.size()),
              Describe(view.get()).c_str());
    }
    else
    {
        viewArray_.push_back(view);
        NSLog("registerView displayIndex =%d ,viewArray.count=%ld,view=%@", slot, long(viewArray_.size()),
              Describe(view.get()).c_str());
    }
    if (view != mainView)
    {
        setViewDisplayIndex(slot, view);
        NSLog("registerView set index =%d, get Index = %d,view =%@ \n", slot, getViewDisplayIndex(view.get()),
              Describe(view.get()).c_str());
    }
    NSLog("registerView view =%@ ,displayIndex=%d \n ", Describe(view.get()).c_str(), slot);
    // The view's inline repaint may serve a quit, whose teardown lets the manager go.
    const std::shared_ptr<NSObject> self = shared_from_this();
    // The view is registered even when a host's callback throws out of its first
    // rebuild: left out of the engine's list, no camera would ever ask for its surface.
    FirstThrow thrown;
    if (auto zerozaView = std::dynamic_pointer_cast<ZerozaView>(view))
        thrown.Run([&zerozaView] { zerozaView->recreateRenderingSurface(); });
    updateDisplayListCacheInZeroza();
    thrown.Rethrow();
}

bool DisplayManager::isPlaceholder(const UIView* view) const
{
    return view != GetMainRenderingView().get() && getViewDisplayIndex(view) == -1;
}

// Removing the last entry shortens viewArray_; removing an earlier one puts a placeholder there,
// so later views keep the index the engine knows them by. The main view keeps its slot and
// connection even when it is removed, which lets registerView add it back with nothing but an
// append. For a host view the slot is freed at once, but the surface goes later.
void DisplayManager::unregisterView(const std::shared_ptr<UIView>& view)
{
    if (view == nullptr)
        return;
    const auto position = std::find(viewArray_.begin(), viewArray_.end(), view);
    const bool found = position != viewArray_.end();
    const long index = found ? long(position - viewArray_.begin()) : long(NSNotFound);
    const bool placeholderKeepsPosition = found && position + 1 != viewArray_.end();
    if (placeholderKeepsPosition)
    {
        auto placeholder = ZerozaView::placeholderFromMainScreen();
        addConnection(placeholder, makeConnectionForView(placeholder));
        *position = placeholder;
        NSLog("unregisterView view index =%ld ,viewCounts = %ld,new fakeview=%@ \n", index, long(viewArray_.size()),
              Describe(placeholder.get()).c_str());
    }
    else
    {
        if (found)
            viewArray_.erase(position);
        NSLog("unregisterView view index =%ld ,viewCounts = %ld, \n", index, long(viewArray_.size()));
    }
    if (found)
    {
        // The monitor is held just for this erase and is released before display() takes the
        // connections monitor.
        std::lock_guard lock(resolutionsMonitor_);
        if (auto entry = FindEntry(viewDisplayResolutions_, view.get()); entry != viewDisplayResolutions_.end())
            viewDisplayResolutions_.erase(entry);
    }
    std::shared_ptr<DisplayConnection> connection = display(view.get());
    if (view != GetMainRenderingView())
    {
        removeConnection(view.get());
        releaseSlotOf(view.get());
    }
    // With a placeholder the list length and the other positions are unchanged, and nothing is
    // handed over here. The placeholder's key goes out with the next call of
    // updateDisplayListCacheInZeroza.
    if (!placeholderKeepsPosition)
        updateDisplayListCacheInZeroza();
    // For the main view this also queues a block, which returns early once it sees that the
    // connection is mainDisplay_.
    if (connection != nullptr)
        releaseConnectionLater(std::move(connection), kUnregisterReleaseLines);
}

// Removes the views without placeholders, since no positions are left to preserve. The main view
// again keeps its slot and connection, so the update at the end, finding viewArray_ empty, hands
// over the main view's key alone.
void DisplayManager::cleanupViews()
{
    const std::shared_ptr<UIView> mainView = GetMainRenderingView();
    for (const std::shared_ptr<UIView>& view : std::vector<std::shared_ptr<UIView>>(viewArray_))
    {
        if (std::shared_ptr<DisplayConnection> connection = display(view.get()))
            releaseConnectionLater(std::move(connection), kSilentReleaseLines);
        if (view != mainView)
        {
            removeConnection(view.get());
            releaseSlotOf(view.get());
        }
    }
    viewArray_.clear();
    {
        std::lock_guard lock(resolutionsMonitor_);
        viewDisplayResolutions_.clear();
    }
    updateDisplayListCacheInZeroza();
}

// The number has to be read before its entry is erased, or the bit could not be found. A view
// without a slot, such as a placeholder, yields -1, which updateDisplayIdx ignores.
void DisplayManager::releaseSlotOf(const UIView* view)
{
    const int32_t slot = getViewDisplayIndex(view);
    updateDisplayIdx(slot);
    // A slot number kept after its slot is freed would also keep the view alive.
    if (auto entry = FindEntry(viewDisplayIndex_, view); entry != viewDisplayIndex_.end())
        viewDisplayIndex_.erase(entry);
}

void DisplayManager::addConnection(const std::shared_ptr<UIView>& view, std::shared_ptr<DisplayConnection> connection)
{
    std::lock_guard lock(connectionsMonitor_);
    viewDisplayConns_.emplace_back(view, std::move(connection));
}

// Walking a copy means callbacks run without the monitor. It is not recursive, so a callback that
// called display() or displayCount() under it would lock it twice on one thread. The copied
// pointers also keep each connection alive during the walk, even if its view is unregistered
// meanwhile.
DisplayManager::ViewTable<std::shared_ptr<DisplayConnection>> DisplayManager::connections() const
{
    std::lock_guard lock(connectionsMonitor_);
    return viewDisplayConns_;
}

void DisplayManager::removeConnection(const UIView* view)
{
    std::lock_guard lock(connectionsMonitor_);
    if (auto entry = FindEntry(viewDisplayConns_, view); entry != viewDisplayConns_.end())
        viewDisplayConns_.erase(entry);
}

// The block owns the connection, which therefore outlives its table entry until the surface is
// gone. The manager is held weakly, so a pending teardown does not prolong its life.
void DisplayManager::releaseConnectionLater(std::shared_ptr<DisplayConnection> connection,
                                            const char* const* logLines) const
{
    std::weak_ptr<DisplayManager> manager = std::static_pointer_cast<DisplayManager>(
        const_cast<DisplayManager*>(this)->shared_from_this());
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [manager, connection, logLines] {
                       // The main display is recognised when the block runs, not when it is
                       // queued, and only while the manager still exists.
                       const auto owner = manager.lock();
                       if (owner != nullptr && connection == owner->mainDisplay())
                           return;
                       // The render thread may be presenting this surface and rebuilding its buffers.
                       const DeviceOwnershipScope ownership;
                       LogIf(logLines[0]);
                       LogIf(logLines[1]);
                       // The surface can already be gone after the wait, in which case there are
                       // no buffers to disable.
                       if (ZerozaDisplaySurfaceBase* surface = connection->surface())
                           ZerozaDisableRenderBuffers(surface->renderingColor, surface->renderingDepth);
                       LogIf(logLines[2]);
                       connection->destroySurface();
                       LogIf(logLines[3]);
                   });
}

// True while the main view has its connection but is not in viewArray_: between initMainDisplay
// and its registration, and again after it was removed from the end or by cleanupViews.
bool DisplayManager::isMainDisplayAvailable() const
{
    const std::shared_ptr<UIView> mainView = GetMainRenderingView();
    return mainView != nullptr && std::find(viewArray_.begin(), viewArray_.end(), mainView) == viewArray_.end() &&
           display(mainView.get()) != nullptr;
}

std::shared_ptr<UIView> DisplayManager::viewForDisplaySurface(const ZerozaDisplaySurfaceBase* surface) const
{
    // Connections without a surface return null from surface(), so a null argument would otherwise
    // match the first of them.
    if (surface == nullptr)
        return nullptr;
    for (const auto& [view, connection] : connections())
        if (connection->surface() == surface)
            return view;
    return nullptr;
}

// The whole dictionary is stored, and the connection is asked for the new size straight away. A
// refused size leaves the stored one as it was.
void DisplayManager::setViewResolution(const PlistValue& resolution, const std::shared_ptr<UIView>& view)
{
    if (std::find(viewArray_.begin(), viewArray_.end(), view) == viewArray_.end())
    {
        NSLog("is not containsObject");
        return;
    }
    const PlistValue* width = resolution.objectForKey("width");
    const PlistValue* height = resolution.objectForKey("height");
    if (!SurfaceCanHold(width) || !SurfaceCanHold(height))
    {
        NSLog("UIView =%@ , resolution refused: width and height must be numbers from 1 to %d, the size stays \n",
              Describe(view.get()).c_str(), int(kMaxSurfaceSide));
        return;
    }
    // Held to the end of the method, so display() takes the connections monitor inside this one.
    // Code that needs both must keep that order: taking them the other way round could deadlock.
    std::lock_guard lock(resolutionsMonitor_);
    if (auto entry = FindEntry(viewDisplayResolutions_, view.get()); entry != viewDisplayResolutions_.end())
        entry->second = resolution;
    else
        viewDisplayResolutions_.emplace_back(view, resolution);
    const unsigned w = width->unsignedIntValue();
    const unsigned h = height->unsignedIntValue();
    if (std::shared_ptr<DisplayConnection> connection = display(view.get()))
        connection->requestRenderingResolution({double(w), double(h)});
    NSLog("UIView =%@ ,width =%u ,height =%u \n", Describe(view.get()).c_str(), w, h);
}

void DisplayManager::exchangeViewResolution(const std::shared_ptr<UIView>& view)
{
    if (std::find(viewArray_.begin(), viewArray_.end(), view) == viewArray_.end())
        return;
    std::lock_guard lock(resolutionsMonitor_);
    auto entry = FindEntry(viewDisplayResolutions_, view.get());
    if (entry == viewDisplayResolutions_.end())
        return;
    PlistValue swapped = entry->second.mutableCopy();
    // Both sides are copied out before the entry is overwritten, because objectForKey points into
    // the stored value. A missing side becomes an empty PlistValue.
    const PlistValue width = entry->second.objectForKey("width") ? *entry->second.objectForKey("width") : PlistValue();
    const PlistValue height = entry->second.objectForKey("height") ? *entry->second.objectForKey("height") : PlistValue();
    swapped.setObject(height, "width");
    swapped.setObject(width, "height");
    entry->second = swapped;
    if (std::shared_ptr<DisplayConnection> connection = display(view.get()))
        connection->requestRenderingResolution({double(width.unsignedIntValue()), double(height.unsignedIntValue())});
    NSLog("UIView =%@ , exchange resolution \n", Describe(view.get()).c_str());
}

// Returns a copy, so the caller holds nothing that points into the table once the monitor is
// released.
std::unique_ptr<PlistValue> DisplayManager::viewResolution(const UIView* view) const
{
    std::lock_guard lock(resolutionsMonitor_);
    auto entry = std::find_if(viewDisplayResolutions_.begin(), viewDisplayResolutions_.end(),
                              [view](const auto& item) { return item.first.get() == view; });
    return entry != viewDisplayResolutions_.end() ? std::make_unique<PlistValue>(entry->second) : nullptr;
}

// Searches the connection table, not viewArray_, so it also finds placeholders and a main view
// that is currently out of the array.
std::shared_ptr<DisplayConnection> DisplayManager::display(const UIView* view) const
{
    if (view == nullptr)
        return nullptr;
    std::lock_guard lock(connectionsMonitor_);
    auto entry = std::find_if(viewDisplayConns_.begin(), viewDisplayConns_.end(),
                              [view](const auto& item) { return item.first.get() == view; });
    return entry != viewDisplayConns_.end() ? entry->second : nullptr;
}

void DisplayManager::enumerateDisplaysWithBlock(const ConnectionBlock& block) const
{
    for (const auto& entry : connections())
        if (entry.second->surface() != nullptr)
            block(*entry.second);
}

void DisplayManager::enumerateNonMainDisplaysWithBlock(const ConnectionBlock& block) const
{
    enumerateDisplaysWithBlock([&](DisplayConnection& connection) {
        if (&connection != mainDisplay_.get())
            block(connection);
    });
}

// Connections on another graphics API are skipped, since surfaceMTL() is used only after the api
// check. A surface that EnsureDisplaySurface builds later gets its begin call there.
void DisplayManager::startFrameRendering() const
{
    enumerateDisplaysWithBlock([](DisplayConnection& connection) {
        if (connection.surface()->api == apiMetal)
            BeginSurfaceFrameMTL(*connection.surfaceMTL());
    });
}

void DisplayManager::endFrameRendering() const
{
    enumerateDisplaysWithBlock([](DisplayConnection& connection) {
        if (connection.surface()->api == apiMetal)
            FinishSurfaceFrameMTL(*connection.surfaceMTL());
    });
}

void DisplayManager::present() const
{
    enumerateDisplaysWithBlock([](DisplayConnection& connection) { connection.present(); });
}

// Reaches only connections that have a surface now; the flag is kept so that the setting can be
// read afterwards.
void DisplayManager::setMirrorDisplay(bool mirror)
{
    mirrorDisplay_ = mirror;
    enumerateDisplaysWithBlock([mirror](DisplayConnection& connection) { connection.mirrorSurface(mirror); });
}

// The position in viewArray_ becomes the engine's index, so the keys go out in that order,
// placeholders included. Call it after a change to the array, or the engine goes on using the
// previous keys.
void DisplayManager::updateDisplayListCacheInZeroza()
{
    NSLog("multil updateDisplayListCacheInZeroza \n");
    std::vector<int64_t> keys;
    for (size_t i = 0; i < viewArray_.size(); ++i)
    {
        const UIView* view = viewArray_[i].get();
        NSLog("ZerozaUpdateDisplayListCache view =%@,index=%d\xEF\xBC\x8CviewCount=%d ,displayIdx=%d \n",
              Describe(view).c_str(), int(i), int(i + 1), getViewDisplayIndex(view));
        keys.push_back(view->handle());
    }
    // With no view registered the main view still stands at index 0, so the engine's list is empty
    // only when there is no main view either.
    if (viewArray_.empty())
        if (const std::shared_ptr<UIView> mainView = GetMainRenderingView())
            keys.push_back(mainView->handle());
    NSLog("ZerozaUpdateDisplayListCache in \n");
    ZerozaUpdateDisplayListCache(keys.data(), int32_t(std::min<size_t>(keys.size(), kDisplayListCapacity)));
    NSLog("ZerozaUpdateDisplayListCache out \n");
}

// Finds the lowest free slot and claims it in the same step, so a caller that gives up afterwards
// has to release it. With slots 0 and 2 taken the bitmap is 5; slot 1 is returned and the bitmap
// becomes 7. With slots 0 to 6 taken the result is -1.
int32_t DisplayManager::getDisplayIdx()
{
    for (int32_t slot = 0; slot < kDisplaySlots; ++slot)
        if ((displayIdxBitmap_ & (1u << slot)) == 0)
        {
            displayIdxBitmap_ = uint8_t(displayIdxBitmap_ | (1u << slot));
            return slot;
        }
    return -1;
}

// Asks without claiming. The mask for seven slots is 127, and the answer is false only when all
// seven bits are set.
bool DisplayManager::canGetNextDisplayIdx() const
{
    return (displayIdxBitmap_ & ((1u << kDisplaySlots) - 1)) != ((1u << kDisplaySlots) - 1);
}

void DisplayManager::updateDisplayIdx(int32_t index)
{
    // The range check lets callers pass the -1 of a view without a slot; shifting by a negative
    // count would be undefined. Freeing slot 1 from a bitmap of 7 leaves 5.
    if (index >= 0 && index <= 7)
        displayIdxBitmap_ = uint8_t(displayIdxBitmap_ & ~(1u << index));
}

// Records the number only; the bitmap is not touched, so the slot must already have been claimed
// with getDisplayIdx.
void DisplayManager::setViewDisplayIndex(int32_t index, const std::shared_ptr<UIView>& view)
{
    if (auto entry = FindEntry(viewDisplayIndex_, view.get()); entry != viewDisplayIndex_.end())
        entry->second = index;
    else
        viewDisplayIndex_.emplace_back(view, index);
}

int32_t DisplayManager::getViewDisplayIndex(const UIView* view) const
{
    if (view == nullptr)
        return -1;
    auto entry = std::find_if(viewDisplayIndex_.begin(), viewDisplayIndex_.end(),
                              [view](const auto& item) { return item.first.get() == view; });
    return entry != viewDisplayIndex_.end() ? entry->second : -1;
}

void DisplayManager::registerScreen(const std::shared_ptr<UIScreen>& screen)
{
    displayConnection_.emplace_back(screen, std::make_shared<DisplayConnection>(screen));
}

// Counts connections, not entries of viewArray_. Placeholders count, and so does the main view
// while it is out of the array: [main, placeholder, B] gives 3.
int32_t DisplayManager::displayCount() const
{
    std::lock_guard lock(connectionsMonitor_);
    return int32_t(viewDisplayConns_.size());
}

// The order is that in which connections were filed, which can differ from viewArray_. When C
// takes over the placeholder in [main, placeholder, B], C comes last here, although it has index 1
// in the engine's list.
std::vector<std::shared_ptr<UIView>> DisplayManager::registeredViews() const
{
    std::vector<std::shared_ptr<UIView>> views;
    for (const auto& entry : connections())
        views.push_back(entry.first);
    return views;
}

void DisplayManager::screenDidConnect(const NSNotification& notification)
{
    NSLog("screenDidConnect \n");
    // A notification whose object is not a screen files nothing, but the display list is still
    // handed over below.
    if (auto* screen = dynamic_cast<UIScreen*>(notification.object))
        registerScreen(std::static_pointer_cast<UIScreen>(screen->shared_from_this()));
    updateDisplayListCacheInZeroza();
}

// Screen connections are filed by screen, never under a view, so the lookup by
// view finds none of them: external screens are kept and dropped, not rendered.
void DisplayManager::screenDidDisconnect(const NSNotification& notification)
{
    NSLog("screenDidDisconnect \n");
    auto* screen = dynamic_cast<UIScreen*>(notification.object);
    if (screen != nullptr)
    {
        auto entry = std::find_if(displayConnection_.begin(), displayConnection_.end(),
                                  [screen](const auto& item) { return item.first.get() == screen; });
        if (entry != displayConnection_.end())
            displayConnection_.erase(entry);
    }
    updateDisplayListCacheInZeroza();
}

int32_t GetDisplayCount()
{
    return DisplayManager::Instance().displayCount();
}

// Key 0 marks an empty list entry. A view that comes back null counts as unavailable, because
// display() answers null for it.
bool IsDisplayAvailable(int64_t key)
{
    if (key == 0)
        return false;
    const std::shared_ptr<UIView> view = UIView::viewForHandle(key);
    return DisplayManager::Instance().displayAvailable(view.get());
}

int32_t GetMainDisplayIndex()
{
    return 0;
}

// Does nothing when a usable surface exists, so the size queries can call it each time. It builds
// one when there is none, or when a Metal surface has lost its layer.
void EnsureDisplaySurface(DisplayConnection& connection)
{
    if (connection.view() == nullptr)
        connection.createView(true);
    ZerozaDisplaySurfaceBase* surface = connection.surface();
    const bool missingLayer = surface != nullptr && surface->api == apiMetal && connection.surfaceMTL()->layer == nullptr;
    if (surface != nullptr && !missingLayer)
        return;
    const RenderingSurfaceParams params = {1, -1, -1, SurfaceSRGBRequested(), 0, 0, SurfaceFramebufferOnly(),
                                           SurfaceMemorylessDepth(), 0, 1};
    connection.recreateSurface(params);
    // Asks the connection again instead of using the pointer read above, which dates from before
    // the rebuild. The new surface was not there when startFrameRendering ran, so its frame is
    // begun here.
    if (connection.surface()->api == apiMetal)
        BeginSurfaceFrameMTL(*connection.surfaceMTL());
}

namespace
{
// Null for key 0 and for a view without a connection. The callers then return early, and the size
// queries leave width and height as they were passed in, so those need a value beforehand.
std::shared_ptr<DisplayConnection> ConnectionForKey(int64_t key)
{
    if (key == 0)
        return nullptr;
    const std::shared_ptr<UIView> view = UIView::viewForHandle(key);
    return DisplayManager::Instance().display(view.get());
}
}  // namespace

void PrepareDisplay(int64_t key)
{
    if (std::shared_ptr<DisplayConnection> connection = ConnectionForKey(key))
        EnsureDisplaySurface(*connection);
}

// Gives pixels: the layer's bounds in points times the view's scale. Bounds of 390 by 844 at scale
// 3 give 1170 by 2532.
void GetDisplaySystemSize(int64_t key, int32_t& width, int32_t& height)
{
    std::shared_ptr<DisplayConnection> connection = ConnectionForKey(key);
    if (connection == nullptr)
        return;
    EnsureDisplaySurface(*connection);
    const CGRect bounds = connection->view()->layer()->bounds();
    const float scale = float(connection->view()->contentScaleFactor());
    width = SaturatedInt32(float(bounds.size.width) * scale);
    height = SaturatedInt32(float(bounds.size.height) * scale);
}

// Reports the size the surface is rendered at, which can differ from the view's own size in pixels
// once another resolution was requested. The surface is ensured first, so that there is a shape to
// read.
void GetDisplayRenderingSize(int64_t key, int32_t& width, int32_t& height)
{
    std::shared_ptr<DisplayConnection> connection = ConnectionForKey(key);
    if (connection == nullptr)
        return;
    EnsureDisplaySurface(*connection);
    const SurfaceShape shape = connection->surfaceShape();
    width = int32_t(shape.renderedWidth);
    height = int32_t(shape.renderedHeight);
}

void SetDisplayRenderingResolution(int64_t key, int32_t width, int32_t height)
{
    std::shared_ptr<DisplayConnection> connection = ConnectionForKey(key);
    if (connection == nullptr)
        return;
    EnsureDisplaySurface(*connection);
    NSLog("SetRenderingResolution  w = %d, h=%d \n", width, height);
}

void StartDisplaysFrameRendering()
{
    DisplayManager::Instance().startFrameRendering();
}

void EndDisplaysFrameRendering()
{
    DisplayManager::Instance().endFrameRendering();
}

void DestroyAllDisplaySurfaces()
{
    // The engine may go down after the controller let its displays go (a launch that
    // threw, taken down at the application's end): there is nothing left to make for it.
    if (const DisplayManager* manager = DisplayManager::Existing())
        manager->enumerateDisplaysWithBlock([](DisplayConnection& connection) { connection.destroySurface(); });
}

int32_t GetScreenMaxFramesPerSecond()
{
    return UIScreen::mainScreen()->maximumFramesPerSecond();
}

void SetScreenBrightness(float brightness)
{
    // UIKit's brightness runs from 0 to 1, so 1.5 is set as 1 and -0.2 as 0.
    UIScreen::mainScreen()->setBrightness(std::clamp(brightness, 0.0f, 1.0f));
}

float GetScreenBrightness()
{
    return float(UIScreen::mainScreen()->brightness());
}

// A native scale of 0 or NaN gives 1 before the override is even asked for. Otherwise an override
// counts only when it is above 0: with a native scale of 3, an override of 2 gives 2 and an
// override of 0 gives 3.
double GetScreenScale(const UIScreen& screen)
{
    const double nativeScale = screen.nativeScale();
    if (std::isnan(nativeScale) || nativeScale == 0)
        return 1.0;
    const double override = GetScreenScaleOverride(screen);
    return override > 0 ? override : nativeScale;
}
