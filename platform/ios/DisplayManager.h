#pragma once
// The registry of the views the player renders into: the main view (slot 0)
// and up to six host views (slots 1 to 6), each with its display connection
// and its requested resolution. Main thread, except present.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

class DisplayConnection;
class UIScreen;
class UIView;
struct NSNotification;
struct ZerozaDisplaySurfaceBase;

class DisplayManager : public NSObject
{
public:
    static constexpr int32_t kDisplaySlots = 7;
    using ConnectionBlock = std::function<void(DisplayConnection&)>;

    static void Initialize();
    static DisplayManager& Instance();
    // The instance when there is one; never makes one.
    static DisplayManager* Existing();
    static void Destroy();

    DisplayManager();
    ~DisplayManager() override;

    void initMainDisplay();
    void registerView(const std::shared_ptr<UIView>& view);
    void unregisterView(const std::shared_ptr<UIView>& view);
    void cleanupViews();
    bool isMainDisplayAvailable() const;
    std::shared_ptr<UIView> viewForDisplaySurface(const ZerozaDisplaySurfaceBase* surface) const;
    // {"width", "height"}; refused for views not registered.
    void setViewResolution(const PlistValue& resolution, const std::shared_ptr<UIView>& view);
    // Swaps the stored width and height when the view turns.
    void exchangeViewResolution(const std::shared_ptr<UIView>& view);
    // The stored resolution of the view, null when none.
    std::unique_ptr<PlistValue> viewResolution(const UIView* view) const;

    int32_t displayCount() const;
    // The connection of a registered view, null for anything else.
    std::shared_ptr<DisplayConnection> display(const UIView* view) const;
    bool displayAvailable(const UIView* view) const { return display(view) != nullptr; }

    // Over the connections that have a surface, on a copy of the table.
    void enumerateDisplaysWithBlock(const ConnectionBlock& block) const;
    void enumerateNonMainDisplaysWithBlock(const ConnectionBlock& block) const;
    void startFrameRendering() const;
    void endFrameRendering() const;
    void present() const;
    bool mirrorDisplay() const { return mirrorDisplay_; }
    void setMirrorDisplay(bool mirror);
    // Hands the registered views, in display order, to the engine's display list.
    void updateDisplayListCacheInZeroza();

    // Slots.
    int32_t getDisplayIdx();
    bool canGetNextDisplayIdx() const;
    void updateDisplayIdx(int32_t index);
    void setViewDisplayIndex(int32_t index, const std::shared_ptr<UIView>& view);
    int32_t getViewDisplayIndex(const UIView* view) const;
    uint8_t displayIdxBitmap() const { return displayIdxBitmap_; }

    void registerScreen(const std::shared_ptr<UIScreen>& screen);
    std::shared_ptr<DisplayConnection> mainDisplay() const { return mainDisplay_; }
    const std::vector<std::shared_ptr<UIView>>& viewArray() const { return viewArray_; }
    // The registered views (main view included) in registration order.
    std::vector<std::shared_ptr<UIView>> registeredViews() const;

private:
    template<class Value>
    using ViewTable = std::vector<std::pair<std::shared_ptr<UIView>, Value>>;

    void screenDidConnect(const NSNotification& notification);
    void screenDidDisconnect(const NSNotification& notification);
    std::shared_ptr<DisplayConnection> makeConnectionForView(const std::shared_ptr<UIView>& view) const;
    // Frees the view's slot and forgets the slot number it had.
    void releaseSlotOf(const UIView* view);
    // A view that stands in for a removed one: neither the main view nor the holder of a slot.
    bool isPlaceholder(const UIView* view) const;
    void addConnection(const std::shared_ptr<UIView>& view, std::shared_ptr<DisplayConnection> connection);
    void removeConnection(const UIView* view);
    // A copy taken under the monitor: the render thread walks it while the main thread registers views.
    ViewTable<std::shared_ptr<DisplayConnection>> connections() const;
    // Destroys the connection's surface 100 ms later on the main queue; never the main display's.
    void releaseConnectionLater(std::shared_ptr<DisplayConnection> connection, const char* const* logLines) const;

    std::vector<std::pair<std::shared_ptr<UIScreen>, std::shared_ptr<DisplayConnection>>> displayConnection_;
    std::shared_ptr<DisplayConnection> mainDisplay_;
    uint8_t displayIdxBitmap_ = 0;
    bool mirrorDisplay_ = false;
    ViewTable<int32_t> viewDisplayIndex_;
    ViewTable<std::shared_ptr<DisplayConnection>> viewDisplayConns_;
    mutable std::mutex connectionsMonitor_;
    std::vector<std::shared_ptr<UIView>> viewArray_;
    ViewTable<PlistValue> viewDisplayResolutions_;
    // The monitor of the resolutions table.
    mutable std::recursive_mutex resolutionsMonitor_;
};

// The engine's display queries; a key is the view handle the display list holds.
int32_t GetDisplayCount();
bool IsDisplayAvailable(int64_t key);
int32_t GetMainDisplayIndex();
void EnsureDisplaySurface(DisplayConnection& connection);
void PrepareDisplay(int64_t key);
void GetDisplaySystemSize(int64_t key, int32_t& width, int32_t& height);
void GetDisplayRenderingSize(int64_t key, int32_t& width, int32_t& height);
void SetDisplayRenderingResolution(int64_t key, int32_t width, int32_t height);
void StartDisplaysFrameRendering();
void EndDisplaysFrameRendering();
void DestroyAllDisplaySurfaces();
int32_t GetScreenMaxFramesPerSecond();
void SetScreenBrightness(float brightness);
float GetScreenBrightness();
// The scale views on the screen render at: the player's override when one applies, else the native scale.
double GetScreenScale(const UIScreen& screen);
