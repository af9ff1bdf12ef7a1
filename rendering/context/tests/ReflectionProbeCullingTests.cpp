// Reflection-probe culling: random probes turned about their centres against a
// view frustum, checked corner by corner and compared across job worker counts;
// the record list's order and flags; no selected probes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/threads/Mutex.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/ReflectionProbeCulling.h"
#include "rendering/context/tests/BruteForceBox.h"
#include "rendering/context/tests/GeometryTestRandom.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    // The two vectors are parallel: index p names the same probe in bounds and in records. Only
    // the size of records is passed on as the count, so a record pushed without its box would let
    // the culling read past the end of bounds.
    struct ProbeScene
    {
        std::vector<AABB> bounds;
        std::vector<ReflectionProbeRecord> records;
        Mutex mutex;
        Plane planes[6];

        // The result holds raw pointers into the vectors and to the mutex. Take it after the last
        // push_back, as Cull does, because growth can move the storage, and keep the scene alive
        // until the jobs are done.
        ReflectionProbeManagerData Manager()
        {
            return { bounds.data(), records.data(), static_cast<uint64_t>(records.size()), &mutex };
        }
    };

    // A camera at (0, 0, 5) looking down -z, 60 degrees, far plane 60.
    void ViewPlanes(Plane planes[6])
    {
        Matrix4x4f projection, view, viewProjection;
        projection.SetPerspective(60, 1.3f, 0.3f, 60);
        // Moving the world by -5 along z puts the camera at the origin. The product projection *
        // view applies the view first, so the extracted planes take world-space points: (0, 0,
        // -10) becomes z = -15 in view space, between the near distance 0.3 and the far distance
        // 60.
        view.SetTranslate(Vector3f(0, 0, -5));
        viewProjection = projection;
        viewProjection.MultiplyInPlace(view);
        ExtractProjectionPlanes(viewProjection, planes);
    }

    // Probes with boxes centred on their position and turned about it.
    void AddRandomProbes(ProbeScene& scene, GeometryRandom& random, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const Vector3f position(random.Range(-60, 60), random.Range(-60, 60), random.Range(-80, 20));
            const float angle = random.Range(-3, 3);
            // A quaternion stores half the angle: a unit axis times sin(angle / 2), with cos(angle
            // / 2) as w, has length one and turns by the full angle, here up to 3 radians either
            // way.
            const Vector3f axis = random.Direction() * std::sin(angle / 2);
            ReflectionProbeRecord record;
            record.matrix.SetTR(position, Quaternionf(axis.x, axis.y, axis.z, std::cos(angle / 2)));
            // One bit is set per probe. The test selects by bit 0, so a probe's index and its
            // place in the selection can differ.
            record.sceneMask = 1u << random.Int(0, 1);
            scene.records.push_back(record);
            scene.bounds.emplace_back(position, Vector3f(random.Range(0.5f, 8), random.Range(0.5f, 8), random.Range(0.5f, 8)));
        }
    }

    // -1 hidden, 1 visible, 0 too close to call: the box turned about its probe's
    // position, every corner tested against every plane.
    int BruteForceProbeVisible(const ProbeScene& scene, uint64_t p)
    {
        const AABB& box = scene.bounds[p];
        const Matrix4x4f& m = scene.records[p].matrix;
        const Vector3f t = m.GetPosition();
        bool close = false;
        for (const Plane& plane : scene.planes)
        {
            // Starting at minus infinity lets the first corner replace it whatever its distance.
            // The planes face inwards, so the largest of the eight distances belongs to the corner
            // that is furthest inside.
            float largest = -INFINITY;
            for (int corner = 0; corner < 8; ++corner)
            {
                // Each bit of the corner number picks the sign on one axis: corner 5 (binary 101)
                // is +x, -y, +z.
                const Vector3f local(box.m_Center.x + ((corner & 1) ? box.m_Extent.x : -box.m_Extent.x),
                                     box.m_Center.y + ((corner & 2) ? box.m_Extent.y : -box.m_Extent.y),
                                     box.m_Center.z + ((corner & 4) ? box.m_Extent.z : -box.m_Extent.z));
                // The stored box is in world coordinates but not yet turned, so the corner is made
                // relative to the probe, turned, and moved back. With the probe at (10, 0, 0),
                // corner (12, 0, 0) has the offset (2, 0, 0); a quarter turn about z makes it (0,
                // 2, 0), which gives (10, 2, 0).
                const Vector3f world = t + m.MultiplyVector3(local - t);
                largest = std::fmax(largest, plane.x * world.x + plane.y * world.y + plane.z * world.z + plane.w);
            }
            // One plane with all corners behind it is enough to hide the box. A box that is
            // outside the frustum but not wholly behind a single plane counts as visible.
            if (largest < -1e-3f)
                return -1;
            // A near tie must not end the loop, since a later plane can still settle it: -0.0005
            // at one plane and -2 at the next gives -1, not 0.
            close |= largest < 1e-3f;
        }
        return close ? 0 : 1;
    }

    // Owns copies of the results, so several runs can be kept and compared after the job buffers
    // are gone.
    struct CullOutput
    {
        std::vector<uint64_t> visible;
        std::vector<VisibleReflectionProbeRecord> records;
    };

    CullOutput Cull(ProbeScene& scene, const std::vector<uint64_t>& selected)
    {
        // The extra element keeps data() non-null for an empty selection. A slot that is counted
        // but never written would show up as 999999, far above the probe indices used here.
        std::vector<uint64_t> visible(selected.size() + 1, 999999);
        int32_t visibleCount = 0;
        dynamic_array<VisibleReflectionProbeRecord> records(MemLabelId::TempAlloc);
        JobFence culled, listed;
        const ReflectionProbeManagerData manager = scene.Manager();
        ScheduleReflectionProbeCulling(culled, scene.planes, 6, manager, selected.data(), selected.size(), visible.data(), &visibleCount);
        // The culled fence is passed as the dependency, because the list is built from the visible
        // indices and the count that the culling job writes.
        ScheduleVisibleReflectionProbeList(listed, culled, records, manager, selected.data(), selected.size(), visible.data(), &visibleCount);
        // The jobs write into locals of this function, so both fences must be finished before the
        // count is read and before these locals are destroyed.
        WaitForFence(listed);
        WaitForFence(culled);
        CullOutput out;
        out.visible.assign(visible.begin(), visible.begin() + visibleCount);
        out.records.assign(records.begin(), records.end());
        return out;
    }

    TEST(ReflectionProbeCulling, RandomProbesMatchBruteForceWithAnyWorkerCount)
    {
        ProbeScene scene;
        ViewPlanes(scene.planes);
        GeometryRandom random(81);
        AddRandomProbes(scene, random, 700);
        std::vector<uint64_t> selected; // the probes of scene 0, as the scene cull selects them
        for (uint64_t p = 0; p < scene.records.size(); ++p)
            if (scene.records[p].sceneMask & 1u)
                selected.push_back(p);

        // Every run culls the same scene. The first is checked against brute force and the later
        // ones against the first.
        std::vector<CullOutput> outputs;
        ForEachJobWorkerCount({ 0, 1, 8 }, [&](int32_t) { outputs.push_back(Cull(scene, selected)); });

        const CullOutput& first = outputs[0];
        int visibleCount = 0, decided = 0;
        // This has to stop the test on failure, because the loop below indexes records by
        // selection position.
        ASSERT_EQ(first.records.size(), selected.size());
        for (size_t s = 0; s < selected.size(); ++s)
        {
            const VisibleReflectionProbeRecord& record = first.records[s];
            EXPECT_EQ(record.probeIndex, selected[s]) << "selection order";
            EXPECT_EQ(record.bounds, scene.bounds[selected[s]]);
            EXPECT_EQ(record.record.sceneMask, scene.records[selected[s]].sceneMask);
            const int expected = BruteForceProbeVisible(scene, selected[s]);
            if (expected != 0)
            {
                EXPECT_EQ(record.visible, expected > 0 ? 1 : 0) << "probe " << selected[s];
                ++decided;
            }
            // Undecided probes are counted too, since the total must equal the length of the index
            // list whichever way they fell.
            visibleCount += record.visible;
        }
        EXPECT_EQ(first.visible.size(), static_cast<size_t>(visibleCount));
        // These bounds keep the test from passing on a scene that is all visible, all hidden or
        // mostly undecided. With 350 selected probes, more than 315 must be decided.
        EXPECT_GT(visibleCount, 10);
        EXPECT_GT(static_cast<int>(selected.size()) - visibleCount, 10);
        EXPECT_GT(decided, static_cast<int>(selected.size()) * 9 / 10);
        // The selection was built in rising order, so keeping it means strictly rising indices,
        // which also rules out duplicates.
        for (size_t i = 1; i < first.visible.size(); ++i)
            EXPECT_LT(first.visible[i - 1], first.visible[i]) << "visible indices keep the selection order";

        for (size_t run = 1; run < outputs.size(); ++run)
        {
            EXPECT_EQ(outputs[run].visible, first.visible) << "run " << run;
            ASSERT_EQ(outputs[run].records.size(), first.records.size());
            for (size_t s = 0; s < first.records.size(); ++s)
                EXPECT_EQ(outputs[run].records[s].visible, first.records[s].visible);
        }
    }

    TEST(ReflectionProbeCulling, IdentityProbesSeeTheViewPlanesUnchanged)
    {
        ProbeScene scene;
        ViewPlanes(scene.planes);
        ReflectionProbeRecord identity;
        identity.matrix.SetIdentity();
        struct Case { AABB box; uint8_t visible; };
        // The camera is at z = 5 and the far distance is 60, so the far plane lies at z = -55. At
        // z = -80, an extent of 1 spans -81 to -79 and stays beyond it, while an extent of 30
        // spans -110 to -50 and crosses it.
        const Case cases[] = {
            { AABB(Vector3f(0, 0, -10), Vector3f(1, 1, 1)), 1 },
            { AABB(Vector3f(0, 0, 20), Vector3f(1, 1, 1)), 0 },   // behind the camera
            { AABB(Vector3f(0, 0, -80), Vector3f(1, 1, 1)), 0 },  // beyond the far plane
            { AABB(Vector3f(0, 0, -80), Vector3f(1, 1, 30)), 1 }, // reaching back into view
        };
        for (const Case& c : cases)
        {
            scene.records.push_back(identity);
            scene.bounds.push_back(c.box);
        }
        // The order is deliberately not sorted: the visible list must be { 3, 0 }, which are probe
        // indices in selection order, not positions in the selection.
        const std::vector<uint64_t> selected = { 3, 1, 0, 2 };
        ForEachJobWorkerCount({ 2 }, [&](int32_t) {
            const CullOutput out = Cull(scene, selected);
            EXPECT_EQ(out.visible, (std::vector<uint64_t>{ 3, 0 }));
            ASSERT_EQ(out.records.size(), 4u);
            for (size_t s = 0; s < 4; ++s)
            {
                EXPECT_EQ(out.records[s].probeIndex, selected[s]);
                EXPECT_EQ(out.records[s].visible, cases[selected[s]].visible);
            }
        });
    }

    TEST(ReflectionProbeCulling, NoSelectedProbesScheduleNothing)
    {
        ProbeScene scene;
        ViewPlanes(scene.planes);
        ForEachJobWorkerCount({ 1 }, [&](int32_t) {
            JobFence fence;
            int32_t visibleCount = 0;
            // With a count of zero the null arrays are allowed. No job is scheduled, so the count
            // can be read without waiting.
            ScheduleReflectionProbeCulling(fence, scene.planes, 6, scene.Manager(), nullptr, 0, nullptr, &visibleCount);
            EXPECT_TRUE(fence.IsEmpty());
            EXPECT_EQ(visibleCount, 0);
            const CullOutput out = Cull(scene, {});
            EXPECT_TRUE(out.visible.empty());
            EXPECT_TRUE(out.records.empty());
        });
    }
}
