#pragma once
// The Metal form of every graphics buffer. A CPU write never waits for the
// GPU: when work recorded under an earlier device version may still read the
// buffer, the write goes to a fresh storage version tagged with the current
// version, and binds look up the version of their own version number. Partial
// writes carry the untouched bytes over (by CPU copy for shared storage, by
// GPU copies for private storage, and for shared storage renamed while a
// batch's jobs may still record GPU writes into the old version). Old
// versions go once the GPU completed the versions that used them (the
// device's retire queue).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/threads/Mutex.h"
#include "core/threads/Semaphore.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxVersionList.h"
#include "graphics/metal/MetalFrameCounters.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "sdk/apple/metal/MTLTypes.h"

class GfxDeviceMetalBase;
class MTLBuffer;
class MTLCommandBuffer;
class MTLDevice;

// Targets of buffers with a hidden 4-byte counter (append and counter buffers).
constexpr uint32_t kGfxBufferTargetCounterMask = 0x40 | 0x80;
// Targets written or read by GPU programs.
constexpr uint32_t kGfxBufferTargetComputeMask = 0x5f0;
constexpr uint32_t kGfxBufferTargetRaw = 0x200;
// Byte-address buffers of GPU programs: the device does not end their writes
// from the recording thread, so that thread never writes them directly.
constexpr uint32_t kGfxBufferTargetByteAddress = 0x20;
// Usage written in place: no renaming, write-combined CPU memory.
constexpr int32_t kGfxBufferUsageInPlace = 4;

// A new Metal buffer, initialised from `bytes` unless they are null or the
// storage is private.
std::shared_ptr<MTLBuffer> NewMetalBuffer(MTLDevice& device, const void* bytes, uint64_t length, MTLResourceOptions options);

// Metal copies between buffers in whole 4-byte units.
inline uint64_t RoundUpToCopyUnit(uint64_t bytes) { return (bytes + 3) & ~uint64_t(3); }

class BufferMetal : public GfxBuffer
{
public:
    struct Version : GfxVersionList::Entry
    {
        ~Version() override = default;
        void Release() override;

        MetalScratchBufferArea storage;
        // The frame the version was last written in. Jobs stamp versions the
        // frame device stamps, checks and copies the storage of: the stamp
        // lives apart, read and stored atomically.
        std::atomic<uint64_t> writtenFrame{0};
        // Where a write to private storage, or a readback, passes through the CPU.
        MetalScratchBufferArea staging;
        // Read and made through BufferMetal::CounterOf: jobs bind it at once.
        std::shared_ptr<MTLBuffer> counter;
        // The GPU writes this version (copies, counters, programs); readers
        // and CPU writers must wait for it unless the device waited for the
        // GPU since: its wait count when the write was noted. Jobs note the
        // writes of the versions they bind while the frame device reads them.
        std::atomic<bool> gpuWritePending{false};
        std::atomic<uint64_t> gpuWriteWaits{0};
        // A GPU copy on an upload encoder fills this version (a rename beside
        // an earlier batch's running jobs), counted as a GPU write: CPU
        // readers and writers wait for it, GPU copies encoded after it do not.
        std::atomic<bool> gpuCopyPending{false};
        // The command buffers that write this version on the GPU, until they
        // are seen complete, and whether one of them failed: the version's
        // bytes are then not the buffer's until the CPU writes it whole.
        // Under the lock: jobs note writes beside the frame's reads.
        Mutex gpuWritersLock;
        std::vector<std::shared_ptr<MTLCommandBuffer>> gpuWriters;
        bool gpuWriteLost = false;
        // The byte ranges the CPU wrote since the loss, sorted and merged.
        std::vector<std::pair<uint64_t, uint64_t>> cpuWrittenSinceLoss;
        // The same for the counter: what a counter copy takes along.
        std::vector<std::shared_ptr<MTLCommandBuffer>> counterWriters;
        bool counterWriteLost = false;
    };

    BufferMetal(GfxDeviceMetalBase& device, const GfxBufferDesc& desc);
    ~BufferMetal() override;
    BufferMetal(const BufferMetal&) = delete;
    BufferMetal& operator=(const BufferMetal&) = delete;

    // Takes the buffer's id out of the buffer table when the table still names it.
    void UnregisterId();
    // The buffer is released but lives on for work in flight: no write reaches it any more.
    void Release();
    MTLResourceOptions ChooseResourceOptions() const;
    // (Re)creates the storage; versioned storage gets a version of the
    // device's current number, filled from `initialData` when given.
    void CreateStorage(const void* initialData, bool unversioned);
    // Makes this unversioned buffer a view of a scratch allocation.
    void AdoptArea(const MetalScratchBufferArea& area);

    // A CPU pointer for `size` bytes at `offset` (0: to the end), renaming
    // the version first when GPU work of an earlier version may read it.
    // `version` is updated to the version written. Null on failure.
    void* BeginWrite(Version*& version, uint64_t offset, uint64_t size, bool inPlace);
    void EndWrite(Version* version, uint64_t bytesWritten);
    // The device's writes: the version of the current number, found once per
    // number. A write under the number and frame of an earlier plain write
    // (shared storage, nothing to stage or carry over) opens the write window
    // over that version: the common case of many small updates goes straight
    // to it without a device call. Writes that end up here went past it.
    void* BeginCurrentWrite(uint64_t offset, uint64_t size);
    void EndCurrentWrite(uint64_t bytesWritten);
    // A write from the recording thread while the render thread uses the
    // buffer: only in-place buffers, which are never renamed, are written
    // there, and not byte-address ones; null for every other buffer (the
    // recorder sends its bytes through the command stream), so the window and
    // open write stay the render thread's. A job's goes beside the frame's.
    // The end follows only a begin that gave bytes; false for a byte-address
    // buffer, which it does not end.
    void* BeginThreadableWrite(uint64_t offset, uint64_t size);
    bool EndThreadableWrite(uint64_t bytesWritten);
    // Copies `size` bytes (0: to the end) to `offset` of the current version;
    // returns the bytes written.
    uint64_t SetData(const void* source, uint64_t size, uint64_t offset);
    // Copies at most the buffer's bytes from `offset`, waiting for the GPU where needed;
    // false, with `destination` untouched, when nothing could be read.
    bool GetData(void* destination, uint64_t size, uint64_t offset);
    // Before the CPU reads the current version's storage in place: the GPU
    // writes it awaits land first. A job never waits (the frame did before the
    // batch). False when one of them failed: the bytes are not the buffer's.
    bool AwaitCurrentGpuWrites();
    void SetCounterValue(uint32_t value);
    // The counter bound beside `version`, made on the first bind that asks for
    // one (`device` given) when the version has none; null otherwise.
    std::shared_ptr<MTLBuffer> CounterOf(Version& version, MTLDevice* device) const;
    void CopyCounterValue(BufferMetal& destination, uint64_t destinationOffset);
    // Work just recorded into `commandBuffer` writes `version` on the GPU: CPU
    // writes and reads of it wait for that work, and the frame's write window closes.
    void NoteGpuWrite(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // A GPU write into `version` could not be encoded: its reads are refused
    // until the CPU writes every byte again.
    void NoteLostGpuWrite(Version& version);
    // `commandBuffer` writes `version`: should it fail, the version's bytes are lost.
    static void NoteGpuWriter(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // `commandBuffer` may write the counter of `version` (an appending program).
    static void NoteCounterWriter(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // Bytes of `from` go to `to` (a rename's carry, a GPU copy): so do the
    // writes they await. When they are every byte of `to` (`whole`), the writes
    // and loss of `to` are replaced: none of its own bytes are left.
    static void CarryGpuWriters(Version& from, Version& to, bool whole = false);
    // A command buffer that wrote the version failed, as far as is known now.
    static bool GpuWriteLost(Version& version);
    // False when it did; else `writers` gets those not yet seen complete.
    static bool GetGpuWriters(Version& version, std::vector<std::shared_ptr<MTLCommandBuffer>>& writers);
    // True while the GPU may still read the storage or a write is open.
    bool IsBusy(bool* gpuFinished) const;

    // The version binds of the device's current version number see, with
    // every byte a partial write carried over. A job finishes no carry: its
    // batch finished those of its number (GfxDeviceMetalBase::FinishPendingCarries).
    Version* GetCurrentVersion() const;
    // The current contents were written in a frame the GPU has not completed.
    bool IsInUseByGpu() const override;
    // Tokens left for in-place writes.
    int32_t GetInPlaceTokens() const { return m_InPlaceTokens.GetCount(); }
    MTLBuffer* GetMetalBuffer() const;
    uint64_t GetBindOffset() const;
    void SetName(const char* name);

    bool IsVersioned() const { return m_Versioned; }
    bool HasCounter() const { return m_HasCounter; }
    const GfxVersionList* GetVersionList() const { return m_Versions; }

private:
    // Only the device, emptying its list of pending carries, calls this: the
    // renamed version gets its bytes now and the buffer leaves its slot.
    friend class GfxDeviceMetalBase;
    void FinishCarryOffTheList();
    Version* CreateVersion(uint64_t versionNumber) const;
    void LabelVersion(Version& version) const;
    // The bytes of a version writes reach: private storage is rounded up to
    // 4-byte units, and the padding is none of the buffer's.
    uint64_t WritableSize(const Version& version) const;
    void DropCarryOver();
    // A version the GPU was told to write (copies, counters, programs) holds those bytes once its work completes.
    bool AwaitsGpuWrites(const Version& version) const;
    // The version awaits GPU writes that are not only an upload's copy into it.
    bool AwaitsRecordedGpuWrites(const Version& version) const;
    // A version renamed through the GPU: its bytes come by the copy just encoded.
    void MarkGpuCopyPending(Version& version) const;
    void WaitForGpuWrites(Version& version);
    // The version of the frame device's number awaits GPU writes; finishes no carry.
    bool CurrentVersionAwaitsGpuWrites() const;
    // The frame's open write carries from a version with GPU writes still to
    // land: a job ending it short would have to wait for the GPU.
    bool OpenWriteCarryAwaitsGpu() const;
    // The device whose buffer version number the calling thread writes and binds under.
    const GfxDeviceMetalBase& VersionDevice() const;
    // The version the number of `device` sees; the frame device caches it.
    Version* FindVersionOf(const GfxDeviceMetalBase& device) const;
    // A job device's writes run beside the frame device's and each other's:
    // under the job lock, to the batch's version (in place, or the embedded
    // one, for buffers never renamed), touching none of the frame device's
    // write state. Private storage, and shared storage a GPU copy still fills,
    // is written through a staging area of the write's own, copied in on the
    // batch's upload encoder when it ends.
    bool WritesBesideTheFrame(const GfxDeviceMetalBase& writer) const { return &writer != &m_Device; }
    // A job that ends a write it did not begin ends the frame device's open
    // one (an asynchronous command's, which the frame leaves alone until it
    // is ended), its copies on the batch's upload encoder.
    void* BeginJobWrite(const GfxDeviceMetalBase& job, uint64_t offset, uint64_t size);
    void EndJobWrite(const GfxDeviceMetalBase& job, uint64_t bytesWritten);
    // The version a job's write goes to; a missing batch version is made with
    // every byte of the one before, before other jobs can find it.
    Version* FindOrMakeJobVersion(const GfxDeviceMetalBase& job);
    // A job's open write, kept even when its begin failed: its end must not
    // take it for an end of the frame's.
    struct JobOpenWrite
    {
        const GfxDeviceMetalBase* job;
        // The version number of the job's batch, which no other batch has: a
        // job device comes back in later batches, and a write it left open in
        // an earlier one may name a version freed since.
        uint64_t batch;
        // Where the staged bytes go: private storage, or shared storage a GPU copy fills; else null.
        Version* version;
        MetalScratchBufferArea staging;
        uint64_t offset;
        uint64_t size;
        // The version written, staged or not.
        Version* written = nullptr;
    };
    // The job's open write of its batch; one it left open in an earlier batch is dropped.
    std::vector<JobOpenWrite>::iterator FindJobOpenWrite(const GfxDeviceMetalBase& job);
    // Takes the write off the list; the last one fills its place.
    JobOpenWrite TakeJobOpenWrite(std::vector<JobOpenWrite>::iterator write);
    // Ends the open write of `version`; `writer` encodes its GPU copies.
    void EndOpenWrite(const GfxDeviceMetalBase& writer, Version* version, uint64_t bytesWritten);
    // A GPU copy into private storage, or shared storage renamed beside
    // running jobs: on the frame's upload encoder, or on the batch's when
    // `writer` is a job device. Logged when nothing could encode it: its
    // bytes are lost. The copy's command buffer is noted among the version's writers.
    void EncodeUpload(const GfxDeviceMetalBase& writer, const MetalScratchBufferArea& source, uint64_t sourceOffset, Version& target,
                      uint64_t destinationOffset, uint64_t size) const;
    // A partial write renaming private storage: the previous version's bytes
    // around [offset, offset + size) are copied in as it begins, so that
    // nothing the GPU writes into the version before the write ends (a
    // batch's jobs) is overwritten. The previous storage is kept for a short end.
    void CarryAroundTheRange(const Version& previous, Version& renamed, uint64_t offset, uint64_t size);
    // Metal copies whole 4-byte units: a frame's copy into private storage
    // that starts or ends inside one is widened to the units around it (in
    // `merged` when its bytes come from the CPU); a carry is left as it is when it cannot be.
    // False when the units' other bytes could not be read or staged (`merged`
    // then left empty): the copy must not run.
    bool WidenToWholeUnits(const MetalScratchBufferArea& source, uint64_t& sourceOffset, const MetalScratchBufferArea& destination,
                           uint64_t& destinationOffset, uint64_t& size, MetalScratchBufferArea& merged) const;
    // Copies [offset, offset + size) of private storage out once the GPU ran every command encoded so far;
    // false, with `destination` untouched, when it could not, or when a GPU
    // write of `read` (the version read, when given) was lost.
    bool ReadPrivateBytes(const MetalScratchBufferArea& area, uint64_t offset, uint64_t size, void* destination, Version* read) const;
    // The CPU wrote [offset, offset + size) of `version`: once it has written
    // every byte since the last loss, no earlier GPU write's fate matters.
    void NoteCpuWrite(Version& version, uint64_t offset, uint64_t size) const;
    // A write into the version never reached it: its bytes are not the buffer's.
    static void LoseGpuWrite(Version& version);
    // Lost, or written by command buffers not yet seen complete.
    static bool GpuWritesMayBeLost(Version& version);
    void AddVersion(Version* version);
    // Copies the bytes a renamed version has not been written yet from the previous one.
    void FinishCarryOver() const;
    // One written range is kept (the write window's, which writes through
    // the window grow): a write that does not touch it carries the bytes
    // outside it over now. A range grown to the whole buffer leaves nothing
    // to carry when the carry is finished.
    void ExtendWrittenRange(uint64_t offset, uint64_t size);
    // The window over `version` for the writes after this one; every event
    // that must end it (a rename, new storage, a write it cannot take)
    // passes through CloseWriteWindow.
    void OpenWriteWindow(Version& version);
    void CloseWriteWindow();
    // Copies the previous version's bytes in [begin, end) to the pending version.
    void CarryPendingBytes(uint64_t begin, uint64_t end) const;
    // A write that ended with fewer bytes than it began with claims only
    // those: the bytes it did not write keep the previous version's.
    void TakeBackUnwrittenBytes(uint64_t bytesWritten);
    // The pending version was written whole: nothing is left to carry over.
    void DropPendingCarry() const;
    // Takes the buffer off the device's list of pending carries.
    void LeavePendingCarryList();

    GfxDeviceMetalBase& m_Device;
    const uint64_t& m_DeviceVersion;
    Version m_Embedded;
    GfxVersionList* m_Versions;
    // The previous version's storage, whose bytes fill what a renamed write
    // ended without writing: a partial write to private storage, or a write
    // begun over the whole buffer (which carries nothing when it ends whole).
    MetalScratchBufferArea m_CarryOver;
    // The device's GPU wait count at which the version carried from still
    // awaited GPU writes, or kNoCarryWait: once the device has waited since,
    // the carry needs no wait. Atomic: a batch's start reads it while an
    // earlier batch's job may end the frame's write.
    static constexpr uint64_t kNoCarryWait = ~uint64_t(0);
    std::atomic<uint64_t> m_CarryOverGpuWaits{kNoCarryWait};
    // A renamed shared version gets the previous version's bytes outside the
    // range written since the rename only when it is read, rewritten elsewhere
    // or renamed again: writes that cover the buffer copy nothing.
    mutable MetalScratchBufferArea m_PendingCarry;
    mutable Version* m_PendingVersion = nullptr;
    // The slot on the device's list of buffers with a pending carry.
    static constexpr size_t kNoPendingCarrySlot = ~size_t(0);
    size_t m_PendingCarrySlot = kNoPendingCarrySlot;
    // The version of the device version number m_CachedNumber, looked up
    // when jobs had added m_CachedJobVersions versions.
    mutable Version* m_CachedVersion = nullptr;
    mutable uint64_t m_CachedNumber = 0;
    mutable uint32_t m_CachedJobVersions = 0;
    std::atomic<uint32_t> m_JobVersionsAdded{0};
    Version* m_OpenVersion = nullptr;
    int64_t m_LockOffset = -1;
    int64_t m_LockSize = -1;
    // In-place writes that find no storage throttle on these tokens.
    Semaphore m_InPlaceTokens;
    // Held while a job's write begins and while its end takes it off the
    // list (its copy is encoded after), and while a job ends the frame's write.
    Mutex m_JobWriteLock;
    // Held while a version's counter is read or made.
    mutable Mutex m_CounterLock;
    // The open writes of jobs, one per job device at most.
    std::vector<JobOpenWrite> m_JobOpenWrites;
    // Both under the device's noted lock: the buffer is on its list of
    // noted GPU writes; the buffer left that list for good (released).
    bool m_GpuWriteNoted = false;
    bool m_GpuWritesForgotten = false;
    bool m_InPlaceTokensGiven = false;
    bool m_HoldsInPlaceToken = false;
    // Read by jobs still writing while the render thread releases the buffer.
    std::atomic<bool> m_Released{false};
    bool m_HasCounter = false;
    // Only buffers over scratch memory are unversioned.
    bool m_Versioned = true;
    MTLResourceOptions m_Options = 0;
    std::string m_Name;
};
