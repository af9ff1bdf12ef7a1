#include "lighting/probes/CloseProbeSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

namespace
{
// Grid cells a little wider than the distance: a probe that close to another
// lies in the same cell or a neighbouring one, float rounding included.
constexpr double kCloseCellSize = 0.05 * 1.01;
// Far past any float coordinate divided by the cell size that still tells two probes apart.
constexpr double kFarthestCell = 4e18;
// Pairs the search may compare: scenes whose probes keep their distance compare
// a handful per probe, and small scenes never reach the base.
constexpr uint64_t kBaseComparisons = uint64_t(1) << 20;
constexpr uint64_t kComparisonsPerProbe = 64;

using CloseCell = std::array<int64_t, 3>;

// False for a probe with a coordinate that is not finite: it is close to none.
bool CloseCellOf(const Vector3f& p, CloseCell& cell)
{
    const float coordinates[3] = { p.x, p.y, p.z };
    for (int k = 0; k < 3; ++k)
    {
        if (!std::isfinite(coordinates[k]))
            return false;
        const double scaled = std::floor(static_cast<double>(coordinates[k]) / kCloseCellSize);
        cell[k] = static_cast<int64_t>(std::clamp(scaled, -kFarthestCell, kFarthestCell));
    }
    return true;
}
} // namespace

bool FindCloseProbePair(const Vector3f* merged, size_t mergedCount, const Vector3f* added, size_t addedCount, size_t& mergedIndex,
                        size_t& addedIndex, uint64_t* comparisons)
{
    uint64_t compared = 0;
    const uint64_t budget = kBaseComparisons + kComparisonsPerProbe * (uint64_t(mergedCount) + addedCount);
    // The added probes by grid cell, so that each merged probe is compared
    // with the few near it rather than with every added one.
    dynamic_array<std::pair<CloseCell, uint32_t>> cells(MemLabelId::TempAlloc);
    cells.reserve(addedCount);
    CloseCell cell;
    for (size_t i = 0; i < addedCount; ++i)
    {
        if (CloseCellOf(added[i], cell))
            cells.push_back({ cell, static_cast<uint32_t>(i) });
    }
    std::sort(cells.begin(), cells.end());
    const auto cellLess = [](const std::pair<CloseCell, uint32_t>& a, const std::pair<CloseCell, uint32_t>& b) { return a.first < b.first; };
    const float threshold = kCloseProbeDistance * kCloseProbeDistance;
    bool found = false;
    for (size_t m = 0; m < mergedCount && !found && compared < budget; ++m)
    {
        const Vector3f& a = merged[m];
        if (!CloseCellOf(a, cell))
            continue;
        size_t closest = addedCount;
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                {
                    const std::pair<CloseCell, uint32_t> key{ { cell[0] + dx, cell[1] + dy, cell[2] + dz }, 0 };
                    const auto range = std::equal_range(cells.begin(), cells.end(), key, cellLess);
                    for (auto it = range.first; it != range.second && compared < budget; ++it)
                    {
                        ++compared;
                        if (it->second < closest && SqrMagnitude(a - added[it->second]) < threshold)
                            closest = it->second;
                    }
                }
        if (closest != addedCount)
        {
            mergedIndex = m;
            addedIndex = closest;
            found = true;
        }
    }
    if (comparisons != nullptr)
        *comparisons = compared;
    return found;
}
