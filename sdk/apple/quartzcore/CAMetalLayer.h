#pragma once

#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLTypes.h"
#include "sdk/apple/quartzcore/CALayer.h"

#include <atomic>
#include <memory>

class MTLDevice;
class MTLTexture;
class CAMetalLayer;
class CAMetalDrawablePool;
struct CAMetalPresentedTexture;

// One of the layer's textures, lent out until it is presented and replaced on
// screen, or dropped unpresented.
class CAMetalDrawable : public MTLDrawable {
public:
    CAMetalDrawable(std::shared_ptr<CAMetalDrawablePool> pool, std::size_t slot, std::shared_ptr<MTLTexture> texture);
    ~CAMetalDrawable() override;

    const std::shared_ptr<MTLTexture>& texture() const { return texture_; }
    // Shows the texture (the command buffer calls it once its work is done).
    void present() override;

private:
    std::shared_ptr<CAMetalDrawablePool> pool_;
    std::size_t slot_;
    std::shared_ptr<MTLTexture> texture_;
    std::atomic<bool> presented_{false};
};

// A layer whose contents are drawables from a pool of three textures of
// drawableSize. Nothing is composited: the last presented texture stays
// readable (presentedTexture) for hosts and tests.
class CAMetalLayer : public CALayer {
public:
    static constexpr std::size_t kMaximumDrawableCount = 3;

    CAMetalLayer();
    ~CAMetalLayer() override;

    MTLDevice* device() const;
    void setDevice(MTLDevice* device);
    MTLPixelFormat pixelFormat() const;
    void setPixelFormat(MTLPixelFormat format);
    bool framebufferOnly() const;
    void setFramebufferOnly(bool framebufferOnly);
    CGSize drawableSize() const;
    void setDrawableSize(const CGSize& size);
    bool presentsWithTransaction() const { return read(presentsWithTransaction_); }
    void setPresentsWithTransaction(bool value) { write(presentsWithTransaction_, value); }
    bool drawsAsynchronously() const { return read(drawsAsynchronously_); }
    void setDrawsAsynchronously(bool value) { write(drawsAsynchronously_, value); }

    // Waits up to one second for a free texture; null without a device, with an
    // empty size, or when all three stay in use.
    std::shared_ptr<CAMetalDrawable> nextDrawable();
    std::shared_ptr<MTLTexture> presentedTexture() const;

private:
    void resetPool();

    MTLDevice* device_ = nullptr;
    MTLPixelFormat pixelFormat_ = MTLPixelFormatBGRA8Unorm;
    bool framebufferOnly_ = true;
    CGSize drawableSize_{};
    bool presentsWithTransaction_ = false;
    bool drawsAsynchronously_ = false;
    std::shared_ptr<CAMetalDrawablePool> pool_;
    // Kept across pool changes so a resize does not blank the screen.
    std::shared_ptr<CAMetalPresentedTexture> presented_;
};
