/*
 * Chooses a mip level for each streamed texture and lists the textures whose resident mips should
 * change. A run evaluates one batch of renderers against the cameras, merges it with the levels
 * kept from the other batches, and applies requests and quality limits. The textures are then
 * sorted by importance, and their budget levels are made coarser to fit the budget or finer to
 * keep mips already there. Last comes the request list, which depends on that order and on the
 * final budget levels. The texture tables in data and results must have matching lengths, as they
 * share one index.
 */
#include "graphics/textures/streaming/TextureStreamingJob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/textures/streaming/TextureStreamingData.h"

namespace
{
float SquaredDistanceToBox(const float point[3], const StreamingRendererRecord& renderer)
{
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Negative while the point lies between the two faces on this axis, so only axes where it
        // is outside add to the sum. Inside the box the result is exactly 0, which
        // StreamingCameraLevel turns into full resolution.
        const float outside = std::fabs(point[axis] - renderer.boundsCenter[axis]) - renderer.boundsExtents[axis];
        if (outside > 0.0f)
            sum += outside * outside;
    }
    return sum;
}

void EvaluateBatch(TextureStreamingJobData& job, const TextureStreamingData& data, dynamic_array<StreamingLevelEntry>& levels)
{
    const uint8_t reduction = static_cast<uint8_t>(job.maxLevelReduction);
    // Levels are only ever lowered below, so without this reset a texture could never become
    // coarser once its renderers move away.
    for (StreamingLevelEntry& entry : levels)
        entry = StreamingLevelEntry {kStreamingFarDistance, reduction};
    const TextureStreamingResults& results = *job.results;
    const int32_t rendererCount = static_cast<int32_t>(data.renderers.size());
    const int32_t first = job.batchIndex * results.renderersPerBatch;
    // The last batch may be partly filled: with 700 renderers and 512 per batch, batch 1 covers
    // 512 to 699.
    const int32_t last = std::min(first + results.renderersPerBatch, rendererCount);
    for (const StreamingCamera& camera : job.cameras)
    {
        const float factor = StreamingCameraFactor(camera);
        for (int32_t r = first; r < last; ++r)
        {
            const StreamingRendererRecord& renderer = data.renderers[r];
            const float distance = SquaredDistanceToBox(camera.position, renderer);
            for (uint32_t i = 0; i < renderer.ReferenceCount(); ++i)
            {
                const StreamingTextureRef& ref = data.references[renderer.firstReference + i];
                // A reference can name no texture, one beyond this array's length, or a record
                // that has since been freed; none of these may be read or written.
                if (ref.textureIndex < 0 || static_cast<size_t>(ref.textureIndex) >= levels.size() || data.inUse[ref.textureIndex] == 0)
                    continue;
                const int32_t level = StreamingCameraLevel(data.textures[ref.textureIndex].texelCount, distance,
                                                           ref.metric * renderer.scaleFactor, factor, camera.mipBias, job.maxLevelReduction);
                StreamingLevelEntry& entry = levels[ref.textureIndex];
                // The finest level wins over all cameras and renderers in the batch.
                entry.level = static_cast<uint8_t>(std::min<int32_t>(entry.level, level));
                entry.squaredDistance = distance;
            }
        }
    }
}

void MergeBatches(TextureStreamingJobData& job, const TextureStreamingData& data, TextureStreamingResults& results)
{
    for (size_t t = 0; t < results.textures.size(); ++t)
    {
        StreamingTextureResult& result = results.textures[t];
        result.smallestSquaredDistance = kStreamingFarDistance;
        result.calculatedLevel = static_cast<uint8_t>(job.maxLevelReduction);
        // Only the batch of this run is fresh; the others contribute what earlier runs left in
        // their arrays.
        for (const dynamic_array<StreamingLevelEntry>& levels : results.batchLevels)
        {
            if (t >= levels.size())
                continue;
            result.calculatedLevel = std::min(result.calculatedLevel, levels[t].level);
            result.smallestSquaredDistance = std::min(result.smallestSquaredDistance, levels[t].squaredDistance);
        }
        const int32_t level = ResolveStreamingLevel(data.textures[t], result.calculatedLevel, job.maxLevelReduction, job.qualityMipLimit);
        // Both start equal. From here on only budgetLevel is adjusted, so desiredLevel keeps
        // recording what was wanted before the budget applied.
        result.desiredLevel = result.budgetLevel = StreamingResultLevel(level);
    }
}

void SortByImportance(const TextureStreamingData& data, TextureStreamingResults& results)
{
    const size_t count = results.textures.size();
    results.importanceOrder.resize_uninitialized(count);
    for (size_t t = 0; t < count; ++t)
    {
        StreamingTextureResult& result = results.textures[t];
        // Capped at 2^24 - 1 so that the distance stays within the low 24 bits of the key and
        // cannot spill into the priority.
        const float distance = std::min(result.smallestSquaredDistance, 16777215.0f);
        // Priority fills the top byte inverted: 127 gives 0 and -128 gives 255, so the largest key
        // is exactly 2^32 - 1. An ascending sort therefore puts high priority first and, within
        // one priority, the nearest texture first.
        result.sortKey = static_cast<uint32_t>(127 - data.textures[t].priority) * (1u << 24) + static_cast<uint32_t>(distance);
        results.importanceOrder[t] = static_cast<int32_t>(t);
    }
    std::sort(results.importanceOrder.begin(), results.importanceOrder.end(),
              [&](int32_t a, int32_t b) { return results.textures[a].sortKey < results.textures[b].sortKey; });
}
} // namespace

float StreamingCameraFactor(const StreamingCamera& camera)
{
    // Half the field of view, converted from degrees to radians. For 90 degrees and 1080 pixels
    // the root is 540 and the factor 291600, before any widening by the aspect.
    const float halfAngle = camera.fieldOfView / 360.0f * 2.0f * 3.14159265358979f * 0.5f;
    const float root = static_cast<float>(camera.pixelHeight) * 0.5f / std::tan(halfAngle);
    const float factor = root * root;
    return camera.aspect > 1.0f ? factor * camera.aspect : factor;
}

int32_t StreamingCameraLevel(float texelCount, float squaredDistance, float area, float cameraFactor, float mipBias,
                             int32_t maxLevelReduction)
{
    if (squaredDistance < 1e-6f)
        return 0;
    // A missing or vanishing area counts as 1, which keeps the division below from blowing up.
    if (area < 1e-6f)
        area = 1.0f;
    // Halving the logarithm turns a ratio of areas into mip steps, so doubling the distance adds
    // one level. For 1048576 texels, squared distance 100, area 1, factor 291600 and no bias, the
    // ratio is about 360 and the result about 4.2, hence level 4.
    const float exact = mipBias + 0.5f * std::log2(texelCount * squaredDistance / (area * cameraFactor));
    // NaN (a camera without a viewport) and huge values take the largest reduction.
    if (!(exact < static_cast<float>(maxLevelReduction)))
        return maxLevelReduction;
    // Below 0 (minus infinity for a camera of infinite factor) is the full resolution.
    if (!(exact >= 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(exact), maxLevelReduction);
}

int32_t ResolveStreamingLevel(const StreamingTextureRecord& record, int32_t cameraLevel, int32_t maxLevelReduction, int32_t qualityMipLimit)
{
    // The finest level the quality limit allows. Mips already stripped count towards it: a limit
    // of 2 with 1 stripped leaves 1, and more stripped than the limit gives 0.
    const int32_t base = std::max(StreamingLevelsLeft(qualityMipLimit, record.mipsStripped), 0);
    int32_t level = base;
    if (record.IsValid() && !record.LoadAllMips())
    {
        const int32_t requested = record.Requested();
        // Without a request, or with the special value 15, the cameras decide, though never
        // coarser than the record's minimum level. Any other request replaces the camera level and
        // is held to the largest reduction.
        if (requested < 0 || requested == kStreamingRequestAlwaysCamera)
            level = std::min(record.Minimum(), cameraLevel);
        else
            level = std::min(requested, maxLevelReduction);
    }
    // Applied last, so that neither a request nor load-all can go finer than the quality limit.
    return std::max(level, base);
}

uint64_t ReduceStreamingToBudget(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t total, uint64_t budget,
                                 int32_t maxLevelReduction)
{
    // Passes start at the lowest priority present and admit one more priority step each time, so
    // important textures lose mips only after less important ones had a pass.
    int32_t threshold = 256;
    for (const StreamingTextureRecord& record : data.textures)
        threshold = std::min<int32_t>(threshold, record.priority);
    while (total > budget)
    {
        const uint64_t before = total;
        bool skippedForPriority = false;
        // Walks from the least important end and drops at most one level per texture and pass,
        // which spreads the loss instead of emptying one texture.
        for (size_t i = results.importanceOrder.size(); i-- > 0 && total > budget;)
        {
            const int32_t t = results.importanceOrder[i];
            const StreamingTextureRecord& record = data.textures[t];
            StreamingTextureResult& result = results.textures[t];
            // Level 8 is the last with a recorded size, so only levels up to 7 may still step
            // down.
            if (result.budgetLevel > 7 || !record.IsValid() || result.budgetLevel >= maxLevelReduction)
                continue;
            if (record.priority > threshold)
            {
                skippedForPriority = true;
                continue;
            }
            // Swaps the size of the current level for that of the next coarser one: with a total
            // of 100, going from 40 to 10 leaves 70.
            total = total - record.SizeAt(result.budgetLevel) + record.SizeAt(result.budgetLevel + 1);
            ++result.budgetLevel;
        }
        // Nothing changed and nobody is waiting for a higher threshold, so further passes could
        // not help; the total returned may then still exceed the budget.
        if (total == before && !skippedForPriority)
            break;
        ++threshold;
    }
    return total;
}

uint64_t KeepLoadedStreamingMips(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t total, uint64_t budget)
{
    for (const int32_t t : results.importanceOrder)
    {
        const StreamingTextureRecord& record = data.textures[t];
        StreamingTextureResult& result = results.textures[t];
        const int32_t loading = record.Loading();
        // Only textures whose loading level is finer than the budget level have something to keep.
        if (!record.IsValid() || loading == kStreamingNoRequest || result.budgetLevel <= loading)
            continue;
        const uint64_t kept = total - record.SizeAt(result.budgetLevel) + record.SizeAt(loading);
        // Stops at the first texture that does not fit, so no less important one takes the
        // remaining room ahead of it.
        if (kept > budget)
            break;
        result.budgetLevel = static_cast<uint8_t>(loading);
        total = kept;
    }
    return total;
}

void BuildStreamingRequestList(const TextureStreamingData& data, TextureStreamingResults& results, uint64_t budget, uint64_t current)
{
    int64_t inFlight = 0;
    // Changes already under way have not reached the loaded sizes yet: a pending load adds its
    // extra bytes, a pending drop subtracts what it will give back.
    for (const StreamingTextureRecord& record : data.textures)
        if (record.IsValid() && record.Loading() != record.Loaded())
            inFlight += record.SizeAt(record.Loading()) - record.SizeAt(record.Loaded());
    // A budget past any memory (an unlimited setting saturates to 2^64 - 1) would turn negative as a signed
    // count; held at half the signed range, the memory that drops give back cannot carry it over the top.
    const int64_t budgetBytes = static_cast<int64_t>(std::min<uint64_t>(budget, INT64_MAX / 2));
    int64_t freeBudget = budgetBytes - (static_cast<int64_t>(current) + inFlight);

    const int32_t count = static_cast<int32_t>(results.importanceOrder.size());
    // A texture with a change still under way is passed over until its loading and loaded levels
    // agree.
    auto settled = [&](int32_t t) { return data.inUse[t] != 0 && data.textures[t].Loading() == data.textures[t].Loaded(); };
    auto need = [&](int32_t t) { return data.textures[t].SizeAt(results.textures[t].budgetLevel) - data.textures[t].SizeAt(data.textures[t].Loaded()); };
    auto nextLoad = [&](int32_t i) {
        while (i < count && !(settled(results.importanceOrder[i]) &&
                              results.textures[results.importanceOrder[i]].budgetLevel < data.textures[results.importanceOrder[i]].Loaded()))
            ++i;
        return i;
    };
    auto nextUnload = [&](int32_t i) {
        while (i >= 0 && !(settled(results.importanceOrder[i]) &&
                           results.textures[results.importanceOrder[i]].budgetLevel > data.textures[results.importanceOrder[i]].Loaded()))
            --i;
        return i;
    };

    // The length of `requests` is set beforehand and limits how many changes one run may issue.
    const int32_t capacity = static_cast<int32_t>(results.requests.size());
    int32_t used = 0;
    int32_t load = nextLoad(0);
    // Loads are taken from the most important end, drops from the least important one.
    int32_t unload = nextUnload(count - 1);
    while (used < capacity)
    {
        const bool haveLoad = load < count, haveUnload = unload >= 0;
        int32_t t;
        // A load goes first if it fits, otherwise a drop makes room. With 10 bytes free, a load of
        // 30 waits for a drop of 25, which leaves 35, then goes through and leaves 5. Once no
        // drops remain, loads are listed even if they do not fit.
        if (haveLoad && (freeBudget - need(results.importanceOrder[load]) >= 0 || !haveUnload))
        {
            t = results.importanceOrder[load];
            load = nextLoad(load + 1);
        }
        else if (haveUnload)
        {
            t = results.importanceOrder[unload];
            unload = nextUnload(unload - 1);
        }
        else
            break;
        // Dropping mips gives memory back: need is negative for an unload.
        freeBudget -= need(t);
        results.requests[used++] = t;
    }
    // Entries past this count are leftovers from earlier runs and must not be read.
    results.requestCount = used;
}

void TextureStreamingJob(void* userData)
{
    TextureStreamingJobData& job = *static_cast<TextureStreamingJobData*>(userData);
    TextureStreamingData& data = *job.data;
    TextureStreamingResults& results = *job.results;

    // batchIndex must lie within batchLevels. The merge has to follow, as it reads the array
    // written here.
    EvaluateBatch(job, data, results.batchLevels[job.batchIndex]);
    MergeBatches(job, data, results);

    uint64_t full = 0, desired = 0, loaded = 0;
    for (size_t t = 0; t < data.textures.size(); ++t)
    {
        const StreamingTextureRecord& record = data.textures[t];
        if (!record.IsValid())
            continue;
        full += record.SizeAt(0);
        desired += record.SizeAt(results.textures[t].desiredLevel);
        // A loaded level below 0 is counted as level 0, the full size.
        loaded += record.SizeAt(std::max(record.Loaded(), 0));
    }
    const uint64_t n = job.nonStreamingMemory;
    job.outCurrentMemory = loaded + n;
    job.outDesiredMemory = desired + n;
    job.outTotalMemory = full + n;

    SortByImportance(data, results);
    // The reduction returns at once when the total already fits, so with discardUnusedMips set its
    // only effect then is to skip keeping finer mips that are already there.
    if (job.discardUnusedMips || desired + n > job.budget)
        job.outTargetMemory = ReduceStreamingToBudget(data, results, desired + n, job.budget, job.maxLevelReduction);
    else
        job.outTargetMemory = KeepLoadedStreamingMips(data, results, desired + n, job.budget);

    BuildStreamingRequestList(data, results, job.budget, job.outCurrentMemory);
    // The job gives up its reference to the tables here. The pointer is cleared first because
    // Release may destroy them, so nothing may touch `data` afterwards.
    job.data = nullptr;
    data.Release();
}
