// A node's SH vectors and probe occlusion by its light-probe kind, as both
// draw paths write them.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/math/Vector3f.h"
#include "rendering/context/srpbatcher/PerDrawProbeValues.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
struct ProbeValuesCase
{
    uint8_t kind;
    bool lightmapped;
    // The expected return of SelectPerDrawSH: false when the kind writes no SH at all.
    bool written;
    Vector4f firstSH; // "zeroza_SHAr"
    Vector4f lastSH;  // "zeroza_SHC"
    Vector4f occlusion;
};

// Coefficients 1 to 27: red 1-9, green 10-18, blue 19-27.
RenderNode SampledNode(uint8_t kind, bool lightmapped)
{
    RenderNode node;
    node.lightProbeKind = kind;
    // 0xFFFF means no lightmap; index 2 makes the node lightmapped.
    node.renderData.lightmapIndex = lightmapped ? 2 : 0xFFFF;
    // With these values red gives SHAr = (4, 2, 3, 1 - 7) = (4, 2, 3, -6), and the ninth
    // coefficients of the three colours are 9, 18 and 27.
    for (int32_t i = 0; i < 27; ++i)
        node.lightProbeSample.coefficients[i] = float(i + 1);
    const float occlusion[4] = { 0.2f, 0.4f, 0.6f, 0.8f };
    std::copy_n(occlusion, 4, node.lightProbeSample.occlusion);
    return node;
}

void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* what, const ProbeValuesCase& c)
{
    EXPECT_TRUE(actual == expected) << what << " of kind " << int32_t(c.kind) << (c.lightmapped ? ", lightmapped" : "") << ": " << actual.x << " "
                                    << actual.y << " " << actual.z << " " << actual.w;
}
}  // namespace

TEST(PerDrawProbeValues, KindSelectsTheSHSourceAndTheOcclusion)
{
    Vector4f ambient[7];
    // The x values run from 0.5 to 6.5, so the first and last vectors can be told apart from each
    // other and from probe data.
    for (int32_t i = 0; i < 7; ++i)
        ambient[i] = Vector4f(0.5f + float(i), 0, 0, 0.25f);
    const Vector4f none(0, 0, 0, 0), full(1, 1, 1, 1), sampled(0.2f, 0.4f, 0.6f, 0.8f);
    const Vector4f defaultSHC(0, 0, 0, 1);
    // The packing: SHAr = (c3, c1, c2, c0 - c6) of red, SHC = (c8 of red, green, blue, 1).
    const Vector4f probeSHAr(4, 2, 3, -6), probeSHC(9, 18, 27, 1);
    const Vector4f ambientSHAr(0.5f, 0, 0, 0.25f), ambientSHC(6.5f, 0, 0, 0.25f);
    // Kind 0 gives the defaults, kind 1 the ambient probe, kinds 2 to 4 the node's sample, and
    // kind 5 writes no SH. Kinds 2 to 5 take the sampled occlusion unless the node is lightmapped,
    // which makes it fully unoccluded.
    const ProbeValuesCase cases[] = {
        { 0, false, true, none, defaultSHC, full },
        { 0, true, true, none, defaultSHC, full },
        { 1, false, true, ambientSHAr, ambientSHC, full },
        { 1, true, true, ambientSHAr, ambientSHC, full },
        { 2, false, true, probeSHAr, probeSHC, sampled },
        { 2, true, true, probeSHAr, probeSHC, full },
        { 3, false, true, probeSHAr, probeSHC, sampled },
        { 3, true, true, probeSHAr, probeSHC, full },
        { 4, false, true, probeSHAr, probeSHC, sampled },
        { 4, true, true, probeSHAr, probeSHC, full },
        { 5, false, false, none, none, sampled },
        { 5, true, false, none, none, full },
    };
    for (const ProbeValuesCase& c : cases)
    {
        const RenderNode node = SampledNode(c.kind, c.lightmapped);
        // Zeroed first, so kind 5, which leaves the array alone, compares equal to `none`.
        Vector4f out[7] = {};
        EXPECT_EQ(SelectPerDrawSH(node, ambient, out), c.written) << int32_t(c.kind);
        ExpectVector(out[0], c.firstSH, "SHAr", c);
        ExpectVector(out[6], c.lastSH, "SHC", c);
        ExpectVector(SelectPerDrawProbeOcclusion(node, nullptr), c.occlusion, "occlusion", c);
    }
}

// A blend-probe node in a scene without probes is lit by the ambient probe:
// fully unoccluded, whatever its (empty) sample holds.
TEST(PerDrawProbeValues, AnAmbientNodeWithAnEmptySampleIsUnoccluded)
{
    // A new node starts as kind 1, the ambient probe, without any setup.
    RenderNode node;
    EXPECT_EQ(node.lightProbeKind, 1);
    EXPECT_TRUE(SelectPerDrawProbeOcclusion(node, nullptr) == Vector4f(1, 1, 1, 1));
    Vector4f out[7];
    // Asserted rather than expected, because `out` is given no values here and the next check may
    // read it only once it has been written.
    ASSERT_TRUE(SelectPerDrawSH(node, nullptr, out));
    EXPECT_TRUE(out[0] == Vector4f(0, 0, 0, 0) && out[6] == Vector4f(0, 0, 0, 1)) << "no ambient given: the defaults";
}
