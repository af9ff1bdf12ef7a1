#include "graphics/metal/BufferMetal.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Buffers this large go to private storage on GPUs without unified memory.
constexpr uint64_t kPrivateStorageMinSize = 16384;
constexpr uint64_t kStagingAlignment = 64;

bool IsPrivate(MTLResourceOptions options) { return (options & MTLResourceStorageModePrivate) == MTLResourceStorageModePrivate; }

// The bytes of `from` in [begin, end) that both areas hold, copied into `to`.
void CopyRange(const MetalScratchBufferArea& to, const MetalScratchBufferArea& from, uint64_t begin, uint64_t end)
{
    end = std::min(end, std::min(from.size, to.size));
    uint8_t* destination = to.Data();
    const uint8_t* source = from.Data();
    if (destination != nullptr && source != nullptr && begin < end)
        std::memcpy(destination + begin, source + begin, end - begin);
}

// Gives a size of 0 its meaning (to the end of the `bytes` a write may
// reach); false when the range does not fit, a range whose end wraps past
// zero included.
bool FitWriteRange(uint64_t bytes, uint64_t offset, uint64_t& size)
{
    if (size == 0)
        size = bytes > offset ? bytes - offset : 0;
    return size <= bytes && offset <= bytes - size;
}

// Stamps the version with this frame; see FitWriteRange.
bool StampWriteRange(BufferMetal::Version& version, uint64_t bytes, uint64_t offset, uint64_t& size)
{
    version.writtenFrame.store(GetMetalFrameNumber(), std::memory_order_relaxed);
    return FitWriteRange(bytes, offset, size);
}

// A job stores the stamp only when it changes: the jobs of a frame writing
// one version do not fight over its cache line.
bool StampJobWriteRange(BufferMetal::Version& version, uint64_t bytes, uint64_t offset, uint64_t& size)
{
    const uint64_t frame = GetMetalFrameNumber();
    if (version.writtenFrame.load(std::memory_order_relaxed) != frame)
        version.writtenFrame.store(frame, std::memory_order_relaxed);
    return FitWriteRange(bytes, offset, size);
}

// A 64-byte aligned staging area of the general scratch buffer, of whole copy units.
bool AllocateStaging(uint64_t size, MetalScratchBufferArea& staging)
{
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    if (memory == nullptr)
        return false;
    memory->scratch.Allocate(RoundUpToCopyUnit(size), &staging, kStagingAlignment);
    return staging.buffer != nullptr;
}

// Staging for `size` bytes bound for `offset`, at the same place within a copy
// unit as they will be: a job's copy of them goes in whole units but for the
// part units at its ends.
bool AllocateStagingFor(uint64_t offset, uint64_t size, MetalScratchBufferArea& staging)
{
    const uint64_t shift = offset & 3;
    if (!AllocateStaging(shift + size, staging))
        return false;
    staging.offset += shift;
    staging.size -= shift;
    return true;
}

// Drops the writers seen complete; true when one of them failed.
bool SettleWriters(std::vector<std::shared_ptr<MTLCommandBuffer>>& writers)
{
    bool failed = false;
    std::erase_if(writers, [&failed](const std::shared_ptr<MTLCommandBuffer>& writer) {
        const MTLCommandBufferStatus status = writer->status();
        failed |= status == MTLCommandBufferStatusError;
        return status >= MTLCommandBufferStatusCompleted;
    });
    return failed;
}

// Settles what is known of the version's GPU writers; under its lock.
void SettleGpuWriters(BufferMetal::Version& version)
{
    if (SettleWriters(version.gpuWriters))
    {
        version.gpuWriteLost = true;
        version.cpuWrittenSinceLoss.clear();
    }
    version.counterWriteLost |= SettleWriters(version.counterWriters);
}

// Adds [begin, end) to sorted, disjoint ranges, merging those it touches.
void MergeRange(std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t begin, uint64_t end)
{
    auto first = std::lower_bound(ranges.begin(), ranges.end(), begin,
                                  [](const std::pair<uint64_t, uint64_t>& range, uint64_t value) { return range.second < value; });
    auto last = first;
    for (; last != ranges.end() && last->first <= end; ++last)
    {
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
    }
    ranges.insert(ranges.erase(first, last), {begin, end});
}

void LogGpuWriteLost()
{
    LogFormat(kLogError, "Metal: reading buffer data back failed: a command buffer writing the buffer on the GPU failed\n");
}
}  // namespace

std::shared_ptr<MTLBuffer> NewMetalBuffer(MTLDevice& device, const void* bytes, uint64_t length, MTLResourceOptions options)
{
    if (bytes == nullptr || IsPrivate(options))
        return device.newBufferWithLength(length, options);
    return device.newBufferWithBytes(bytes, length, options);
}

void BufferMetal::Version::Release() { VISTREL_DELETE(this, MemLabelId::GfxDevice); }

BufferMetal::BufferMetal(GfxDeviceMetalBase& device, const GfxBufferDesc& desc)
    : GfxBuffer(desc), m_Device(device), m_DeviceVersion(device.GetVersionCounter()), m_Versions(VISTREL_NEW(GfxVersionList, MemLabelId::GfxDevice)())
{
    m_Embedded.version = ~uint64_t(0);
    m_HasCounter = (m_Desc.target & kGfxBufferTargetCounterMask) != 0;
}

BufferMetal::~BufferMetal()
{
    if (!m_Released)
        m_Device.ForgetGpuBufferWrites(*this);
    DropCarryOver();
    DropPendingCarry();
    LeavePendingCarryList();
    m_LockOffset = m_LockSize = -1;
    // A released buffer left the table on the frame thread and dies on the
    // submission thread, while the frame thread may give its id to another.
    if (!m_Released)
    {
        UnregisterId();
        m_Device.UnregisterBuffer(this);
    }
    // Released buffers have left the statistics' windows already; others leave now.
    FinishWindowUploads(m_WriteWindow);
    // Work in flight may still read the versions: the retire queue frees them.
    m_Versions->RetireAll();
}

void BufferMetal::UnregisterId()
{
    if (GetGfxBufferTable().Get(m_Desc.bufferID) == this)
        GetGfxBufferTable().Set(m_Desc.bufferID, nullptr);
}

MTLResourceOptions BufferMetal::ChooseResourceOptions() const
{
    const bool gpuData = (m_Desc.target & kGfxBufferTargetComputeMask) != 0 || m_Desc.size >= kPrivateStorageMinSize;
    if (!GetGraphicsCaps().isAppleGPU && gpuData && m_Desc.usage == 0 && m_Device.GetContext().GetRenderEncoder() == nullptr &&
        m_Device.GetParallelRenderEncoder() == nullptr)
        return MTLResourceStorageModePrivate;
    return m_Desc.usage == kGfxBufferUsageInPlace ? MTLResourceCPUCacheModeWriteCombined : MTLResourceStorageModeShared;
}

void BufferMetal::LabelVersion(Version& version) const
{
    if (m_Name.empty())
        return;
    if (version.storage.buffer != nullptr)
        version.storage.buffer->setLabel(m_Name);
    if (const std::shared_ptr<MTLBuffer> counter = CounterOf(version, nullptr))
        counter->setLabel(m_Name + "/Counter");
}

std::shared_ptr<MTLBuffer> BufferMetal::CounterOf(Version& version, MTLDevice* device) const
{
    std::lock_guard<Mutex> guard(m_CounterLock);
    if (version.counter == nullptr && device != nullptr)
    {
        const uint32_t zero = 0;
        version.counter = device->newBufferWithBytes(&zero, sizeof(zero), MTLResourceStorageModeShared);
    }
    return version.counter;
}

BufferMetal::Version* BufferMetal::CreateVersion(uint64_t versionNumber) const
{
    Version* version = VISTREL_NEW(Version, MemLabelId::GfxDevice)();
    version->version = versionNumber;
    // Metal makes no buffer of 0 bytes: such a buffer keeps its size, which
    // the recording thread reads, and only its storage holds a byte.
    const uint64_t bytes = std::max<uint64_t>(m_Desc.size, 1);
    const uint64_t size = IsPrivate(m_Options) ? RoundUpToCopyUnit(bytes) : bytes;
    if (MTLDevice* device = m_Device.GetMetalDeviceObject())
    {
        std::shared_ptr<MTLBuffer> buffer = device->newBufferWithLength(size, m_Options);
        void* contents = buffer != nullptr && !IsPrivate(m_Options) ? buffer->contents() : nullptr;
        SetAreaFromBuffer(version->storage, std::move(buffer), contents, 0, size, 0);
        if (m_HasCounter)
            CounterOf(*version, device);
    }
    LabelVersion(*version);
    return version;
}

void BufferMetal::CreateStorage(const void* initialData, bool unversioned)
{
    m_Versioned = !unversioned;
    DropCarryOver();
    DropPendingCarry();
    m_LockOffset = m_LockSize = -1;
    m_OpenVersion = nullptr;
    CloseWriteWindow();
    if (m_Desc.usage == kGfxBufferUsageInPlace && !m_InPlaceTokensGiven)
    {
        m_InPlaceTokens.Release(1024);
        m_InPlaceTokensGiven = true;
    }
    if (m_Versioned && m_Desc.size == 0)
        LogFormat(kLogError, "Metal: buffer with 0 size was requested\n");
    if (m_Versioned)
    {
        m_Options = ChooseResourceOptions();
        Version* version = CreateVersion(m_Device.GetVersionCounter());
        AddVersion(version);
        // GPU programs may read what was never written: they see zeros.
        const bool zeroFill = initialData == nullptr && (m_Desc.target & kGfxBufferTargetComputeMask) != 0;
        if (initialData != nullptr || zeroFill)
        {
            void* destination = BeginWrite(version, 0, m_Desc.size, false);
            if (destination != nullptr && zeroFill)
                std::memset(destination, 0, m_Desc.size);
            else if (destination != nullptr)
                std::memcpy(destination, initialData, m_Desc.size);
            EndWrite(version, destination != nullptr ? m_Desc.size : 0);
        }
    }
    if ((m_Desc.target & (kGfxBufferTargetComputeMask | kGfxBufferTargetRaw)) != 0)
    {
        SetName(("Compute_" + std::to_string(m_Desc.bufferID)).c_str());
        if (!m_Versioned && m_Embedded.storage.Data() != nullptr)
            std::memset(m_Embedded.storage.Data(), 0, m_Embedded.storage.size);
    }
    GetGfxBufferTable().Set(m_Desc.bufferID, this);
    m_Device.RegisterBuffer(this);
}

void BufferMetal::AdoptArea(const MetalScratchBufferArea& area)
{
    m_Desc.size = area.size;
    m_Embedded.storage = area;
    m_Embedded.writtenFrame.store(area.frame, std::memory_order_relaxed);
    // The new area holds none of the bytes the previous one's GPU writes were to fill.
    NoteCpuWrite(m_Embedded, 0, m_Desc.size);
    CreateStorage(nullptr, true);
}

void BufferMetal::DropCarryOver()
{
    m_CarryOver = {};
    m_CarryOverGpuWaits.store(kNoCarryWait, std::memory_order_relaxed);
}

uint64_t BufferMetal::WritableSize(const Version& version) const { return std::min(version.storage.size, m_Desc.size); }

void BufferMetal::AddVersion(Version* version)
{
    m_Versions->Add(version);
    m_CachedVersion = nullptr;
    CloseWriteWindow();
}

// A parallel job's device keeps the number it copied when its batch was
// made: the frame's device advances its own while the batch runs.
const GfxDeviceMetalBase& BufferMetal::VersionDevice() const
{
    const GfxDevice* caller = GetGfxDevice();
    if (caller != &m_Device && caller != nullptr && caller->IsJobDevice())
        return *static_cast<const GfxDeviceMetalBase*>(caller);
    return m_Device;
}

BufferMetal::Version* BufferMetal::FindVersionOf(const GfxDeviceMetalBase& device) const
{
    // The lookup cache is the frame device's: a job leaves it alone.
    if (&device != &m_Device)
        return static_cast<Version*>(m_Versions->Find(device.GetVersionCounter()));
    const uint64_t number = m_Device.GetVersionCounter();
    // A job adding its batch's version meanwhile makes the cache look again.
    const uint32_t jobVersions = m_JobVersionsAdded.load(std::memory_order_acquire);
    if (m_CachedVersion == nullptr || m_CachedNumber != number || m_CachedJobVersions != jobVersions)
    {
        m_CachedVersion = static_cast<Version*>(m_Versions->Find(number));
        m_CachedNumber = number;
        m_CachedJobVersions = jobVersions;
    }
    return m_CachedVersion;
}

void BufferMetal::FinishCarryOver() const
{
    if (m_PendingVersion == nullptr)
        return;
    CarryPendingBytes(0, m_WriteWindow.writtenBegin);
    CarryPendingBytes(m_WriteWindow.writtenEnd, kWholeWindow);
    DropPendingCarry();
}

void BufferMetal::DropPendingCarry() const
{
    m_PendingVersion = nullptr;
    m_PendingCarry = {};
}

void* BufferMetal::BeginCurrentWrite(uint64_t offset, uint64_t size)
{
    // A call through another device that is not the thread's (a job context's)
    // still finds the window; a job device writes under its batch's number,
    // and opens no window of the frame device's.
    const GfxDeviceMetalBase& writer = VersionDevice();
    if (TakesWindowWrite(&writer, offset, size))
        return WriteWindowData() + offset;
    if (WritesBesideTheFrame(writer))
        return BeginJobWrite(writer, offset, size);
    Version* version = m_Versioned ? FindVersionOf(writer) : &m_Embedded;
    void* bytes = BeginWrite(version, offset, size, false);
    // A whole write through the window would not reach the device to clear a
    // GPU write's loss: versions awaiting their writers' fate get no window.
    if (bytes != nullptr && m_Versioned && m_Desc.usage != kGfxBufferUsageInPlace && version->version == m_DeviceVersion &&
        !version->storage.IsPrivate() && version->staging.buffer == nullptr && m_CarryOver.buffer == nullptr && !GpuWritesMayBeLost(*version))
    {
        // Its end takes the window too: this write needs no lock range.
        OpenWriteWindow(*version);
        m_OpenVersion = nullptr;
        m_LockOffset = m_LockSize = -1;
    }
    return bytes;
}

void BufferMetal::OpenWriteWindow(Version& version)
{
    GfxBufferWriteWindow& window = m_WriteWindow;
    window.owner.store(&m_Device, std::memory_order_relaxed);
    // The version is of the current number and was just stamped with the current frame.
    window.epoch = GetWriteWindowEpoch();
    window.data = version.storage.Data();
    window.size = version.storage.size;
    StartWindowUploads(window, m_Desc.target);
    // The written range matters only while the version waits for its carry.
    if (m_PendingVersion != &version)
    {
        window.writtenBegin = 0;
        window.writtenEnd = kWholeWindow;
    }
}

void BufferMetal::CloseWriteWindow()
{
    FinishWindowUploads(m_WriteWindow);
    m_WriteWindow.Close();
}

void BufferMetal::Release()
{
    CloseWriteWindow();
    m_Released.store(true, std::memory_order_release);
    m_Device.ForgetGpuBufferWrites(*this);
    UnregisterId();
    m_Device.UnregisterBuffer(this);
    // The object dies on the submission thread: the device's list lets go now.
    LeavePendingCarryList();
}

void BufferMetal::FinishCarryOffTheList()
{
    FinishCarryOver();
    m_PendingCarrySlot = kNoPendingCarrySlot;
}

void BufferMetal::LeavePendingCarryList()
{
    if (m_PendingCarrySlot == kNoPendingCarrySlot)
        return;
    if (BufferMetal* moved = m_Device.RemovePendingCarryBuffer(m_PendingCarrySlot))
        moved->m_PendingCarrySlot = m_PendingCarrySlot;
    m_PendingCarrySlot = kNoPendingCarrySlot;
}

void BufferMetal::ExtendWrittenRange(uint64_t offset, uint64_t size)
{
    if (!m_WriteWindow.Extend(offset, offset + size))
        FinishCarryOver();
}

void BufferMetal::CarryPendingBytes(uint64_t begin, uint64_t end) const
{
    CopyRange(m_PendingVersion->storage, m_PendingCarry, begin, end);
}

void BufferMetal::TakeBackUnwrittenBytes(uint64_t bytesWritten)
{
    GfxBufferWriteWindow& window = m_WriteWindow;
    if (m_PendingVersion == nullptr || bytesWritten >= window.takenSize)
        return;
    const uint64_t takenSize = window.takenSize;
    // Taken back once: an end repeated with these bytes finds nothing more.
    window.takenSize = bytesWritten;
    if (window.writtenEnd != std::max(window.endBefore, window.takenOffset + takenSize))
    {
        // The write followed the range: the range ends where its bytes end.
        window.writtenEnd = window.writtenEnd - takenSize + bytesWritten;
        return;
    }
    const uint64_t pieceEnd = window.takenOffset + bytesWritten;
    window.writtenBegin = window.beginBefore;
    window.writtenEnd = window.endBefore;
    if (bytesWritten == 0)
        return;
    // A write taken over the range's front may have stopped short of it: the
    // old bytes fill the gap, so the range stays one span.
    CarryPendingBytes(pieceEnd, window.beginBefore);
    window.writtenBegin = std::min(window.beginBefore, window.takenOffset);
    window.writtenEnd = std::max(window.endBefore, pieceEnd);
}

void* BufferMetal::BeginWrite(Version*& version, uint64_t offset, uint64_t size, bool inPlace)
{
    const bool inPlaceMode = m_Desc.usage == kGfxBufferUsageInPlace;
    if (inPlace && !inPlaceMode)
        return nullptr;
    if (m_Released)
    {
        LogMessageOnce("Metal: write to a released buffer was refused\n", kLogError, int32_t(m_Desc.bufferID));
        return nullptr;
    }
    // This write may rename, stage or carry over: plain writes start again
    // after it. In-place buffers never open the window.
    if (!inPlaceMode)
        CloseWriteWindow();
    if (!m_Versioned)
        version = &m_Embedded;
    else if (version == nullptr || version->storage.buffer == nullptr)
    {
        if (inPlace && !m_HoldsInPlaceToken)
        {
            m_InPlaceTokens.Acquire();
            m_HoldsInPlaceToken = true;
        }
        version = static_cast<Version*>(m_Versions->GetHead());
    }

    Version* held = version;
    // A range that does not fit is refused before it renames: the new version,
    // holding none of the old bytes, would stay the current one.
    uint64_t fitted = size;
    if (held != nullptr && !FitWriteRange(WritableSize(*held), offset, fitted))
        return nullptr;
    const uint64_t current = VersionDevice().GetVersionCounter();
    if (m_Versioned && (version == nullptr || (!inPlaceMode && version->version < current)))
    {
        version = CreateVersion(current);
        AddVersion(version);
    }
    // Every byte of a version must be in place before it is written elsewhere or copied from.
    if (m_PendingVersion != nullptr && m_PendingVersion != version)
        FinishCarryOver();
    if (version->storage.buffer == nullptr)
        return nullptr;
    const bool renamed = held != nullptr && held != version;
    if (renamed && held->storage.buffer != nullptr)
        CarryGpuWriters(*held, *version);
    // Beside a batch's running jobs the CPU cannot tell when the bytes it
    // would carry are final: shared storage then goes the private way, its
    // copies on the upload encoder, committed after the jobs' work.
    const bool throughTheGpu = !version->storage.IsPrivate() && !inPlaceMode && m_Device.RenamesThroughTheGpu() &&
                               (renamed ? held->storage.buffer != nullptr : AwaitsGpuWrites(*version) && !AwaitsRecordedGpuWrites(*version));
    // The GPU's write of this version would land on the bytes written now.
    if (!throughTheGpu)
        WaitForGpuWrites(*version);

    if (!StampWriteRange(*version, WritableSize(*version), offset, size))
        return nullptr;
    m_LockOffset = int64_t(offset);
    m_LockSize = int64_t(size);
    m_OpenVersion = version;
    // The window belongs to the render thread and never opens for in-place buffers.
    if (!inPlaceMode)
        m_WriteWindow.takenSize = size;

    const bool partial = !inPlaceMode && !(offset == 0 && size == m_Desc.size);
    const bool computeTarget = (m_Desc.target & kGfxBufferTargetComputeMask) != 0;
    // The old bytes are carried by the CPU, or by uploads that run ahead of the
    // frame's commands: those the GPU was told to write must be there first
    // (an upload's own copy into the old version runs ahead of a later one).
    // A whole write carries only what it ends without writing, and waits then.
    const bool carryWaits = renamed && (throughTheGpu ? AwaitsRecordedGpuWrites(*held) : AwaitsGpuWrites(*held));
    if (renamed && held->storage.buffer != nullptr && partial && carryWaits)
        WaitForGpuWrites(*held);
    m_CarryOverGpuWaits.store(carryWaits && AwaitsGpuWrites(*held) ? m_Device.GetGpuBufferWaits() : kNoCarryWait, std::memory_order_relaxed);
    if (throughTheGpu && renamed)
        MarkGpuCopyPending(*version);
    if (version->storage.IsPrivate() || throughTheGpu)
    {
        if (!AllocateStaging(size, version->staging))
            return nullptr;
        if (partial && renamed)
            CarryAroundTheRange(*held, *version, offset, size);
        else if (renamed)  // a whole write carries only what it ends without writing
            m_CarryOver = held->storage;
        else if (partial && held == nullptr && computeTarget && version->staging.Data() != nullptr)
            std::memset(version->staging.Data(), 0, size);
        return version->staging.Data();
    }

    uint8_t* contents = version->storage.Data();
    if (partial && renamed && held->storage.Data() != nullptr)
    {
        if (m_PendingCarrySlot == kNoPendingCarrySlot)
            m_PendingCarrySlot = m_Device.AddPendingCarryBuffer(this);
        m_PendingVersion = version;
        m_PendingCarry = held->storage;
        m_WriteWindow.writtenBegin = offset;
        m_WriteWindow.writtenEnd = offset + size;
        // As a write onto an empty range at its offset.
        m_WriteWindow.endBefore = m_WriteWindow.beginBefore = m_WriteWindow.takenOffset = offset;
    }
    else if (renamed && held->storage.Data() != nullptr)  // as for private storage
        m_CarryOver = held->storage;
    else if (partial && held == nullptr && computeTarget)
        std::memset(contents, 0, version->storage.size);
    else if (m_PendingVersion == version)
        ExtendWrittenRange(offset, size);
    return contents + offset;
}

BufferMetal::Version* BufferMetal::FindOrMakeJobVersion(const GfxDeviceMetalBase& job)
{
    if (!m_Versioned)
        return &m_Embedded;
    const uint64_t number = job.GetVersionCounter();
    Version* version = static_cast<Version*>(m_Versions->Find(number));
    if (m_Desc.usage == kGfxBufferUsageInPlace || (version != nullptr && version->version >= number))
        return version;
    // Its batch began with every carry finished: the whole previous version
    // is in place, but for GPU writes still to land in it, which the batch's
    // upload copy, committed after them, takes along.
    Version* renamed = CreateVersion(number);
    const bool gpuCopy = version != nullptr && (IsPrivate(m_Options) || job.RenamesThroughTheGpu() || AwaitsGpuWrites(*version));
    if (gpuCopy && version->storage.buffer != nullptr && renamed->storage.buffer != nullptr)
    {
        EncodeUpload(job, version->storage, 0, *renamed, 0, std::min(version->storage.size, renamed->storage.size));
        if (!IsPrivate(m_Options))
            MarkGpuCopyPending(*renamed);
    }
    else if (version != nullptr)
        CopyRange(renamed->storage, version->storage, 0, kWholeWindow);
    if (version != nullptr)
        CarryGpuWriters(*version, *renamed);
    m_Versions->Add(renamed);
    m_JobVersionsAdded.fetch_add(1, std::memory_order_release);
    return renamed;
}

void* BufferMetal::BeginJobWrite(const GfxDeviceMetalBase& job, uint64_t offset, uint64_t size)
{
    // Jobs of one batch may write the buffer at once: the first one makes the
    // batch's version, and every write begins and ends under the lock.
    std::lock_guard<Mutex> guard(m_JobWriteLock);
    // A write the job left open is replaced.
    JobOpenWrite fresh{&job, job.GetVersionCounter(), nullptr, {}, offset, size};
    auto found = FindJobOpenWrite(job);
    JobOpenWrite& write = found != m_JobOpenWrites.end() ? (*found = std::move(fresh)) : m_JobOpenWrites.emplace_back(std::move(fresh));
    // Its end finds the write and copies nothing: no version is made for a
    // buffer that dies once the frame's work is done.
    if (m_Released.load(std::memory_order_acquire))
    {
        LogMessageOnce("Metal: write to a released buffer was refused\n", kLogError, int32_t(m_Desc.bufferID));
        return nullptr;
    }
    Version* version = FindOrMakeJobVersion(job);
    if (version == nullptr || version->storage.buffer == nullptr || !StampJobWriteRange(*version, WritableSize(*version), offset, size))
        return nullptr;
    write.written = version;
    write.size = size;
    // Shared storage a GPU copy still fills is written after it, on the same encoder.
    if (!version->storage.IsPrivate() && !AwaitsGpuWrites(*version))
        return version->storage.Data() != nullptr ? version->storage.Data() + offset : nullptr;
    if (!AllocateStagingFor(offset, size, write.staging) || write.staging.Data() == nullptr)
        return nullptr;
    write.version = version;
    return write.staging.Data();
}

std::vector<BufferMetal::JobOpenWrite>::iterator BufferMetal::FindJobOpenWrite(const GfxDeviceMetalBase& job)
{
    auto found = std::find_if(m_JobOpenWrites.begin(), m_JobOpenWrites.end(), [&job](const JobOpenWrite& write) { return write.job == &job; });
    // A job device runs one job at a time: a write of an earlier batch was
    // left open by a job that is over. Jobs of earlier batches still running
    // on other job devices keep theirs.
    if (found == m_JobOpenWrites.end() || found->batch == job.GetVersionCounter())
        return found;
    TakeJobOpenWrite(found);
    return m_JobOpenWrites.end();
}

BufferMetal::JobOpenWrite BufferMetal::TakeJobOpenWrite(std::vector<JobOpenWrite>::iterator write)
{
    JobOpenWrite taken = std::move(*write);
    *write = std::move(m_JobOpenWrites.back());
    m_JobOpenWrites.pop_back();
    return taken;
}

void BufferMetal::EndJobWrite(const GfxDeviceMetalBase& job, uint64_t bytesWritten)
{
    JobOpenWrite write;
    {
        std::lock_guard<Mutex> guard(m_JobWriteLock);
        auto found = FindJobOpenWrite(job);
        if (found == m_JobOpenWrites.end())
        {
            // The frame began it before the batch, and touches it no more until it is ended.
            if (m_OpenVersion != nullptr)
                EndOpenWrite(job, m_OpenVersion, bytesWritten);
            return;
        }
        write = TakeJobOpenWrite(found);
    }
    // Shared storage was written where it lies; the batch's version was
    // made, and its copy encoded, before this write began.
    const uint64_t written = std::min(bytesWritten, write.size);
    if (write.written != nullptr)
        NoteCpuWrite(*write.written, write.offset, written);
    if (write.version != nullptr && written != 0)
        EncodeUpload(job, write.staging, 0, *write.version, write.offset, written);
}

void BufferMetal::EncodeUpload(const GfxDeviceMetalBase& writer, const MetalScratchBufferArea& source, uint64_t sourceOffset, Version& target,
                               uint64_t destinationOffset, uint64_t size) const
{
    const MetalScratchBufferArea& destination = target.storage;
    // Past the buffer's bytes lies the padding of the private allocation: a
    // copy up to the buffer's end takes it along to a whole unit, and a copy
    // of padding alone is none of the buffer's.
    if (destinationOffset >= m_Desc.size)
        return;
    const uint64_t rounded = RoundUpToCopyUnit(destinationOffset + size) - destinationOffset;
    if (destinationOffset + size >= m_Desc.size && destinationOffset + rounded <= destination.size && sourceOffset + rounded <= source.size)
        size = rounded;
    // Shared storage keeps the buffer's exact size: bytes past its last whole
    // unit go through the CPU, as a buffer copy's part unit does.
    const uint64_t units = destination.size & ~uint64_t(3);
    if (destination.Data() != nullptr && source.Data() != nullptr && destinationOffset + size > units)
    {
        const uint64_t tail = std::max(destinationOffset, units);
        std::memcpy(destination.Data() + tail, source.Data() + sourceOffset + (tail - destinationOffset), destinationOffset + size - tail);
        size = tail - destinationOffset;
        if (size == 0)
            return;
    }
    MetalScratchBufferArea merged;
    if (((destinationOffset | size) & 3) != 0 && !WritesBesideTheFrame(writer) &&
        !WidenToWholeUnits(source, sourceOffset, destination, destinationOffset, size, merged))
    {
        // A failed read of the units' other bytes leaves the buffer as it was.
        if (merged.buffer == nullptr)
            LoseGpuWrite(target);
        return;
    }
    const MetalScratchBufferArea& copied = merged.buffer != nullptr ? merged : source;
    MTLBuffer* from = copied.buffer.get();
    MTLBuffer* to = destination.buffer.get();
    sourceOffset += copied.offset;
    destinationOffset += destination.offset;
    bool encoded = false;
    if (WritesBesideTheFrame(writer))
    {
        encoded = writer.EncodeJobUpload(from, sourceOffset, to, destinationOffset, size);
        if (encoded)
            NoteGpuWriter(target, writer.GetJobUploadCommandBuffer());
    }
    else if (MTLBlitCommandEncoder* upload = m_Device.GetContext().GetUploadEncoder())
    {
        upload->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(from, sourceOffset, to, destinationOffset, size);
        // Before the count, which may commit the uploads.
        NoteGpuWriter(target, m_Device.GetContext().GetUploadCommandBufferRef());
        m_Device.GetContext().CountUploadCopy();
        encoded = true;
    }
    if (encoded)
        return;
    LogMessageOnce("Metal: a copy into a private buffer could not be encoded; its bytes are lost\n", kLogError, int32_t(m_Desc.bufferID));
    LoseGpuWrite(target);
}

bool BufferMetal::WidenToWholeUnits(const MetalScratchBufferArea& source, uint64_t& sourceOffset, const MetalScratchBufferArea& destination,
                                    uint64_t& destinationOffset, uint64_t& size, MetalScratchBufferArea& merged) const
{
    const uint64_t begin = destinationOffset & ~uint64_t(3);
    const uint64_t end = std::min(RoundUpToCopyUnit(destinationOffset + size), destination.size);
    if (source.Data() == nullptr)
    {
        // A carry between versions, at the same offsets: the bytes it takes
        // along around its range are the ones the write ended after it puts
        // there, or the same carried bytes.
        if (sourceOffset != destinationOffset || end > source.size)
            return true;
        sourceOffset = destinationOffset = begin;
        size = end - begin;
        return true;
    }
    // Bytes from the CPU: the part units at the ends keep the version's other
    // bytes, read back once every copy encoded before this one has run.
    // Metal takes no copy in part units: without the bytes of whole ones the write is lost.
    if (!AllocateStaging(end - begin, merged) || merged.Data() == nullptr)
    {
        LogMessageOnce("Metal: no staging memory for the whole 4-byte units of a write into a private buffer; its bytes are lost\n", kLogError,
                       int32_t(m_Desc.bufferID));
        merged = {};
        return false;
    }
    uint8_t* bytes = merged.Data();
    const bool partHead = begin != destinationOffset;
    // Unread bytes would be the staging memory's: the write is lost rather than them written.
    if (partHead && !ReadPrivateBytes(destination, begin, 4, bytes, nullptr))
        return false;
    // One unit holding both ends was read whole.
    if (((destinationOffset + size) & 3) != 0 && !(partHead && end - begin == 4) &&
        !ReadPrivateBytes(destination, end - 4, 4, bytes + (end - 4 - begin), nullptr))
        return false;
    std::memcpy(bytes + (destinationOffset - begin), source.Data() + sourceOffset, size);
    sourceOffset = 0;
    destinationOffset = begin;
    size = end - begin;
    return true;
}

void BufferMetal::CarryAroundTheRange(const Version& previous, Version& renamed, uint64_t offset, uint64_t size)
{
    m_CarryOver = previous.storage;
    const uint64_t carried = std::min(m_CarryOver.size, renamed.storage.size);
    if (offset > 0)
        EncodeUpload(m_Device, m_CarryOver, 0, renamed, 0, std::min(offset, carried));
    if (offset + size < carried)
        EncodeUpload(m_Device, m_CarryOver, offset + size, renamed, offset + size, carried - offset - size);
}

void BufferMetal::EndCurrentWrite(uint64_t bytesWritten)
{
    const GfxDeviceMetalBase& writer = VersionDevice();
    if (WritesBesideTheFrame(writer))
        return EndJobWrite(writer, bytesWritten);
    // A write the window took, or one that opened it, records what it took there.
    if (m_OpenVersion == nullptr && m_WriteWindow.Owner() == &m_Device)
        TakeBackUnwrittenBytes(bytesWritten);
    else
        EndWrite(m_OpenVersion, bytesWritten);
}

void* BufferMetal::BeginThreadableWrite(uint64_t offset, uint64_t size)
{
    // Its end would run on the render thread, after a later begin here had
    // rewritten the open write: the recorder copies the data itself.
    if ((m_Desc.target & kGfxBufferTargetByteAddress) != 0)
        return nullptr;
    const GfxDeviceMetalBase& writer = VersionDevice();
    if (!WritesBesideTheFrame(writer))
    {
        Version* version = nullptr;
        return BeginWrite(version, offset, size, true);
    }
    if (m_Desc.usage != kGfxBufferUsageInPlace)
        return nullptr;
    // A job's write throttles on a token of its own while it is open.
    m_InPlaceTokens.Acquire();
    void* bytes = BeginJobWrite(writer, offset, size);
    if (bytes == nullptr)
        m_InPlaceTokens.Release(1);
    return bytes;
}

bool BufferMetal::EndThreadableWrite(uint64_t bytesWritten)
{
    if ((m_Desc.target & kGfxBufferTargetByteAddress) != 0)
        return false;
    const GfxDeviceMetalBase& writer = VersionDevice();
    if (!WritesBesideTheFrame(writer))
        EndWrite(m_OpenVersion, bytesWritten);
    else
    {
        EndJobWrite(writer, bytesWritten);
        m_InPlaceTokens.Release(1);
    }
    return true;
}

void BufferMetal::EndWrite(Version* version, uint64_t bytesWritten) { EndOpenWrite(m_Device, version, bytesWritten); }

void BufferMetal::EndOpenWrite(const GfxDeviceMetalBase& writer, Version* version, uint64_t bytesWritten)
{
    if (version != nullptr && version == m_PendingVersion)
        TakeBackUnwrittenBytes(bytesWritten);
    // Once every byte is the CPU's, whatever an earlier GPU write left; its own upload is noted after.
    if (version != nullptr && m_LockOffset >= 0)
        NoteCpuWrite(*version, uint64_t(m_LockOffset), std::min(bytesWritten, uint64_t(m_LockSize)));
    // Private storage, or shared storage written beside running jobs.
    const bool staged = version != nullptr && version->staging.buffer != nullptr;
    if (version != nullptr && (staged || m_CarryOver.buffer != nullptr))
    {
        const uint64_t lockOffset = uint64_t(m_LockOffset);
        const uint64_t lockSize = uint64_t(m_LockSize);
        const uint64_t written = std::min(bytesWritten, lockSize);
        // The bytes around a partial range were carried as the write began;
        // those it ended without writing keep the previous version's too.
        const uint64_t carryEnd = std::min(lockOffset + lockSize, std::min(m_CarryOver.size, version->storage.size));
        if (OpenWriteCarryAwaitsGpu() && m_CarryOver.buffer != nullptr && lockOffset + written < carryEnd)
            m_Device.WaitForGpuBufferWrites();
        if (!version->storage.IsPrivate() && !staged)
            CopyRange(version->storage, m_CarryOver, lockOffset + written, carryEnd);
        else if (m_CarryOver.buffer != nullptr && lockOffset + written < carryEnd)
            EncodeUpload(writer, m_CarryOver, lockOffset + written, *version, lockOffset + written, carryEnd - lockOffset - written);
        if (staged && written != 0)
            EncodeUpload(writer, version->staging, 0, *version, lockOffset, written);
    }
    if (version != nullptr && version->staging.buffer != nullptr)
        version->staging = {};
    if (m_CarryOver.buffer != nullptr)
        DropCarryOver();
    m_LockOffset = m_LockSize = -1;
    m_OpenVersion = nullptr;
    if (m_HoldsInPlaceToken)
    {
        // The token throttles writers while the write is open only.
        m_InPlaceTokens.Release(1);
        m_HoldsInPlaceToken = false;
    }
}

uint64_t BufferMetal::SetData(const void* source, uint64_t size, uint64_t offset)
{
    Version* version = GetCurrentVersion();
    if (source == nullptr || version == nullptr || version->storage.buffer == nullptr)
        return 0;
    if (size == 0)
        size = WritableSize(*version) > offset ? WritableSize(*version) - offset : 0;
    const GfxDeviceMetalBase& writer = VersionDevice();
    const bool besideTheFrame = WritesBesideTheFrame(writer);
    void* destination = besideTheFrame ? BeginJobWrite(writer, offset, size) : BeginWrite(version, offset, size, false);
    if (destination != nullptr)
        std::memcpy(destination, source, size);
    const uint64_t written = destination != nullptr ? size : 0;
    if (besideTheFrame)
        EndJobWrite(writer, written);
    else
        EndWrite(version, written);
    return written;
}

bool BufferMetal::GetData(void* destination, uint64_t size, uint64_t offset)
{
    // A running job may still record GPU writes its batch's version, or the
    // one this read finishes a carry from, gets: the frame's read waits for
    // them through the queue, as a read of private storage does.
    if (m_Versioned && !WritesBesideTheFrame(VersionDevice()) && m_Device.RenamesThroughTheGpu())
        m_Device.WaitForGpuBufferWrites();
    Version* version = GetCurrentVersion();
    if (version == nullptr || version->storage.buffer == nullptr)
        return false;
    // Private storage's padding bytes are none of the buffer's and were never set.
    const uint64_t readable = WritableSize(*version);
    if (offset >= readable)
        return false;
    size = std::min(size, readable - offset);
    if (version->storage.IsPrivate())
        return ReadPrivateBytes(version->storage, offset, size, destination, version);
    WaitForGpuWrites(*version);
    if (GpuWriteLost(*version))
    {
        LogGpuWriteLost();
        return false;
    }
    std::memcpy(destination, version->storage.Data() + offset, size);
    return true;
}

bool BufferMetal::AwaitCurrentGpuWrites()
{
    Version* version = GetCurrentVersion();
    if (version == nullptr)
        return true;
    if (!WritesBesideTheFrame(VersionDevice()))
        WaitForGpuWrites(*version);
    return !GpuWriteLost(*version);
}

bool BufferMetal::ReadPrivateBytes(const MetalScratchBufferArea& area, uint64_t offset, uint64_t size, void* destination, Version* read) const
{
    MetalContext& context = m_Device.GetContext();
    m_Device.EndCurrentRenderPass(kMetalCommitNoWait);
    // Whole copy units around the range: the allocation is made of them.
    const uint64_t first = offset & ~uint64_t(3);
    const uint64_t last = std::min(RoundUpToCopyUnit(offset + size), area.size);
    MetalScratchBufferArea staging;
    if (!AllocateStaging(last - first, staging))
        return false;
    MTLBlitCommandEncoder* blit = context.GetBlitEncoder();
    // Nothing would fill the staging bytes.
    if (blit == nullptr)
    {
        LogFormat(kLogError, "Metal: reading buffer data back failed: the copy could not be encoded\n");
        return false;
    }
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(area.buffer.get(), area.offset + first, staging.buffer.get(), staging.offset,
                                                                  last - first);
    context.EndBlitEncoder();
    // A failed command buffer never filled the staging bytes.
    if (!context.SubmitAndWait())
    {
        LogFormat(kLogError, "Metal: reading buffer data back failed: the GPU did not run the copy\n");
        return false;
    }
    if (read != nullptr && GpuWriteLost(*read))
    {
        LogGpuWriteLost();
        return false;
    }
    std::memcpy(destination, staging.Data() + (offset - first), size);
    return true;
}

void BufferMetal::NoteGpuWrite(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer)
{
    NoteGpuWriter(version, commandBuffer);
    // The count first: a reader that sees the write pending sees its count.
    version.gpuWriteWaits.store(m_Device.GetGpuBufferWaits(), std::memory_order_relaxed);
    version.gpuWritePending.store(true, std::memory_order_release);
    // A job's note too: a job of the next batch may rename the version.
    m_Device.NoteGpuBufferWrite(*this);
    if (WritesBesideTheFrame(VersionDevice()))
        return;
    // The window is the frame's: a write through it would land before the GPU's.
    CloseWriteWindow();
}

void BufferMetal::NoteLostGpuWrite(Version& version)
{
    LoseGpuWrite(version);
    if (WritesBesideTheFrame(VersionDevice()))
        return;
    // A whole write through the window would not reach the device to clear the loss.
    CloseWriteWindow();
}

void BufferMetal::NoteGpuWriter(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer)
{
    if (commandBuffer == nullptr)
        return;
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    // Those seen complete go first: the list holds command buffers still running.
    SettleGpuWriters(version);
    if (std::find(version.gpuWriters.begin(), version.gpuWriters.end(), commandBuffer) == version.gpuWriters.end())
        version.gpuWriters.push_back(commandBuffer);
}

void BufferMetal::CarryGpuWriters(Version& from, Version& to, bool whole)
{
    if (&from == &to)
        return;
    std::vector<std::shared_ptr<MTLCommandBuffer>> writers;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    bool lost = false;
    {
        std::lock_guard<Mutex> guard(from.gpuWritersLock);
        SettleGpuWriters(from);
        writers = from.gpuWriters;
        lost = from.gpuWriteLost;
        ranges = from.cpuWrittenSinceLoss;
    }
    std::lock_guard<Mutex> guard(to.gpuWritersLock);
    // The CPU's writes since a loss of `from` are bytes of `to` now, at the
    // same offsets; beside a loss of `to` of its own, neither list is known whole.
    if (whole || (lost && !to.gpuWriteLost))
        to.cpuWrittenSinceLoss = ranges;
    else if (lost)
        to.cpuWrittenSinceLoss.clear();
    if (whole)
        to.gpuWriters.clear();
    to.gpuWriteLost = lost || (to.gpuWriteLost && !whole);
    for (std::shared_ptr<MTLCommandBuffer>& writer : writers)
        if (std::find(to.gpuWriters.begin(), to.gpuWriters.end(), writer) == to.gpuWriters.end())
            to.gpuWriters.push_back(std::move(writer));
}

bool BufferMetal::GpuWriteLost(Version& version)
{
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    SettleGpuWriters(version);
    return version.gpuWriteLost;
}

bool BufferMetal::GetGpuWriters(Version& version, std::vector<std::shared_ptr<MTLCommandBuffer>>& writers)
{
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    SettleGpuWriters(version);
    writers = version.gpuWriters;
    return !version.gpuWriteLost;
}

bool BufferMetal::GpuWritesMayBeLost(Version& version)
{
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    SettleGpuWriters(version);
    return version.gpuWriteLost || !version.gpuWriters.empty();
}

void BufferMetal::NoteCpuWrite(Version& version, uint64_t offset, uint64_t size) const
{
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    SettleGpuWriters(version);
    if (offset != 0 || size < m_Desc.size)
    {
        // Only the bytes written since a loss make the version the buffer's again.
        if (!version.gpuWriteLost || size == 0)
            return;
        MergeRange(version.cpuWrittenSinceLoss, offset, offset + size);
        const std::pair<uint64_t, uint64_t>& first = version.cpuWrittenSinceLoss.front();
        if (first.first != 0 || first.second < m_Desc.size)
            return;
    }
    version.gpuWriters.clear();
    version.gpuWriteLost = false;
    version.cpuWrittenSinceLoss.clear();
}

void BufferMetal::LoseGpuWrite(Version& version)
{
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    version.gpuWriteLost = true;
    version.cpuWrittenSinceLoss.clear();
}

bool BufferMetal::CurrentVersionAwaitsGpuWrites() const
{
    const Version* version = m_Versioned ? FindVersionOf(m_Device) : &m_Embedded;
    return version != nullptr && AwaitsGpuWrites(*version);
}

bool BufferMetal::OpenWriteCarryAwaitsGpu() const
{
    const uint64_t waits = m_CarryOverGpuWaits.load(std::memory_order_relaxed);
    return waits != kNoCarryWait && waits == m_Device.GetGpuBufferWaits();
}

bool BufferMetal::AwaitsGpuWrites(const Version& version) const
{
    return (version.gpuWritePending.load(std::memory_order_acquire) || version.gpuCopyPending.load(std::memory_order_acquire)) &&
           version.gpuWriteWaits.load(std::memory_order_relaxed) == m_Device.GetGpuBufferWaits();
}

bool BufferMetal::AwaitsRecordedGpuWrites(const Version& version) const
{
    return version.gpuWritePending.load(std::memory_order_acquire) &&
           version.gpuWriteWaits.load(std::memory_order_relaxed) == m_Device.GetGpuBufferWaits();
}

void BufferMetal::MarkGpuCopyPending(Version& version) const
{
    version.gpuWriteWaits.store(m_Device.GetGpuBufferWaits(), std::memory_order_relaxed);
    version.gpuCopyPending.store(true, std::memory_order_release);
}

void BufferMetal::WaitForGpuWrites(Version& version)
{
    if (!version.gpuWritePending.load(std::memory_order_acquire) && !version.gpuCopyPending.load(std::memory_order_acquire))
        return;
    if (AwaitsGpuWrites(version))
        m_Device.WaitForGpuBufferWrites();
    version.gpuWritePending.store(false, std::memory_order_relaxed);
    version.gpuCopyPending.store(false, std::memory_order_relaxed);
}

void BufferMetal::SetCounterValue(uint32_t value)
{
    Version* version = GetCurrentVersion();
    const std::shared_ptr<MTLBuffer> counter = m_HasCounter && version != nullptr ? CounterOf(*version, nullptr) : nullptr;
    if (counter == nullptr)
        return;
    MetalScratchBufferArea staging;
    const bool staged = AllocateStaging(sizeof(value), staging);
    if (staged)
        std::memcpy(staging.Data(), &value, sizeof(value));
    MTLBlitCommandEncoder* blit = staged ? m_Device.GetContext().GetBlitEncoder() : nullptr;
    if (blit != nullptr)
        blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(staging.buffer.get(), staging.offset, counter.get(), 0, sizeof(value));
    else
        LogMessageOnce("Metal: a buffer counter value could not be encoded; copies of the counter are refused until a value is set\n", kLogError,
                       int32_t(m_Desc.bufferID));
    // The value replaces whatever earlier writes of the counter left; one
    // never written leaves the old value, which copies must not take for it.
    std::lock_guard<Mutex> guard(version->gpuWritersLock);
    version->counterWriters.clear();
    if (blit != nullptr)
        version->counterWriters.push_back(m_Device.GetContext().GetCommandBufferRef());
    version->counterWriteLost = blit == nullptr;
}

void BufferMetal::NoteCounterWriter(Version& version, const std::shared_ptr<MTLCommandBuffer>& commandBuffer)
{
    if (commandBuffer == nullptr)
        return;
    std::lock_guard<Mutex> guard(version.gpuWritersLock);
    SettleGpuWriters(version);
    if (std::find(version.counterWriters.begin(), version.counterWriters.end(), commandBuffer) == version.counterWriters.end())
        version.counterWriters.push_back(commandBuffer);
}

void BufferMetal::CopyCounterValue(BufferMetal& destination, uint64_t destinationOffset)
{
    Version* source = GetCurrentVersion();
    Version* target = destination.GetCurrentVersion();
    const std::shared_ptr<MTLBuffer> counter = source != nullptr ? CounterOf(*source, nullptr) : nullptr;
    if (counter == nullptr || target == nullptr || target->storage.buffer == nullptr)
        return;
    // The GPU writes where it is told: bytes past the destination's end would land in other memory,
    // or in the padding of its storage, which no reader of the buffer sees.
    const uint64_t bytes = destination.WritableSize(*target);
    if (destinationOffset > bytes || bytes - destinationOffset < sizeof(uint32_t))
    {
        LogFormat(kLogError, "Metal: a counter copy to offset %llu does not fit a buffer of %llu bytes; nothing is copied\n",
                  static_cast<unsigned long long>(destinationOffset), static_cast<unsigned long long>(bytes));
        return;
    }
    MTLBlitCommandEncoder* blit = m_Device.GetContext().GetBlitEncoder();
    if (blit == nullptr)
    {
        LogMessageOnce("Metal: a buffer counter copy could not be encoded; the bytes it was to fill are lost\n", kLogError,
                       int32_t(destination.m_Desc.bufferID));
        destination.NoteLostGpuWrite(*target);
        return;
    }
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(counter.get(), 0, target->storage.buffer.get(),
                                                                  target->storage.offset + destinationOffset, sizeof(uint32_t));
    // The copy takes the counter as its writes leave it: a lost one loses the copied bytes.
    std::vector<std::shared_ptr<MTLCommandBuffer>> writers;
    bool lost = false;
    {
        std::lock_guard<Mutex> guard(source->gpuWritersLock);
        SettleGpuWriters(*source);
        writers = source->counterWriters;
        lost = source->counterWriteLost;
    }
    if (lost)
        LoseGpuWrite(*target);
    for (const std::shared_ptr<MTLCommandBuffer>& writer : writers)
        NoteGpuWriter(*target, writer);
    destination.NoteGpuWrite(*target, m_Device.GetContext().GetCommandBufferRef());
}

bool BufferMetal::IsBusy(bool* gpuFinished) const
{
    const Version* version = m_Versioned ? GetCurrentVersion() : &m_Embedded;
    if (version == nullptr)
        return false;
    const uint64_t lastCompleted = GetMetalLastCompletedFrame();
    const uint64_t written = version->writtenFrame.load(std::memory_order_relaxed);
    if (gpuFinished != nullptr)
        *gpuFinished = written < lastCompleted;
    return written >= lastCompleted || m_OpenVersion != nullptr;
}

bool BufferMetal::IsInUseByGpu() const
{
    const Version* version = GetCurrentVersion();
    return version != nullptr && version->storage.buffer != nullptr &&
           version->writtenFrame.load(std::memory_order_relaxed) > GetMetalLastCompletedFrame();
}

BufferMetal::Version* BufferMetal::GetCurrentVersion() const
{
    if (!m_Versioned)
        return const_cast<Version*>(&m_Embedded);
    const GfxDeviceMetalBase& device = VersionDevice();
    Version* version = FindVersionOf(device);
    if (&device == &m_Device)
        FinishCarryOver();
    return version;
}

MTLBuffer* BufferMetal::GetMetalBuffer() const
{
    const Version* version = GetCurrentVersion();
    return version != nullptr ? version->storage.buffer.get() : nullptr;
}

uint64_t BufferMetal::GetBindOffset() const
{
    const Version* version = GetCurrentVersion();
    return version != nullptr && version->storage.buffer != nullptr ? version->storage.offset : 0;
}

void BufferMetal::SetName(const char* name)
{
    m_Name = name != nullptr ? name : "";
    if (Version* version = GetCurrentVersion())
        LabelVersion(*version);
}
