// The level choice of mipmap streaming: what a camera asks of a texture, what the
// texture's own settings leave of it, the passes that fit the budget and the order
// in which textures load and drop mips.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "graphics/textures/streaming/TextureStreamingData.h"
#include "graphics/textures/streaming/TextureStreamingJob.h"

namespace
{
// Level sizes of a square RGBA32 texture: the bytes of levels k..8.
void SetSquareSizes(StreamingTextureRecord& record, int32_t side)
{
    // The sum runs from the coarsest level to the finest, so each entry already includes the
    // levels below it. For side 256, level 8 is 4 bytes, level 7 adds 16 to make 20, and level 0
    // ends at 349524.
    int64_t sum = 0;
    for (int32_t level = kStreamingLevelCount - 1; level >= 0; --level)
    {
        // The shift reaches 0 once the chain is past 1x1, as for side 64 at level 7; such levels
        // are counted as one texel.
        const int64_t s = std::max(1, side >> level);
        sum += s * s * 4;
        record.levelSize[level] = static_cast<int32_t>(sum);
    }
}

// Builds a record for the level tests. A positive texel count marks it as in use; the level sizes
// are not set here, so a test that adds up memory has to fill them in itself.
StreamingTextureRecord Record(int32_t requested, int32_t minimum, bool loadAll, int32_t mipsStripped = 0)
{
    StreamingTextureRecord record;
    record.texelCount = 64.0f * 64.0f;
    record.mipsStripped = static_cast<uint8_t>(mipsStripped);
    WriteStreamingLevel(record.requestedLevel, requested);
    WriteStreamingLevel(record.minimumLevel, minimum);
    record.SetLoadAllMips(loadAll);
    return record;
}

// A data set of textures with the given sizes per level, and results in the given order.
struct BudgetFixture
{
    // The sizes are cumulative: {100, 25, 6} means that holding level 0 costs 100 in total, and
    // dropping to level 1 frees 75. A loading level of -1 means that nothing is loading.
    struct Texture
    {
        int8_t priority;
        int32_t levelSizes[3];
        int32_t desired;
        int32_t loading;
        int32_t loaded;
    };

    explicit BudgetFixture(const std::vector<Texture>& textures)
        : data(TextureStreamingData::Create(MemLabelId::TextureStreaming)), results(TextureStreamingResults::Create(MemLabelId::TextureStreaming))
    {
        // The result arrays need their size before the loop writes to them by index.
        results->SizeForTextures(static_cast<int32_t>(textures.size()), 2);
        for (size_t t = 0; t < textures.size(); ++t)
        {
            const int32_t index = data->AddTextureRecord();
            StreamingTextureRecord& record = data->textures[index];
            record.texelCount = 1.0f;
            record.priority = textures[t].priority;
            for (int level = 0; level < 3; ++level)
                record.levelSize[level] = textures[t].levelSizes[level];
            WriteStreamingLevel(record.loadingLevel, textures[t].loading);
            WriteStreamingLevel(record.loadedLevel, textures[t].loaded);
            // The budget level starts at the desired level, because the budget passes read and
            // adjust it from there.
            results->textures[index].desiredLevel = results->textures[index].budgetLevel = static_cast<uint8_t>(textures[t].desired);
            // The order of the vector is the order of importance, most important first.
            results->importanceOrder[t] = index;
        }
    }
    // Gives back the one reference to each object that Create handed out.
    ~BudgetFixture()
    {
        data->Release();
        results->Release();
    }
    std::vector<int32_t> BudgetLevels() const
    {
        std::vector<int32_t> levels;
        for (const StreamingTextureResult& result : results->textures)
            levels.push_back(result.budgetLevel);
        return levels;
    }
    // The array is as long as its capacity, and only the first requestCount entries are filled, so
    // the rest must not be read.
    std::vector<int32_t> Requests() const { return std::vector<int32_t>(results->requests.begin(), results->requests.begin() + results->requestCount); }

    TextureStreamingData* data;
    TextureStreamingResults* results;
};
} // namespace

TEST(TextureStreamingLevels, FiveBitFieldsKeepTheirUpperBits)
{
    // The level occupies the low five bits. Starting from 0xe0, writing -1 sets those five to give
    // 0xff, and writing 8 leaves 01000 in them to give 0xe8; the upper three bits survive both
    // writes.
    uint8_t field = 0xe0;
    WriteStreamingLevel(field, -1);
    EXPECT_EQ(field, 0xff);
    EXPECT_EQ(ReadStreamingLevel(field), -1);
    WriteStreamingLevel(field, 8);
    EXPECT_EQ(field, 0xe8);
    EXPECT_EQ(ReadStreamingLevel(field), 8);
    StreamingTextureRecord record;
    EXPECT_EQ(record.Requested(), kStreamingNoRequest) << "a new record has no request";
    WriteStreamingLevel(record.loadedLevel, 3);
    // Setting the flag after the level shows that it leaves the stored 3 intact.
    record.SetLoadAllMips(true);
    EXPECT_EQ(record.Loaded(), 3);
    EXPECT_TRUE(record.LoadAllMips());
    // Valid levels are 0 to 8; one step past either end counts as no memory instead of reading
    // outside the array.
    EXPECT_EQ(record.SizeAt(9), 0);
    EXPECT_EQ(record.SizeAt(-1), 0);
}

// texel count 2^20 seen through area 1 by a camera factor of 2^20: level = 0.5 log2(d²).
TEST(TextureStreamingLevels, CameraLevelFollowsTheDistance)
{
    // Area divides the squared distance and bias is added to the level. Squared distance 16 over
    // area 16 is 1, which gives level 0; squared distance 4 gives 1, and bias 1 makes it 2.
    // Squared distance 30 gives about 2.45, rounded down to 2. Inside the bounds the result is 0
    // even with bias 3. The result stays between 0 and the maximum reduction.
    const struct
    {
        const char* name;
        float squaredDistance, area, bias;
        int32_t maxReduction, expected;
    } cases[] = {
        {"inside the bounds", 0.0f, 1.0f, 0.0f, 4, 0},
        {"just outside counts as inside", 5e-7f, 1.0f, 3.0f, 4, 0},
        {"distance 1", 1.0f, 1.0f, 0.0f, 4, 0},
        {"distance 2", 4.0f, 1.0f, 0.0f, 4, 1},
        {"distance 4", 16.0f, 1.0f, 0.0f, 4, 2},
        {"between levels rounds down", 30.0f, 1.0f, 0.0f, 4, 2},
        {"closer than full resolution needs", 0.25f, 1.0f, 0.0f, 4, 0},
        {"far away stops at the reduction", 1e12f, 1.0f, 0.0f, 2, 2},
        {"bias adds levels", 4.0f, 1.0f, 1.0f, 4, 2},
        {"larger area needs more texels", 16.0f, 16.0f, 0.0f, 4, 0},
        {"a vanishing area counts as 1", 16.0f, 1e-9f, 0.0f, 4, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamingCameraLevel(1048576.0f, c.squaredDistance, c.area, 1048576.0f, c.bias, c.maxReduction), c.expected) << c.name;
    // The factor is a divisor, so zero needs a defined result: the coarsest level allowed.
    EXPECT_EQ(StreamingCameraLevel(1048576.0f, 16.0f, 1.0f, 0.0f, 0.0f, 3), 3) << "a camera without pixels";
    // A script may give a camera an aspect, or a field of view, whose factor overflows.
    EXPECT_EQ(StreamingCameraLevel(1048576.0f, 16.0f, 1.0f, std::numeric_limits<float>::infinity(), 0.0f, 3), 0)
        << "a camera of infinite factor sees every texel";

    // Half the height over the tangent of half the angle, squared: 100 / tan 45° is 100, so the
    // factor is 10000. An aspect of 2 doubles it, and an aspect below 1 counts as 1.
    StreamingCamera camera;
    camera.fieldOfView = 90.0f;
    camera.pixelHeight = 200;
    EXPECT_NEAR(StreamingCameraFactor(camera), 10000.0f, 0.1f);
    camera.aspect = 2.0f;
    EXPECT_NEAR(StreamingCameraFactor(camera), 20000.0f, 0.1f) << "wide views count their aspect";
    camera.aspect = 0.5f;
    EXPECT_NEAR(StreamingCameraFactor(camera), 10000.0f, 0.1f) << "tall views do not";
}

TEST(TextureStreamingLevels, OwnSettingsResolveTheCameraLevel)
{
    // A negative texel count is the mark of a freed record, whose request and minimum no longer
    // matter.
    StreamingTextureRecord freeRecord = Record(1, 0, false);
    freeRecord.texelCount = -1.0f;
    // A request from 0 to the maximum reduction replaces the camera level, a larger one is cut to
    // the reduction, and -1 or 15 means no request. The minimum then caps how coarse the level may
    // get. Last comes the floor, the quality limit less the stripped mips: limit 3 with 2 stripped
    // gives 1. Load all mips goes straight to that floor. The last two rows check that the
    // subtraction neither wraps at INT32_MIN nor loses range at INT32_MAX.
    const struct
    {
        const char* name;
        StreamingTextureRecord record;
        int32_t cameraLevel, maxReduction, qualityLimit, expected;
    } cases[] = {
        {"no request follows the cameras", Record(-1, 8, false), 1, 2, 0, 1},
        {"unseen keeps the reduction", Record(-1, 8, false), 2, 2, 0, 2},
        {"the quality limit is the floor", Record(-1, 8, false), 2, 2, 3, 3},
        {"stripped mips lower the floor", Record(-1, 8, false, 2), 0, 2, 3, 1},
        {"a minimum keeps finer mips", Record(-1, 1, false), 2, 2, 0, 1},
        {"a request wins over near cameras", Record(1, 8, false), 0, 2, 0, 1},
        {"a request wins over far cameras", Record(1, 8, false), 2, 2, 0, 1},
        {"a request beyond the reduction", Record(5, 8, false), 0, 2, 0, 2},
        {"request 15 follows the cameras", Record(15, 8, false), 1, 2, 0, 1},
        {"load all mips", Record(1, 8, true), 2, 2, 0, 0},
        {"load all mips above the quality limit", Record(1, 8, true, 1), 2, 2, 2, 1},
        {"a free record takes the floor", freeRecord, 2, 2, 1, 1},
        {"stripped mips below the lowest limit", Record(1, 8, true, 1), 2, 2, INT32_MIN, 0},
        {"the highest limit", Record(-1, 8, false, 1), 2, 2, INT32_MAX, INT32_MAX - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveStreamingLevel(c.record, c.cameraLevel, c.maxReduction, c.qualityLimit), c.expected) << c.name;
}

// Three textures of sizes 100, 25 and 6 per level, all at full resolution: A (priority
// 1) most important, then B and C (priority 0), C the farthest.
TEST(TextureStreamingBudget, PassesLowerTheLeastImportantLowestPriorityFirst)
{
    // Budget 200 from a total of 300: C drops to level 1 for 225, then B for 150, which fits.
    // Budget 120 goes on from there: C to level 2 gives 131, B gives 112. A is touched only when
    // both are at the maximum reduction. With budget 0 the passes end at 18, still over budget,
    // because no level goes past 2.
    const struct
    {
        uint64_t budget;
        std::vector<int32_t> levels;
        uint64_t total;
    } cases[] = {
        {300, {0, 0, 0}, 300},
        {280, {0, 0, 1}, 225},
        {200, {0, 1, 1}, 150},
        {120, {0, 2, 2}, 112},
        {60, {1, 2, 2}, 37},
        {0, {2, 2, 2}, 18},
    };
    for (const auto& c : cases)
    {
        // Each case needs a new fixture, since the reduction changes the budget levels in place.
        // The 300 passed below must match the sum of the starting levels.
        BudgetFixture fixture({{1, {100, 25, 6}, 0, 0, 0}, {0, {100, 25, 6}, 0, 0, 0}, {0, {100, 25, 6}, 0, 0, 0}});
        EXPECT_EQ(ReduceStreamingToBudget(*fixture.data, *fixture.results, 300, c.budget, 2), c.total) << c.budget;
        EXPECT_EQ(fixture.BudgetLevels(), c.levels) << c.budget;
    }
}

TEST(TextureStreamingBudget, LoadedMipsStayWhileTheBudgetHolds)
{
    // Going back from level 2 to level 0 costs 94. From a total of 12, the first texture makes 106
    // and the second 200. Budget 150 therefore admits only the first, and budget 50 admits
    // neither.
    const struct
    {
        const char* name;
        uint64_t budget;
        std::vector<int32_t> levels;
        uint64_t total;
    } cases[] = {
        {"both keep what they loaded", 1000, {0, 0}, 200},
        {"the more important one first", 150, {0, 2}, 106},
        {"the walk stops at the first that does not fit", 50, {2, 2}, 12},
    };
    for (const auto& c : cases)
    {
        // Both need level 2 but already hold level 0.
        BudgetFixture fixture({{0, {100, 25, 6}, 2, 0, 0}, {0, {100, 25, 6}, 2, 0, 0}});
        EXPECT_EQ(KeepLoadedStreamingMips(*fixture.data, *fixture.results, 12, c.budget), c.total) << c.name;
        EXPECT_EQ(fixture.BudgetLevels(), c.levels) << c.name;
    }
    // The loading level decides, not the loaded one: this texture holds level 0, yet with -1 as
    // its loading level it stays at level 2.
    BudgetFixture noLoad({{0, {100, 25, 6}, 2, -1, 0}});
    EXPECT_EQ(KeepLoadedStreamingMips(*noLoad.data, *noLoad.results, 6, 1000), 6u) << "nothing loading, nothing kept";
}

TEST(TextureStreamingBudget, RequestsLoadByImportanceAndDropMipsToMakeRoom)
{
    using T = BudgetFixture::Texture;
    // The last three numbers are the desired, loading and loaded level. A load from 2 to 0 needs
    // 94 more; a drop from 0 to 2 frees 94.
    const T loadA {0, {100, 25, 6}, 0, 2, 2};
    const T unloadB {0, {100, 25, 6}, 2, 0, 0};
    const T unloadD {0, {100, 25, 6}, 2, 0, 0};
    // Its loading level 1 differs from its loaded level 2, so a load is already under way and no
    // new request may be issued.
    const T loadingE {0, {100, 25, 6}, 0, 1, 2};
    // In the second row 206 plus 94 exceeds 250, so the least important drop, index 2, goes first
    // and leaves 112; then the load fits, and the other drop follows. With capacity 1 only the
    // first choice is visible: for the two huge budgets it must be the load, whereas a budget
    // taken as negative would put the drop first.
    const struct
    {
        const char* name;
        std::vector<T> textures;
        uint64_t budget, current;
        int32_t capacity;
        std::vector<int32_t> requests;
    } cases[] = {
        {"loads that fit go first", {loadA, unloadB}, 1000, 106, 8, {0, 1}},
        {"a drop makes room for the load", {loadA, unloadB, unloadD}, 250, 206, 8, {2, 0, 1}},
        {"a load without room goes when no drop is left", {loadA}, 10, 6, 8, {0}},
        {"a loading texture waits", {loadingE, loadA}, 1000, 12, 8, {1}},
        {"the list stops when full", {loadA, unloadB, unloadD}, 1000, 206, 1, {0}},
        // What an infinite budget setting saturates to, and a budget just past the signed range.
        {"an unlimited budget has room for the load", {loadA, unloadB}, UINT64_MAX, 106, 1, {0}},
        {"a budget past the signed range has room for the load", {loadA, unloadB}, uint64_t(1) << 63, 106, 1, {0}},
        {"nothing to change", {{0, {100, 25, 6}, 1, 1, 1}}, 1000, 25, 8, {}},
    };
    for (const auto& c : cases)
    {
        BudgetFixture fixture(c.textures);
        // The length of this array is the capacity that the list builder may fill, so it has to be
        // set before the call.
        fixture.results->requests.resize_uninitialized(static_cast<size_t>(c.capacity));
        BuildStreamingRequestList(*fixture.data, *fixture.results, c.budget, c.current);
        EXPECT_EQ(fixture.Requests(), c.requests) << c.name;
    }
}

// One renderer (a unit box at the origin) shows two 256² textures; the other
// renderer sits in a batch the job does not evaluate this time.
TEST(TextureStreamingJob, CamerasSetTheLevelsAndTheTotals)
{
    // Texture 2 belongs to the renderer outside the evaluated batch, so it stays at the maximum
    // reduction of 2 even when the camera sits inside the first box.
    const struct
    {
        const char* name;
        float cameraZ;
        bool withCamera;
        std::vector<int32_t> calculated;
    } cases[] = {
        {"a camera inside the bounds", 0.5f, true, {0, 0, 2}},
        {"a camera far away", 1e6f, true, {2, 2, 2}},
        {"no camera", 0.0f, false, {2, 2, 2}},
    };
    for (const auto& c : cases)
    {
        TextureStreamingData* data = TextureStreamingData::Create(MemLabelId::TextureStreaming);
        TextureStreamingResults* results = TextureStreamingResults::Create(MemLabelId::TextureStreaming);
        for (int t = 0; t < 3; ++t)
        {
            StreamingTextureRecord& record = data->textures[data->AddTextureRecord()];
            record.texelCount = 256.0f * 256.0f;
            SetSquareSizes(record, 256);
        }
        for (int r = 0; r < 2; ++r)
        {
            StreamingRendererRecord renderer;
            renderer.boundsCenter[0] = r == 0 ? 0.0f : 1e3f;
            std::fill(std::begin(renderer.boundsExtents), std::end(renderer.boundsExtents), 1.0f);
            // Blocks are handed out one after another, so the renderers start at references 0 and
            // 2. The fixed indices written after the loop rely on this.
            renderer.firstReference = data->AllocateReferences(r == 0 ? 2 : 1);
            renderer.countAndFlags = r == 0 ? 2 : 1;
            data->renderers.push_back(renderer);
        }
        data->references[0] = {0, 1.0f};
        data->references[1] = {1, 1.0f};
        data->references[2] = {2, 1.0f};
        // Rebatch derives the number of batches from this value, so it has to be set first. One
        // renderer per batch gives two batches, and batchIndex 0 then covers the first renderer
        // only.
        results->renderersPerBatch = 1;
        results->Rebatch(2);
        results->SizeForTextures(3, 2);
        results->requests.resize_uninitialized(4);

        TextureStreamingJobData job(MemLabelId::TextureStreaming);
        job.batchIndex = 0;
        if (c.withCamera)
        {
            StreamingCamera camera;
            camera.position[2] = c.cameraZ;
            camera.pixelHeight = 1080;
            job.cameras.push_back(camera);
        }
        job.budget = 1u << 30;
        job.nonStreamingMemory = 1000;
        job.maxLevelReduction = 2;
        // The job consumes one reference to the data and clears its pointer. This extra one keeps
        // the data alive for the checks below; the results are passed without an extra reference.
        data->Retain();
        job.data = data;
        job.results = results;
        TextureStreamingJob(&job);

        std::vector<int32_t> calculated;
        for (const StreamingTextureResult& result : results->textures)
            calculated.push_back(result.calculatedLevel);
        EXPECT_EQ(calculated, c.calculated) << c.name;
        EXPECT_EQ(job.data, nullptr);
        EXPECT_EQ(data->GetReferenceCount(), 1) << "the job gives its reference back";
        // The unsigned 64-bit factor keeps the sum out of 32-bit arithmetic. Level 0 of each
        // texture is 349524 bytes, so the three take 1048572, plus the 1000 that are not streamed.
        const uint64_t full = 3ull * data->textures[0].SizeAt(0);
        EXPECT_EQ(job.outTotalMemory, full + 1000) << c.name;
        EXPECT_EQ(job.outCurrentMemory, full + 1000) << "all loaded at level 0";
        // With the camera inside the box this adds two textures at level 0 and one at level 2,
        // 21844 bytes, for 721892 in total.
        uint64_t desired = 1000;
        for (int t = 0; t < 3; ++t)
            desired += data->textures[t].SizeAt(c.calculated[t]);
        EXPECT_EQ(job.outDesiredMemory, desired) << c.name;
        EXPECT_EQ(job.outTargetMemory, job.outTotalMemory) << "under budget the loaded mips stay";
        data->Release();
        results->Release();
    }
}

// The quality's texture limit is a floor of every level the job chooses, however
// many mips it drops: past what a record's level holds it stays the coarsest level.
TEST(TextureStreamingJob, TheQualityTextureLimitFloorsTheChosenLevels)
{
    // Without a camera the level is the reduction, 2, until the limit exceeds it. A stored level
    // tops out at 15, so larger limits must saturate. The values around 255 and 256 catch a cut to
    // one byte, where 256 would turn into 0 and select full resolution.
    const struct
    {
        int32_t qualityLimit, desired;
    } cases[] = {{0, 2}, {3, 3}, {15, 15}, {16, 15}, {255, 15}, {256, 15}, {INT32_MAX, 15}};
    for (const auto& c : cases)
    {
        TextureStreamingData* data = TextureStreamingData::Create(MemLabelId::TextureStreaming);
        TextureStreamingResults* results = TextureStreamingResults::Create(MemLabelId::TextureStreaming);
        StreamingTextureRecord& record = data->textures[data->AddTextureRecord()];
        record = Record(-1, 8, false);
        // The sizes must follow the assignment, which replaces the whole record.
        SetSquareSizes(record, 64);
        // Zero renderers still make one batch, so the job has a batch to work on.
        results->Rebatch(0);
        results->SizeForTextures(1, 2);
        results->requests.resize_uninitialized(1);

        TextureStreamingJobData job(MemLabelId::TextureStreaming);
        job.budget = 1u << 30;
        job.maxLevelReduction = 2;
        job.qualityMipLimit = c.qualityLimit;
        data->Retain();
        job.data = data;
        job.results = results;
        TextureStreamingJob(&job);
        // The level is a byte; the conversion makes a failure print it as a number instead of a
        // character.
        EXPECT_EQ(int32_t(results->textures[0].desiredLevel), c.desired) << c.qualityLimit;
        data->Release();
        results->Release();
    }
}

TEST(TextureStreamingData, FreedRecordsAndPoolBlocksAreReused)
{
    TextureStreamingData* data = TextureStreamingData::Create(MemLabelId::TextureStreaming);
    EXPECT_EQ(data->AddTextureRecord(), 0);
    EXPECT_EQ(data->AddTextureRecord(), 1);
    EXPECT_EQ(data->AddTextureRecord(), 2);
    // A freed slot keeps its place in the arrays, so the indices of the other records stay valid.
    data->FreeTextureRecord(1);
    EXPECT_FALSE(data->textures[1].IsValid());
    EXPECT_EQ(data->inUse[1], 0);
    EXPECT_EQ(data->AddTextureRecord(), 1) << "the freed record comes back";
    // A reused record starts from the defaults again and inherits nothing from its former owner.
    EXPECT_EQ(data->textures[1].Minimum(), kStreamingNoMinimum);
    EXPECT_EQ(data->AddTextureRecord(), 3);

    // The first block takes entries 0 to 2 and the second 3 and 4. With the first one free, a
    // request for 2 does not split it but extends the pool at 5; the next request for 3 gets it
    // back.
    const int32_t a = data->AllocateReferences(3);
    const int32_t b = data->AllocateReferences(2);
    EXPECT_EQ(data->AllocateReferences(0), -1);
    data->ReleaseReferences(a, 3);
    EXPECT_EQ(data->AllocateReferences(2), 5) << "a block of another length is not reused";
    EXPECT_EQ(data->AllocateReferences(3), a);
    data->ReleaseReferences(b, 2);
    // The pool has grown to 3 + 2 + 2 = 7 entries, and only the last released block of 2 is free.
    EXPECT_NEAR(data->FreeReferenceShare(), 2.0f / 7.0f, 1e-6f);

    // Copy on write: a copy keeps the tables; compaction packs the references.
    StreamingRendererRecord renderer;
    // This uses the block at 5 and 6, behind entries that no renderer refers to, so compaction has
    // something to move.
    renderer.firstReference = 5;
    renderer.countAndFlags = 2 | kStreamingRendererValid;
    data->references[5] = {3, 0.5f};
    data->references[6] = {1, 2.0f};
    data->renderers.push_back(renderer);
    // The clone starts with its own count of 1, so the original, the copy and the compacted
    // version are each released once at the end.
    TextureStreamingData* copy = data->Clone();
    EXPECT_EQ(copy->GetReferenceCount(), 1);
    EXPECT_EQ(copy->textures.size(), 4u);
    TextureStreamingData* compact = copy->Compacted();
    // Only the two references in use remain. They move from 5 and 6 to 0 and 1 in the same order,
    // and the renderer's start index has to follow while its count and flag stay.
    ASSERT_EQ(compact->references.size(), 2u);
    EXPECT_EQ(compact->renderers[0].firstReference, 0);
    EXPECT_EQ(compact->references[1].textureIndex, 1);
    EXPECT_EQ(compact->renderers[0].countAndFlags, 2 | kStreamingRendererValid);
    compact->Release();
    copy->Release();
    data->Release();
}

TEST(TextureStreamingData, RebatchingKeepsTheFinestLevelOfEveryBatch)
{
    TextureStreamingResults* results = TextureStreamingResults::Create(MemLabelId::TextureStreaming);
    // The reduction and the batch size are set before the first Rebatch, which uses them to lay
    // out the batches: 5 renderers at 2 each give 3.
    results->maxLevelReduction = 2;
    results->renderersPerBatch = 2;
    results->Rebatch(5);
    EXPECT_EQ(results->batchCount, 3);
    results->SizeForTextures(2, 2);
    // The finest level of each texture is put into a different batch, so a merge that looked at
    // one batch only would lose one of them.
    results->batchLevels[1][0] = {4.0f, 0};
    results->batchLevels[2][1] = {9.0f, 1};
    results->renderersPerBatch = 512;
    results->Rebatch(5);
    EXPECT_EQ(results->batchCount, 1);
    ASSERT_EQ(results->batchLevels.size(), 1u);
    EXPECT_EQ(results->batchLevels[0][0].level, 0);
    EXPECT_EQ(results->batchLevels[0][1].level, 1);
    results->renderersPerBatch = 4;
    // Nine renderers at 4 per batch give 3 batches. Their levels come from the merge, so textures
    // do not fall back to a coarse level until each batch has been evaluated again.
    results->Rebatch(9);
    ASSERT_EQ(results->batchLevels.size(), 3u);
    EXPECT_EQ(results->batchLevels[2][1].level, 1) << "new batches start from the merged levels";
    EXPECT_EQ(StreamingBatchCount(0, 512), 1);
    results->Release();
}

// Renderers per frame come from the quality settings, which scripts may set to
// int.MaxValue to refresh every renderer in one batch.
TEST(TextureStreamingData, BatchCountsCoverEveryRendererForAnyBatchSize)
{
    // The count is the quotient rounded up, at least 1: 513 over 512 gives 2. A batch size of zero
    // or less means one batch. The INT_MAX rows rule out rounding by adding the batch size minus 1
    // in 32 bits, since 5 + INT_MAX - 1 would overflow.
    const struct
    {
        int32_t renderers, perBatch, batches;
    } cases[] = {{0, 512, 1}, {512, 512, 1}, {513, 512, 2}, {5, 0, 1}, {5, -3, 1}, {5, INT_MAX, 1}, {INT_MAX, INT_MAX, 1},
                 {INT_MAX, 1, INT_MAX}, {INT_MAX, 2, INT_MAX / 2 + 1}};
    for (const auto& c : cases)
        EXPECT_EQ(StreamingBatchCount(c.renderers, c.perBatch), c.batches) << c.renderers << " / " << c.perBatch;
}
