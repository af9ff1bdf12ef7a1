// The renderer type update table: registration and its change masks, prepare
// hooks, the up-to-date test and the on-demand path of one renderer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // The callbacks are plain function pointers and cannot carry a test object, so they log to
    // this shared list. The fixture clears it before each test.
    std::vector<std::string> s_Calls;

    // The create functions leave systemBit alone, so an "own bit" entry in the log shows that the
    // bit was filled in after creation. FinishData deletes what they allocate.
    RendererJobData* CreateData(RendererScene&, bool) { return new RendererJobData(); }
    RendererJobData* CreateSingleData(RendererScene&, Renderer&, bool) { return new RendererJobData(); }
    void FinishData(RendererJobData* data, bool) { delete data; }
    // Logs the number of transforms and whether the first one's mask holds the type's system bit.
    // The masks may be null, and only masks[0] is looked at, so the suffix says nothing of later
    // transforms.
    void CountingJob(RendererJobData* data, uint32_t, const TransformAccess*, const uint64_t* masks, uint32_t count)
    {
        s_Calls.push_back("job " + std::to_string(count) + (masks != nullptr && (masks[0] & data->systemBit) != 0 ? " own bit" : ""));
    }

    // Job data that names its type, so the order of a culling pass reads back.
    struct NamedJobData : RendererJobData
    {
        char name = '?';
    };

    // A create function is not told which type it serves. The template parameter gives each type
    // its own function, and the name then travels in the job data to the job and the finish
    // function.
    template <char Name>
    RendererJobData* CreateNamedData(RendererScene&, bool)
    {
        s_Calls.push_back(std::string("create ") + Name);
        NamedJobData* data = new NamedJobData();
        data->name = Name;
        return data;
    }

    // The cast holds only for data from CreateNamedData, so these three functions have to be
    // registered together.
    void NamedJob(RendererJobData* data, uint32_t, const TransformAccess*, const uint64_t*, uint32_t count)
    {
        s_Calls.push_back(std::string("job ") + static_cast<NamedJobData*>(data)->name + " " + std::to_string(count));
    }

    void FinishNamedData(RendererJobData* data, bool)
    {
        s_Calls.push_back(std::string("finish ") + static_cast<NamedJobData*>(data)->name);
        // Deleted as the type it was allocated as, which is right whether or not the base has a
        // virtual destructor.
        delete static_cast<NamedJobData*>(data);
    }

    // A table of its own for the test renderer's type, beside the global one.
    class TypeTableTest : public ::testing::Test
    {
    protected:
        TypeTableTest() { s_Calls.clear(); }
        // Change systems come from the global dispatch, which has a fixed number of them. Giving
        // them back here keeps one test from using up those of the next.
        ~TypeTableTest() override { m_Table.UnregisterAll(); }
        RendererTypeUpdateTable m_Table;
    };
}

TEST_F(TypeTableTest, RegistrationNamesTheSystemAfterTheTypeAndJoinsTheRendererUpdateMask)
{
    m_Table.RegisterType(kRendererVFX, 0, &CountingJob, &CreateData, &CreateSingleData, &FinishData);
    const RendererTypeUpdateTable::Entry& entry = m_Table.GetEntry(kRendererVFX);
    ASSERT_TRUE(entry.registered);
    ASSERT_GE(entry.changeSystem, 0);
    EXPECT_STREQ(GetTransformChangeDispatch().GetSystemName(entry.changeSystem), "VFXRenderer");
    // With 0 as the second argument of RegisterType, the mask is the system's own bit and nothing
    // more: system 3 would give 8.
    EXPECT_EQ(entry.interestMask, uint64_t(1) << entry.changeSystem);
    EXPECT_NE(m_Table.GetRendererUpdateChangeMask() & entry.interestMask, 0u);
    EXPECT_FALSE(m_Table.GetEntry(kRendererLine).registered);

    m_Table.UnregisterAll();
    EXPECT_FALSE(m_Table.GetEntry(kRendererVFX).registered);
    EXPECT_EQ(m_Table.GetEntry(kRendererVFX).changeSystem, -1);
    // The type was the only one in this table, so the combined mask must fall back to zero and not
    // keep the bit of a released system.
    EXPECT_EQ(m_Table.GetRendererUpdateChangeMask(), 0u);
}

TEST_F(TypeTableTest, PrepareHooksRunInTypeOrderWithTheFrameCounter)
{
    // Set in the reverse of the expected order, so the result shows that the type decides and not
    // the order of setting. No type is registered in this table: the hooks run without it.
    m_Table.SetPrepareHook(kRendererParticleSystem, [](RendererScene&, int32_t frame) { s_Calls.push_back("particles " + std::to_string(frame)); });
    m_Table.SetPrepareHook(kRendererSkinnedMesh, [](RendererScene&, int32_t frame) { s_Calls.push_back("skinned " + std::to_string(frame)); });
    m_Table.AdvanceFrameCounter();
    m_Table.AdvanceFrameCounter();
    m_Table.CallPrepareHooks(GetSceneRendererRegistry());
    EXPECT_EQ(s_Calls, (std::vector<std::string>{ "skinned 2", "particles 2" }));
}

TEST_F(TypeTableTest, OnDemandUpdatesRunOnlyForStaleRenderersOfTypesWithASingleDataFunction)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), AABB());
    Transform& transform = *renderer.GetGameObjectPtr()->GetTransform();
    RendererScene& registry = GetSceneRendererRegistry();

    // Registered without a single-data function. The renderer is stale after subscribing, but the
    // on-demand path has nothing to build job data with and must not run the job.
    m_Table.RegisterType(TestRenderer::kType, 0, &CountingJob, &CreateData, nullptr, &FinishData);
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer)) << "not subscribed";
    m_Table.SubscribeTransform(renderer);
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer)) << "subscribing marks it stale";
    m_Table.UpdateTransformInfo(registry, renderer);
    EXPECT_TRUE(s_Calls.empty()) << "no single-data function";

    // Registering the type again supplies the missing function, and the renderer is subscribed
    // again to match the new entry.
    m_Table.RegisterType(TestRenderer::kType, 0, &CountingJob, &CreateData, &CreateSingleData, &FinishData);
    m_Table.SubscribeTransform(renderer);
    m_Table.UpdateTransformInfo(registry, renderer);
    EXPECT_TRUE(m_Table.IsTransformInfoUpToDate(renderer));
    m_Table.UpdateTransformInfo(registry, renderer);
    // Two updates leave one entry. The job ran for one transform, with the type's bit set by the
    // subscription, and taking that change made the second call do nothing.
    EXPECT_EQ(s_Calls, (std::vector<std::string>{ "job 1 own bit" })) << "the second read finds it up to date";

    transform.SetPosition(Vector3f(1, 0, 0));
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer));
    // The bulk path takes the same pending change, so the renderer counts as up to date afterwards
    // without an on-demand update. Its entry has no "own bit": the job got no masks, or a first
    // mask without the data's system bit.
    m_Table.ScheduleTypeJob(registry, TestRenderer::kType);
    EXPECT_TRUE(m_Table.IsTransformInfoUpToDate(renderer));
    EXPECT_EQ(s_Calls.back(), "job 1");

    // Makes the renderer stale without moving it. Unsubscribing then leaves it not up to date,
    // although no change is pending any more: a transform that does not follow the type is never
    // current.
    m_Table.SetTransformInfoDirty(renderer);
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer));
    m_Table.UnsubscribeTransform(renderer);
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer));
    EXPECT_EQ(renderer.GetGameObjectPtr()->GetTransform()->GetTransformAccess().hierarchy->GetChangedMask(
                  transform.GetTransformAccess().index) &
                  m_Table.GetEntry(TestRenderer::kType).interestMask,
              0u)
        << "unsubscribing drops the pending change";
    DestroyTestRenderer(renderer);
}

TEST_F(TypeTableTest, ATypeTheFullDispatchRefusedIsNeverUpdatedOnDemand)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), AABB());
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    std::vector<int32_t> fillers;
    // Takes systems until the dispatch refuses with a negative number. How many that is depends on
    // what is already registered, so the numbers are kept for giving back.
    for (int32_t system = 0; (system = dispatch.RegisterSystem("Filler", 1)) >= 0;)
        fillers.push_back(system);
    {
        LogCapture log;
        m_Table.RegisterType(TestRenderer::kType, 0, &CountingJob, &CreateData, &CreateSingleData, &FinishData);
        EXPECT_TRUE(log.Contains("Only up to 64 systems are supported in TransformChangeDispatch"));
    }
    // Given back before the assert below, since a failed assert leaves the test at once and would
    // leave the shared dispatch full for later tests.
    for (int32_t& system : fillers)
        dispatch.UnregisterSystem(system);
    ASSERT_FALSE(m_Table.GetEntry(TestRenderer::kType).registered);

    // There is room in the dispatch again, but the type stays unregistered: neither the query nor
    // the update tries to register it a second time.
    EXPECT_FALSE(m_Table.IsTransformInfoUpToDate(renderer));
    m_Table.UpdateTransformInfo(GetSceneRendererRegistry(), renderer);
    EXPECT_TRUE(s_Calls.empty()) << "no system, so no system bit to give the job";
    DestroyTestRenderer(renderer);
}

TEST_F(TypeTableTest, ACullingPassRunsOnlyTheTypesWhoseTransformsChangedInTypeOrder)
{
    m_Table.RegisterType(kRendererLine, 0, &NamedJob, &CreateNamedData<'L'>, nullptr, &FinishNamedData);
    m_Table.RegisterType(kRendererVFX, 0, &NamedJob, &CreateNamedData<'V'>, nullptr, &FinishNamedData);
    RendererScene& registry = GetSceneRendererRegistry();

    struct Case
    {
        const char* what;
        int32_t objects; // object i follows the line type when even, the VFX type when odd
        std::vector<int32_t> moved;
        std::vector<std::string> calls;
    };
    // In the last case objects 0 and 2 follow the line type and object 3 the VFX type, hence "job
    // L 2" and "job V 1". The data of both types is created before the first job runs, and
    // finished after the last. A type without changes does not even get its data created.
    const Case cases[] = {
        { "no objects", 0, {}, {} },
        { "nothing moved", 4, {}, {} },
        { "one VFX object moved", 4, { 1 }, { "create V", "job V 1", "finish V" } },
        { "objects of both moved", 4, { 3, 0, 2 }, { "create L", "create V", "job L 2", "job V 1", "finish L", "finish V" } },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        std::vector<GameObject*> objects;
        for (int32_t i = 0; i < test.objects; ++i)
        {
            GameObject& object = MakeGameObject("Follower");
            const TransformAccess access = object.GetTransform()->GetTransformAccess();
            // The interest is set on the transform directly and the objects carry no renderer, so
            // the counts in the log are of transforms.
            SetTransformSystemInterest(*access.hierarchy, access.index, m_Table.GetEntry(i % 2 == 0 ? kRendererLine : kRendererVFX).changeSystem,
                                       true);
            objects.push_back(&object);
        }
        // Takes the changes left by creating the objects and setting their interest. Without this
        // pass they would be counted with the moves below.
        m_Table.ScheduleAllTypeJobs(registry);
        s_Calls.clear();

        for (int32_t moved : test.moved)
            objects[moved]->GetTransform()->SetPosition(Vector3f(1, 2, 3));
        m_Table.ScheduleAllTypeJobs(registry);
        EXPECT_EQ(s_Calls, test.calls);
        s_Calls.clear();
        m_Table.ScheduleAllTypeJobs(registry);
        EXPECT_TRUE(s_Calls.empty()) << "the changes were taken";
        for (GameObject* object : objects)
            DestroyGameObjectTree(*object);
    }
}
