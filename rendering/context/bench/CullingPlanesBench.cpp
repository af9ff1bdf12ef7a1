// Boxes against transposed planes (four planes per vector step) and against the
// lane-by-lane scalar test, over the same boxes and the same 6 and 12 planes.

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
        TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
    };

    // Unit-normal planes bounding a region about half the boxes fall in.
    Scene MakeScene(int planeCount)
    {
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> unit(-1, 1);
        Scene scene;
        std::vector<Plane> planes;
        for (int i = 0; i < planeCount; ++i)
        {
            Vector3f n(unit(engine), unit(engine), unit(engine));
            n = Normalize(n);
            planes.emplace_back(n.x, n.y, n.z, 40);
        }
        TransposePlanes(planes.data(), planeCount, scene.groups);
        for (int i = 0; i < kBoxes; ++i)
            scene.boxes.emplace_back(Vector3f(unit(engine) * 60, unit(engine) * 60, unit(engine) * 60),
                                     Vector3f(unit(engine) + 1, unit(engine) + 1, unit(engine) + 1));
        return scene;
    }

    template<bool (*Test)(const AABB&, const TransposedPlaneGroup*, int)>
    void RunBoxes(benchmark::State& state)
    {
        const int planeCount = static_cast<int>(state.range(0));
        const Scene scene = MakeScene(planeCount);
        for (auto _ : state)
        {
            int inside = 0;
            for (const AABB& box : scene.boxes)
                inside += Test(box, scene.groups, planeCount) ? 1 : 0;
            benchmark::DoNotOptimize(inside);
        }
        state.SetItemsProcessed(state.iterations() * kBoxes);
    }

    void BM_BoxInsideTransposedPlanes(benchmark::State& state) { RunBoxes<BoxInsideTransposedPlanes>(state); }
    void BM_BoxInsideTransposedPlanesScalar(benchmark::State& state) { RunBoxes<BoxInsideTransposedPlanesScalar>(state); }
}

BENCHMARK(BM_BoxInsideTransposedPlanes)->Arg(6)->Arg(12);
BENCHMARK(BM_BoxInsideTransposedPlanesScalar)->Arg(6)->Arg(12);

BENCHMARK_MAIN();
