// The main-thread half of the per-frame streaming work: completes loads, applies the
// previous job's choice, and prepares and schedules the next job.
#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/log/Log.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingData.h"
#include "graphics/textures/streaming/TextureStreamingExclusiveAccess.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "graphics/textures/streaming/TextureStreamingQuality.h"
#include "objects/settings/QualitySettings.h"

namespace
{
// A negative setting counts as zero, and with zero no new loads are issued.
int32_t MaxFileRequests()
{
    return std::max(0, CurrentStreamingQuality().streamingMipmapsMaxFileIORequests);
}
} // namespace

// Waits for the previous job first, because what follows reads the job's results or changes the
// data it works on. Outside budget mode no job is scheduled: full-resolution loads are requested
// and the statistics computed directly. In budget mode the last job's choice is applied before
// PrepareJob overwrites m_JobData and resizes the request list.
void TextureStreamingManager::Update()
{
    if (!m_TexturesGathered)
        return;
    WaitForJob();
    if (m_LoadingCount != 0)
        UpdateLoadingTextures();
    if (!IsBudgetMode())
    {
        if (m_ReloadAllPending)
        {
            // One call issues at most as many loads as there are free file requests, so the flag
            // stays set and the call repeats in later updates while loads are pending.
            RequestFullResolutionLoads();
            m_ReloadAllPending = GetPendingLoadCount() != 0;
        }
        if (m_SettingsDirty)
        {
            // The reset has to come first, as it writes the same three totals. With 100 bytes of
            // non-streaming memory and two valid textures of 30 and 20 bytes at level 0, they end
            // at 150.
            ResetPublishedStatistics();
            ReadSpinLockScope shared(m_DataLock);
            uint64_t full = m_NonStreamingMemoryTotal;
            for (const StreamingTextureRecord& record : m_Data->textures)
                if (record.IsValid())
                    full += record.SizeAt(0);
            m_DesiredMemory = m_TotalMemory = m_TargetMemory = full;
            m_SettingsDirty = false;
        }
        return;
    }
    PublishResults();
    if (m_RenderersPerFrame > 0 && m_RenderersPerFrame != m_Results->renderersPerBatch)
    {
        m_Results->renderersPerBatch = m_RenderersPerFrame;
        m_Results->Rebatch(static_cast<int32_t>(m_Data->renderers.size()));
    }
    ApplyResults();
    if (m_Data->FreeReferenceShare() > 0.1f)
        CompactReferences();
    // Trims when less than 90% of the capacity is used: 80 entries in room for 100 lead to a
    // trimmed copy, 95 do not. This must stay after WaitForJob, because PrepareJob hands the job a
    // plain pointer to the results.
    if (static_cast<float>(m_Results->textures.size()) < 0.9f * static_cast<float>(m_Results->textures.capacity()))
    {
        TextureStreamingResults* trimmed = m_Results->Trimmed();
        m_Results->Release();
        m_Results = trimmed;
    }
    // The batch count can shrink between frames, so the counter is tested here and not where it is
    // raised. With 3 batches it runs 0, 1, 2, 0.
    if (m_BatchCounter >= m_Results->batchCount)
        m_BatchCounter = 0;
    RefreshRendererBatch(m_BatchCounter);
    if (PrepareJob(m_BatchCounter))
    {
        // Without a job system (tools, tests of one unit) the choice is made right here.
        if (IsJobSystemCreated())
            ScheduleJob(m_JobFence, &TextureStreamingJob, &m_JobData);
        else
            TextureStreamingJob(&m_JobData);
    }
    ++m_BatchCounter;
}

void TextureStreamingManager::ResetPublishedStatistics()
{
    m_NonStreamingMemory = m_NonStreamingMemoryTotal;
    m_PublishedBudget = m_Budget;
    m_CurrentMemory = ~0ull;
    m_TargetMemory = m_DesiredMemory = m_TotalMemory = m_NonStreamingMemoryTotal;
}

// A record is in flight while its loading and loaded levels differ. A finished load copies the
// loading level into the loaded one: loaded 3 and loading 1 become 1 and 1. The count is rebuilt
// from the records, so a texture removed during its load drops out of it.
void TextureStreamingManager::UpdateLoadingTextures()
{
    ExclusiveAccess access(*this);
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    int64_t loading = 0;
    for (size_t j = 0; j < access.data.textures.size(); ++j)
    {
        StreamingTextureRecord& record = access.data.textures[j];
        Texture2D* texture = j < m_StreamingTextures.size() ? m_StreamingTextures[j] : nullptr;
        if (access.data.inUse[j] == 0 || texture == nullptr || record.Loading() == record.Loaded())
            continue;
        if (texture->IsAsyncLoadDone())
            WriteStreamingLevel(record.loadedLevel, record.Loading());
        else
            ++loading;
    }
    m_LoadingCount = loading;
}

// Returns true only when the texture accepted a new load. The level is first raised to what the
// texture limit leaves: if StreamingLevelsLeft gives 2, a request for 0 becomes 2, while a
// negative result leaves 0 as it is.
bool TextureStreamingManager::RequestLevel(StreamingTextureRecord& record, Texture2D& texture, int32_t level)
{
    // A texture limit past the field's range is held to it, so the level reads back as asked.
    level = std::min(std::max(level, StreamingLevelsLeft(texture.GetMipSkipForTextureLimit(), record.mipsStripped)), kStreamingHighestLevel);
    if (level == record.Loaded() || level == record.Loading())
        return false;
    if (GetTextureAsyncLoaderHooks().createRequest == nullptr)
        LogMessageOnce("Texture streaming: no asynchronous texture loader is installed, mip levels stay as they are", kLogScriptingWarning, 0);
    if (!texture.RequestMipLevel(level))
        return false;
    // Written only after the request was accepted; otherwise the record would count as in flight
    // with no load to end it.
    WriteStreamingLevel(record.loadingLevel, level);
    ++m_LoadingCount;
    return true;
}

void TextureStreamingManager::ApplyResults()
{
    m_NonStreamingMemory = m_JobData.nonStreamingMemory;
    m_PublishedBudget = m_JobData.budget;
    m_CurrentMemory = m_JobData.outCurrentMemory;
    m_TargetMemory = m_JobData.outTargetMemory;
    m_DesiredMemory = m_JobData.outDesiredMemory;
    m_TotalMemory = m_JobData.outTotalMemory;
    // With a limit of 8 and 3 loads running there is room for 5 new ones, even if the job asked
    // for 10. More running loads than the limit give 0, not a negative count.
    const int64_t room = std::max<int64_t>(0, MaxFileRequests() - m_LoadingCount);
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(room, m_Results->requestCount));
    if (count <= 0)
        return;
    ExclusiveAccess access(*this);
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t t = m_Results->requests[i];
        // Textures may have come or gone since the job chose. The entry must still lie inside the
        // tables, be in use and have a texture, and its record must not have been filled after the
        // job, because the level was then chosen for other contents.
        if (t < 0 || static_cast<size_t>(t) >= access.data.textures.size() || access.data.inUse[t] == 0 ||
            static_cast<size_t>(t) >= m_Results->textures.size() || static_cast<size_t>(t) >= m_StreamingTextures.size() ||
            m_StreamingTextures[t] == nullptr || m_RecordsFilledAfterJob[t] != 0)
            continue;
        StreamingTextureRecord& record = access.data.textures[t];
        if (record.Loading() != record.Loaded())
            continue;
        const int32_t budgetLevel = m_Results->textures[t].budgetLevel;
        if (budgetLevel != record.Loading() && RequestLevel(record, *m_StreamingTextures[t], budgetLevel))
            ++m_UploadCount;
    }
}

// Copies budget, limits and cameras into m_JobData so that the job works from fixed values.
// Returns false when there are no textures, and Update then runs no job.
bool TextureStreamingManager::PrepareJob(int32_t batch)
{
    const QualityLevel& quality = CurrentStreamingQuality();
    const int32_t reduction = std::clamp(quality.streamingMipmapsMaxLevelReduction, 0, kStreamingLevelCount - 1);
    ExclusiveAccess access(*this);
    TextureStreamingData& data = access.data;
    if (data.textures.empty())
        return false;
    TextureStreamingResults& results = *m_Results;
    results.maxLevelReduction = static_cast<uint8_t>(reduction);
    results.Rebatch(static_cast<int32_t>(data.renderers.size()));
    results.SizeForTextures(static_cast<int32_t>(data.textures.size()), reduction);
    // The job asks for each texture at most once, so a larger stored limit only wastes memory.
    results.requests.resize_uninitialized(std::min(static_cast<size_t>(MaxFileRequests()), data.textures.size()));

    TextureStreamingJobData& job = m_JobData;
    // Rebatch may just have lowered the batch count; an index past it falls back to batch 0.
    job.batchIndex = batch < results.batchCount ? batch : 0;
    job.budget = m_Budget;
    job.nonStreamingMemory = m_NonStreamingMemoryTotal;
    job.maxLevelReduction = reduction;
    job.qualityMipLimit = quality.textureQuality;
    job.discardUnusedMips = m_DiscardUnusedMips;
    job.cameras.clear();
    if (quality.streamingMipmapsAddAllCameras)
    {
        if (GetTextureStreamingCameraHooks().gatherCameras != nullptr)
            GetTextureStreamingCameraHooks().gatherCameras(job.cameras);
        else
            LogMessageOnce("Texture streaming: no camera source is installed, textures stay at their largest reduction", kLogScriptingWarning, 0);
    }
    // The job sees every record as it is now.
    std::fill(m_RecordsFilledAfterJob.begin(), m_RecordsFilledAfterJob.end(), uint8_t(0));
    // The job gets its own reference, so the set outlives a CompactReferences call that drops the
    // manager's one while the job runs.
    data.Retain();
    job.data = &data;
    job.results = &results;
    return true;
}

void TextureStreamingManager::RequestFullResolutionLoads()
{
    if (m_Data->textures.empty())
        return;
    ExclusiveAccess access(*this);
    std::lock_guard<std::mutex> lists(m_TextureListMutex);
    // Only issued loads count against the free file requests: textures that are whole
    // already must not use them up, or the ones after them would never reload.
    const int64_t room = std::max<int64_t>(0, MaxFileRequests() - m_LoadingCount);
    const size_t count = access.data.textures.size();
    // The importance order is used only when it has one entry per current texture. After textures
    // were added it would miss some, so plain index order takes over.
    const bool byImportance = m_Results->importanceOrder.size() == count;
    int64_t issued = 0;
    for (size_t i = 0; i < count && issued < room; ++i)
    {
        const size_t j = byImportance ? static_cast<size_t>(m_Results->importanceOrder[i]) : i;
        Texture2D* texture = j < m_StreamingTextures.size() ? m_StreamingTextures[j] : nullptr;
        StreamingTextureRecord& record = access.data.textures[j];
        if (record.IsValid() && texture != nullptr && RequestLevel(record, *texture, 0))
            ++issued;
    }
    m_UploadCount += static_cast<uint64_t>(issued);
}
