/*
 * Backs each surface with one zeroed, aligned block that holds its planes one after another, and
 * finds live surfaces by id through a process-wide registry. create checks the layout, allocates
 * and registers; the destructor unregisters and frees. The registry has its own mutex, while each
 * surface's mutex guards its lock counts, seed, pending GPU writes and use count. GPU writes are
 * bracketed by beginGPUWrite and endGPUWrite, and lock waits for them to drain unless its options
 * say otherwise.
 */
#include "sdk/apple/iosurface/IOSurface.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// Live surfaces by id. Entries are weak: a surface lives as long as its owners.
struct Registry {
  std::mutex mutex;
  IOSurfaceID nextID = 1;
  std::unordered_map<IOSurfaceID, std::weak_ptr<IOSurface>> surfaces;
};

// Never destroyed: surfaces released by completion threads during exit still look themselves up.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

bool multiplyFits(size_t a, size_t b, size_t* out) { return !__builtin_mul_overflow(a, b, out); }

bool addFits(size_t a, size_t b, size_t* out) { return !__builtin_add_overflow(a, b, out); }

// Checked, as plane sizes near SIZE_MAX would otherwise wrap to a small allocation.
bool alignUpFits(size_t value, size_t alignment, size_t* out) {
  // Adds, then divides down: 100 aligned to 64 becomes 163, then 128. The alignment must not be 0,
  // and out is meaningless when this returns false.
  if (!addFits(value, alignment - 1, out)) return false;
  *out = *out / alignment * alignment;
  return true;
}

}  // namespace

IOSurfaceRef IOSurface::create(const IOSurfaceProperties& properties) {
  // A request without planes becomes a single plane, so the rest of the code has one case and such
  // a surface answers for plane 0.
  std::vector<IOSurfacePlaneProperties> requested = properties.planes;
  if (requested.empty())
    requested.push_back({properties.width, properties.height, properties.bytesPerElement, properties.bytesPerRow});

  std::vector<Plane> planes;
  size_t offset = 0;
  for (const IOSurfacePlaneProperties& p : requested) {
    size_t minRow = 0;
    if (p.width == 0 || p.height == 0 || p.bytesPerElement == 0 || !multiplyFits(p.width, p.bytesPerElement, &minRow))
      return nullptr;
    // A row size given by the caller is kept as it is, even if unaligned, and refused only when a
    // row of pixels would not fit. Zero asks for the smallest aligned size.
    size_t bytesPerRow = p.bytesPerRow;
    if (!bytesPerRow && !alignUpFits(minRow, kRowAlignment, &bytesPerRow)) return nullptr;
    if (bytesPerRow < minRow) return nullptr;
    // The next plane starts after this one's rounded-up rows, which a GPU image
    // over this plane may claim.
    size_t paddedRows = 0;
    size_t paddedPlaneSize = 0;
    size_t paddedEnd = 0;
    if (!alignUpFits(p.height, kRowCountAlignment, &paddedRows) ||
        !multiplyFits(bytesPerRow, paddedRows, &paddedPlaneSize) || !addFits(offset, paddedPlaneSize, &paddedEnd))
      return nullptr;
    planes.push_back({p.width, p.height, p.bytesPerElement, bytesPerRow, offset});
    if (!alignUpFits(paddedEnd, kBaseAlignment, &offset)) return nullptr;
  }
  const size_t allocSize = offset;
  // The last offset was rounded up to kBaseAlignment, so the size is a multiple of the alignment,
  // as aligned_alloc asks.
  void* memory = std::aligned_alloc(kBaseAlignment, allocSize);
  if (!memory) return nullptr;
  std::memset(memory, 0, allocSize);

  Registry& r = registry();
  // Held from choosing the id until it is registered, so two threads cannot settle on the same
  // one.
  std::lock_guard<std::mutex> guard(r.mutex);
  // After 2^32 surfaces the ids wrap: 0 names none, and a live surface keeps its id.
  IOSurfaceID id = r.nextID++;
  while (id == 0 || r.surfaces.count(id)) id = r.nextID++;
  IOSurfaceRef surface(new IOSurface(id, properties.pixelFormat, std::move(planes), memory, allocSize));
  r.surfaces[id] = surface;
  return surface;
}

// Lets a test reach the wrap quickly: from the highest id, the next surface takes it, and the one
// after skips 0 and tries 1.
void IOSurface::setNextIDForTesting(IOSurfaceID id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.nextID = id;
}

IOSurfaceRef IOSurface::lookup(IOSurfaceID id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.surfaces.find(id);
  // The entry can outlast its surface for a moment, between the last owner letting go and the
  // destructor's erase. lock() then gives null.
  return it == r.surfaces.end() ? nullptr : it->second.lock();
}

IOSurface::IOSurface(IOSurfaceID id, uint32_t pixelFormat, std::vector<Plane> planes, void* memory, size_t allocSize)
    : id_(id), pixelFormat_(pixelFormat), planes_(std::move(planes)), memory_(memory), allocSize_(allocSize) {}

IOSurface::~IOSurface() {
  {
    // The destructor takes the registry's mutex, so the last reference must not be dropped by code
    // that holds it.
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.surfaces.erase(id_);
  }
  std::free(memory_);
}

size_t IOSurface::getWidthOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].width : 0; }
size_t IOSurface::getHeightOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].height : 0; }
size_t IOSurface::getBytesPerElementOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerElement : 0;
}
size_t IOSurface::getBytesPerRowOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}
void* IOSurface::getBaseAddressOfPlane(size_t plane) const {
  return plane < planes_.size() ? static_cast<char*>(memory_) + planes_[plane].offset : nullptr;
}

IOReturn IOSurface::lock(uint32_t options, uint32_t* seed) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Waiting releases the mutex, which lets endGPUWrite in. Read-only locks wait as well.
  if (!(options & kIOSurfaceLockAvoidSync)) gpuIdle_.wait(guard, [this] { return pendingGPUWrites_ == 0; });
  // Locks are counted, not exclusive: they nest, and readers and writers do not block each other.
  ++(options & kIOSurfaceLockReadOnly ? readOnlyLocks_ : writeLocks_);
  if (seed) *seed = seed_;
  return kIOReturnSuccess;
}

IOReturn IOSurface::unlock(uint32_t options, uint32_t* seed) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (readOnlyLocks_ == 0 && writeLocks_ == 0) return kIOReturnNotLocked;
  const bool readOnly = options & kIOSurfaceLockReadOnly;
  int& locks = readOnly ? readOnlyLocks_ : writeLocks_;
  // Locked, but in the other mode: a read-only lock cannot be undone by a write unlock.
  if (locks == 0) return kIOReturnBadArgument;
  --locks;
  // Only a write unlock changes the seed, so an unchanged seed tells a reader its copy is still
  // current.
  if (!readOnly) ++seed_;
  if (seed) *seed = seed_;
  return kIOReturnSuccess;
}

uint32_t IOSurface::getSeed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return seed_;
}

void IOSurface::beginGPUWrite() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++pendingGPUWrites_;
}

void IOSurface::endGPUWrite() {
  std::lock_guard<std::mutex> guard(mutex_);
  // An end without a begin is ignored. Counting below zero would leave lock waiting for a zero
  // that never comes.
  if (pendingGPUWrites_ == 0) return;
  --pendingGPUWrites_;
  ++seed_;
  if (pendingGPUWrites_ == 0) gpuIdle_.notify_all();
}

size_t IOSurface::pendingGPUWrites() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pendingGPUWrites_;
}

void IOSurface::incrementUseCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++useCount_;
}

void IOSurface::decrementUseCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Surplus decrements are ignored, so they cannot cancel a later increment.
  if (useCount_ > 0) --useCount_;
}

bool IOSurface::isInUse() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return useCount_ > 0;
}
