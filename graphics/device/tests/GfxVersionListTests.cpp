/*
 * Checks a list that holds several versions of an object, newest first, until the older ones are
 * no longer needed. Adding a second version puts the list in a process-wide retire queue;
 * processing the queue with a completed version prunes entries and drops lists that shrink to one.
 * Test entries record their release and retirement in a log, which shows order and timing. After
 * RetireAll the queue sees to the freeing, so a test must stop using its pointer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxVersionList.h"

namespace
{
// Records which versions the list released and retired.
struct VersionLog
{
    std::vector<uint64_t> released;
    std::vector<uint64_t> retired;
};

// Release ends the entry's life, so it logs first and deletes itself last. Retire only logs, as
// the entry must survive until its Release. The log is held by reference and has to outlive the
// entries.
class TestEntry : public GfxVersionList::Entry
{
public:
    TestEntry(uint64_t v, VersionLog& log) : m_Log(log) { version = v; }
    void Release() override
    {
        m_Log.released.push_back(version);
        delete this;
    }
    void Retire() override { m_Log.retired.push_back(version); }

private:
    VersionLog& m_Log;
};

class GfxVersionListTest : public ::testing::Test
{
protected:
    // The queue is shared between tests, so leftovers would upset the queue counts.
    void SetUp() override { GfxVersionListRetireQueue::Cleanup(); }
    void TearDown() override
    {
        GfxVersionListRetireQueue::Cleanup();
        // Null means the test has already retired its list. The cleanup that follows frees the
        // entries while the log still exists.
        if (list != nullptr)
            list->RetireAll();
        GfxVersionListRetireQueue::Cleanup();
    }
    void Add(const std::vector<uint64_t>& versions)
    {
        for (uint64_t v : versions)
            list->Add(new TestEntry(v, log));
    }
    // A fresh list, the old one retired and freed.
    void StartAgain()
    {
        GfxVersionListRetireQueue::Cleanup();
        list->RetireAll();
        GfxVersionListRetireQueue::Cleanup();
        log = {};
        list = VISTREL_NEW(GfxVersionList, MemLabelId::GfxDevice)();
    }
    std::vector<uint64_t> Versions() const
    {
        std::vector<uint64_t> out;
        for (GfxVersionList::Entry* e = list->GetHead(); e != nullptr; e = e->next)
            out.push_back(e->version);
        return out;
    }

    VersionLog log;
    GfxVersionList* list = VISTREL_NEW(GfxVersionList, MemLabelId::GfxDevice)();
};
}  // namespace

TEST_F(GfxVersionListTest, SameVersionReplacesTheHeadAndReleasesIt)
{
    list->Add(new TestEntry(5, log));
    GfxVersionList::Entry* second = new TestEntry(5, log);
    list->Add(second);
    // The pointer settles which of the two equal versions survived; the version numbers alone
    // cannot.
    EXPECT_EQ(list->GetHead(), second);
    EXPECT_EQ(Versions(), (std::vector<uint64_t>{5}));
    EXPECT_EQ(log.released, (std::vector<uint64_t>{5}));
    EXPECT_FALSE(list->HasOlderVersions());
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 0);
}

TEST_F(GfxVersionListTest, SecondVersionQueuesTheListOnce)
{
    Add({5, 6});
    EXPECT_TRUE(list->HasOlderVersions());
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 1);
    Add({7});
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 1);
}

// A job of an earlier batch may add its version after the frame added a newer
// one: the list stays newest first, so lookups and pruning still hold.
TEST_F(GfxVersionListTest, OlderVersionsGoBehindTheNewerOnes)
{
    // Adding 6 after 7 and 5 puts it between them. A version already present behind the head is
    // replaced where it stands, and its old entry is released at once.
    struct Case
    {
        std::vector<uint64_t> added, left, released;
    } cases[] = {
        {{7, 5}, {7, 5}, {}},
        {{7, 5, 6}, {7, 6, 5}, {}},
        {{7, 5, 5}, {7, 5}, {5}},
        {{8, 6, 4, 6}, {8, 6, 4}, {6}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.added));
        StartAgain();
        Add(c.added);
        EXPECT_EQ(Versions(), c.left);
        EXPECT_EQ(log.released, c.released);
        EXPECT_TRUE(list->HasOlderVersions());
        EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 1);
        // Asking for one below the head skips the head: Find(6) gives 6 in 7, 6, 5 but 5 in 7, 5.
        EXPECT_EQ(list->Find(c.left.front() - 1)->version, c.left[1]);
    }
}

TEST_F(GfxVersionListTest, PruneKeepsWhatTheCompletedVersionStillSees)
{
    // Completed 5 still sees entry 5, the newest not above it, so only 4 goes. Completed 2 sees no
    // entry and nothing is released, while the largest value leaves just the head. Prune returns
    // true when one entry remains.
    struct Case
    {
        uint64_t completed;
        std::vector<uint64_t> left, released;
        bool single;
    } cases[] = {
        {5, {7, 6, 5}, {4}, false},
        {7, {7}, {6, 5, 4}, true},
        {2, {7, 6, 5, 4}, {}, false},
        {~uint64_t(0), {7}, {6, 5, 4}, true},
    };
    for (const Case& c : cases)
    {
        StartAgain();
        Add({4, 5, 6, 7});
        EXPECT_EQ(list->Prune(c.completed), c.single) << c.completed;
        EXPECT_EQ(Versions(), c.left) << c.completed;
        EXPECT_EQ(log.released, c.released) << c.completed;
        EXPECT_EQ(list->HasOlderVersions(), !c.single) << c.completed;
    }
}

TEST_F(GfxVersionListTest, FindGivesTheNewestNotAboveTheVersion)
{
    EXPECT_EQ(list->Find(3), nullptr);
    Add({2});
    // A single entry answers every lookup.
    EXPECT_EQ(list->Find(1)->version, 2u);
    Add({4, 6});
    struct Case
    {
        uint64_t asked;
        // Here -1 stands for no entry: once there are several, a version below the oldest finds
        // nothing.
        int64_t found;
    } cases[] = {{1, -1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {~uint64_t(0), 6}};
    for (const Case& c : cases)
    {
        GfxVersionList::Entry* e = list->Find(c.asked);
        EXPECT_EQ(e == nullptr ? -1 : int64_t(e->version), c.found) << c.asked;
    }
}

// Lookups run without the lock while entries older than the head are linked
// in behind it: each finds an entry it may see, whole.
TEST_F(GfxVersionListTest, FindWalksTheListWhileOlderEntriesAreLinkedIn)
{
    constexpr uint64_t kHead = 1000000;
    constexpr uint64_t kLinked = 2000;
    // The large head stays first, so each later entry is linked behind it; version 0 gives every
    // lookup something to find.
    Add({kHead, 0});
    std::atomic<uint64_t> newestLinked{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int32_t r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            for (uint64_t asked = uint64_t(r);; asked = (asked * 7 + 3) % kLinked)
            {
                // Read before the lookup, so entries linked meanwhile cannot break the lower
                // bound. The acquire pairs with the release store below, making entries up to this
                // version visible.
                const uint64_t linked = newestLinked.load(std::memory_order_acquire);
                // With 1000 linked, asking for 1500 may give anything from 1000 to 1500, but
                // asking for 500 must give 500.
                const GfxVersionList::Entry* found = list->Find(asked);
                // Entries are linked in in order: one the lookup may miss is newer than what it found.
                if (found == nullptr || found->version > asked || found->version < std::min(asked, linked))
                    wrong.store(true, std::memory_order_relaxed);
                if (linked == kLinked)
                    return;
            }
        });
    for (uint64_t v = 1; v <= kLinked; ++v)
    {
        list->Add(new TestEntry(v, log));
        newestLinked.store(v, std::memory_order_release);
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(list->Find(kLinked / 2)->version, kLinked / 2);
    EXPECT_EQ(Versions().size(), size_t(kLinked + 2));
}

TEST_F(GfxVersionListTest, RetireQueueDropsListsOnceTheyShrinkOrTheirOwnerIsGone)
{
    Add({1, 2, 3});
    // Completed version 1 still sees entry 1, so nothing goes yet and the list stays queued.
    GfxVersionListRetireQueue::Process(1);
    EXPECT_EQ(Versions(), (std::vector<uint64_t>{3, 2, 1}));
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 1);
    GfxVersionListRetireQueue::Process(2);
    EXPECT_EQ(Versions(), (std::vector<uint64_t>{3, 2}));
    GfxVersionListRetireQueue::Process(3);
    EXPECT_EQ(Versions(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 0);

    // The owner goes while GPU work may still read older versions: the list
    // lives on in the queue and frees everything at its next run.
    Add({4});
    list->RetireAll();
    // Keeps TearDown from retiring the list a second time.
    list = nullptr;
    EXPECT_EQ(log.retired, (std::vector<uint64_t>{4, 3}));
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 2);
    // Completed version 0 would let a live list keep everything; a retired one is emptied
    // regardless.
    GfxVersionListRetireQueue::Process(0);
    EXPECT_EQ(GfxVersionListRetireQueue::GetQueuedCount(), 0);
    EXPECT_EQ(log.released, (std::vector<uint64_t>{1, 2, 3, 4}));
}
