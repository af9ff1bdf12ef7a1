#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "lighting/probes/TetrahedronSearch.h"
#include "lighting/probes/tests/LightProbeTestData.h"

namespace
{
float Sum(const TetrahedronWeights& weights)
{
    return weights.w[0] + weights.w[1] + weights.w[2] + weights.w[3];
}

// The position the weights describe in an outer cell: on the face pushed out by
// some t along the rays; returns the distance from `position` for the best t.
float OuterCellResidual(const LightProbeData& data, const Tetrahedron& cell, const TetrahedronWeights& weights, const Vector3f& position)
{
    Vector3f onFace(0, 0, 0), ray(0, 0, 0);
    for (int i = 0; i < 3; ++i)
    {
        onFace += data.m_Positions[size_t(cell.indices[i])] * weights.w[i];
        ray += data.m_Tetrahedralization.m_HullRays[size_t(cell.indices[i])] * weights.w[i];
    }
    const float t = Dot(position - onFace, ray) / Dot(ray, ray);
    return Magnitude(position - onFace - ray * t);
}

// Probes at the corners of a hull face, each with its hull ray.
void AddHullFace(LightProbeData& data, const Vector3f (&face)[3], const Vector3f (&rays)[3])
{
    for (int i = 0; i < 3; ++i)
    {
        data.m_Positions.push_back(face[i]);
        data.m_Tetrahedralization.m_HullRays.push_back(rays[i]);
    }
}

const Vector3f kStraightUp[3] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };

// The outer cell over probes 0, 1 and 2 of the face; `kind` -2 pushes the face
// out by a quadratic's root, -1 by a cubic's. The equation is left to the test.
Tetrahedron OuterCellOfTheFace(int32_t kind)
{
    Tetrahedron cell;
    cell.indices[0] = 0, cell.indices[1] = 1, cell.indices[2] = 2, cell.indices[3] = kind;
    return cell;
}

// The weights of the face's three probes to float precision; an outer cell has no fourth.
void ExpectFaceWeights(const TetrahedronWeights& weights, float w0, float w1, float w2)
{
    EXPECT_NEAR(weights.w[0], w0, 1e-6f);
    EXPECT_NEAR(weights.w[1], w1, 1e-6f);
    EXPECT_NEAR(weights.w[2], w2, 1e-6f);
    EXPECT_EQ(weights.w[3], 0.0f);
}

TEST(TetrahedronSearch, FindsTheCellInsideAndOutsideTheHull)
{
    const LightProbeData data = LightProbeTestData::MakeSimplex();
    struct Case
    {
        Vector3f position;
        int32_t hint;
        int32_t expectedCell;
    };
    const Case cases[] = {
        { Vector3f(0.3f, 0.3f, 0.3f), 0, 0 },    // inside, from its own cell
        { Vector3f(0.3f, 0.3f, 0.3f), 3, 0 },    // inside, from an outer cell
        { Vector3f(0.3f, 0.3f, 0.3f), 99, 0 },   // a hint out of range starts at 0
        { Vector3f(0.3f, 0.3f, 0.3f), -4, 0 },
        { Vector3f(2, 2, 2), 0, 1 },             // beyond the face opposite probe 0
        { Vector3f(-1, 0.5f, 0.5f), 0, 2 },      // beyond x = 0
        { Vector3f(0.5f, -1, 0.5f), 2, 3 },      // beyond y = 0
        { Vector3f(0.5f, 0.5f, -1), 0, 4 },      // beyond z = 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "at " << c.position.x << "," << c.position.y << "," << c.position.z << " from " << c.hint);
        int32_t cell = c.hint;
        TetrahedronWeights weights;
        FindTetrahedron(data, c.position, cell, weights);
        ASSERT_EQ(cell, c.expectedCell);
        EXPECT_NEAR(Sum(weights), 1.0f, 1e-5f);
        for (float w : weights.w)
            EXPECT_GE(w, 0.0f);
        const Tetrahedron& found = data.m_Tetrahedralization.m_Tetrahedra[size_t(cell)];
        if (found.IsOuterCell())
        {
            EXPECT_EQ(weights.w[3], 0.0f);
            EXPECT_LT(OuterCellResidual(data, found, weights, c.position), 1e-4f);
        }
        else
        {
            Vector3f blended(0, 0, 0);
            for (int k = 0; k < 4; ++k)
                blended += data.m_Positions[size_t(found.indices[k])] * weights.w[k];
            EXPECT_LT(Magnitude(blended - c.position), 1e-5f);
        }
    }
}

TEST(TetrahedronSearch, StepsAndStopsAsTheWeightsSay)
{
    const LightProbeData data = LightProbeTestData::MakeSimplex();
    struct Case
    {
        const char* name;
        Vector3f position;
        int32_t hint;
        int32_t visits;
        int32_t cell;
    };
    const Case cases[] = {
        { "inside the start cell", Vector3f(0.2f, 0.3f, 0.4f), 0, 1, 0 },
        { "on the face x = 0 is inside", Vector3f(0, 0.5f, 0.5f), 0, 1, 0 },
        { "just beyond that face steps out", Vector3f(-1e-3f, 0.5f, 0.5f), 0, 2, 2 },
        { "behind a hull face steps to the inner cell", Vector3f(0.2f, 0.2f, 0.2f), 1, 2, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int32_t cell = c.hint;
        TetrahedronWeights weights;
        EXPECT_EQ(FindTetrahedron(data, c.position, cell, weights), c.visits);
        EXPECT_EQ(cell, c.cell);
    }
    TetrahedronWeights weights;
    SolveOuterCell(data, &data.m_Positions[1], Vector3f(0.2f, 0.2f, 0.2f), data.m_Tetrahedralization.m_Tetrahedra[1], weights);
    EXPECT_EQ(weights.w[3], -1.0f) << "the inner side of a hull face";
}

TEST(TetrahedronSearch, StopsWhenTheWalkSwingsOrRunsOut)
{
    // Two cells that each send the walk to the other.
    LightProbeData data = LightProbeTestData::MakeSimplex();
    dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    for (int k = 0; k < 4; ++k)
        cells[0].neighbors[k] = 2, cells[2].neighbors[k] = 0;
    int32_t cell = 0;
    TetrahedronWeights weights;
    EXPECT_EQ(FindTetrahedron(data, Vector3f(5, 5, 5), cell, weights), 3);
    EXPECT_EQ(cell, 0);
    EXPECT_FLOAT_EQ(weights.w[0], -6.5f) << "cell 0's own weights";

    // A cycle through three cells never swings back two steps: the bound ends it.
    LightProbeData cycle = LightProbeTestData::MakeSimplex();
    dynamic_array<Tetrahedron>& ring = cycle.m_Tetrahedralization.m_Tetrahedra;
    for (int k = 0; k < 4; ++k)
        ring[0].neighbors[k] = 1, ring[1].neighbors[k] = 3, ring[3].neighbors[k] = 0;
    cell = 0;
    EXPECT_EQ(FindTetrahedron(cycle, Vector3f(0.3f, 0.3f, -5), cell, weights), 5);
    // Visited 0, 1, 3, 0, 1: the weights are cell 1's, so the index must name it, not the next cell 3.
    EXPECT_EQ(cell, 1);
}

TEST(TetrahedronSearch, WithoutCellsTheHintIsCleared)
{
    LightProbeData data;
    int32_t cell = 7;
    TetrahedronWeights weights;
    EXPECT_EQ(FindTetrahedron(data, Vector3f(0, 0, 0), cell, weights), 0);
    EXPECT_EQ(cell, -1);
}

TEST(TetrahedronSearch, IncrementalSearchesInAGridStayShort)
{
    const LightProbeData grid = LightProbeTestData::MakeGrid(6);
    int32_t cell = -1;
    TetrahedronWeights weights;
    for (int step = 0; step < 200; ++step)
    {
        const Vector3f position(0.5f + 0.025f * step, 0.4f + 0.02f * step, 0.3f + 0.012f * step);
        const int32_t visits = FindTetrahedron(grid, position, cell, weights);
        if (step > 0)
        {
            EXPECT_LE(visits, 4) << "a small move needs few steps";
        }
        for (float w : weights.w)
            ASSERT_GE(w, 0.0f);
    }
}

TEST(TetrahedronSearch, AMalformedOuterCellWarnsOncePerPosition)
{
    LightProbeData data = LightProbeTestData::MakeSimplex();
    // t^3 + 6t^2 + 11t + 6: roots -1, -2, -3, all negative.
    Matrix3x4f& m = data.m_Tetrahedralization.m_Tetrahedra[1].matrix;
    m = Matrix3x4f();
    m.Get(0, 3) = 6, m.Get(1, 3) = 11, m.Get(2, 3) = 6;
    ClearLogMessageOnce();
    LogCapture log;
    TetrahedronWeights weights;
    for (int i = 0; i < 2; ++i)
    {
        int32_t cell = 1;
        FindTetrahedron(data, Vector3f(3, 3, 3), cell, weights);
    }
    int warnings = 0;
    for (const LogCapture::Entry& entry : log.entries())
        warnings += entry.message.find("Light Probe tetrahedron is malformed") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.Contains("at (3.00, 3.00, 3.00)."));
}

// Renderers move, so a malformed cell in loaded data is met at a new position every
// frame: each must not leave another warning behind, nor another remembered text.
TEST(TetrahedronSearch, AMalformedOuterCellWarnsOnceWhereverItIsMet)
{
    LightProbeData data = LightProbeTestData::MakeSimplex();
    Matrix3x4f& m = data.m_Tetrahedralization.m_Tetrahedra[1].matrix;
    m = Matrix3x4f();
    m.Get(0, 3) = 6, m.Get(1, 3) = 11, m.Get(2, 3) = 6;
    const auto warningsAfter = [&](int frames, float start) {
        LogCapture log;
        TetrahedronWeights weights;
        for (int frame = 0; frame < frames; ++frame)
        {
            int32_t cell = 1;
            FindTetrahedron(data, Vector3f(start + 0.01f * float(frame), 3, 3), cell, weights);
        }
        int warnings = 0;
        for (const LogCapture::Entry& entry : log.entries())
            warnings += entry.message.find("Light Probe tetrahedron is malformed") != std::string::npos;
        return warnings;
    };
    ClearLogMessageOnce();
    EXPECT_EQ(warningsAfter(500, 3.0f), 1);
    EXPECT_EQ(warningsAfter(500, 9.0f), 0) << "still remembered";
    ClearLogMessageOnce();
    EXPECT_EQ(warningsAfter(3, 3.0f), 1) << "a clear lets it warn again";
}
} // namespace

namespace
{
// A hull face on z = 0 whose probes all extend straight up: the position's
// height is the extension, so its weights are those of (x, y) in the face.
TEST(TetrahedronSearch, QuadraticOuterCellsSolveForTheExtension)
{
    LightProbeData data;
    const Vector3f face[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
    AddHullFace(data, face, kStraightUp);
    struct Case
    {
        const char* name;
        float a[4], b[4], c[4];
        Vector3f position;
        float w0, w1, w2;
    };
    const Case cases[] = {
        // 0 t^2 + 1 t - z: t = z.
        { "linear", { 0, 0, 0, 0 }, { 0, 0, 0, 1 }, { 0, 0, -1, 0 }, Vector3f(0.25f, 0.25f, 2), 0.5f, 0.25f, 0.25f },
        // (t - z)(t + 1) = t^2 + (1 - z) t - z.
        { "quadratic", { 0, 0, 0, 1 }, { 0, 0, -1, 1 }, { 0, 0, -1, 0 }, Vector3f(0.5f, 0.25f, 3), 0.25f, 0.5f, 0.25f },
        // No real root: the face itself.
        { "negative discriminant", { 0, 0, 0, 1 }, { 0, 0, 0, 0 }, { 0, 0, 0, 1 }, Vector3f(0.5f, 0.5f, 1), 0.0f, 0.5f, 0.5f },
        { "no terms", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 5 }, Vector3f(0.0f, 0.5f, 1), 0.5f, 0.0f, 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tetrahedron cell = OuterCellOfTheFace(-2);
        for (int k = 0; k < 4; ++k)
            cell.matrix.Get(0, k) = c.a[k], cell.matrix.Get(1, k) = c.b[k], cell.matrix.Get(2, k) = c.c[k];
        TetrahedronWeights weights;
        SolveOuterCell(data, face, c.position, cell, weights);
        ExpectFaceWeights(weights, c.w0, c.w1, c.w2);
    }
}
} // namespace

namespace
{
// A hull face on z = 0 whose rays spread along x in one plane: the face's plane
// through the position is a quadratic in the push t, -2 t^2 + (2z - 1) t + z, with
// a root at t = -0.5 where probes 0 and 1 meet and the face is no triangle. The
// same equation scaled by -1 must give the same weights.
TEST(TetrahedronSearch, QuadraticOuterCellsTakeTheRootWhoseFaceHoldsThePosition)
{
    LightProbeData data;
    const Vector3f face[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
    const Vector3f rays[3] = { Vector3f(-1, 0, 1), Vector3f(1, 0, 1), Vector3f(0, 0, 1) };
    AddHullFace(data, face, rays);
    struct Case
    {
        Vector3f position;
        float w0, w1, w2;
    };
    // t = z: the pushed face spans x from -z to 1 + z.
    const Case cases[] = {
        { Vector3f(0.25f, 0.25f, 2), 0.4f, 0.35f, 0.25f },
        { Vector3f(0.5f, 0.25f, 1), 1.0f / 3, 5.0f / 12, 0.25f },
        { Vector3f(-1, 0.5f, 2), 0.5f, 0.0f, 0.5f },
        // Beyond the cell's side: no root holds it, and the weights must say so for the walk to step on.
        { Vector3f(1.5f, 0.5f, 1), -1.0f / 6, 2.0f / 3, 0.5f },
    };
    for (float scale : { 1.0f, -1.0f })
    {
        Tetrahedron cell = OuterCellOfTheFace(-2);
        cell.matrix.Get(0, 3) = -2 * scale;
        cell.matrix.Get(1, 2) = 2 * scale, cell.matrix.Get(1, 3) = -scale;
        cell.matrix.Get(2, 2) = scale;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " at " << c.position.x << "," << c.position.y << "," << c.position.z);
            TetrahedronWeights weights;
            SolveOuterCell(data, face, c.position, cell, weights);
            ExpectFaceWeights(weights, c.w0, c.w1, c.w2);
        }
    }
}
} // namespace

namespace
{
// Rays that spread as the face rises (see below) and an equation a t^2 + t - 1 whose
// a lies about the cut-off where it is taken as linear: the push, and with it the
// weights, must follow the exact root on both sides, with no jump across a cell.
TEST(TetrahedronSearch, QuadraticOuterCellsWithANearlyLinearEquationKeepTheirPrecision)
{
    LightProbeData data;
    const Vector3f face[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
    const Vector3f rays[3] = { Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(0, 1, 1) };
    AddHullFace(data, face, rays);
    const Vector3f position(0.5f, 0.5f, 1);
    for (float a : { 0.9e-5f, 1.1e-5f, 2e-5f, 5e-5f, -1.1e-5f, -2e-5f })
    {
        SCOPED_TRACE(testing::Message() << "a = " << a);
        Tetrahedron cell = OuterCellOfTheFace(-2);
        cell.matrix.Get(0, 3) = a;
        cell.matrix.Get(1, 3) = 1;
        cell.matrix.Get(2, 3) = -1;
        // The root near 1, in double precision; below the cut-off the linear one.
        const double t = std::fabs(a) < 1e-5f ? 1.0 : (std::sqrt(1.0 + 4.0 * a) - 1.0) / (2.0 * a);
        const double side = 0.5 / (1.0 + t);
        TetrahedronWeights weights;
        SolveOuterCell(data, face, position, cell, weights);
        EXPECT_NEAR(weights.w[0], 1.0 - 2.0 * side, 2e-6);
        EXPECT_NEAR(weights.w[1], side, 2e-6);
        EXPECT_NEAR(weights.w[2], side, 2e-6);
    }
}

// A hull face on z = 0 whose rays spread as they rise: pushed out by t, the face
// is (0, 0), (1 + t, 0), (0, 1 + t) in (x, y), so the weights of (x, y) pin t.
// The cubics are given by their roots; the near-triple one's root was found by
// bisection in exact arithmetic.
TEST(TetrahedronSearch, CubicOuterCellsTakeTheSmallestNonNegativeRoot)
{
    LightProbeData data;
    const Vector3f face[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
    for (const Vector3f& v : face)
    {
        data.m_Positions.push_back(v);
        data.m_Tetrahedralization.m_HullRays.push_back(Vector3f(v.x, v.y, 1));
    }
    struct Case
    {
        const char* name;
        float a, b, c;
        double t;
    };
    const Case cases[] = {
        { "three roots (t - 1)(t - 2)(t - 3)", -6, 11, -6, 1.0 },
        { "one negative root (t + 1)(t - 2)(t - 3)", -4, 1, 6, 2.0 },
        { "one real root (t - 3)(t^2 + 1)", -3, 1, -3, 3.0 },
        { "one real root (t - 1)(t^2 - 4t + 5)", -5, 9, -5, 1.0 },
        { "one real root at the inflection (t - 1)(t^2 - 5t + 7)", -6, 12, -7, 1.0 },
        { "near the inflection", -6, 12.0f + 1.0f / 131072.0f, -7, 0.9999974568814245 },
        { "triple root (t - 2)^3", -6, 12, -8, 2.0 },
        // A double root puts the cosine of the three-root angle at exactly 1 or -1.
        { "double root below 0 (t + 1)^2 (t - 2)", 0, -3, -2, 2.0 },
        { "double root above 0 (t - 1)^2 (t + 2)", 0, -3, 2, 1.0 },
    };
    const Vector3f position(0.5f, 0.5f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tetrahedron cell = OuterCellOfTheFace(-1);
        cell.matrix.Get(0, 3) = c.a, cell.matrix.Get(1, 3) = c.b, cell.matrix.Get(2, 3) = c.c;
        TetrahedronWeights weights;
        SolveOuterCell(data, face, position, cell, weights);
        const float expected = static_cast<float>(0.5 / (1.0 + c.t));
        EXPECT_NEAR(weights.w[0], 1.0f - 2.0f * expected, 2e-6f);
        EXPECT_NEAR(weights.w[1], expected, 1e-6f);
        EXPECT_NEAR(weights.w[2], expected, 1e-6f);
        EXPECT_EQ(weights.w[3], 0.0f);
    }
}
} // namespace

namespace
{
// Hull probes baked at one spot, or on one line, leave an outer cell without a
// triangle: its weights stay finite, non-negative and sum to 1.
TEST(TetrahedronSearch, OuterCellsOfCoincidentOrCollinearProbesGetFiniteWeights)
{
    struct Case
    {
        const char* name;
        Vector3f face[3];
        Vector3f position;
        float w0, w1, w2;
    };
    const Case cases[] = {
        { "two coincident probes", { Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 1, 0) }, Vector3f(0, 0.25f, 2), 0.75f, 0.0f, 0.25f },
        { "three coincident probes", { Vector3f(1, 1, 0), Vector3f(1, 1, 0), Vector3f(1, 1, 0) }, Vector3f(0, 0, 1), 1.0f / 3, 1.0f / 3, 1.0f / 3 },
        { "collinear probes", { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0) }, Vector3f(1.5f, 0, 1), 0.25f, 0.0f, 0.75f },
        { "beyond the end of the line", { Vector3f(0, 0, 0), Vector3f(0, 3, 0), Vector3f(0, 3, 0) }, Vector3f(0, 5, 1), 0.0f, 1.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbeData data;
        AddHullFace(data, c.face, kStraightUp);
        // 0 t^2 + 1 t - z: the face rises to the position's height.
        Tetrahedron cell = OuterCellOfTheFace(-2);
        cell.matrix.Get(1, 3) = 1, cell.matrix.Get(2, 2) = -1;
        TetrahedronWeights weights;
        SolveOuterCell(data, c.face, c.position, cell, weights);
        ExpectFaceWeights(weights, c.w0, c.w1, c.w2);
    }
}

// Probes laid out on one line land a hair off it once rounded to floats: the
// face is no triangle, and its weights must still stay within the face's probes
// and describe the position.
TEST(TetrahedronSearch, OuterCellsOfNearlyCollinearProbesKeepTheirWeightsInRange)
{
    struct Case
    {
        Vector3f face[3];
        Vector3f position;
    };
    // Each an exact line in decimals; the position lies on it, between the ends.
    const Case cases[] = {
        { { Vector3f(-9.8f, -7.9f, 0), Vector3f(-8.6f, -7.3f, 0), Vector3f(-4.4f, -5.2f, 0) }, Vector3f(-7.1f, -6.55f, 0) },
        { { Vector3f(4.6f, 2.7f, 0), Vector3f(5.11f, 1.86f, 0), Vector3f(9.7f, -5.7f, 0) }, Vector3f(7.15f, -1.5f, 0) },
        { { Vector3f(5.8f, 8.0f, 0), Vector3f(6.06f, 6.12f, 0), Vector3f(8.4f, -10.8f, 0) }, Vector3f(7.1f, -1.4f, 0) },
        { { Vector3f(9.2f, 9.0f, 0), Vector3f(13.85f, 12.4f, 0), Vector3f(30.59f, 24.64f, 0) }, Vector3f(19.895f, 16.82f, 0) },
        { { Vector3f(-6.6f, 3.1f, 0), Vector3f(-0.76f, 10.14f, 0), Vector3f(10.92f, 24.22f, 0) }, Vector3f(2.16f, 13.66f, 0) },
    };
    constexpr float kSlack = 1e-4f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "face from (" << c.face[0].x << ", " << c.face[0].y << ")");
        LightProbeData data;
        AddHullFace(data, c.face, kStraightUp);
        // t = z = 0: the face stays where it is.
        Tetrahedron cell = OuterCellOfTheFace(-2);
        cell.matrix.Get(1, 3) = 1, cell.matrix.Get(2, 2) = -1;
        TetrahedronWeights weights;
        SolveOuterCell(data, c.face, c.position, cell, weights);
        Vector3f described(0, 0, 0);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_GE(weights.w[i], -kSlack) << "weight " << i;
            EXPECT_LE(weights.w[i], 1.0f + kSlack) << "weight " << i;
            described += c.face[i] * weights.w[i];
        }
        EXPECT_NEAR(Sum(weights), 1.0f, kSlack);
        EXPECT_LT(Magnitude(described - c.position), 1e-3f);
    }
}
} // namespace

namespace
{
// Honest sets: where the walk ends, after how many cells, and the weights to the bit.
TEST(TetrahedronSearch, HonestLookupsKeepTheirStepsAndWeights)
{
    const LightProbeData grid = LightProbeTestData::MakeGrid(4);
    const LightProbeData simplex = LightProbeTestData::MakeSimplex();
    struct Case
    {
        const char* name;
        const LightProbeData* data;
        Vector3f position;
        int32_t hint;
        int32_t visits;
        int32_t cell;
        float w[4];
    };
    const Case cases[] = {
        { "across the grid from cell 0", &grid, Vector3f(3.3f, 2.6f, 1.2f), -1, 10, 164, { 0.400000095f, 0.299999952f, 0.0999999046f, 0.200000048f } },
        { "from a far hint", &grid, Vector3f(0.2f, 0.7f, 0.4f), 200, 7, 3, { 0.300000012f, 0.300000012f, 0.199999988f, 0.199999988f } },
        { "on a cube's diagonal", &grid, Vector3f(1.5f, 1.25f, 3.75f), 17, 13, 322, { 0.25f, 0.25f, 0.25f, 0.25f } },
        { "outside a grid without a shell swings", &grid, Vector3f(-1.0f, 2.0f, 2.0f), 0, 5, 3, { -1.0f, 0.0f, 3.0f, -1.0f } },
        { "inside, from an outer cell", &simplex, Vector3f(0.2f, 0.3f, 0.4f), 3, 2, 0, { 0.550000012f, 0.100000001f, 0.150000006f, 0.199999988f } },
        { "beyond the slanted face", &simplex, Vector3f(2, 2, 2), 0, 2, 1, { 0.333333492f, 0.333333254f, 0.333333254f, 0.0f } },
        { "beyond x = 0", &simplex, Vector3f(-1, 0.5f, 0.5f), 0, 2, 2, { 0.392983943f, 0.303508013f, 0.303508013f, 0.0f } },
        { "beyond y = 0 through the inner cell", &simplex, Vector3f(0.5f, -1, 0.5f), 2, 3, 3, { 0.392983943f, 0.303508013f, 0.303508013f, 0.0f } },
        { "beyond z = 0", &simplex, Vector3f(0.5f, 0.5f, -1), 0, 2, 4, { 0.392983943f, 0.303508013f, 0.303508013f, 0.0f } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int32_t cell = c.hint;
        TetrahedronWeights weights;
        EXPECT_EQ(FindTetrahedron(*c.data, c.position, cell, weights), c.visits);
        EXPECT_EQ(cell, c.cell);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(weights.w[k], c.w[k]) << "weight " << k;
    }
}
} // namespace

namespace
{
// Damaged neighbour links that send the walk round a ring of cells for good: the walk
// may stop once it knows it is going round, but on the cell and with the weights it
// would have had after as many cells as the set has.
TEST(TetrahedronSearch, ARingOfCellsEndsWithoutVisitingTheWholeSet)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> ring;
        int32_t leadIn; // a cell whose every link enters the ring, or -1
        int32_t hint;
        int32_t cell;
        float w[4];
    };
    // 1296 cells: the walk's 1296th cell is ring[(1295 - cells before the ring) mod ring size].
    const Case cases[] = {
        { "three cells from the first", { 0, 1, 2 }, -1, 0, 2, { -4.25f, -0.25f, -0.25f, 5.75f } },
        { "three cells after one leading in", { 0, 1, 2 }, 40, 40, 1, { -4.5f, -0.25f, 0.5f, 5.25f } },
        { "seven cells", { 12, 3, 30, 7, 100, 1, 0 }, -1, 3, 3, { -4.25f, -0.5f, 0.25f, 5.5f } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbeData grid = LightProbeTestData::MakeGrid(6);
        dynamic_array<Tetrahedron>& cells = grid.m_Tetrahedralization.m_Tetrahedra;
        ASSERT_EQ(cells.size(), 1296u);
        for (size_t i = 0; i < c.ring.size(); ++i)
        {
            for (int k = 0; k < 4; ++k)
                cells[size_t(c.ring[i])].neighbors[k] = c.ring[(i + 1) % c.ring.size()];
        }
        if (c.leadIn >= 0)
        {
            for (int k = 0; k < 4; ++k)
                cells[size_t(c.leadIn)].neighbors[k] = c.ring[0];
        }
        int32_t cell = c.hint;
        TetrahedronWeights weights;
        const int32_t visits = FindTetrahedron(grid, Vector3f(5.5f, 5.25f, 5.75f), cell, weights);
        EXPECT_LE(visits, 4 * int32_t(c.ring.size()) + 2);
        EXPECT_EQ(cell, c.cell);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(weights.w[k], c.w[k]) << "weight " << k;
    }
}
} // namespace

namespace
{
// A position that is no number, from a renderer or from the probes and cells of a damaged
// set, gives weights no cell can use: the shader must still get a blend of the cell's probes.
TEST(TetrahedronSearch, PositionsThatAreNoNumberGiveAnEvenBlendOfTheCell)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        Vector3f position;
        int32_t hint;
        int32_t damagedProbe; // set to NaN, or -1
        int32_t damagedMatrixCell; // a NaN in its matrix, or -1
        int32_t cell;
        int32_t maxVisits;
    };
    const Case cases[] = {
        { "a renderer at NaN", Vector3f(nan, 0.2f, 0.2f), 0, -1, -1, 0, 1 },
        { "a renderer at NaN from an outer cell", Vector3f(0.2f, nan, 0.2f), 2, -1, -1, 2, 1 },
        { "a renderer at infinity", Vector3f(inf, 0.2f, 0.2f), 0, -1, -1, 0, 1 },
        { "a probe at NaN", Vector3f(0.2f, 0.3f, 0.4f), 0, 3, -1, 0, 5 },
        { "a NaN in the inner cell's matrix", Vector3f(0.2f, 0.3f, 0.4f), 0, -1, 0, 0, 5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbeData data = LightProbeTestData::MakeSimplex();
        if (c.damagedProbe >= 0)
            data.m_Positions[size_t(c.damagedProbe)] = Vector3f(nan, nan, nan);
        if (c.damagedMatrixCell >= 0)
            data.m_Tetrahedralization.m_Tetrahedra[size_t(c.damagedMatrixCell)].matrix.Get(1, 1) = nan;
        int32_t cell = c.hint;
        TetrahedronWeights weights;
        EXPECT_LE(FindTetrahedron(data, c.position, cell, weights), c.maxVisits);
        EXPECT_EQ(cell, c.cell);
        const bool outer = data.m_Tetrahedralization.m_Tetrahedra[size_t(cell)].IsOuterCell();
        const float even = outer ? 1.0f / 3.0f : 0.25f;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(weights.w[k], k == 3 && outer ? 0.0f : even) << "weight " << k;
    }
}
} // namespace

namespace
{
// Far beyond the hull a pushed-out face first tilts through the position while still
// small, with the position far outside it; the face that holds the position is pushed
// much further. The walk must end in an outer cell with weights of that face.
TEST(TetrahedronSearch, PositionsFarBeyondTheHullGetWeightsOfTheFaceThatHoldsThem)
{
    const LightProbeData data = LightProbeTestData::MakeSimplex();
    const Vector3f positions[] = {
        Vector3f(-1e8f, 0.5f, 0.5f),   // beyond x = 0
        Vector3f(0.5f, -1e8f, 0.3f),   // beyond y = 0
        Vector3f(0.2f, 0.4f, -3e7f),   // beyond z = 0
        Vector3f(3e8f, 1.0f, -2e8f),   // beyond an edge
        Vector3f(-1e6f, -1e6f, 2.0f),  // beyond another edge, nearer
    };
    for (const Vector3f& position : positions)
    {
        for (int32_t hint = 0; hint < 5; ++hint)
        {
            SCOPED_TRACE(testing::Message() << "at " << position.x << "," << position.y << "," << position.z << " from " << hint);
            int32_t cell = hint;
            TetrahedronWeights weights;
            FindTetrahedron(data, position, cell, weights);
            const Tetrahedron& found = data.m_Tetrahedralization.m_Tetrahedra[size_t(cell)];
            ASSERT_TRUE(found.IsOuterCell());
            for (float w : weights.w)
            {
                EXPECT_GE(w, -1e-6f);
                EXPECT_LE(w, 1.0f + 1e-6f);
            }
            EXPECT_NEAR(Sum(weights), 1.0f, 1e-5f);
            EXPECT_LT(OuterCellResidual(data, found, weights, position), 1e-3f * Magnitude(position));
        }
    }
}
} // namespace
