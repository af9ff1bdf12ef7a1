#pragma once
// One display the player renders into: a view (the main view or a host
// view), its window and screen, and its render surface record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ios/RenderingSurfaceParams.h"
#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSObject.h"

class UIScreen;
class UIView;
class UIWindow;
struct ZerozaDisplaySurfaceBase;
struct ZerozaDisplaySurfaceMTL;

// The sizes and settings the last rebuild gave a connection's record.
struct SurfaceShape
{
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t systemWidth = 0;
    uint32_t systemHeight = 0;
    int32_t msaaSamples = 0;
    int32_t srgb = 0;
    int32_t wideColor = 0;
    int32_t hdr = 0;
    int32_t memorylessDepth = 0;
    // What the engine renders at: the target size unless the device refused the target.
    uint32_t renderedWidth = 0;
    uint32_t renderedHeight = 0;
};

class DisplayConnection : public NSObject
{
public:
    // init: the connection is made for a screen; it takes the screen's preferred mode.
    explicit DisplayConnection(std::shared_ptr<UIScreen> screen);
    ~DisplayConnection() override;

    void createWithWindow(std::shared_ptr<UIWindow> window, std::shared_ptr<UIView> view);
    void createView(bool useRenderingView, bool showRightAway = true);
    void shouldShowWindow(bool show);
    // Creates the record for the selected rendering API when there is none.
    ZerozaDisplaySurfaceBase* initRendering();
    void recreateSurface(const RenderingSurfaceParams& params);
    void destroySurface();
    // On the presenting thread; applies a requested size change afterwards.
    void present();
    void requestRenderingResolution(CGSize size);
    // The main thread rebuilt the surface for what its view wants now: a size
    // asked for before that is no longer built by the next present.
    void requestServed();
    void mirrorSurface(bool mirror);

    const std::shared_ptr<UIScreen>& screen() const { return screen_; }
    const std::shared_ptr<UIWindow>& window() const { return window_; }
    const std::shared_ptr<UIView>& view() const { return view_; }
    CGSize screenSize() const { return screenSize_; }
    ZerozaDisplaySurfaceBase* surface() const { return surface_.get(); }
    // Only valid for a Metal record.
    ZerozaDisplaySurfaceMTL* surfaceMTL() const;
    // Set by layout on the main thread, read by a rebuild on the presenting thread.
    float scaleFactor() const;
    void setScaleFactor(float scale);
    CGSize layerSize() const;
    void setLayerSize(CGSize size);
    CGSize requestedRenderingSize() const;
    bool needRecreateSurface() const { return needRecreateSurface_.load(std::memory_order_acquire); }
    // For the main thread: a present may be rebuilding the record on the presenting thread meanwhile.
    SurfaceShape surfaceShape() const;

private:
    std::shared_ptr<UIScreen> screen_;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIView> view_;
    CGSize screenSize_{};
    std::unique_ptr<ZerozaDisplaySurfaceBase> surface_;
    bool mirror_ = false;
    // Written on the main thread, taken by present on the presenting thread.
    mutable std::mutex requestMutex_;
    float scaleFactor_ = 1;
    CGSize layerSize_{};
    CGSize requestedRenderingSize_{-1, -1};
    std::atomic<bool> needRecreateSurface_{false};
    // Published by every rebuild, whichever thread ran it.
    mutable std::mutex shapeMutex_;
    SurfaceShape shape_;
};

using DisplayConnectionPtr = std::shared_ptr<DisplayConnection>;
