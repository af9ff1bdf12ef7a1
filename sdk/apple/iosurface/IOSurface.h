#pragma once
// A lockable block of pixel memory shared between the CPU and the GPU, with a
// process-wide id. Textures can be made over it, so a rendered frame reaches a
// pixel buffer without a copy.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using IOSurfaceID = uint32_t;
using IOReturn = int32_t;

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnNotLocked = static_cast<IOReturn>(0xE00002CDu);
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2u);

enum IOSurfaceLockOptions : uint32_t {
  kIOSurfaceLockReadOnly = 0x1,
  // Do not wait for GPU work that writes the surface.
  kIOSurfaceLockAvoidSync = 0x2,
};

// One plane of a multi-plane surface (for example luma and chroma of a video frame).
struct IOSurfacePlaneProperties {
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerElement = 0;
  size_t bytesPerRow = 0;  // 0: computed
};

struct IOSurfaceProperties {
  size_t width = 0;
  size_t height = 0;
  uint32_t pixelFormat = 0;  // four-character code
  size_t bytesPerElement = 0;
  size_t bytesPerRow = 0;  // 0: computed
  std::vector<IOSurfacePlaneProperties> planes;  // empty: one plane of the sizes above
};

class IOSurface;
using IOSurfaceRef = std::shared_ptr<IOSurface>;

class IOSurface : public std::enable_shared_from_this<IOSurface> {
 public:
  // Rows are aligned to this many bytes when bytesPerRow is computed.
  static constexpr size_t kRowAlignment = 64;
  // The memory starts on a page so that a GPU driver can import it.
  static constexpr size_t kBaseAlignment = 4096;
  // The memory after each plane holds its rows rounded up to this many, which
  // a GPU laying out a linear image over the plane may claim (270 -> 272).
  static constexpr size_t kRowCountAlignment = 16;

  // Returns null (and allocates nothing) when the properties are inconsistent.
  static IOSurfaceRef create(const IOSurfaceProperties& properties);
  // The live surface with this id, or null.
  static IOSurfaceRef lookup(IOSurfaceID id);
  // Tests only: the id the next surface tries first, so that a test reaches the wrap.
  static void setNextIDForTesting(IOSurfaceID id);

  ~IOSurface();
  IOSurface(const IOSurface&) = delete;
  IOSurface& operator=(const IOSurface&) = delete;

  IOSurfaceID getID() const { return id_; }
  uint32_t getPixelFormat() const { return pixelFormat_; }
  size_t getWidth() const { return getWidthOfPlane(0); }
  size_t getHeight() const { return getHeightOfPlane(0); }
  size_t getBytesPerElement() const { return getBytesPerElementOfPlane(0); }
  size_t getBytesPerRow() const { return getBytesPerRowOfPlane(0); }
  size_t getAllocSize() const { return allocSize_; }
  void* getBaseAddress() const { return memory_; }

  size_t getPlaneCount() const { return planes_.size(); }
  size_t getWidthOfPlane(size_t plane) const;
  size_t getHeightOfPlane(size_t plane) const;
  size_t getBytesPerElementOfPlane(size_t plane) const;
  size_t getBytesPerRowOfPlane(size_t plane) const;
  void* getBaseAddressOfPlane(size_t plane) const;

  // Locks for CPU access. Unless kIOSurfaceLockAvoidSync is given, waits until
  // every committed GPU write to the surface has completed. `seed` (optional)
  // receives the modification count.
  IOReturn lock(uint32_t options, uint32_t* seed);
  // Unlocking a write lock counts as a modification. The read-only option must
  // be the lock's: otherwise kIOReturnBadArgument, and the lock stays held.
  IOReturn unlock(uint32_t options, uint32_t* seed);
  // Changes with every write: CPU write unlock or completed GPU write.
  uint32_t getSeed() const;

  // The record of committed GPU work that writes the surface. The GPU side calls
  // beginGPUWrite when it commits such work and endGPUWrite when it completes.
  void beginGPUWrite();
  void endGPUWrite();
  size_t pendingGPUWrites() const;

  void incrementUseCount();
  void decrementUseCount();
  bool isInUse() const;

 private:
  struct Plane {
    size_t width, height, bytesPerElement, bytesPerRow, offset;
  };
  IOSurface(IOSurfaceID id, uint32_t pixelFormat, std::vector<Plane> planes, void* memory, size_t allocSize);

  const IOSurfaceID id_;
  const uint32_t pixelFormat_;
  const std::vector<Plane> planes_;
  void* const memory_;
  const size_t allocSize_;

  mutable std::mutex mutex_;
  std::condition_variable gpuIdle_;
  size_t pendingGPUWrites_ = 0;
  int readOnlyLocks_ = 0;
  int writeLocks_ = 0;
  uint32_t seed_ = 0;
  int useCount_ = 0;
};
