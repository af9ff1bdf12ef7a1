// Boxes against transposed planes (four planes per vector step), against the
// lane-by-lane scalar form of the same test, and against the plane-by-plane
// test, over the same boxes and the same 6 and 12 planes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/math/AABB.h"
#include "rendering/context/CullingPlanes.h"

namespace
{
    constexpr int kBoxes = 4096;

    struct Scene
    {
        std::vector<AABB> boxes;
        std::vector<Plane> planes;
        TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
    };

    // Unit-normal planes bounding a region that holds part of the boxes.
    Scene MakeScene(int planeCount)
    {
        // The fixed seed gives the three tests the same scene for a given plane count. The planes
        // take their numbers first, so the boxes of the 6-plane scene differ from those of the
        // 12-plane one.
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> unit(-1, 1);
        Scene scene;
        for (int i = 0; i < planeCount; ++i)
        {
            const Vector3f n = Normalize(Vector3f(unit(engine), unit(engine), unit(engine)));
            // With a unit normal and offset 40 the origin lies 40 units inside each plane. Box
            // centres reach 60 on an axis: for normal (1, 0, 0) a centre at x = -60 gives -60 + 40
            // = -20, outside.
            scene.planes.emplace_back(n.x, n.y, n.z, 40);
        }
        TransposePlanes(scene.planes.data(), planeCount, scene.groups);
        for (int i = 0; i < kBoxes; ++i)
            scene.boxes.emplace_back(Vector3f(unit(engine) * 60, unit(engine) * 60, unit(engine) * 60),
                                     Vector3f(unit(engine) + 1, unit(engine) + 1, unit(engine) + 1));
        return scene;
    }

    template<class Test>
    void RunBoxes(benchmark::State& state, Test test)
    {
        const int planeCount = static_cast<int>(state.range(0));
        // Built before the timed loop, so neither the random numbers nor the transposing is
        // measured.
        const Scene scene = MakeScene(planeCount);
        for (auto _ : state)
        {
            int inside = 0;
            for (const AABB& box : scene.boxes)
                inside += test(box, scene, planeCount) ? 1 : 0;
            // Keeps the compiler from dropping the tests, whose count nothing else reads.
            benchmark::DoNotOptimize(inside);
        }
        state.SetItemsProcessed(state.iterations() * kBoxes);
    }

    void BM_BoxInsideTransposedPlanes(benchmark::State& state)
    {
        RunBoxes(state, [](const AABB& box, const Scene& scene, int count) { return BoxInsideTransposedPlanes(box, scene.groups, count); });
    }
    void BM_BoxInsideTransposedPlanesScalar(benchmark::State& state)
    {
        RunBoxes(state, [](const AABB& box, const Scene& scene, int count) { return BoxInsideTransposedPlanesScalar(box, scene.groups, count); });
    }
    void BM_BoxInsidePlanes(benchmark::State& state)
    {
        RunBoxes(state, [](const AABB& box, const Scene& scene, int count) { return BoxInsidePlanes(box, scene.planes.data(), count); });
    }
}

// 6 planes leave two lanes of the second group of four without a plane of their own; 12 fill three
// groups.
BENCHMARK(BM_BoxInsideTransposedPlanes)->Arg(6)->Arg(12);
BENCHMARK(BM_BoxInsideTransposedPlanesScalar)->Arg(6)->Arg(12);
BENCHMARK(BM_BoxInsidePlanes)->Arg(6)->Arg(12);

BENCHMARK_MAIN();
