// The streaming manager's tables as textures come and go, its settings, and the
// per-frame update handing the level choice to a job and the requests to textures.
#include <gtest/gtest.h>

#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "graphics/textures/tests/TextureStreamingScope.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"

namespace
{
// What the asynchronous loader was asked; loads finish when the test says so.
struct FakeLoader
{
    // These members are static because the captureless lambdas below have no instance to reach.
    // The state is therefore shared by every FakeLoader, so two must not be alive at once, and the
    // constructor clears it.
    static inline std::vector<int32_t> requestedSkips;
    // Requests are numbered from 1 in the order they are issued, and a request is done once its
    // number is at most completed. With issued at 3 and completed at 2, requests 1 and 2 are done
    // and 3 is still in flight.
    static inline uint64_t issued = 0;
    static inline uint64_t completed = 0;
    // Covers the requests issued up to now; one issued later stays in flight until the next call.
    // The manager notices a finished load in its next Update, not here.
    static void FinishAll() { completed = issued; }

    // The copy of the hooks is taken in the initialiser list, before the body overwrites them.
    FakeLoader() : m_Saved(GetTextureAsyncLoaderHooks())
    {
        requestedSkips.clear();
        issued = completed = 0;
        TextureAsyncLoaderHooks& hooks = GetTextureAsyncLoaderHooks();
        hooks.createRequest = [](Texture&, int32_t firstMip, int32_t, TextureAsyncLoadHandles& handles) {
            requestedSkips.push_back(firstMip);
            // The increment comes first, so the first handle is 1 and does not count as complete
            // while completed is still 0.
            handles.readJob = ++issued;
            return true;
        };
        hooks.isComplete = [](const TextureAsyncLoadHandles& handles) { return handles.readJob <= completed; };
        // The fake handle is just a number and owns nothing, so there is nothing to release.
        hooks.deleteAfterLoad = [](const TextureAsyncLoadHandles&, TextureID) {};
    }
    // Puts the hooks back even when a failed ASSERT leaves the test early.
    ~FakeLoader() { GetTextureAsyncLoaderHooks() = m_Saved; }

private:
    TextureAsyncLoaderHooks m_Saved;
};

class TextureStreamingManagerTest : public Texture2DTest
{
protected:
    // Takes the description by value, so a const table entry can be passed and stays as it was. A
    // failed read is reported, but the texture is still returned. Nothing is registered with the
    // manager here; the tests call AddTexture themselves or let activation gather the textures.
    Texture2D& Make(StoredTexture2D stored)
    {
        Texture2D& texture = NewTexture();
        EXPECT_TRUE(TextureStreamingScope::Read(stored, texture));
        return texture;
    }
    Texture2D& MakeStreamed(int32_t mips = 4) { return Make(TextureStreamingScope::Stored(true, mips, "a.resS")); }
    // Forget needs the texture while it is still alive, so it runs first. The reference is dead
    // once this returns. The manager is not told explicitly: tests rely on the destruction itself
    // taking the texture out of its tables.
    void Destroy(Texture2D& texture)
    {
        Forget(texture);
        Object::DestroyAndUnregister(&texture);
    }

    // Must be declared before m_Manager, which is bound from it; members are initialised in
    // declaration order.
    TextureStreamingScope m_Streaming;
    TextureStreamingManager& m_Manager = m_Streaming.Manager();
};
} // namespace

// Runs each kind of texture through add, add again and destroy, comparing the manager's counters
// with what they were before the texture was made.
TEST_F(TextureStreamingManagerTest, OnlyTexturesWithStreamedMipsGetARecord)
{
    const struct
    {
        const char* name;
        StoredTexture2D stored;
        bool streams;
        // Bytes the texture adds to the non-streaming total. Each mip is a quarter of the one
        // before, so four mips take 256 + 64 + 16 + 4 = 340 and a single mip 256. A streaming
        // texture adds nothing to this total.
        uint64_t nonStreamingBytes;
    } cases[] = {
        {"streamed mips", TextureStreamingScope::Stored(true, 4, "a.resS"), true, 0},
        {"one mip", TextureStreamingScope::Stored(true, 1, "a.resS"), false, 256},
        {"no streamed data", TextureStreamingScope::Stored(true, 4, ""), false, 340},
        {"streaming off", TextureStreamingScope::Stored(false, 4, "a.resS"), false, 340},
    };
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    for (const auto& c : cases)
    {
        // Counts are compared as differences, because the manager may already hold textures that
        // this test did not make.
        const int32_t streaming = m_Manager.GetStreamingTextureCount();
        const int32_t nonStreaming = m_Manager.GetNonStreamingTextureCount();
        const uint64_t memory = m_Manager.GetNonStreamingTextureMemory();
        Texture2D& texture = Make(c.stored);
        m_Manager.AddTexture(texture);
        // A non-streaming texture gets an index too, into its own list; -1 means not registered at
        // all.
        EXPECT_NE(texture.GetStreamingIndex(), -1) << c.name;
        EXPECT_EQ(m_Manager.GetStreamingTextureCount(), streaming + (c.streams ? 1 : 0)) << c.name;
        EXPECT_EQ(m_Manager.GetNonStreamingTextureCount(), nonStreaming + (c.streams ? 0 : 1)) << c.name;
        EXPECT_EQ(m_Manager.GetNonStreamingTextureMemory(), memory + c.nonStreamingBytes) << c.name;
        // A texture without a streaming record answers -1.
        EXPECT_EQ(m_Manager.GetMinimumMipmapLevel(texture), c.streams ? 8 : -1) << c.name;
        // A second add must change nothing. If it counted the bytes of a non-streaming texture
        // twice, the memory check after Destroy would not come back to the starting value.
        m_Manager.AddTexture(texture);
        EXPECT_EQ(m_Manager.GetStreamingTextureCount(), streaming + (c.streams ? 1 : 0)) << "added once: " << c.name;
        Destroy(texture);
        EXPECT_EQ(m_Manager.GetStreamingTextureCount(), streaming) << c.name;
        EXPECT_EQ(m_Manager.GetNonStreamingTextureMemory(), memory) << c.name;
    }
}

// A texture whose stored description was refused holds nothing: it has no mips to
// stream and counts no bytes, whatever the damaged description claimed.
TEST_F(TextureStreamingManagerTest, ARefusedTextureNeitherStreamsNorCountsMemory)
{
    const struct
    {
        const char* name;
        // Applied to an otherwise good description, so each case is refused for one damaged field
        // alone.
        std::function<void(StoredTexture2D&)> damage;
    } cases[] = {
        {"more mips than the size has", [](StoredTexture2D& s) { s.mipCount = 9; }},
        {"huge image count", [](StoredTexture2D& s) { s.imageCount = 1 << 30; }},
        {"width out of range", [](StoredTexture2D& s) { s.width = 40000; }},
        {"image size off the format", [](StoredTexture2D& s) { s.completeImageSize = 100; }},
    };
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    // Both storage kinds matter because an intact description would take a different path for
    // each: with streamed data it would get a record, without it would add 340 bytes.
    for (const bool streamed : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", in the file"));
            StoredTexture2D stored = TextureStreamingScope::Stored(true, 4, streamed ? "a.resS" : "");
            c.damage(stored);
            const int32_t streaming = m_Manager.GetStreamingTextureCount();
            const uint64_t memory = m_Manager.GetNonStreamingTextureMemory();
            Texture2D& texture = NewTexture();
            {
                // The inner block ends the capture right after the read, so the message looked for
                // can only come from the read.
                LogCapture log;
                // Called directly rather than through Make, which expects the read to succeed.
                TextureStreamingScope::Read(stored, texture);
                EXPECT_TRUE(log.Contains("Texture2D data is damaged"));
            }
            ASSERT_EQ(texture.GetSharedTextureData(), nullptr);
            m_Manager.AddTexture(texture);
            EXPECT_EQ(m_Manager.GetStreamingTextureCount(), streaming);
            EXPECT_EQ(m_Manager.GetNonStreamingTextureMemory(), memory);
            // The mip count is 1 even with no data, so a count of 1 does not show that the texture
            // holds pixels.
            EXPECT_EQ(texture.GetMipmapCount(), 1);
            Destroy(texture);
        }
}

// Covers the ways into the tables: gathered on activation, registered on awaking after a load, and
// registered when created from code. Calling AddTexture before activation does nothing.
TEST_F(TextureStreamingManagerTest, TexturesRegisterWhenGatheredAndWhenLoaded)
{
    Texture2D& early = MakeStreamed();
    m_Manager.AddTexture(early);
    EXPECT_EQ(early.GetStreamingIndex(), -1) << "nothing registers before the textures are gathered";
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    EXPECT_EQ(early.GetStreamingIndex(), 0) << "activation gathers the live textures";

    Texture2D& loaded = MakeStreamed();
    {
        LogCapture log;
        loaded.AwakeFromLoad(0);
        EXPECT_TRUE(log.Contains("No texture data available")) << "no loader read the pixels";
    }
    EXPECT_EQ(loaded.GetStreamingIndex(), 1) << "awaking after a load registers";
    EXPECT_EQ(loaded.GetSharedTextureData(), nullptr) << "streamed textures keep no store";
    // This level is set by the registration itself: the test installs no fake loader and runs no
    // Update that could have moved it.
    EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(loaded), 2) << "added in budget mode at the largest reduction";

    Texture2D& created = NewTexture();
    const int32_t nonStreaming = m_Manager.GetNonStreamingTextureCount();
    // There is no AddTexture call here; InitTexture registers the texture by itself.
    ASSERT_TRUE(created.InitTexture(16, 16, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(m_Manager.GetNonStreamingTextureCount(), nonStreaming + 1) << "textures made from code count too";
}

// The two tables close gaps differently. Streaming records keep their index and a freed one is
// reused, while the non-streaming list moves its last entry into the hole.
TEST_F(TextureStreamingManagerTest, FreedRecordsAndListSlotsAreReused)
{
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    Texture2D& a = MakeStreamed();
    Texture2D& b = MakeStreamed();
    m_Manager.AddTexture(a);
    m_Manager.AddTexture(b);
    ASSERT_EQ(a.GetStreamingIndex(), 0);
    ASSERT_EQ(b.GetStreamingIndex(), 1);
    Destroy(a);
    // A record must not move when another is freed, since the job's results are matched to records
    // by index.
    EXPECT_EQ(b.GetStreamingIndex(), 1);
    Texture2D& c = MakeStreamed();
    m_Manager.AddTexture(c);
    EXPECT_EQ(c.GetStreamingIndex(), 0) << "the next streaming texture takes the freed record";

    std::vector<Texture2D*> plain;
    for (int i = 0; i < 3; ++i)
    {
        plain.push_back(&Make(TextureStreamingScope::Stored(false, 4, "")));
        m_Manager.AddTexture(*plain.back());
    }
    // Other non-streaming textures may come earlier in the list, so positions are checked relative
    // to this one.
    const int32_t first = plain[0]->GetStreamingIndex();
    // The list goes from plain 0, 1, 2 to plain 2, 1: the last entry takes position first and the
    // middle one stays at first + 1.
    Destroy(*plain[0]);
    EXPECT_EQ(plain[2]->GetStreamingIndex(), first) << "the last non-streaming texture moves into the gap";
    EXPECT_EQ(plain[1]->GetStreamingIndex(), first + 1);
}

// The job's choice for a record belongs to the texture that held it when the job was
// prepared: a texture that took the record of a destroyed one is not loaded to its level.
TEST_F(TextureStreamingManagerTest, ARecordTakenOverAfterTheJobGetsNoLevelChosenForItsFormerTexture)
{
    FakeLoader loader;
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 64.0f));
    Texture2D& former = MakeStreamed();
    m_Manager.AddTexture(former);
    // Asks for level 0 so that the job's choice for this record differs from the level a new
    // texture starts at.
    m_Manager.SetRequestedMipmapLevel(former, 0);
    // Hands the job a record that still belongs to the former texture. Destroying that texture
    // before the next Update leaves a choice waiting for a record that has changed hands.
    m_Manager.Update();
    Destroy(former);
    Texture2D& successor = MakeStreamed();
    m_Manager.AddTexture(successor);
    // The test only means something if the successor really took the same record.
    ASSERT_EQ(successor.GetStreamingIndex(), 0);
    const int32_t start = m_Manager.GetLoadedMipmapLevel(successor);
    // Were the successor to start at level 0, the former texture's choice could not be told from
    // its own level.
    ASSERT_NE(start, 0);
    // The Update above may already have issued a request for the former texture, so only later
    // ones are held against the successor.
    const uint64_t issuedBefore = FakeLoader::issued;
    // Several frames, so that a stale choice would have time to become a request, finish and show
    // up in the loaded level.
    for (int frame = 0; frame < 4; ++frame)
    {
        m_Manager.Update();
        FakeLoader::FinishAll();
    }
    EXPECT_EQ(FakeLoader::issued, issuedBefore) << "nothing asks the successor for another level";
    EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(successor), start);
    EXPECT_EQ(m_Manager.GetDesiredMipmapLevel(successor), start);
}

TEST_F(TextureStreamingManagerTest, BudgetAndActivationSettings)
{
    const struct
    {
        float megabytes;
        // A megabyte is 1048576 bytes, so 0.5 gives 524288. A fraction of a byte counts as a whole
        // one: 1e-6 megabytes is about 1.05 bytes and gives 2. Negative values and NaN give 0.
        uint64_t bytes;
    } budgets[] = {{0.5f, 524288},
                   {512.0f, 536870912},
                   {1e-6f, 2},
                   {-3.0f, 0},
                   {0.0f, 0},
                   {std::nanf(""), 0},
                   // Beyond 64 bits of bytes the budget is the largest there is, not a wrapped value.
                   {1e30f, UINT64_MAX},
                   {std::numeric_limits<float>::infinity(), UINT64_MAX}};
    for (const auto& b : budgets)
    {
        m_Manager.SetMemoryBudget(b.megabytes);
        EXPECT_EQ(m_Manager.GetBudget(), b.bytes) << b.megabytes;
    }

    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 0.5f));
    EXPECT_TRUE(m_Manager.IsActive());
    EXPECT_TRUE(m_Manager.IsBudgetMode());
    // Budget mode needs an active manager, no forced loading and a device that can stream mips.
    // Each is switched off in turn while the others hold.
    m_Manager.SetForceLoadAll(true);
    EXPECT_FALSE(m_Manager.IsBudgetMode()) << "forcing all mips leaves budget mode";
    m_Manager.SetForceLoadAll(false);
    GetGraphicsCaps().hasMipStreaming = false;
    EXPECT_FALSE(m_Manager.IsBudgetMode()) << "a device without mip streaming";
    EXPECT_EQ(m_Manager.GetStreamingRendererCount(), 0);
    // The caps are global, so the flag must be back on before anything else runs. The checks in
    // between are EXPECT, which do not leave the test early.
    GetGraphicsCaps().hasMipStreaming = true;
    m_Streaming.SetQuality(TextureStreamingScope::Level(false, 0.5f));
    EXPECT_FALSE(m_Manager.IsActive());
}

// Going back to full resolution keeps the mips the master texture limit drops,
// however many: a limit past what a record's level holds stays the coarsest level.
TEST_F(TextureStreamingManagerTest, FullResolutionKeepsToTheMasterTextureLimit)
{
    FakeLoader loader;
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 64.0f));
    Texture2D& texture = MakeStreamed();
    m_Manager.AddTexture(texture);
    m_Manager.Update();
    const struct
    {
        // The desired level is the limit held to 0 through 15. The values 16 and 256 are there
        // because cutting them to 4 or 8 bits would give 0, full resolution, instead of the
        // coarsest level.
        int32_t limit, desired;
    } cases[] = {{0, 0}, {3, 3}, {-2, 0}, {15, 15}, {16, 15}, {255, 15}, {256, 15}, {INT32_MAX, 15}};
    for (const auto& c : cases)
    {
        Texture::SetMasterTextureLimit(c.limit, false);
        // The desired level changes at once; no Update is needed before it is read.
        m_Manager.ResetToFullResolution();
        EXPECT_EQ(m_Manager.GetDesiredMipmapLevel(texture), c.desired) << c.limit;
    }
    Texture::SetMasterTextureLimit(0, false);
}

// In budget mode a texture starts at the largest reduction the quality allows, held to
// the coarsest level a record can hold.
TEST_F(TextureStreamingManagerTest, ALargeReductionStartsATextureAtTheCoarsestLevel)
{
    const struct
    {
        // The start level is the reduction less the stripped mips, held to 0 through 15: 3 with 1
        // stripped gives 2, and 20 gives 15. INT32_MIN with 1 stripped must end at 0, where a
        // plain subtraction would overflow. The record's level is not tied to the texture's own
        // chain: these textures have 4 mips and can still start at 15.
        int32_t reduction, stripped, initial;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {15, 0, 15}, {16, 0, 15}, {20, 0, 15}, {31, 0, 15}, {1000, 0, 15}, {3, 1, 2}, {INT32_MIN, 1, 0}};
    for (const auto& c : cases)
    {
        QualityLevel level = TextureStreamingScope::Level(true, 64.0f);
        level.streamingMipmapsMaxLevelReduction = c.reduction;
        m_Streaming.SetQuality(level);
        Texture2D& texture = Make(TextureStreamingScope::Stored(true, 4, "a.resS", 0, c.stripped));
        m_Manager.AddTexture(texture);
        // Loading and loaded levels start out equal, which means that no load is in flight for the
        // new record.
        EXPECT_EQ(m_Manager.GetLoadingMipmapLevel(texture), c.initial) << c.reduction;
        EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(texture), c.initial) << c.reduction;
        Destroy(texture);
    }
}

// A master texture limit past the coarsest level a record can hold is asked of the
// texture once and then seen as asked, frame after frame.
TEST_F(TextureStreamingManagerTest, AHighTextureLimitIsRequestedOnce)
{
    const struct
    {
        // With limit 0 the texture stays at its start level of 2 and asks for nothing. Limit 3
        // takes one request from 2 to 3, and everything from 15 up takes one request to 15.
        int32_t limit, loading;
        size_t requests;
    } cases[] = {{0, 2, 0}, {3, 3, 1}, {15, 15, 1}, {16, 15, 1}, {31, 15, 1}, {255, 15, 1}, {INT32_MAX, 15, 1}};
    for (const auto& c : cases)
    {
        FakeLoader loader;
        QualityLevel level = TextureStreamingScope::Level(true, 64.0f);
        // Applying a quality level also sets the master texture limit, so the level has to carry
        // the same value as the direct call below.
        level.textureQuality = c.limit;
        m_Streaming.SetQuality(level);
        Texture::SetMasterTextureLimit(c.limit, false);
        Texture2D& texture = MakeStreamed();
        m_Manager.AddTexture(texture);
        // Lets the manager drop mips that are already loaded, which going from level 2 to a
        // coarser one requires.
        m_Manager.SetDiscardUnusedMips(true);
        // If the limit were compared with the stored level without being held to 15 first, 16 and
        // above would never match and each round would issue another request.
        for (int frame = 0; frame < 4; ++frame)
        {
            m_Manager.Update();
            FakeLoader::FinishAll();
        }
        // Each FinishAll is seen by the Update after it, so one more is needed to take in the last
        // round.
        m_Manager.Update();
        EXPECT_EQ(FakeLoader::requestedSkips.size(), c.requests) << c.limit;
        EXPECT_EQ(m_Manager.GetLoadingMipmapLevel(texture), c.loading) << c.limit;
        EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(texture), c.loading) << c.limit;
        EXPECT_EQ(m_Manager.GetLoadingCount(), 0) << c.limit;
        EXPECT_EQ(m_Manager.GetPendingLoadCount(), 0) << "the coarsest level is all it can have: " << c.limit;

        // Back to full resolution without a budget, the reload ends as well.
        level.streamingMipmapsMemoryBudget = 0.0f;
        m_Streaming.SetQuality(level);
        for (int frame = 0; frame < 3; ++frame)
        {
            m_Manager.Update();
            FakeLoader::FinishAll();
        }
        EXPECT_EQ(m_Manager.GetPendingLoadCount(), 0) << "without a budget: " << c.limit;
        // The limit is static state of Texture and would otherwise carry over into the next case
        // and other tests.
        Texture::SetMasterTextureLimit(0, false);
        // Done before the end of the loop body, while the fake loader's hooks are still installed.
        Destroy(texture);
    }
}

// A texture already at the coarsest level a record holds has nothing left to drop, so
// with one file request a frame it must not keep the request from the other textures.
TEST_F(TextureStreamingManagerTest, ATextureAtTheCoarsestLevelLeavesTheFileRequestToOthers)
{
    const struct
    {
        // The other textures have 3 stripped mips, so their level is the limit less 3, held to 15:
        // 15 gives 12, 16 gives 13, and 20 gives 17 and so 15. The unstripped texture ends at 15
        // in each case.
        int32_t limit, othersLoaded;
    } cases[] = {{15, 12}, {16, 13}, {20, 15}, {255, 15}};
    for (const auto& c : cases)
    {
        FakeLoader loader;
        QualityLevel level = TextureStreamingScope::Level(true, 64.0f);
        level.textureQuality = c.limit;
        // With a single request to share, a texture that keeps asking in vain would starve the
        // others completely.
        level.streamingMipmapsMaxFileIORequests = 1;
        m_Streaming.SetQuality(level);
        Texture::SetMasterTextureLimit(c.limit, false);
        // The least important texture is the first one offered to drop mips.
        Texture2D& coarsest = Make(TextureStreamingScope::Stored(true, 4, "a.resS", -10));
        m_Manager.AddTexture(coarsest);
        Texture2D* others[2];
        for (Texture2D*& other : others)
        {
            other = &Make(TextureStreamingScope::Stored(true, 4, "a.resS", 0, 3));
            m_Manager.AddTexture(*other);
        }
        m_Manager.SetDiscardUnusedMips(true);
        // More frames than the three loads need one at a time, which also shows that no further
        // request follows them.
        for (int frame = 0; frame < 8; ++frame)
        {
            m_Manager.Update();
            FakeLoader::FinishAll();
        }
        EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(coarsest), 15) << c.limit;
        EXPECT_EQ(m_Manager.GetDesiredMipmapLevel(coarsest), 15) << c.limit;
        for (Texture2D* other : others)
            EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(*other), c.othersLoaded) << c.limit;
        // One request per texture: the coarsest one asked once and then left the slot free.
        EXPECT_EQ(FakeLoader::requestedSkips.size(), 3u) << c.limit;
        Texture::SetMasterTextureLimit(0, false);
        Destroy(coarsest);
        for (Texture2D* other : others)
            Destroy(*other);
    }
}

// A texture with stripped mips goes back to full resolution less those mips, whatever
// master texture limit a script set.
TEST_F(TextureStreamingManagerTest, FullResolutionOfAStrippedTextureUnderAnyLimit)
{
    const struct
    {
        // One mip is stripped, so limit 3 gives 2 and limit 0 stays at 0 instead of going to -1.
        // INT32_MIN less 1 must not wrap round to a large positive level, and INT32_MAX is held to
        // 15.
        int32_t limit, desired;
    } cases[] = {{0, 0}, {3, 2}, {-5, 0}, {INT32_MIN, 0}, {INT32_MAX, 15}};
    for (const auto& c : cases)
    {
        FakeLoader loader;
        QualityLevel level = TextureStreamingScope::Level(true, 64.0f);
        m_Streaming.SetQuality(level);
        Texture2D& texture = Make(TextureStreamingScope::Stored(true, 4, "a.resS", 0, 1));
        m_Manager.AddTexture(texture);
        // Runs one frame in budget mode first, so that the switch to a zero budget meets a manager
        // already at work.
        m_Manager.Update();
        Texture::SetMasterTextureLimit(c.limit, false);
        // Applying a level sets the limit it holds.
        level.textureQuality = c.limit;
        // A budget of zero is what sends textures back to full resolution.
        level.streamingMipmapsMemoryBudget = 0.0f;
        m_Streaming.SetQuality(level);
        m_Manager.Update();
        EXPECT_EQ(m_Manager.GetDesiredMipmapLevel(texture), c.desired) << c.limit;
        EXPECT_EQ(m_Manager.GetLoadingMipmapLevel(texture), c.desired) << c.limit;
        Texture::SetMasterTextureLimit(0, false);
        // The reload may still be in flight here; it is marked finished before its texture goes
        // away.
        FakeLoader::FinishAll();
        Destroy(texture);
    }
}

// Budget mode from the start: a texture read now starts at the largest reduction, and
// turning the budget off asks it back to full resolution on the next update.
TEST_F(TextureStreamingManagerTest, ABudgetOfZeroReloadsFullResolution)
{
    FakeLoader loader;
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    Texture2D& texture = MakeStreamed();
    m_Manager.AddTexture(texture);
    ASSERT_EQ(m_Manager.GetLoadedMipmapLevel(texture), 2);
    // Memory with the texture at level 2, for comparison once the finer mips are in.
    const uint64_t current = m_Manager.GetCurrentTextureMemory();

    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 0.0f));
    m_Manager.Update();
    EXPECT_EQ(FakeLoader::requestedSkips, std::vector<int32_t> {0});
    // The loading level moves as soon as the request is issued, while the loaded level waits for
    // the load to finish. The two differ exactly while a load is in flight.
    EXPECT_EQ(m_Manager.GetLoadingMipmapLevel(texture), 0);
    EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(texture), 2);
    // Counted when the request is issued: the load has not finished yet.
    EXPECT_EQ(m_Manager.GetMipmapUploadCount(), 1u);
    EXPECT_EQ(m_Manager.GetLoadingCount(), 1);
    EXPECT_EQ(m_Manager.GetTotalTextureMemory(), m_Manager.GetDesiredTextureMemory()) << "without a budget every texture is wanted whole";

    FakeLoader::FinishAll();
    // Completion is picked up by polling in Update, so FinishAll alone would leave the loaded
    // level at 2.
    m_Manager.Update();
    EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(texture), 0) << "the finished load moves the loaded level";
    EXPECT_EQ(m_Manager.GetLoadingCount(), 0);
    EXPECT_GT(m_Manager.GetCurrentTextureMemory(), current);
    EXPECT_EQ(FakeLoader::requestedSkips.size(), 1u) << "nothing more to ask";
}

// The job runs on the job system's workers; a texture nobody sees drops to the largest
// reduction once discarding is on, and the update after the load completes sees it.
TEST_F(TextureStreamingManagerTest, TheUpdateJobDropsUnseenMipsOnWorkers)
{
    FakeLoader loader;
    // Another test may have left its job system running: use that one then.
    const bool ownJobSystem = !IsJobSystemCreated();
    // Only a job system created here is shut down at the end; one that was already running is left
    // for its owner.
    if (ownJobSystem)
    {
        JobSystem::CreateJobQueue("Job", "Worker", 2, true);
        CreateBackgroundJobQueue();
    }
    {
        m_Streaming.SetQuality(TextureStreamingScope::Level(true, 64.0f));
        std::vector<Texture2D*> textures;
        for (int i = 0; i < 6; ++i)
        {
            textures.push_back(&MakeStreamed());
            m_Manager.AddTexture(*textures.back());
            EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(*textures.back()), 2) << "added in budget mode at the largest reduction";
            // Whole first, as a freshly loaded scene would be.
            m_Manager.SetRequestedMipmapLevel(*textures.back(), 0);
        }
        // A choice made by the job takes effect an update later: the first frame starts the job,
        // the second can issue the requests and the third sees them finished.
        for (int frame = 0; frame < 3; ++frame)
        {
            m_Manager.Update();
            FakeLoader::FinishAll();
        }
        for (Texture2D* texture : textures)
            EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(*texture), 0);
        EXPECT_EQ(m_Manager.GetMipmapUploadCount(), 6u);

        // A requested level overrides the calculated one, so it has to be cleared before the
        // textures can count as unseen.
        for (Texture2D* texture : textures)
            m_Manager.ClearRequestedMipmapLevel(*texture);
        m_Manager.SetDiscardUnusedMips(true);
        // There is no FinishAll in this loop on purpose: the six loads stay in flight and the
        // counts below can be checked midway.
        for (int frame = 0; frame < 2; ++frame)
            m_Manager.Update();
        for (Texture2D* texture : textures)
        {
            EXPECT_EQ(m_Manager.GetCalculatedMipmapLevel(*texture), 2) << "no camera sees it";
            EXPECT_EQ(m_Manager.GetDesiredMipmapLevel(*texture), 2);
            EXPECT_EQ(m_Manager.GetLoadingMipmapLevel(*texture), 2);
        }
        EXPECT_EQ(m_Manager.GetPendingLoadCount(), 6);
        EXPECT_EQ(m_Manager.GetLoadingCount(), 6);
        FakeLoader::FinishAll();
        m_Manager.Update();
        m_Manager.Update();
        for (Texture2D* texture : textures)
            EXPECT_EQ(m_Manager.GetLoadedMipmapLevel(*texture), 2);
        EXPECT_EQ(m_Manager.GetPendingLoadCount(), 0);
        EXPECT_EQ(m_Manager.GetCurrentTextureMemory(), m_Manager.GetTargetTextureMemory());
        EXPECT_LT(m_Manager.GetTargetTextureMemory(), m_Manager.GetTotalTextureMemory());
        // No job may outlive the job system.
        DestroyTextureStreamingManager();
        // The fixture and later tests expect a manager to exist. m_Manager was bound before this
        // point, so the test makes no more calls through it.
        CreateTextureStreamingManager();
    }
    if (ownJobSystem)
    {
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
}

namespace
{
// The manager hands renderers back to its hooks only, so a stand-in object serves.
struct FakeRenderer
{
    bool active = true;
    float center[3] = {};
    // Collected when the renderer is added and again after RendererMaterialsChanged; changing the
    // list alone does not tell the manager.
    std::vector<StreamingTextureUse> uses;
    // Written by the manager through the setStreamingIndex hook; -1 means not registered.
    int32_t index = -1;

    Renderer& AsRenderer() { return *reinterpret_cast<Renderer*>(this); }
    // Undoes AsRenderer and is valid only for a reference that came from it.
    static FakeRenderer& From(const Renderer& renderer) { return *reinterpret_cast<FakeRenderer*>(const_cast<Renderer*>(&renderer)); }
};

// Fills the renderer and camera slots for one test: one camera at the origin.
class FakeScene
{
public:
    // Both hook sets are copied before the body replaces any entry, and the destructor puts them
    // back.
    FakeScene() : m_SavedRenderers(GetTextureStreamingRendererHooks()), m_SavedCameras(GetTextureStreamingCameraHooks())
    {
        TextureStreamingRendererHooks& hooks = GetTextureStreamingRendererHooks();
        hooks.isActiveAndEnabled = [](Renderer& r) { return FakeRenderer::From(r).active; };
        // The bounds are a box reaching 1 unit from the centre on each axis, so a renderer left at
        // the default centre encloses the camera.
        hooks.getPlacement = [](Renderer& r, float center[3], float extents[3], float& scale) {
            for (int axis = 0; axis < 3; ++axis)
                center[axis] = FakeRenderer::From(r).center[axis], extents[axis] = 1.0f;
            scale = 1.0f;
        };
        // Appends to the array it is given without clearing it.
        hooks.collectTextureUses = [](Renderer& r, dynamic_array<StreamingTextureUse>& uses) {
            for (const StreamingTextureUse& use : FakeRenderer::From(r).uses)
                uses.push_back(use);
        };
        hooks.getStreamingIndex = [](const Renderer& r) { return FakeRenderer::From(r).index; };
        hooks.setStreamingIndex = [](Renderer& r, int32_t index) { FakeRenderer::From(r).index = index; };
        GetTextureStreamingCameraHooks().gatherCameras = [](dynamic_array<StreamingCamera>& cameras) {
            StreamingCamera camera;
            camera.pixelHeight = 1080;
            cameras.push_back(camera);
        };
    }
    ~FakeScene()
    {
        GetTextureStreamingRendererHooks() = m_SavedRenderers;
        GetTextureStreamingCameraHooks() = m_SavedCameras;
    }

private:
    TextureStreamingRendererHooks m_SavedRenderers;
    TextureStreamingCameraHooks m_SavedCameras;
};
} // namespace

// A renderer around the camera needs its textures whole; one far away needs the
// largest reduction; the levels follow when renderers go or change their materials.
TEST_F(TextureStreamingManagerTest, RenderersAroundTheCameraKeepTheirTexturesWhole)
{
    FakeScene scene;
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 64.0f));
    Texture2D& nearTexture = MakeStreamed();
    Texture2D& farTexture = MakeStreamed();
    m_Manager.AddTexture(nearTexture);
    m_Manager.AddTexture(farTexture);
    FakeRenderer around, away;
    // The second use has instance ID 0 and names no texture; the manager has to pass over it.
    around.uses = {{nearTexture.GetInstanceID(), 1.0f, 1.0f, 1.0f}, {0, 1.0f, 1.0f, 1.0f}};
    away.center[2] = 1e5f;
    away.uses = {{farTexture.GetInstanceID(), 1.0f, 1.0f, 1.0f}};
    m_Manager.AddRenderer(around.AsRenderer());
    m_Manager.AddRenderer(away.AsRenderer());
    EXPECT_EQ(around.index, 0);
    EXPECT_EQ(away.index, 1);
    EXPECT_EQ(m_Manager.GetStreamingRendererCount(), 2);

    // The first update starts the job with the new renderers and the second takes its levels in.
    m_Manager.Update();
    m_Manager.Update();
    EXPECT_EQ(m_Manager.GetCalculatedMipmapLevel(nearTexture), 0);
    EXPECT_EQ(m_Manager.GetCalculatedMipmapLevel(farTexture), 2);

    // The far renderer now uses both textures, so the near one is still referenced after the other
    // renderer goes. Its level must come from distance, not from having no renderer.
    away.uses.push_back({nearTexture.GetInstanceID(), 1.0f, 1.0f, 1.0f});
    m_Manager.RendererMaterialsChanged(away.AsRenderer());
    EXPECT_TRUE(m_Manager.RemoveRenderer(around.AsRenderer()));
    EXPECT_FALSE(m_Manager.RemoveRenderer(around.AsRenderer())) << "removed once";
    EXPECT_EQ(around.index, -1);
    // Like the non-streaming texture list, renderers are kept packed, and the moved one learns its
    // new index through the hook.
    EXPECT_EQ(away.index, 0) << "the last renderer moves into the gap";
    m_Manager.Update();
    m_Manager.Update();
    EXPECT_EQ(m_Manager.GetCalculatedMipmapLevel(nearTexture), 2) << "only seen far away now";
    EXPECT_EQ(m_Manager.GetStreamingRendererCount(), 1);
    // The renderer is a local object, so the manager must let go of it before the test returns.
    m_Manager.RemoveRenderer(away.AsRenderer());
}

// After a read, the streamed pixels load without the top mips that streaming or the
// texture limit leave out.
TEST_F(TextureStreamingManagerTest, ReadTexturesSkipTheMipsTheyWillNotNeed)
{
    const struct
    {
        const char* name;
        bool streamingActive;
        bool streamingMipmaps;
        // Without an active manager the skip is the limit less the stripped mips, held to the
        // chain: 2 with 1 stripped gives 1, and 9 on four mips gives 3, so the last mip still
        // loads. With an active manager the largest reduction of 2 applies in the same way, giving
        // 1 when one mip is stripped.
        int32_t textureLimit, mipsStripped, expectedSkip;
    } cases[] = {
        {"whole without streaming or limit", false, true, 0, 0, 0},
        {"the texture limit", false, true, 2, 0, 2},
        {"the limit less what was stripped", false, true, 2, 1, 1},
        {"the limit within the chain", false, true, 9, 0, 3},
        {"unknown to an active manager: the largest reduction", true, true, 0, 0, 2},
        {"stripped mips lower the reduction", true, true, 0, 1, 1},
        {"not streaming: the limit only", true, false, 1, 0, 1},
        {"the lowest limit less what was stripped", false, true, INT32_MIN, 1, 0},
    };
    for (const auto& c : cases)
    {
        FakeLoader loader;
        m_Streaming.SetQuality(TextureStreamingScope::Level(c.streamingActive, 64.0f));
        // Set after the quality level, because applying a level overwrites the limit.
        Texture::SetMasterTextureLimit(c.textureLimit, false);
        Texture2D& texture = Make(TextureStreamingScope::Stored(c.streamingMipmaps, 4, "a.resS", 0, c.mipsStripped));
        // The texture was never passed to AddTexture, so an active manager has no record to take a
        // level from.
        texture.AfterSerializedRead();
        // Comparing the whole list also checks that the read issued exactly one request.
        EXPECT_EQ(FakeLoader::requestedSkips, std::vector<int32_t> {c.expectedSkip}) << c.name;
        Texture::SetMasterTextureLimit(0, false);
        FakeLoader::FinishAll();
        Destroy(texture);
    }
}

// The manager exists with the texture classes and is reached by the player loop and the
// quality settings; after its clean-up nothing points at it.
TEST_F(TextureStreamingManagerTest, LifetimeConnectsThePlayerLoopAndTheQualitySettings)
{
    const PlayerLoopStep step = kPlayerLoopStep_EarlyUpdate_UpdateTextureStreamingManager;
    EXPECT_NE(GetTextureStreamingManager(), nullptr);
    EXPECT_EQ(PlayerLoopStepFunctions[step], &UpdateTextureStreaming);
    ASSERT_NE(GetQualitySettingsHooks().applyTextureStreaming, nullptr);
    Texture2D& texture = MakeStreamed();
    // Activation through the quality settings also gathers the texture made above, which is why it
    // has index 0 without an AddTexture call.
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 2.0f));
    EXPECT_EQ(m_Manager.GetBudget(), 2u * 1024 * 1024) << "the quality settings reach the manager";
    EXPECT_EQ(texture.GetStreamingIndex(), 0);

    DestroyTextureStreamingManager();
    EXPECT_EQ(GetTextureStreamingManager(), nullptr);
    EXPECT_EQ(PlayerLoopStepFunctions[step], nullptr);
    EXPECT_EQ(GetQualitySettingsHooks().applyTextureStreaming, nullptr);
    EXPECT_EQ(texture.GetStreamingIndex(), -1) << "the manager lets its textures go";
    // The step function may still be called with no manager and must then simply return.
    UpdateTextureStreaming();
    // Puts a manager back for the fixture's clean-up and the tests that follow.
    CreateTextureStreamingManager();
}

// Reloading whole textures never has more loads in flight than the quality level's
// file requests allow.
TEST_F(TextureStreamingManagerTest, FullResolutionReloadsKeepToTheFileRequestLimit)
{
    FakeLoader loader;
    QualityLevel level = TextureStreamingScope::Level(true, 1.0f);
    // One load in flight at a time; the three textures below then have to take turns.
    level.streamingMipmapsMaxFileIORequests = 1;
    m_Streaming.SetQuality(level);
    for (int i = 0; i < 3; ++i)
        m_Manager.AddTexture(MakeStreamed());
    // The textures were added in budget mode at a reduced level, so dropping the budget leaves all
    // three to be reloaded.
    level.streamingMipmapsMemoryBudget = 0.0f;
    m_Streaming.SetQuality(level);
    m_Manager.Update();
    EXPECT_EQ(FakeLoader::requestedSkips.size(), 1u);
    m_Manager.Update();
    EXPECT_EQ(FakeLoader::requestedSkips.size(), 1u) << "the first load still runs";
    FakeLoader::FinishAll();
    // A single Update both takes in the finished load and gives the freed request to the next
    // texture.
    m_Manager.Update();
    EXPECT_EQ(FakeLoader::requestedSkips.size(), 2u) << "textures already whole do not use the request up";
    // Here FinishAll comes before Update, so each round frees the request and then uses it. The
    // rounds left over after the third load check that nothing is asked for twice.
    for (int frame = 0; frame < 4; ++frame)
    {
        FakeLoader::FinishAll();
        m_Manager.Update();
    }
    EXPECT_EQ(FakeLoader::requestedSkips, (std::vector<int32_t> {0, 0, 0})) << "every texture comes back whole";
    EXPECT_EQ(m_Manager.GetMipmapUploadCount(), 3u);
}

// Each texture is asked for at most once a frame, so a damaged file request limit near
// the int range must not size the request list past the texture count.
TEST_F(TextureStreamingManagerTest, TheFileRequestListHoldsNoMoreThanTheTextures)
{
    const struct
    {
        // The list size is the limit held to between 0 and the number of textures: -5 gives 0, 2
        // gives 2, and 4 or 1 << 24 give 3.
        int32_t limit;
        size_t size;
    } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {1 << 24, 3}};
    FakeLoader loader;
    // The manager is not active yet, so these calls register nothing; the first SetQuality in the
    // loop gathers the three textures.
    for (int i = 0; i < 3; ++i)
        m_Manager.AddTexture(MakeStreamed());
    for (const auto& c : cases)
    {
        QualityLevel level = TextureStreamingScope::Level(true, 1.0f);
        level.streamingMipmapsMaxFileIORequests = c.limit;
        m_Streaming.SetQuality(level);
        m_Manager.Update();
        FakeLoader::FinishAll();
        EXPECT_EQ(m_Manager.GetFileRequestListSize(), c.size) << c.limit;
    }
}

// A texture read again while registered leaves the list it is in, whatever it reads now.
TEST_F(TextureStreamingManagerTest, ATextureThatStopsStreamingLeavesTheRightList)
{
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 1.0f));
    Texture2D& texture = MakeStreamed();
    m_Manager.AddTexture(texture);
    // Taken while the texture sits in the streaming list, so that a removal from the wrong list
    // would show as a lower count or total.
    const int32_t nonStreaming = m_Manager.GetNonStreamingTextureCount();
    const uint64_t memory = m_Manager.GetNonStreamingTextureMemory();
    ASSERT_EQ(m_Manager.GetStreamingTextureCount(), 1);
    StoredTexture2D plain = TextureStreamingScope::Stored(false, 4, "");
    // Reads into a texture that is already registered: its description stops streaming while its
    // index still refers to a streaming record.
    ASSERT_TRUE(TextureStreamingScope::Read(plain, texture));
    ASSERT_FALSE(texture.GetStreamingMipmaps());
    // Removal has to go by the list the texture was put in. Going by its present streaming flag
    // would use a record index on the non-streaming list and take out some other texture.
    Destroy(texture);
    EXPECT_EQ(m_Manager.GetStreamingTextureCount(), 0);
    EXPECT_EQ(m_Manager.GetNonStreamingTextureCount(), nonStreaming);
    EXPECT_EQ(m_Manager.GetNonStreamingTextureMemory(), memory);
}
