/*
 * Scans stored cells for the first one with an index outside the arrays it points into; a single
 * hit drops the whole tetrahedralization, while the probe positions stay.
 */
#include "lighting/probes/LightProbeDataValidation.h"

#include "core/log/Log.h"
#include "graphics/textures/LightProbeSharedData.h"

namespace
{
bool InRange(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

bool IsCellValid(const Tetrahedron& cell, size_t cellCount, size_t probeCount, size_t hullRayCount)
{
    for (int32_t neighbor : cell.neighbors)
    {
        // A neighbour of -1 fails too: each entry must name an existing cell.
        if (!InRange(neighbor, cellCount))
            return false;
    }
    for (int k = 0; k < 3; ++k)
    {
        if (!InRange(cell.indices[k], probeCount))
            return false;
        // An outer cell's first three indices pick hull rays as well as probes: with 10 probes and
        // 6 rays, index 7 passes the probe test but fails here.
        if (cell.IsOuterCell() && !InRange(cell.indices[k], hullRayCount))
            return false;
    }
    return cell.IsOuterCell() || InRange(cell.indices[3], probeCount);
}
} // namespace

int32_t FindInvalidTetrahedron(const LightProbeData& data)
{
    const dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    for (size_t i = 0; i < cells.size(); ++i)
    {
        if (!IsCellValid(cells[i], cells.size(), data.m_Positions.size(), data.m_Tetrahedralization.m_HullRays.size()))
            return static_cast<int32_t>(i);
    }
    // Data without cells ends here too and counts as valid.
    return -1;
}

bool RefuseInvalidTetrahedralization(LightProbeData& data, const char* ownerName)
{
    const int32_t invalid = FindInvalidTetrahedron(data);
    if (invalid < 0)
        return true;
    LogFormat(kLogError,
              "Light probes \"%s\": tetrahedron %d of %d refers to a probe, neighbour or hull ray that does not exist; "
              "the probes are kept without their tetrahedralization.",
              ownerName, invalid, static_cast<int32_t>(data.m_Tetrahedralization.m_Tetrahedra.size()));
    // Cleared only after the message, which still reads the cell count.
    data.m_Tetrahedralization.Clear();
    return false;
}
