#include "graphics/meshes/VariableBoneWeights.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"

namespace
{
constexpr uint32_t kFullWeight = 65535;

// Appends one vertex's entries; false (logged) for no weights or rising ones.
bool AppendVertex(uint32_t vertex, const BoneWeight1* weights, uint32_t count, dynamic_array<uint32_t>& out)
{
    if (count == 0)
    {
        LogFormat(kLogError, "Vertex %u has zero bone weights!", vertex);
        return false;
    }
    for (uint32_t k = 1; k < count; ++k)
    {
        if (weights[k].weight > weights[k - 1].weight)
        {
            LogFormat(kLogError, "Vertex %u bone weights are not in descending order!", vertex);
            return false;
        }
    }
    // Keep the influences that still count next to those kept before them.
    BoneWeight1 kept[256];
    uint32_t keptCount = 0;
    float sum = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
    {
        if (k != 0 && weights[k].weight < 0.5f / kFullWeight * (sum + weights[k].weight))
            continue;
        kept[keptCount++] = weights[k];
        sum += weights[k].weight;
    }
    if (sum > 0.00001f)
    {
        for (uint32_t k = 0; k < keptCount; ++k)
            kept[k].weight /= sum;
    }
    // Quantise; what rounding leaves over goes to the strongest.
    uint32_t quantised[256];
    uint32_t used = 0;
    uint32_t left = kFullWeight;
    for (uint32_t k = 0; k < keptCount; ++k)
    {
        const uint32_t value = std::min<uint32_t>(static_cast<uint32_t>(std::lround(kept[k].weight * kFullWeight)), left);
        if (value == 0)
            break;
        quantised[used++] = value;
        left -= value;
    }
    if (used == 0)
        quantised[used++] = 0;
    quantised[0] += left;
    for (uint32_t k = 0; k < used; ++k)
        out.push_back((quantised[k] << 16) | (static_cast<uint32_t>(kept[k].boneIndex) & 0xFFFF));
    return true;
}
} // namespace

bool BuildVariableBoneWeights(const uint8_t* bonesPerVertex, uint32_t vertexCount, const BoneWeight1* weights, dynamic_array<uint32_t>& out)
{
    out.clear();
    out.resize_initialized(size_t(vertexCount) + 1, 0u);
    const BoneWeight1* next = weights;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        out[v] = static_cast<uint32_t>(out.size());
        if (!AppendVertex(v, next, bonesPerVertex[v], out))
        {
            out.clear();
            return false;
        }
        next += bonesPerVertex[v];
    }
    out[vertexCount] = static_cast<uint32_t>(out.size());
    return true;
}

void WriteTopFourInfluences(const dynamic_array<uint32_t>& data, uint32_t vertex, uint16_t record[8])
{
    const uint32_t first = data[vertex];
    const uint32_t count = std::min<uint32_t>(data[vertex + 1] - first, 4);
    uint32_t weights[4] = {};
    uint32_t sum = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        weights[k] = data[first + k] >> 16;
        record[4 + k] = static_cast<uint16_t>(data[first + k] & 0xFFFF);
        sum += weights[k];
    }
    if (data[vertex + 1] - first > 4 && sum != 0)
    {
        // The four strongest rescaled to sum 65535 again.
        uint32_t rest = 0;
        for (uint32_t k = 1; k < 4; ++k)
        {
            weights[k] = static_cast<uint32_t>(std::lround(double(weights[k]) * kFullWeight / sum));
            rest += weights[k];
        }
        weights[0] = kFullWeight - rest;
    }
    for (uint32_t k = 0; k < 4; ++k)
        record[k] = static_cast<uint16_t>(weights[k]);
}
