#pragma once
// Ordering between encoders and command buffers, and GPU timestamps.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/metal/MTLResource.h"

// Orders work of encoders in one queue: an encoder that waits for a fence runs
// after the encoder that updated it.
class MTLFence : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
};

// A 64-bit value that command buffers wait for and signal.
class MTLEvent : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
};

// An event whose value the CPU can read, set and wait for.
class MTLSharedEvent : public MTLEvent {
 public:
  virtual uint64_t signaledValue() const = 0;
  virtual void setSignaledValue(uint64_t value) = 0;
  // True when the value was reached before the timeout.
  virtual bool waitUntilSignaledValue(uint64_t value, uint64_t timeoutMilliseconds) = 0;
};

constexpr const char* MTLCommonCounterSetTimestamp = "timestamp";

// A group of GPU counters sampled together; devices here offer the timestamp set.
class MTLCounterSet {
 public:
  explicit MTLCounterSet(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

struct MTLCounterResultTimestamp {
  uint64_t timestamp;
};
// A sample index that was never written resolves to this value.
constexpr uint64_t MTLCounterErrorValue = ~uint64_t(0);

struct MTLCounterSampleBufferDescriptor {
  std::shared_ptr<MTLCounterSet> counterSet;
  MTLStorageMode storageMode = MTLStorageModeShared;
  NSUInteger sampleCount = 0;
  std::string label;
};

class MTLCounterSampleBuffer : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual NSUInteger sampleCount() const = 0;
  // Timestamps (in nanoseconds of the GPU clock) of the samples in the range;
  // empty (no data) for a range outside the buffer. Unwritten samples resolve
  // to MTLCounterErrorValue.
  virtual std::vector<MTLCounterResultTimestamp> resolveCounterRange(NSRange range) = 0;
};
