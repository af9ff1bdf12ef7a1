// Culling groups: distance bands and visibility of hand-placed spheres, the
// same states from one job or many, events only for the culling camera and in
// two calls, groups disposed from inside their own or another's events, the
// setters' refusals and the index queries.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/context/tests/GeometryTestRandom.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    constexpr int32_t kCullingCamera = 0x7FFF0001; // no object: only compared

    // One call of the event sender. The events are copied out of the caller's array. The group
    // pointer serves only for comparison, since the group may have been disposed by the time a
    // test looks at it.
    struct Delivery
    {
        CullingGroup* group;
        std::vector<CullingGroupEvent> events;
    };

    // Filled in the order the calls arrive and shared by the tests in this file, so a test that
    // culls repeatedly clears it before the next pass it wants to count.
    std::vector<Delivery> s_Deliveries;
    std::function<void(CullingGroup&)> s_OnEvents;

    // A plain function handed to the group code, which is why it reports through file-level state.
    // The delivery is stored before the test's reaction runs, so a reaction that looks at the
    // number of deliveries already counts the current one. A count of 0 stores an empty event
    // list.
    void RecordEvents(CullingGroup& group, CullingGroupEvent* events, int32_t count)
    {
        s_Deliveries.push_back({ &group, std::vector<CullingGroupEvent>(events, events + count) });
        if (s_OnEvents)
            s_OnEvents(group);
    }

    // The cube |x|, |y|, |z| <= 100 as six planes.
    const Plane kCube[6] = { { 1, 0, 0, 100 }, { -1, 0, 0, 100 }, { 0, 1, 0, 100 }, { 0, -1, 0, 100 }, { 0, 0, 1, 100 }, { 0, 0, -1, 100 } };

    // Installs the recording sender for the length of a test and owns the groups made through
    // Make. Tests dispose groups early through Dispose, which keeps the ownership list in step;
    // calling DisposeCullingGroup directly would make the destructor dispose the same group again.
    class CullingGroupTest : public testing::Test
    {
    protected:
        CullingGroupTest() { SetCullingGroupEventSender(RecordEvents); }
        ~CullingGroupTest() override
        {
            for (CullingGroup* group : m_Groups)
                DisposeCullingGroup(group);
            SetCullingGroupEventSender(nullptr);
            s_Deliveries.clear();
            s_OnEvents = nullptr;
        }

        // The group receives the vector's data pointer and size, and that size is the upper limit
        // for later SetBoundingSphereCount calls. Groups are kept in creation order, so
        // m_Groups[g] is the g-th group made as long as none was disposed.
        CullingGroup& Make(std::vector<BoundingSphere>& spheres, int32_t camera = kCullingCamera)
        {
            CullingGroup* group = CreateCullingGroup(nullptr);
            group->SetBoundingSpheres(nullptr, spheres.data(), int32_t(spheres.size()));
            group->SetTargetCamera(camera);
            m_Groups.push_back(group);
            return *group;
        }
        void Dispose(CullingGroup& group)
        {
            // Taken off the list first, so the destructor will not dispose this group a second
            // time. This also holds when a test calls it from inside an event.
            std::erase(m_Groups, &group);
            DisposeCullingGroup(&group);
        }
        void Cull(int32_t camera = kCullingCamera, int32_t workers = 1)
        {
            // Culls once against the cube, with a list of just one worker count. The active groups
            // are passed as a whole; the camera id decides which of them are notified.
            ForEachJobWorkerCount({ workers }, [&](int32_t) { CullingGroupsCullAndNotify(GetActiveCullingGroups(), kCube, 6, camera, JobFence()); });
        }

        std::vector<CullingGroup*> m_Groups;
    };

    // Spheres sit on the x axis, so |x| is their distance from the origin, from which the expected
    // bands are measured, and |x| minus the radius is their nearest point.
    BoundingSphere Sphere(float x, float radius = 1) { return { Vector3f(x, 0, 0), radius }; }
    uint8_t State(bool visible, uint8_t band) { return uint8_t((visible ? kCullingGroupVisible : 0) | band); }
}

TEST_F(CullingGroupTest, BandsCountTheDistancesASphereLiesWhollyBeyondAndAFiniteLastDistanceHidesWhatIsPastIt)
{
    struct Case
    {
        std::vector<float> distances;
        BoundingSphere sphere;
        uint8_t state;
    };
    // A sphere cannot lie beyond an infinite last distance, so in those cases only the cube's
    // planes can hide it.
    const float inf = INFINITY;
    // With distances 10 and 20, a sphere of radius 1 at 15 starts at 14: past 10 but not 20, so
    // band 1. At 25 it starts at 24, past both, so it is in band 2 and hidden although the cube
    // contains it. Equal distances such as 5 and 5 are accepted, and passing them counts twice.
    const Case cases[] = {
        { {}, Sphere(50), State(true, 0) },
        { {}, Sphere(150), State(false, 0) },
        { {}, Sphere(-101), State(true, 0) }, // tangent to x = -100 from outside
        { {}, Sphere(-101.01f), State(false, 0) },
        { { 10, 20 }, Sphere(5), State(true, 0) },
        { { 10, 20 }, Sphere(11), State(true, 0) }, // reaches into the first distance
        { { 10, 20 }, Sphere(15), State(true, 1) },
        { { 10, 20 }, Sphere(25), State(false, 2) },
        { { 10, inf }, Sphere(25), State(true, 1) },
        { { 10, inf }, Sphere(99), State(true, 1) },
        { { 10, inf }, Sphere(150), State(false, 1) },
        { { 5, 5 }, Sphere(7), State(false, 2) },
    };
    for (const Case& c : cases)
    {
        std::vector<BoundingSphere> spheres{ c.sphere };
        CullingGroup& group = Make(spheres);
        group.SetBoundingDistances(c.distances.data(), int32_t(c.distances.size()));
        Cull();
        // The states are bytes; as ints they print as numbers instead of characters when a check
        // fails.
        EXPECT_EQ(int(group.GetState(0)), int(c.state)) << "sphere at " << c.sphere.center.x << " with " << c.distances.size() << " distances";
        Dispose(group);
    }
}

TEST_F(CullingGroupTest, ManyGroupsSplitIntoJobsGetTheStatesOfOneJob)
{
    GeometryRandom random(5);
    std::vector<std::vector<BoundingSphere>> sets(5);
    const float distances[] = { 20, 60, 90 };
    for (size_t g = 0; g < sets.size(); ++g)
    {
        // The groups hold 700, 1000, 1300, 1600 and 1900 spheres, 6500 in all, so the sizes are
        // uneven between groups. Points reach past the cube's 100, which gives both visible and
        // hidden spheres.
        for (int i = 0; i < 700 + 300 * int(g); ++i)
            sets[g].push_back({ random.Point(140), random.Range(0, 10) });
        // Groups at even places get three distances and the others none, so both kinds pass
        // through the same jobs.
        Make(sets[g]).SetBoundingDistances(distances, g % 2 == 0 ? 3 : 0);
    }
    std::vector<std::vector<uint8_t>> results;
    for (int32_t workers : { 0, 8 })
    {
        for (size_t g = 0; g < sets.size(); ++g)
        {
            // Dropping to no spheres and growing back resets the states to 0. Without this the
            // second run would start from the first run's results, and a sphere it failed to
            // compute would still compare equal.
            m_Groups[g]->SetBoundingSphereCount(0);
            m_Groups[g]->SetBoundingSphereCount(int32_t(sets[g].size()));
        }
        Cull(kCullingCamera, workers);
        std::vector<uint8_t> states;
        for (CullingGroup* group : m_Groups)
            for (int32_t s = 0; s < group->GetSphereCount(); ++s)
                states.push_back(group->GetState(s));
        results.push_back(states);
    }
    EXPECT_EQ(results[0], results[1]);
    int visible = 0;
    for (uint8_t state : results[0])
        visible += (state & kCullingGroupVisible) != 0;
    // Guards the comparison above: two runs that left every state at 0, or made all spheres
    // visible, would also be equal.
    EXPECT_GT(visible, 0);
    EXPECT_LT(visible, int(results[0].size()));
}

TEST_F(CullingGroupTest, OnlyGroupsOfTheCullingCameraHearOfTheirChangesVisibleFirstThenTheRest)
{
    Camera& otherCamera = MakeSceneCamera();
    // With the single distance 10, the sphere at 0 is visible in band 0, the one at 150 is outside
    // the cube as well as too far, and the one at 15 starts at 14, so the distance alone hides it.
    std::vector<BoundingSphere> spheres{ Sphere(0), Sphere(150), Sphere(15) };
    const float distances[] = { 10 };
    CullingGroup& targeted = Make(spheres);
    targeted.SetBoundingDistances(distances, 1);
    CullingGroup& other = Make(spheres, otherCamera.GetInstanceID());
    CullingGroup& untargeted = Make(spheres, 0);
    untargeted.SetBoundingDistances(distances, 1);
    Cull();

    // Both deliveries belong to one group: first the spheres that became or stayed visible, then
    // the invisible ones. The groups of the other camera and of no camera get no call at all.
    ASSERT_EQ(s_Deliveries.size(), 2u);
    EXPECT_EQ(s_Deliveries[0].group, &targeted);
    ASSERT_EQ(s_Deliveries[0].events.size(), 1u);
    EXPECT_EQ(s_Deliveries[0].events[0].index, 0);
    EXPECT_EQ(int(s_Deliveries[0].events[0].currentState), int(State(true, 0)));
    // Both others lie beyond the finite last distance: invisible in band 1.
    ASSERT_EQ(s_Deliveries[1].events.size(), 2u);
    EXPECT_EQ(s_Deliveries[1].events[0].index, 1);
    EXPECT_EQ(s_Deliveries[1].events[1].index, 2);
    EXPECT_EQ(int(s_Deliveries[1].events[1].currentState), int(State(false, 1)));
    EXPECT_EQ(int(other.GetState(0)), 0) << "a group of another live camera is not computed";
    EXPECT_EQ(int(untargeted.GetState(2)), int(State(false, 1))) << "bands are computed without a camera";
    EXPECT_EQ(int(untargeted.GetState(0)), 0) << "visibility needs the group's own camera";

    // The spheres have not moved, so a second pass finds the same states and the lists of changes
    // are empty.
    s_Deliveries.clear();
    Cull();
    ASSERT_EQ(s_Deliveries.size(), 2u) << "both calls come even without changes";
    EXPECT_TRUE(s_Deliveries[0].events.empty() && s_Deliveries[1].events.empty());

    s_Deliveries.clear();
    // Culling for the other camera swaps the roles: its own group now gets the two calls, and the
    // first group gets none.
    Cull(otherCamera.GetInstanceID());
    ASSERT_EQ(s_Deliveries.size(), 2u);
    EXPECT_EQ(s_Deliveries[0].group, &other);
    DestroyCamera(otherCamera);
}

TEST_F(CullingGroupTest, GroupsDisposedDuringEventsAreDestroyedWhenThePassEnds)
{
    std::vector<BoundingSphere> spheres{ Sphere(0), Sphere(150) };
    CullingGroup& first = Make(spheres);
    CullingGroup& second = Make(spheres);
    CullingGroup& third = Make(spheres);
    // The first group's visible events dispose itself and the third group.
    s_OnEvents = [&](CullingGroup& group) {
        // The reaction acts on the first group only and has to run once. Were that group's second
        // call still delivered after the disposal, it would be disposed twice.
        if (&group != &first)
            return;
        Dispose(first);
        Dispose(third);
        EXPECT_EQ(GetActiveCullingGroups()->size(), 3u) << "nothing moves while the pass walks the list";
    };
    Cull();
    // The first group gets its visible call only, the third none, and the second both of its
    // calls. A disposed group is skipped for the rest of the pass although it is still in the
    // list.
    ASSERT_EQ(s_Deliveries.size(), 3u);
    EXPECT_EQ(s_Deliveries[0].group, &first);
    EXPECT_EQ(s_Deliveries[1].group, &second);
    EXPECT_EQ(s_Deliveries[2].group, &second);
    ASSERT_EQ(GetActiveCullingGroups()->size(), 1u);
    EXPECT_EQ((*GetActiveCullingGroups())[0], &second);
    EXPECT_EQ(second.GetRegistryIndex(), 0);

    // The second group disposes itself from its invisible events.
    s_Deliveries.clear();
    spheres[0] = Sphere(300);
    s_OnEvents = [&](CullingGroup& group) {
        // The recorder has already stored the current call, so a size of 2 means this is the
        // group's second call, the one for invisible spheres.
        if (s_Deliveries.size() == 2)
            Dispose(group);
    };
    Cull();
    EXPECT_EQ(s_Deliveries.size(), 2u);
    EXPECT_TRUE(GetActiveCullingGroups()->empty());
}

TEST_F(CullingGroupTest, RefusedSettingsKeepTheGroupAsItWas)
{
    std::vector<BoundingSphere> spheres{ Sphere(0), Sphere(15), Sphere(5), Sphere(50) };
    CullingGroup& group = Make(spheres);
    const float kept[] = { 10 };
    group.SetBoundingDistances(kept, 1);
    LogCapture log;
    // One more than the 127 allowed. The values are all equal, which passes the order check, so
    // only the count can be the reason for the refusal.
    const std::vector<float> tooMany(128, 1.0f);
    const float unsorted[] = { 5, 3 };
    group.SetBoundingDistances(tooMany.data(), 128);
    group.SetBoundingDistances(unsorted, 2);
    // The array holds four spheres, so 5 is past its end. This call and the negative count below
    // must each log a message and leave the count at 4.
    group.SetBoundingSphereCount(5);
    group.SetBoundingSphereCount(-1);
    ASSERT_EQ(log.entries().size(), 4u);
    EXPECT_EQ(log.entries()[0].message, "CullingGroup only supports a maximum of 127 bounding distances.");
    EXPECT_EQ(log.entries()[1].message, "CullingGroup bounding distances must be sorted in ascending order.");
    EXPECT_EQ(log.entries()[2].message, "Bounding sphere count must be less or equal to the bounding sphere array.");
    EXPECT_EQ(group.GetSphereCount(), 4);

    Cull();
    // The sphere starts at 14, beyond the one kept distance, which gives band 1. Had the unsorted
    // pair been taken, it would lie past both distances and be in band 2.
    EXPECT_EQ(int(group.GetState(1)), int(State(false, 1))) << "the first distance still applies";
    // Sphere 0 stays within the count throughout and keeps its state, while spheres 1 and 2 drop
    // out and return with state 0. The next pass therefore reports sphere 2, at 5, as visible and
    // sphere 1, at 15, as invisible in band 1, and has nothing to report for sphere 0.
    group.SetBoundingSphereCount(1);
    group.SetBoundingSphereCount(3);
    EXPECT_EQ(int(group.GetState(0)), int(State(true, 0)));
    EXPECT_EQ(int(group.GetState(1)), 0) << "a regrown sphere starts over";
    s_Deliveries.clear();
    Cull();
    ASSERT_EQ(s_Deliveries.size(), 2u);
    ASSERT_EQ(s_Deliveries[0].events.size(), 1u);
    EXPECT_EQ(s_Deliveries[0].events[0].index, 2);
    ASSERT_EQ(s_Deliveries[1].events.size(), 1u);
    EXPECT_EQ(s_Deliveries[1].events[0].index, 1);
}

// A NaN compares false with its neighbours, so it slipped past the order check
// and left spheres in no band or behind bands they never reached.
TEST_F(CullingGroupTest, DistancesWithNaNAreRefusedAsUnsortedAndKeepThePreviousBands)
{
    const float nan = NAN;
    // NaN stands alone, first, in the middle and last, so a check that only compares neighbours in
    // one direction cannot refuse them all by luck.
    const std::vector<float> cases[] = { { nan }, { 5, nan }, { nan, 5 }, { 5, nan, 3 }, { 10, nan, 20 }, { 1, 2, 3, nan } };
    for (const std::vector<float>& distances : cases)
    {
        std::vector<BoundingSphere> spheres{ Sphere(4), Sphere(15), Sphere(50) };
        CullingGroup& group = Make(spheres);
        const float kept[] = { 10, 20 };
        group.SetBoundingDistances(kept, 2);
        LogCapture log;
        group.SetBoundingDistances(distances.data(), int32_t(distances.size()));
        ASSERT_EQ(log.entries().size(), 1u) << distances.size() << " distances";
        EXPECT_EQ(log.entries()[0].message, "CullingGroup bounding distances must be sorted in ascending order.");
        Cull();
        EXPECT_EQ(int(group.GetState(0)), int(State(true, 0)));
        EXPECT_EQ(int(group.GetState(1)), int(State(true, 1)));
        EXPECT_EQ(int(group.GetState(2)), int(State(false, 2))) << "the finite last distance still hides what is past it";
        Dispose(group);
    }
}

TEST_F(CullingGroupTest, QueriesScanTheResultLengthFromTheFirstIndexOrToTheEnd)
{
    std::vector<BoundingSphere> spheres;
    // Indices divisible by 3 go to 150, outside the cube; the others sit at x = i. With distance
    // 8, spheres 1, 2, 4, 5, 7 and 8 are visible in band 0. The one at 10 starts at 9, so from
    // there on all are invisible in band 1, like the six at 150.
    for (int i = 0; i < 16; ++i)
        spheres.push_back(Sphere(i % 3 == 0 ? 150.0f : float(i)));
    const float distances[] = { 8 };
    CullingGroup& group = Make(spheres);
    group.SetBoundingDistances(distances, 1);
    Cull();

    struct Case
    {
        bool visible;
        int32_t band;
        int32_t options;
        int32_t length; // -1: no result array
        int32_t first;
        std::vector<int32_t> found; // without a result array only its size counts
    };
    const Case cases[] = {
        { true, 0, 0, 4, 10, {} },                         // 10..13 hold no visible sphere in band 0
        { false, 1, 0, 4, 10, { 10, 11, 12, 13 } },        // past the finite distance: invisible, band 1
        { true, 0, 0, 16, 0, { 1, 2, 4, 5, 7, 8 } },
        { true, 0, kCullingQueryIgnoreDistance, -1, 0, { 0, 0, 0, 0, 0, 0 } },
        { false, 0, kCullingQueryIgnoreVisibility | kCullingQueryIgnoreDistance, -1, 10, { 0, 0, 0, 0, 0, 0 } },
        { false, 7, kCullingQueryIgnoreVisibility, 3, 14, {} },
        { false, 1, 0, 8, 20, {} },
        { false, 1, 0, -1, -1, {} },
    };
    for (const Case& c : cases)
    {
        // The length limits how many indices are scanned, not only how many are stored: length 4
        // from 10 looks at 10 to 13. Scans stop at the last sphere, so from 14 only two are left,
        // and a first index of 20 or -1 finds nothing.
        std::vector<int32_t> result(size_t(std::max(c.length, 0)), -1);
        // Without a result array the query runs to the last sphere and only counts. Ignoring both
        // visibility and distance from index 10 thus gives 16 - 10 = 6.
        const int32_t count = group.QueryIndices(c.visible, c.band, c.options, c.length >= 0 ? result.data() : nullptr, std::max(c.length, 0), c.first);
        SCOPED_TRACE(testing::Message() << "from " << c.first << ", length " << c.length << ", options " << c.options);
        ASSERT_EQ(count, int32_t(c.found.size()));
        if (c.length >= 0)
        {
            EXPECT_EQ(std::vector<int32_t>(result.begin(), result.begin() + count), c.found);
        }
    }
}

TEST_F(CullingGroupTest, DestroyingAGroupMovesTheLastIntoItsSlot)
{
    std::vector<BoundingSphere> spheres{ Sphere(0) };
    CullingGroup& a = Make(spheres);
    CullingGroup& b = Make(spheres);
    CullingGroup& c = Make(spheres);
    // Removal fills the gap with the last group, so a, b, c becomes c, b. Registry indices must
    // follow the move, and delivery order changes with it: c gets the first two calls and b the
    // last two.
    Dispose(a);
    ASSERT_EQ(GetActiveCullingGroups()->size(), 2u);
    EXPECT_EQ((*GetActiveCullingGroups())[0], &c);
    EXPECT_EQ(c.GetRegistryIndex(), 0);
    EXPECT_EQ(b.GetRegistryIndex(), 1);
    Cull();
    ASSERT_EQ(s_Deliveries.size(), 4u);
    EXPECT_EQ(s_Deliveries[0].group, &c);
    EXPECT_EQ(s_Deliveries[2].group, &b);
}
