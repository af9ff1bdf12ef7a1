#include <gtest/gtest.h>

#include <vector>

#include "core/math/Vector3f.h"
#include "lighting/probes/CloseProbeSearch.h"

namespace
{
struct Layout
{
    const char* name;
    std::vector<Vector3f> merged, added;
};

std::vector<Vector3f> Line(size_t count, const Vector3f& start, const Vector3f& step)
{
    std::vector<Vector3f> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back(start + float(i) * step);
    return points;
}

// Probes from a file may crowd one grid cell without any pair being close: the
// search must still cost a bounded amount per probe rather than one look per pair.
TEST(CloseProbeSearch, CrowdedCellsWithoutClosePairsCostLittlePerProbe)
{
    constexpr size_t n = 5000;
    const std::vector<Layout> layouts = {
        { "packed just out of reach", Line(n, Vector3f(0, 0, 0), Vector3f(1e-6f, 0, 0)), Line(n, Vector3f(0.09f, 0, 0), Vector3f(1e-6f, 0, 0)) },
        { "far beyond the grid", Line(n, Vector3f(1e20f, 0, 0), Vector3f(1e16f, 0, 0)), Line(n, Vector3f(3e20f, 0, 0), Vector3f(1e16f, 0, 0)) },
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(layout.name);
        size_t mergedIndex = 0, addedIndex = 0;
        uint64_t comparisons = 0;
        EXPECT_FALSE(FindCloseProbePair(layout.merged.data(), layout.merged.size(), layout.added.data(), layout.added.size(), mergedIndex,
                                        addedIndex, &comparisons));
        // n * n pairs share the neighbourhood; a bounded search looks at a small part of them.
        EXPECT_LE(comparisons, 2000000u + 100u * (layout.merged.size() + layout.added.size()));
    }
}

// A large scene of probes packed as tight as they may be, whose only close pairs
// are with the last merged probe, still has its first pair found.
TEST(CloseProbeSearch, FindsThePairOfALargeTightScene)
{
    std::vector<Vector3f> merged, added;
    constexpr int side = 30;
    constexpr float spacing = 0.06f;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                merged.push_back(Vector3f(float(x), float(y), float(z)) * spacing);
                // Half a step along every axis: about 0.052 from the nearest merged probes.
                added.push_back(merged.back() + Vector3f(0.5f, 0.5f, 0.5f) * spacing);
            }
    added[2000] = merged.back() + Vector3f(0.02f, 0, 0.02f);
    added[1000] = merged.back() + Vector3f(0, 0.03f, 0);
    size_t mergedIndex = 0, addedIndex = 0;
    ASSERT_TRUE(FindCloseProbePair(merged.data(), merged.size(), added.data(), added.size(), mergedIndex, addedIndex));
    EXPECT_EQ(mergedIndex, merged.size() - 1);
    EXPECT_EQ(addedIndex, 1000u);
}
} // namespace
