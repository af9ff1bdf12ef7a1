/*
 * Builds probe data by hand, so that tests know the cells, neighbours and coefficients in advance.
 * MakeSimplex and MakeGrid place the probes first, because InnerCell and OuterCell read positions
 * (and, for outer cells, hull rays) back from the data while they work out a cell's matrix. Those
 * two helpers set only the matrix and the vertex indices; the builders link the neighbours
 * themselves. Fill then copies such data into a LightProbes object and adds coefficients and
 * occlusion sized to the probe count.
 */
#include "lighting/probes/tests/LightProbeTestData.h"

#include <algorithm>
#include <array>
#include <map>

#include "lighting/probes/LightProbes.h"

namespace LightProbeTestData
{
namespace
{
float Det(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return Dot(a, Cross(b, c));
}

// Cramer's rule: row r times (P - vertex 3) gives the weight of vertex r, and the fourth weight is
// one minus the other three. For the cell of MakeSimplex, b x c is (4, 4, 4) and det is -8, so row
// 0 is (-0.5, -0.5, -0.5); with P at probe 0 the difference is (0, 0, -2) and weight 0 comes out
// as 1. The vertices must not be coplanar, or det is 0.
Tetrahedron InnerCell(const LightProbeData& data, std::array<int32_t, 4> vertices)
{
    Tetrahedron cell;
    const Vector3f& v3 = data.m_Positions[static_cast<size_t>(vertices[3])];
    const Vector3f a = data.m_Positions[static_cast<size_t>(vertices[0])] - v3;
    const Vector3f b = data.m_Positions[static_cast<size_t>(vertices[1])] - v3;
    const Vector3f c = data.m_Positions[static_cast<size_t>(vertices[2])] - v3;
    const float det = Det(a, b, c);
    const Vector3f rows[3] = { Cross(b, c) / det, Cross(c, a) / det, Cross(a, b) / det };
    for (int r = 0; r < 3; ++r)
    {
        for (int k = 0; k < 3; ++k)
            cell.matrix.Get(r, k) = rows[r][k];
    }
    std::copy(vertices.begin(), vertices.end(), cell.indices);
    return cell;
}

// det[u, v, P - A] as (u x v).P - (u x v).A, scaled: one affine row term.
void AddAffine(Matrix3x4f& m, int row, const Vector3f& u, const Vector3f& v, const Vector3f& a, float scale)
{
    const Vector3f n = Cross(u, v);
    for (int k = 0; k < 3; ++k)
        m.Get(row, k) += n[k] * scale;
    m.Get(row, 3) -= Dot(n, a) * scale;
}

// det[e1 + t d1, e2 + t d2, q - t rA] = c3 t^3 + c2 t^2 + c1 t + c0, made monic.
Tetrahedron OuterCell(const LightProbeData& data, std::array<int32_t, 3> face)
{
    const dynamic_array<Vector3f>& p = data.m_Positions;
    const dynamic_array<Vector3f>& r = data.m_Tetrahedralization.m_HullRays;
    const auto at = [](const dynamic_array<Vector3f>& array, int32_t i) { return array[static_cast<size_t>(i)]; };
    const Vector3f a = at(p, face[0]);
    const Vector3f e1 = at(p, face[1]) - a, e2 = at(p, face[2]) - a;
    const Vector3f ra = at(r, face[0]);
    const Vector3f d1 = at(r, face[1]) - ra, d2 = at(r, face[2]) - ra;
    // Everything below is divided by c3, so the three rays must be linearly independent; parallel
    // rays of equal length would make d1, d2 and c3 zero.
    const float c3 = Det(d1, d2, -ra);
    Tetrahedron cell;
    Matrix3x4f& m = cell.matrix;
    // Row 0 gives the t^2 coefficient, row 1 that of t and row 2 the constant term, each affine in
    // P. The part free of P is assigned first, since AddAffine adjusts column 3 in place and a
    // later assignment would wipe that out.
    m.Get(0, 3) = (Det(e1, d2, -ra) + Det(d1, e2, -ra)) / c3;
    AddAffine(m, 0, d1, d2, a, 1.0f / c3);
    m.Get(1, 3) = Det(e1, e2, -ra) / c3;
    AddAffine(m, 1, e1, d2, a, 1.0f / c3);
    AddAffine(m, 1, d1, e2, a, 1.0f / c3);
    AddAffine(m, 2, e1, e2, a, 1.0f / c3);
    // The -1 sits where an inner cell has its fourth vertex and so tells the two kinds apart.
    cell.indices[0] = face[0], cell.indices[1] = face[1], cell.indices[2] = face[2], cell.indices[3] = -1;
    return cell;
}
} // namespace

LightProbeData MakeSimplex()
{
    LightProbeData data;
    for (const Vector3f& v : { Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 2) })
        data.m_Positions.push_back(v);
    const Vector3f centroid(0.5f, 0.5f, 0.5f);
    // The rays must be in place before the OuterCell calls below, which read them.
    for (const Vector3f& v : data.m_Positions)
        data.m_Tetrahedralization.m_HullRays.push_back(Normalize(v - centroid));
    dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    cells.push_back(InnerCell(data, { 0, 1, 2, 3 }));
    // Face opposite probe k, wound so that its normal points away from k.
    const std::array<int32_t, 3> faces[4] = { { 1, 2, 3 }, { 0, 3, 2 }, { 0, 1, 3 }, { 0, 2, 1 } };
    for (int k = 0; k < 4; ++k)
    {
        Tetrahedron outer = OuterCell(data, faces[k]);
        // Across the side opposite face vertex i lies the outer cell of the face without it.
        for (int i = 0; i < 3; ++i)
            outer.neighbors[i] = 1 + faces[k][static_cast<size_t>(i)];
        outer.neighbors[3] = 0;
        cells.push_back(outer);
        cells[0].neighbors[k] = 1 + k;
    }
    return data;
}

LightProbeData MakeGrid(int32_t n)
{
    LightProbeData data;
    // x runs fastest, matching the push order below: with n = 2, (1, 0, 1) is probe 1 + 3 * (0 + 3
    // * 1) = 10.
    const auto probe = [n](int32_t x, int32_t y, int32_t z) { return x + (n + 1) * (y + (n + 1) * z); };
    for (int32_t z = 0; z <= n; ++z)
        for (int32_t y = 0; y <= n; ++y)
            for (int32_t x = 0; x <= n; ++x)
                data.m_Positions.push_back(Vector3f(float(x), float(y), float(z)));
    // Six cells per cube along its main diagonal, one per axis order.
    const int32_t orders[6][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
    dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                for (const auto& order : orders)
                {
                    // Each step raises one axis by one: with n = 1, order { 1, 0, 2 } visits
                    // probes 0, 2, 3 and 7. The same orders in every cube make the diagonals on a
                    // shared cube side agree, which the face lookup below depends on.
                    int32_t c[3] = { x, y, z };
                    std::array<int32_t, 4> v;
                    v[0] = probe(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s)
                    {
                        ++c[order[s]];
                        v[static_cast<size_t>(s + 1)] = probe(c[0], c[1], c[2]);
                    }
                    cells.push_back(InnerCell(data, v));
                }
    // Maps a face to the cell and slot that met it first. The vertices are sorted because two
    // cells can list the same face in different orders.
    std::map<std::array<int32_t, 3>, std::pair<int32_t, int32_t>> faces;
    for (int32_t i = 0; i < int32_t(cells.size()); ++i)
    {
        for (int k = 0; k < 4; ++k)
        {
            std::array<int32_t, 3> face;
            for (int j = 0, f = 0; j < 4; ++j)
                if (j != k)
                    face[size_t(f++)] = cells[size_t(i)].indices[j];
            std::sort(face.begin(), face.end());
            // This stays for a boundary face. If another cell already entered the face, both cells
            // are linked instead, each in the slot of the vertex opposite it.
            cells[size_t(i)].neighbors[k] = i;
            auto [it, added] = faces.insert({ face, { i, k } });
            if (!added)
            {
                cells[size_t(i)].neighbors[k] = it->second.first;
                cells[size_t(it->second.first)].neighbors[it->second.second] = i;
            }
        }
    }
    return data;
}

// Replaces cells, rays, positions and probe sets, so a second call restores an asset that a test
// has changed; the map of non-tetrahedralized sets is left as it was.
void Fill(LightProbes& probes, const LightProbeData& data, uint8_t setSeed, float coefficientBase)
{
    LightProbeData& target = probes.GetData();
    target.m_Tetrahedralization.m_Tetrahedra = data.m_Tetrahedralization.m_Tetrahedra;
    target.m_Tetrahedralization.m_HullRays = data.m_Tetrahedralization.m_HullRays;
    target.m_Positions = data.m_Positions;
    ProbeSetIndex set;
    set.m_Hash.bytes[0] = setSeed;
    set.m_Size = data.GetProbeCount();
    target.m_ProbeSets.clear();
    target.m_ProbeSets.push_back(set);
    dynamic_array<SphericalHarmonicsL2> coefficients(data.m_Positions.size(), MemLabelId::DynamicArray);
    for (size_t i = 0; i < coefficients.size(); ++i)
        coefficients[i].sh[0] = coefficientBase + float(i);
    probes.SetBakedCoefficients(coefficients.data(), coefficients.size());
    probes.GetBakedLightOcclusion().resize(data.m_Positions.size());
}

// The caller has to destroy the object, as the fixtures do with Object::DestroyAndUnregister.
LightProbes& NewLightProbes()
{
    return *static_cast<LightProbes*>(
        Object::CreateOfType(LightProbes::GetTypeInfo(), &LightProbes::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
}
} // namespace LightProbeTestData
