#pragma once

#include <functional>
#include <memory>

#include "sdk/apple/metal/MTLResource.h"

class MTLCommandBuffer;
class MTLRenderCommandEncoder;
class MTLParallelRenderCommandEncoder;
class MTLComputeCommandEncoder;
class MTLBlitCommandEncoder;
class MTLCommandEncoder;
class MTLResourceStateCommandEncoder;
class MTLEvent;
struct MTLRenderPassDescriptor;
class NSError;
using NSErrorPtr = std::shared_ptr<NSError>;

// Something shown on screen once the command buffer that renders it is done.
class MTLDrawable {
 public:
  virtual ~MTLDrawable() = default;
  virtual void present() = 0;
  virtual void presentAfterMinimumDuration(double duration) { (void)duration; present(); }
};

using MTLCommandBufferHandler = std::function<void(MTLCommandBuffer*)>;

enum MTLCommandBufferErrorOption : NSUInteger {
  MTLCommandBufferErrorOptionNone = 0,
  MTLCommandBufferErrorOptionEncoderExecutionStatus = 1,
};

struct MTLCommandBufferDescriptor {
  bool retainedReferences = true;
  // Accepted; the stand-in reports no per-encoder execution status.
  MTLCommandBufferErrorOption errorOptions = MTLCommandBufferErrorOptionNone;
};

// Key of the encoder information in a command buffer error's details.
constexpr const char* MTLCommandBufferEncoderInfoErrorKey = "MTLCommandBufferEncoderInfoErrorKey";

// Domain and codes of the error of a command buffer whose status is Error.
constexpr const char* MTLCommandBufferErrorDomain = "MTLCommandBufferErrorDomain";
enum MTLCommandBufferError : NSInteger {
  MTLCommandBufferErrorNone = 0,
  MTLCommandBufferErrorInternal = 1,
  MTLCommandBufferErrorOutOfMemory = 8,
  MTLCommandBufferErrorDeviceRemoved = 11,
};

class MTLCommandBuffer : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual MTLCommandBufferStatus status() const = 0;
  // Set when the status is Error.
  virtual const NSErrorPtr* error() const = 0;
  virtual bool retainedReferences() const = 0;

  // One encoder may be open at a time; null when another one is still open or
  // the buffer was committed.
  virtual std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(
      const MTLRenderPassDescriptor& descriptor) = 0;
  virtual std::shared_ptr<MTLParallelRenderCommandEncoder> parallelRenderCommandEncoderWithDescriptor(
      const MTLRenderPassDescriptor& descriptor) = 0;
  virtual std::shared_ptr<MTLComputeCommandEncoder> computeCommandEncoder() = 0;
  virtual std::shared_ptr<MTLBlitCommandEncoder> blitCommandEncoder() = 0;
  virtual std::shared_ptr<MTLResourceStateCommandEncoder> resourceStateCommandEncoder() = 0;

  // Handlers run in the order added, on the queue's completion thread.
  virtual void addScheduledHandler(MTLCommandBufferHandler handler) = 0;
  virtual void addCompletedHandler(MTLCommandBufferHandler handler) = 0;
  virtual void presentDrawable(std::shared_ptr<MTLDrawable> drawable) = 0;
  virtual void presentDrawableAfterMinimumDuration(std::shared_ptr<MTLDrawable> drawable, double duration) = 0;
  virtual void encodeWaitForEvent(std::shared_ptr<MTLEvent> event, uint64_t value) = 0;
  virtual void encodeSignalEvent(std::shared_ptr<MTLEvent> event, uint64_t value) = 0;

  virtual void enqueue() = 0;
  virtual void commit() = 0;
  virtual void waitUntilScheduled() = 0;
  virtual void waitUntilCompleted() = 0;

  // When the GPU started and finished the work, in seconds of the GPU's
  // clock (their difference is the GPU time); 0 until completed.
  virtual double GPUStartTime() const = 0;
  virtual double GPUEndTime() const = 0;

  virtual void pushDebugGroup(const std::string& name) = 0;
  virtual void popDebugGroup() = 0;
};

class MTLCommandQueue : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  // Blocks while the queue's maximum of uncompleted command buffers exists.
  // Each of the three may give null: no command buffer could be made.
  virtual std::shared_ptr<MTLCommandBuffer> commandBuffer() = 0;
  // A command buffer that does not keep the resources it uses alive.
  virtual std::shared_ptr<MTLCommandBuffer> commandBufferWithUnretainedReferences() = 0;
  virtual std::shared_ptr<MTLCommandBuffer> commandBufferWithDescriptor(const MTLCommandBufferDescriptor& descriptor) = 0;
};
