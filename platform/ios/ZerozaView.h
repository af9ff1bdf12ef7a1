#pragma once
// The views the player renders into. ZerozaRenderingView picks the layer
// class for the rendering API; ZerozaView keeps its surface in step with its
// bounds, scale and orientation.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ios/RenderingSurfaceParams.h"
#include "sdk/apple/uikit/UIView.h"

class DisplayConnection;
class DisplayManager;
class RenderPluginDelegate;

class ZerozaRenderingView : public UIView
{
public:
    using UIView::UIView;
    // None until InitializeForAPI; then CAMetalLayer for Metal, CALayer otherwise.
    const NSClass* layerClass() const override;
    static void InitializeForAPI(int32_t api);
};

// Subviews that want to hear of every layout of the player's view.
class ZerozaViewLayoutListener
{
public:
    virtual ~ZerozaViewLayoutListener() = default;
    virtual void onZerozaUpdateViewLayout() = 0;
};

class ZerozaView : public ZerozaRenderingView
{
public:
    explicit ZerozaView(const CGRect& frame, double scaleFactor = 1.0);
    // Made without telling the screen state of its size: a view that only holds a place.
    struct QuietTag
    {
    };
    ZerozaView(const CGRect& frame, double scaleFactor, QuietTag);
    // A view over the main screen's bounds at its scale.
    static std::shared_ptr<ZerozaView> initFromMainScreen();
    // One over the same bounds that holds a removed view's place in the display
    // list: it shows nothing, so the screen state stays the main view's.
    static std::shared_ptr<ZerozaView> placeholderFromMainScreen();

    int32_t contentOrientation() const { return curOrientation_; }
    bool isRotating() const { return viewIsRotating_; }
    bool shouldRecreateView() const { return shouldRecreateView_; }

    // Tells the screen state the new size; true when the orientation turned
    // between portrait and landscape.
    bool onUpdateSurfaceSize(CGSize size);
    void boundsUpdated();
    // Each delivery goes to the engine's touch input.
    void touchesBegan(const UITouchSet& touches, const UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, const UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, const UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, const UIEvent* event) override;
    void layoutSubviews() override;
    void safeAreaInsetsDidChange() override;
    void recreateRenderingSurfaceIfNeeded();
    void recreateRenderingSurface();

    void willRotateToOrientation(int32_t orientation, int32_t fromOrientation);
    void didRotate();

    // Hardware keys: none while the on-screen keyboard edits, nor while an
    // external keyboard types into a responder inside the rendering view.
    std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const override;
    static bool hasFirstResponderInHeirachy(const UIView& view);
    static bool isValidCodeForButton(int32_t code);
    void handleCommand(UIKeyCommand& command);
    // Once per frame: releases the keys whose commands stopped.
    void processKeyboard();

private:
    void updateSafeAreaAndCutouts();
    // Tells the connection the layer's size and scale and asks for the size they make.
    void askForLayoutSize(DisplayConnection& connection, const DisplayManager& manager);
    // The host's resolution for this view, else the frame in layer pixels.
    CGSize wantedSurfaceSize() const;
    // A rebuild's parameters before the render delegate sees them.
    RenderingSurfaceParams surfaceParams() const;

    int32_t curOrientation_ = 0;
    // What the last size update made of the orientation.
    int32_t sizedOrientation_ = 0;
    bool shouldRecreateView_ = false;
    bool viewIsRotating_ = false;
    CGSize surfaceSize_{};
    // The last rebuild's parameters, as the view asked for them and as the render delegate left them.
    RenderingSurfaceParams lastAsked_{};
    RenderingSurfaceParams lastBuilt_{};
    // The delegate that left lastBuilt_: another one, or none, may leave other parameters.
    std::weak_ptr<RenderPluginDelegate> lastDelegate_;
};

// Set by the graphics start-up; surfaces are only rebuilt afterwards.
void SetGraphicsInitialized(bool initialized);
bool IsGraphicsInitialized();
