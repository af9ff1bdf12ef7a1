/*
 * Registers textures in two parallel lists, streaming ones with a mip record and the rest with
 * just a byte size, and answers queries about levels and memory from them. A texture's single
 * streaming index points into whichever list holds it, so lookups compare the stored pointer
 * before trusting the index. Writers reach the records through ExclusiveAccess, which leaves a set
 * still held by a job untouched, while readers take the data lock shared. Levels chosen for the
 * records are copied from the results to a published array that has its own mutex. Texture,
 * quality and player-loop code arrives through hooks that are installed when the manager is
 * created and taken out when it is destroyed.
 */
#include "graphics/textures/streaming/TextureStreamingManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/TextureStreamingHooks.h"
#include "graphics/textures/streaming/TextureStreamingData.h"
#include "graphics/textures/streaming/TextureStreamingExclusiveAccess.h"
#include "graphics/textures/streaming/TextureStreamingQuality.h"
#include "objects/settings/QualitySettings.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
// Null except between CreateTextureStreamingManager and the end of DestroyTextureStreamingManager,
// so the hook functions below test it on each call.
TextureStreamingManager* s_Manager = nullptr;

bool StreamsMipmaps(const Texture2D& texture)
{
    // All three conditions are needed: a texture with a single mip, or without a stream data path,
    // is filed as non-streaming even when its streaming flag is set.
    return texture.GetStreamingMipmaps() && texture.GetMipmapCount() > 1 && !texture.GetStreamData().path.empty();
}

// Counts the full mip chain once per image; an image count of 0 is treated as 1.
uint64_t NonStreamingSize(const Texture2D& texture)
{
    return GetTextureFormatMipChainSize(texture.GetImageWidth(), texture.GetImageHeight(), texture.GetTextureFormat(),
                                        texture.GetMipmapCount()) *
           static_cast<uint64_t>(std::max(texture.GetImageCount(), 1));
}

// Sets up a record for a newly registered texture. Loading and loaded level start out equal, so
// the record does not count as a pending load before any level is published for it.
void FillRecord(StreamingTextureRecord& record, const Texture2D& texture, int32_t initialLevel)
{
    const int32_t width = texture.GetImageWidth(), height = texture.GetImageHeight();
    // The sides are converted before multiplying, so the product cannot overflow 32-bit integers.
    record.texelCount = static_cast<float>(width) * static_cast<float>(height);
    record.priority = static_cast<int8_t>(std::clamp(texture.GetStreamingMipmapsPriority(), -128, 127));
    record.mipsStripped = static_cast<uint8_t>(std::clamp(texture.GetMipsStripped(), 0, 255));
    WriteStreamingLevel(record.loadingLevel, initialLevel);
    WriteStreamingLevel(record.loadedLevel, initialLevel);
    const int64_t images = std::max(texture.GetImageCount(), 1);
    int64_t sum = 0;
    // Runs from the smallest mip to the largest so that each entry holds the bytes of its level
    // plus all smaller ones. For a 4x4 image at 4 bytes a texel and three levels, the sums are 4,
    // then 4 + 16 = 20, then 20 + 64 = 84, stored at levels 2, 1 and 0. Levels past 1x1 still add
    // a 1x1 image each.
    for (int32_t level = kStreamingLevelCount - 1; level >= 0; --level)
    {
        sum += images * static_cast<int64_t>(GetTextureFormatImageSize(std::max(1, width >> level), std::max(1, height >> level),
                                                                       texture.GetTextureFormat()));
        // The sum is kept in 64 bits and capped only when stored, so a huge texture reads as
        // INT32_MAX rather than as a negative size.
        record.levelSize[level] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    }
}

void ApplyStreamingQuality(const QualityLevel& level)
{
    if (s_Manager != nullptr)
        s_Manager->ApplyQualityLevel(level);
}

void AddTextureToManager(Texture2D& texture)
{
    if (s_Manager != nullptr)
        s_Manager->AddTexture(texture);
}

// Without a manager the index is still reset to -1; a manager created later would otherwise take
// the texture for one already registered and skip it.
void RemoveTextureFromManager(Texture2D& texture)
{
    if (s_Manager != nullptr)
        s_Manager->RemoveTexture(texture);
    else
        texture.SetStreamingIndex(-1);
}
} // namespace

TextureStreamingCameraHooks& GetTextureStreamingCameraHooks()
{
    static TextureStreamingCameraHooks hooks;
    return hooks;
}

TextureStreamingManager::TextureStreamingManager()
    : m_Data(TextureStreamingData::Create(MemLabelId::TextureStreaming)),
      m_Results(TextureStreamingResults::Create(MemLabelId::TextureStreaming)),
      m_Published(MemLabelId::TextureStreaming),
      m_StreamingTextures(MemLabelId::TextureStreaming),
      m_RecordsFilledAfterJob(MemLabelId::TextureStreaming),
      m_NonStreamingTextures(MemLabelId::TextureStreaming),
      m_NonStreamingSizes(MemLabelId::TextureStreaming),
      m_JobData(MemLabelId::TextureStreaming)
{
}

// Waits for the job before anything is torn down, because the job works on the results that are
// released here. Textures and renderers outlive the manager, so their indices are set back to -1.
TextureStreamingManager::~TextureStreamingManager()
{
    WaitForJob();
    // RemoveTexture shrinks this list, hence the loop on its last element. The streaming list
    // below only has its slots nulled, so a plain range loop over it stays valid.
    while (!m_NonStreamingTextures.empty())
        RemoveTexture(*m_NonStreamingTextures.back());
    for (Texture2D* texture : m_StreamingTextures)
        if (texture != nullptr)
            RemoveTexture(*texture);
    const TextureStreamingRendererHooks& renderers = GetTextureStreamingRendererHooks();
    for (Renderer* renderer : m_StreamingRenderers)
        if (renderers.setStreamingIndex != nullptr)
            renderers.setStreamingIndex(*renderer, -1);
    m_Results->Release();
    m_Data->Release();
}

// Takes the write lock and returns a record set that the manager alone holds. With one holder the
// set is written in place; with two, such as the manager and a running job, the manager moves to a
// clone and the job goes on reading the old set. The returned reference is good only until
// EndExclusive, since a later call may replace the set.
TextureStreamingData& TextureStreamingManager::BeginExclusive()
{
    m_DataLock.WriteLock();
    const int32_t holders = m_Data->GetReferenceCount();
    // Sees the job's reads of the set finished before writing to it in place.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (holders > 1)
    {
        TextureStreamingData* copy = m_Data->Clone();
        m_Data->Release();
        m_Data = copy;
    }
    return *m_Data;
}

void TextureStreamingManager::EndExclusive()
{
    m_DataLock.WriteUnlock();
}

// Runs `read` while the lock is held and returns its result by value, so no reference into the set
// outlives the lock. A texture without a record gets `fallback`.
template<typename T, typename Read>
T TextureStreamingManager::ReadRecord(const Texture2D& texture, T fallback, Read read)
{
    const int32_t index = RecordIndexOf(texture);
    if (index < 0)
        return fallback;
    ReadSpinLockScope shared(m_DataLock);
    return read(m_Data->textures[index]);
}

int32_t TextureStreamingManager::RecordIndexOf(const Texture2D& texture) const
{
    const int32_t index = texture.GetStreamingIndex();
    // The pointer comparison tells the two lists apart: a non-streaming texture with index 3 is
    // rejected here because slot 3 holds another texture or null.
    if (index < 0 || static_cast<size_t>(index) >= m_StreamingTextures.size() || m_StreamingTextures[index] != &texture)
        return -1;
    return index;
}

void TextureStreamingManager::AddTexture(Texture2D& texture)
{
    // Textures that appear before the first gathering are not lost: GatherTextures finds them
    // through the object search.
    if (!m_TexturesGathered)
        return;
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    AddTextureLocked(texture);
}

// The caller must hold m_TextureListMutex. A texture whose index is not -1 is already registered
// and is left alone.
void TextureStreamingManager::AddTextureLocked(Texture2D& texture)
{
    if (texture.GetStreamingIndex() != -1)
        return;
    if (StreamsMipmaps(texture))
    {
        // Textures met during gathering start at level 0, because the gathered flag is raised only
        // afterwards. One added later in budget mode starts at the highest level its stripped mips
        // allow, and GetLoadSkip then makes its first load skip that many mips.
        const int32_t initial = m_TexturesGathered && IsBudgetMode()
                                    ? std::clamp(StreamingReductionLeft(texture.GetMipsStripped()), 0, kStreamingHighestLevel)
                                    : 0;
        int32_t index;
        {
            ExclusiveAccess access(*this);
            index = access.data.AddTextureRecord();
            FillRecord(access.data.textures[index], texture, initial);
        }
        texture.SetStreamingIndex(index);
        // A reused record falls inside the list and takes over its nulled slot; a new one is
        // appended. The append relies on new indices growing by one, which keeps this list
        // parallel to the records.
        if (static_cast<size_t>(index) < m_StreamingTextures.size())
            m_StreamingTextures[index] = &texture;
        else
            m_StreamingTextures.push_back(&texture);
        if (static_cast<size_t>(index) >= m_RecordsFilledAfterJob.size())
            m_RecordsFilledAfterJob.resize_initialized(static_cast<size_t>(index) + 1, 0);
        m_RecordsFilledAfterJob[index] = 1;
    }
    else
    {
        texture.SetStreamingIndex(static_cast<int32_t>(m_NonStreamingTextures.size()));
        m_NonStreamingTextures.push_back(&texture);
        // The size is remembered so that removal subtracts exactly what was added, even if the
        // texture's dimensions or format have changed in between.
        m_NonStreamingSizes.push_back(NonStreamingSize(texture));
        m_NonStreamingMemoryTotal += m_NonStreamingSizes.back();
    }
    m_SettingsDirty = true;
}

void TextureStreamingManager::RemoveTexture(Texture2D& texture)
{
    const int32_t index = texture.GetStreamingIndex();
    if (index == -1)
        return;
    {
        std::lock_guard<std::mutex> lists(m_TextureListMutex);
        // The list that holds the texture decides, not its current flags: they may
        // have changed since it was added.
        if (RecordIndexOf(texture) == index)
        {
            {
                ExclusiveAccess access(*this);
                access.data.FreeTextureRecord(index);
            }
            // The slot is nulled and not closed up, since records, results and published levels
            // are all addressed by the same index.
            m_StreamingTextures[index] = nullptr;
        }
        else if (static_cast<size_t>(index) < m_NonStreamingTextures.size() && m_NonStreamingTextures[index] == &texture)
        {
            // Fills the gap with the last entry. With sizes 10, 20, 30, removing index 0 takes 10
            // off the total and leaves 30, 20, and the moved texture is told its new index 0. The
            // subtraction has to come before the size is overwritten.
            m_NonStreamingMemoryTotal -= m_NonStreamingSizes[index];
            m_NonStreamingTextures[index] = m_NonStreamingTextures.back();
            m_NonStreamingSizes[index] = m_NonStreamingSizes.back();
            m_NonStreamingTextures[index]->SetStreamingIndex(index);
            m_NonStreamingTextures.pop_back();
            m_NonStreamingSizes.pop_back();
        }
    }
    m_SettingsDirty = true;
    // Must come last: when the removed texture was itself the final list entry, the swap above has
    // just written its old index back into it.
    texture.SetStreamingIndex(-1);
}

void TextureStreamingManager::SetLoadAllMips(Texture2D& texture, bool loadAll)
{
    const int32_t index = RecordIndexOf(texture);
    if (index < 0)
        return;
    ExclusiveAccess access(*this);
    access.data.textures[index].SetLoadAllMips(loadAll);
}

void TextureStreamingManager::SetLoadAllMipsForObject(Object* object, bool loadAll)
{
    // The type test comes first because the cast below is unchecked.
    if (object == nullptr || !object->Is<Texture2D>())
        return;
    Texture2D& texture = *static_cast<Texture2D*>(object);
    if (texture.GetDimension() == 2 || texture.GetDimension() == 4)
        SetLoadAllMips(texture, loadAll);
}

void TextureStreamingManager::GatherTextures()
{
    if (m_TexturesGathered)
        return;
    dynamic_array<Object*> textures(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Texture2D::GetTypeInfo(), textures, false);
    {
        std::lock_guard<std::mutex> lists(m_TextureListMutex);
        // Uses the locked variant directly: the mutex is already held, and AddTexture would return
        // early while the gathered flag is still false.
        for (Object* texture : textures)
            AddTextureLocked(*static_cast<Texture2D*>(texture));
    }
    m_TexturesGathered = true;
}

bool TextureStreamingManager::IsStreaming() const
{
    return GetGraphicsCaps().hasMipStreaming && m_Active;
}

// The budget governs levels only while streaming runs, the budget is not 0 and loading everything
// is not forced.
bool TextureStreamingManager::IsBudgetMode() const
{
    return IsStreaming() && m_Budget != 0 && !m_ForceLoadAll;
}

void TextureStreamingManager::ApplyQualityLevel(const QualityLevel& level)
{
    // Activation goes first because SetRenderersPerFrame ignores its value while streaming is off.
    // A level that switches streaming off therefore keeps the previous renderer count.
    SetActive(level.streamingMipmapsActive);
    SetMemoryBudget(level.streamingMipmapsMemoryBudget);
    SetRenderersPerFrame(level.streamingMipmapsRenderersPerFrame);
}

void TextureStreamingManager::SetActive(bool active)
{
    if (active == m_Active)
        return;
    // Set before Resynchronise, which decides by IsStreaming whether to gather or to empty the
    // results.
    m_Active = active;
    Resynchronise();
    // All bits set marks the figure as unknown, so GetCurrentTextureMemory adds up the records
    // until a new one is stored.
    m_CurrentMemory = ~0ull;
    if (!active)
    {
        ResetToFullResolution();
        m_ReloadAllPending = m_SettingsDirty = true;
    }
}

void TextureStreamingManager::Resynchronise()
{
    if (IsStreaming())
    {
        GatherTextures();
        // The hook takes a plain function pointer, so the lambda captures nothing and the manager
        // travels as the user data.
        if (auto forEach = GetTextureStreamingRendererHooks().forEachSceneRenderer)
            forEach([](Renderer& renderer, void* manager) { static_cast<TextureStreamingManager*>(manager)->AddRenderer(renderer); }, this);
        return;
    }
    // The results may be emptied only once the job has stopped using them.
    WaitForJob();
    EmptyResults();
}

// Converts megabytes to bytes, rounding up so that a tiny positive budget does not become 0, which
// would mean no budget: 0.5 gives 524288, and 0.0000001 gives 1.
void TextureStreamingManager::SetMemoryBudget(float megabytes)
{
    const double bytes = std::ceil(static_cast<double>(megabytes) * 1024.0 * 1024.0);
    // 2^64 itself has no 64-bit value: from there on (infinity included) the budget saturates.
    constexpr double kNoLargerBudget = 18446744073709551616.0;
    // Written as a negated comparison so that NaN, like zero and negative values, ends up as 0.
    const uint64_t budget = !(bytes > 0.0) ? 0 : bytes >= kNoLargerBudget ? UINT64_MAX : static_cast<uint64_t>(bytes);
    if (budget == m_Budget)
        return;
    m_Budget = budget;
    m_SettingsDirty = true;
    if (budget == 0)
    {
        ResetToFullResolution();
        m_ReloadAllPending = true;
    }
}

void TextureStreamingManager::SetRenderersPerFrame(int32_t count)
{
    if (IsStreaming())
        m_RenderersPerFrame = count;
}

void TextureStreamingManager::SetForceLoadAll(bool force)
{
    // Set before the reset, so IsBudgetMode is already false from here on. Clearing the flag needs
    // nothing more; the budget applies again if streaming is on and the budget is not 0.
    m_ForceLoadAll = force;
    if (!force)
        return;
    ResetToFullResolution();
    m_ReloadAllPending = m_SettingsDirty = true;
}

void TextureStreamingManager::WaitForJob()
{
    // An empty fence means no job is outstanding, so repeated calls cost nothing.
    if (m_JobFence.IsEmpty())
        return;
    WaitForFence(m_JobFence);
    m_JobFence.Clear();
}

size_t TextureStreamingManager::GetFileRequestListSize() const
{
    // The length of the list, not the number of requests in it: EmptyResults sets requestCount to
    // 0 and leaves this unchanged.
    return m_Results->requests.size();
}

void TextureStreamingManager::EmptyResults()
{
    m_Results->textures.clear();
    m_Results->requestCount = 0;
}

// Copies the levels out under the results mutex, so that getters need not touch results a job may
// be filling. Call it only when no job is running.
void TextureStreamingManager::PublishResults()
{
    std::lock_guard<std::mutex> guard(m_ResultsMutex);
    m_Published.resize_uninitialized(m_Results->textures.size());
    for (size_t t = 0; t < m_Results->textures.size(); ++t)
    {
        const StreamingTextureResult& result = m_Results->textures[t];
        m_Published[t] = StreamingPublishedLevels {result.calculatedLevel, result.desiredLevel, result.budgetLevel};
    }
    m_PublishedRequestCount = m_Results->requestCount;
}

// Overwrites the desired and budget levels with the one given by the texture's limit skip and its
// stripped mips, then publishes. The calculated level stays as it was.
void TextureStreamingManager::ResetToFullResolution()
{
    ExclusiveAccess access(*this);
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    if (access.data.textures.empty())
        return;
    WaitForJob();
    // Bounded by both arrays, as results may be fewer than records. After EmptyResults the loop
    // does nothing and an empty array is published, so level queries answer -1.
    for (size_t j = 0; j < access.data.textures.size() && j < m_Results->textures.size(); ++j)
    {
        const StreamingTextureRecord& record = access.data.textures[j];
        const Texture2D* texture = j < m_StreamingTextures.size() ? m_StreamingTextures[j] : nullptr;
        if (!record.IsValid() || texture == nullptr)
            continue;
        const uint8_t level = StreamingResultLevel(StreamingLevelsLeft(texture->GetMipSkipForTextureLimit(), record.mipsStripped));
        m_Results->textures[j].desiredLevel = m_Results->textures[j].budgetLevel = level;
    }
    PublishResults();
}

void TextureStreamingManager::SetMaterialDebugProperties()
{
    // Renderers do not register with the manager in this player yet: no material to write to.
    LogMessageOnce("Texture streaming: renderers are not tracked, no material receives mip information", kLogScriptingWarning, 0);
}

uint64_t TextureStreamingManager::GetCurrentTextureMemory()
{
    // In budget mode a known figure is returned as it is. Otherwise the non-streaming total is
    // added to the size of every valid record at its loaded level, where a negative level counts
    // as 0, the full chain.
    if (IsBudgetMode() && m_CurrentMemory != ~0ull)
        return m_CurrentMemory;
    GatherTextures();
    ReadSpinLockScope shared(m_DataLock);
    uint64_t total = m_NonStreamingMemoryTotal;
    for (const StreamingTextureRecord& record : m_Data->textures)
        if (record.IsValid())
            total += record.SizeAt(std::max(record.Loaded(), 0));
    return total;
}

uint64_t TextureStreamingManager::GetNonStreamingTextureMemory()
{
    // Gathering has to come first: until it has run, AddTexture registers nothing and the total
    // would be 0.
    GatherTextures();
    return m_NonStreamingMemoryTotal;
}

int32_t TextureStreamingManager::GetStreamingRendererCount() const
{
    return IsStreaming() ? static_cast<int32_t>(m_Data->renderers.size()) : 0;
}

int32_t TextureStreamingManager::GetStreamingTextureCount()
{
    GatherTextures();
    ReadSpinLockScope shared(m_DataLock);
    return m_Data->recordsInUse;
}

int32_t TextureStreamingManager::GetNonStreamingTextureCount()
{
    GatherTextures();
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    return static_cast<int32_t>(m_NonStreamingTextures.size());
}

int32_t TextureStreamingManager::GetPendingLoadCount()
{
    ReadSpinLockScope shared(m_DataLock);
    std::lock_guard<std::mutex> guard(m_ResultsMutex);
    int32_t pending = 0;
    for (size_t j = 0; j < m_Data->textures.size(); ++j)
    {
        const StreamingTextureRecord& record = m_Data->textures[j];
        if (m_Data->inUse[j] == 0)
            continue;
        // The target is the published budget level, or the record's own loading level when nothing
        // is published for it. A texture loaded at 3 with a published budget of 1 is pending; one
        // with nothing published and 3 in both fields is not.
        const int32_t target = j < m_Published.size() ? m_Published[j].budget : record.Loading();
        if (record.Loaded() != target)
            ++pending;
    }
    return pending;
}

int32_t TextureStreamingManager::GetRequestedMipmapLevel(const Texture2D& texture)
{
    return ReadRecord(texture, -1, [](const StreamingTextureRecord& record) { return record.Requested(); });
}

int32_t TextureStreamingManager::GetMinimumMipmapLevel(const Texture2D& texture)
{
    return ReadRecord(texture, -1, [](const StreamingTextureRecord& record) { return record.Minimum(); });
}

bool TextureStreamingManager::GetLoadAllMips(const Texture2D& texture)
{
    return ReadRecord(texture, false, [](const StreamingTextureRecord& record) { return record.LoadAllMips(); });
}

int32_t TextureStreamingManager::GetLoadingMipmapLevel(const Texture2D& texture)
{
    return ReadRecord(texture, 0, [](const StreamingTextureRecord& record) { return record.Loading(); });
}

int32_t TextureStreamingManager::GetLoadedMipmapLevel(const Texture2D& texture)
{
    return ReadRecord(texture, 0, [](const StreamingTextureRecord& record) { return record.Loaded(); });
}

bool TextureStreamingManager::IsRequestedMipmapLevelLoaded(const Texture2D& texture)
{
    return ReadRecord(texture, true, [](const StreamingTextureRecord& record) {
        const int32_t requested = record.Requested();
        // Having no request counts as fulfilled. Otherwise both levels must match: with 2
        // requested and loaded but 0 loading, the answer is false because the texture is on its
        // way to another level.
        return requested < 0 || (requested == record.Loading() && requested == record.Loaded());
    });
}

int32_t TextureStreamingManager::GetLoadSkip(const Texture2D& texture)
{
    const int32_t index = texture.GetStreamingIndex();
    // Checked before the record lookup, which would answer -1 and make a registered non-streaming
    // texture look unknown.
    if (index >= 0 && static_cast<size_t>(index) < m_NonStreamingTextures.size() && m_NonStreamingTextures[index] == &texture)
        return 0;
    return ReadRecord(texture, -1, [](const StreamingTextureRecord& record) { return std::max(record.Loaded(), 0); });
}

void TextureStreamingManager::StoreLevel(const Texture2D& texture, int32_t level, uint8_t StreamingTextureRecord::*field)
{
    const int32_t index = RecordIndexOf(texture);
    if (index < 0)
        return;
    ExclusiveAccess access(*this);
    StreamingTextureRecord& record = access.data.textures[index];
    const int32_t highest = std::min(texture.GetMipmapCount() - 1,
                                     StreamingReductionLeft(record.mipsStripped));
    // Limits the level to what the mip count and the stripped mips allow. If those limits are 9
    // and 5, a level of 8 is stored as 5 and -3 as 0. Taking the maximum with 0 last keeps the
    // result at 0 even when the upper limit is negative.
    WriteStreamingLevel(record.*field, std::max(0, std::min(level, highest)));
}

void TextureStreamingManager::SetRequestedMipmapLevel(const Texture2D& texture, int32_t level)
{
    StoreLevel(texture, level, &StreamingTextureRecord::requestedLevel);
}

void TextureStreamingManager::SetMinimumMipmapLevel(const Texture2D& texture, int32_t level)
{
    StoreLevel(texture, level, &StreamingTextureRecord::minimumLevel);
}

void TextureStreamingManager::ClearRequestedMipmapLevel(const Texture2D& texture)
{
    const int32_t index = RecordIndexOf(texture);
    if (index < 0)
        return;
    ExclusiveAccess access(*this);
    // Written directly, as StoreLevel would clamp the marker into the texture's level range.
    WriteStreamingLevel(access.data.textures[index].requestedLevel, kStreamingNoRequest);
}

void TextureStreamingManager::ClearMinimumMipmapLevel(const Texture2D& texture)
{
    const int32_t index = RecordIndexOf(texture);
    if (index < 0)
        return;
    ExclusiveAccess access(*this);
    WriteStreamingLevel(access.data.textures[index].minimumLevel, kStreamingNoMinimum);
}

int32_t TextureStreamingManager::PublishedLevel(const Texture2D& texture, uint8_t StreamingPublishedLevels::*field)
{
    const int32_t index = RecordIndexOf(texture);
    // Levels published earlier may still be in the array after streaming is switched off; this
    // check hides them.
    if (index < 0 || !IsStreaming())
        return -1;
    std::lock_guard<std::mutex> guard(m_ResultsMutex);
    // A texture registered since the last publication can have an index past the end of the array
    // and answers -1.
    return static_cast<size_t>(index) < m_Published.size() ? m_Published[index].*field : -1;
}

int32_t TextureStreamingManager::GetCalculatedMipmapLevel(const Texture2D& texture)
{
    return PublishedLevel(texture, &StreamingPublishedLevels::calculated);
}

int32_t TextureStreamingManager::GetDesiredMipmapLevel(const Texture2D& texture)
{
    return PublishedLevel(texture, &StreamingPublishedLevels::desired);
}

TextureStreamingManager* GetTextureStreamingManager()
{
    return s_Manager;
}

void CreateTextureStreamingManager()
{
    if (s_Manager != nullptr)
        return;
    // The manager exists before any hook points at it. A second call returns above and keeps the
    // existing one.
    s_Manager = VISTREL_NEW(TextureStreamingManager, MemLabelId::TextureStreaming)();
    TextureStreamingHooks& hooks = GetTextureStreamingHooks();
    hooks.addTexture = &AddTextureToManager;
    hooks.removeTexture = &RemoveTextureFromManager;
    GetQualitySettingsHooks().applyTextureStreaming = &ApplyStreamingQuality;
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_UpdateTextureStreamingManager, &UpdateTextureStreaming);
}

void DestroyTextureStreamingManager()
{
    if (s_Manager == nullptr)
        return;
    // The step and the quality hook are withdrawn before the manager is deleted. The quality hook
    // is cleared only if it still holds this code's function, so another one installed since is
    // kept.
    UnregisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_UpdateTextureStreamingManager, &UpdateTextureStreaming);
    if (GetQualitySettingsHooks().applyTextureStreaming == &ApplyStreamingQuality)
        GetQualitySettingsHooks().applyTextureStreaming = nullptr;
    VISTREL_DELETE(s_Manager, MemLabelId::TextureStreaming);
    s_Manager = nullptr;
    TextureStreamingHooks& hooks = GetTextureStreamingHooks();
    // The destructor calls RemoveTexture on the manager itself, so it does not depend on these
    // hooks.
    hooks.addTexture = nullptr;
    hooks.removeTexture = nullptr;
}

void UpdateTextureStreaming()
{
    if (s_Manager != nullptr)
        s_Manager->Update();
}
