#include "sdk/apple/quartzcore/CAMetalLayer.h"

#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {

const NSClassRegistration<CAMetalLayer> registration("CAMetalLayer");

// Whole pixels of a side, or 0 (no drawable) for a negative, NaN or endless one,
// which no unsigned count can hold.
NSUInteger drawableSide(CGFloat side)
{
    constexpr CGFloat kWidest = std::numeric_limits<std::uint32_t>::max();
    return side >= 0 && side <= kWidest ? static_cast<NSUInteger>(side) : 0;
}

} // namespace

// What is on screen, shared by the layer and all its pools.
struct CAMetalPresentedTexture {
    std::mutex mutex;  // taken before a pool's own
    std::shared_ptr<MTLTexture> texture;
    std::weak_ptr<CAMetalDrawablePool> pool;  // whose texture it is
};

// The textures of one drawable size and format, with who holds each.
class CAMetalDrawablePool : public std::enable_shared_from_this<CAMetalDrawablePool> {
public:
    CAMetalDrawablePool(MTLDevice* device, const MTLTextureDescriptor& descriptor,
                        std::shared_ptr<CAMetalPresentedTexture> presented)
        : device_(device), descriptor_(descriptor), presented_(std::move(presented))
    {
    }

    // Null when no texture comes free by the deadline, or when the layer drops
    // the pool meanwhile (retired set): its textures are of a size or format gone.
    std::shared_ptr<CAMetalDrawable> take(std::chrono::steady_clock::time_point deadline, bool* retired)
    {
        std::unique_lock lock(mutex_);
        const auto free = [this] {
            if (retired_)
                return true;
            for (const Slot& slot : slots_)
                if (!slot.lent && !slot.onScreen)
                    return true;
            return false;
        };
        if (!available_.wait_until(lock, deadline, free))
            return nullptr;
        *retired = retired_;
        if (retired_)
            return nullptr;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.lent || slot.onScreen)
                continue;
            if (!slot.texture)
                slot.texture = device_->newTextureWithDescriptor(descriptor_);
            if (!slot.texture)
                return nullptr;
            slot.lent = true;
            return std::make_shared<CAMetalDrawable>(shared_from_this(), i, slot.texture);
        }
        return nullptr;
    }

    void present(std::size_t index)
    {
        std::shared_ptr<CAMetalDrawablePool> previous;
        {
            // One lock over both: the pool whose texture is on screen and the flag
            // that keeps it from being lent change together.
            std::lock_guard shown(presented_->mutex);
            {
                std::lock_guard lock(mutex_);
                for (Slot& slot : slots_)
                    slot.onScreen = false;
                slots_[index].onScreen = true;
                presented_->texture = slots_[index].texture;
            }
            previous = presented_->pool.lock();
            presented_->pool = weak_from_this();
            // A pool of another size or format was on screen: its texture no
            // longer is, and would otherwise stay held back.
            if (previous && previous.get() != this)
                previous->leaveScreen();
        }
        available_.notify_all();
    }

    void leaveScreen()
    {
        {
            std::lock_guard lock(mutex_);
            for (Slot& slot : slots_)
                slot.onScreen = false;
        }
        available_.notify_all();
    }

    void retire()
    {
        {
            std::lock_guard lock(mutex_);
            retired_ = true;
        }
        available_.notify_all();
    }

    void giveBack(std::size_t index)
    {
        {
            std::lock_guard lock(mutex_);
            slots_[index].lent = false;
        }
        available_.notify_all();
    }

private:
    struct Slot {
        std::shared_ptr<MTLTexture> texture;
        bool lent = false;
        bool onScreen = false;
    };

    MTLDevice* const device_;
    const MTLTextureDescriptor descriptor_;
    const std::shared_ptr<CAMetalPresentedTexture> presented_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::array<Slot, CAMetalLayer::kMaximumDrawableCount> slots_;
    bool retired_ = false;
};

CAMetalDrawable::CAMetalDrawable(std::shared_ptr<CAMetalDrawablePool> pool, std::size_t slot,
                                 std::shared_ptr<MTLTexture> texture)
    : pool_(std::move(pool)), slot_(slot), texture_(std::move(texture))
{
}

CAMetalDrawable::~CAMetalDrawable()
{
    pool_->giveBack(slot_);
}

void CAMetalDrawable::present()
{
    // A drawable is shown once: presented again, say by a second command
    // buffer, it would put its old picture back over newer ones.
    if (presented_.exchange(true))
        return;
    pool_->present(slot_);
}

CAMetalLayer::CAMetalLayer() : presented_(std::make_shared<CAMetalPresentedTexture>()) {}

CAMetalLayer::~CAMetalLayer() = default;

MTLDevice* CAMetalLayer::device() const
{
    return read(device_);
}

void CAMetalLayer::setDevice(MTLDevice* device)
{
    NSSynchronized lock(monitor());
    device_ = device;
    resetPool();
}

MTLPixelFormat CAMetalLayer::pixelFormat() const
{
    return read(pixelFormat_);
}

void CAMetalLayer::setPixelFormat(MTLPixelFormat format)
{
    NSSynchronized lock(monitor());
    pixelFormat_ = format;
    resetPool();
}

bool CAMetalLayer::framebufferOnly() const
{
    return read(framebufferOnly_);
}

void CAMetalLayer::setFramebufferOnly(bool framebufferOnly)
{
    NSSynchronized lock(monitor());
    framebufferOnly_ = framebufferOnly;
    resetPool();
}

CGSize CAMetalLayer::drawableSize() const
{
    return read(drawableSize_);
}

void CAMetalLayer::setDrawableSize(const CGSize& size)
{
    NSSynchronized lock(monitor());
    if (size == drawableSize_)
        return;
    drawableSize_ = size;
    resetPool();
}

void CAMetalLayer::resetPool()
{
    // Drawables still out keep the old pool alive until they are dropped; a
    // request waiting on it goes on to the pool of the new size or format.
    if (pool_)
        pool_->retire();
    pool_.reset();
}

std::shared_ptr<CAMetalDrawable> CAMetalLayer::nextDrawable()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::shared_ptr<CAMetalDrawablePool> pool;
        {
            NSSynchronized lock(monitor());
            const NSUInteger width = drawableSide(drawableSize_.width);
            const NSUInteger height = drawableSide(drawableSize_.height);
            if (!device_ || width == 0 || height == 0)
                return nullptr;
            if (!pool_) {
                MTLTextureDescriptor descriptor =
                    MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(pixelFormat_, width, height, false);
                descriptor.usage = framebufferOnly_ ? MTLTextureUsageRenderTarget
                                                    : MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
                pool_ = std::make_shared<CAMetalDrawablePool>(device_, descriptor, presented_);
            }
            pool = pool_;
        }
        // Waiting happens outside the layer's monitor, which the renderer also takes.
        bool retired = false;
        auto drawable = pool->take(deadline, &retired);
        if (!retired)
            return drawable;
    }
}

std::shared_ptr<MTLTexture> CAMetalLayer::presentedTexture() const
{
    std::lock_guard lock(presented_->mutex);
    return presented_->texture;
}
