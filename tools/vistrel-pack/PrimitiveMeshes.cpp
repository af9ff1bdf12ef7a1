#include "tools/vistrel-pack/PrimitiveMeshes.h"

#include <cmath>
#include <functional>

namespace
{
    constexpr float kPi = 3.14159265358979323846f;
    constexpr float kRadius = 0.5f;

    void AddVertex(PrimitiveGeometry& out, float x, float y, float z, float u, float v)
    {
        out.positions.insert(out.positions.end(), { x, y, z });
        out.uvs.insert(out.uvs.end(), { u, v });
    }

    // Two triangles over the corners a, b, c, d, given clockwise as seen from the front.
    void AddQuad(PrimitiveGeometry& out, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        out.indices.insert(out.indices.end(), { a, b, c, a, c, d });
    }

    // A grid of (columns + 1) x (rows + 1) vertices placed by `at`(u, v), u and v in [0, 1];
    // the front is the side from which u runs right and v runs up (the engine looks
    // down +Z with X right and Y up, so front faces turn clockwise).
    void AddGrid(PrimitiveGeometry& out, int columns, int rows, const std::function<void(float u, float v, float* xyz)>& at)
    {
        const uint32_t first = static_cast<uint32_t>(out.positions.size() / 3);
        for (int row = 0; row <= rows; ++row)
        {
            for (int column = 0; column <= columns; ++column)
            {
                const float u = static_cast<float>(column) / columns, v = static_cast<float>(row) / rows;
                float xyz[3];
                at(u, v, xyz);
                AddVertex(out, xyz[0], xyz[1], xyz[2], u, v);
            }
        }
        const uint32_t stride = static_cast<uint32_t>(columns + 1);
        for (int row = 0; row < rows; ++row)
        {
            for (int column = 0; column < columns; ++column)
            {
                const uint32_t corner = first + static_cast<uint32_t>(row) * stride + static_cast<uint32_t>(column);
                AddQuad(out, corner, corner + stride, corner + stride + 1, corner + 1);
            }
        }
    }

    void MakeCube(PrimitiveGeometry& out)
    {
        // Each face: its outward axis and two axes along it, right and up as seen from outside.
        const float faces[6][3][3] = {
            { { 0, 0, 1 }, { -1, 0, 0 }, { 0, 1, 0 } },  { { 0, 0, -1 }, { 1, 0, 0 }, { 0, 1, 0 } },
            { { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },   { { -1, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 } },
            { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } },   { { 0, -1, 0 }, { 1, 0, 0 }, { 0, 0, -1 } },
        };
        for (const auto& face : faces)
        {
            AddGrid(out, 1, 1, [&face](float u, float v, float* xyz) {
                for (int axis = 0; axis < 3; ++axis)
                    xyz[axis] = 0.5f * face[0][axis] + (u - 0.5f) * face[1][axis] + (v - 0.5f) * face[2][axis];
            });
        }
    }

    // A surface of revolution about Y: `profile`(v) gives the radius and height at v in [0, 1], bottom to top.
    void AddRevolution(PrimitiveGeometry& out, int segments, int rings, const std::function<void(float v, float& radius, float& y)>& profile)
    {
        AddGrid(out, segments, rings, [&profile](float u, float v, float* xyz) {
            float radius = 0, y = 0;
            profile(v, radius, y);
            const float angle = 2 * kPi * u;
            xyz[0] = radius * std::sin(angle);
            xyz[1] = y;
            xyz[2] = -radius * std::cos(angle);
        });
    }

    // A flat disc at height y facing up or down.
    void AddCap(PrimitiveGeometry& out, int segments, float y, bool up)
    {
        const uint32_t centre = static_cast<uint32_t>(out.positions.size() / 3);
        AddVertex(out, 0, y, 0, 0.5f, 0.5f);
        for (int segment = 0; segment <= segments; ++segment)
        {
            const float angle = 2 * kPi * static_cast<float>(segment) / segments;
            const float x = kRadius * std::sin(angle), z = -kRadius * std::cos(angle);
            AddVertex(out, x, y, z, 0.5f + x, 0.5f + z);
        }
        for (uint32_t segment = 0; segment < static_cast<uint32_t>(segments); ++segment)
        {
            const uint32_t a = centre + 1 + segment, b = a + 1;
            if (up)
                out.indices.insert(out.indices.end(), { centre, b, a });
            else
                out.indices.insert(out.indices.end(), { centre, a, b });
        }
    }

    void MakeSphere(PrimitiveGeometry& out)
    {
        AddRevolution(out, 24, 16, [](float v, float& radius, float& y) {
            const float polar = kPi * (1 - v);
            radius = kRadius * std::sin(polar);
            y = kRadius * std::cos(polar);
        });
    }

    // Height 2, radius 0.5: hemispheres on a cylinder of height 1.
    void MakeCapsule(PrimitiveGeometry& out)
    {
        AddRevolution(out, 24, 18, [](float v, float& radius, float& y) {
            // 8 rings per hemisphere, 2 on the straight part.
            const float ring = v * 18;
            if (ring <= 8)
            {
                const float polar = kPi * (1 - ring / 16);
                radius = kRadius * std::sin(polar);
                y = -0.5f + kRadius * std::cos(polar);
            }
            else if (ring >= 10)
            {
                const float polar = kPi * (0.5f - (ring - 10) / 16);
                radius = kRadius * std::sin(polar);
                y = 0.5f + kRadius * std::cos(polar);
            }
            else
            {
                radius = kRadius;
                y = -0.5f + (ring - 8) / 2;
            }
        });
    }

    // Height 2, radius 0.5, closed at both ends.
    void MakeCylinder(PrimitiveGeometry& out)
    {
        AddRevolution(out, 24, 1, [](float v, float& radius, float& y) {
            radius = kRadius;
            y = 2 * v - 1;
        });
        AddCap(out, 24, 1, true);
        AddCap(out, 24, -1, false);
    }

    // 10 x 10 in the XZ plane, facing up, in 10 x 10 cells.
    void MakePlane(PrimitiveGeometry& out)
    {
        AddGrid(out, 10, 10, [](float u, float v, float* xyz) {
            xyz[0] = 5 - 10 * u;
            xyz[1] = 0;
            xyz[2] = 5 - 10 * v;
        });
    }

    // 1 x 1 in the XY plane, facing -Z (towards a camera looking down +Z).
    void MakeQuad(PrimitiveGeometry& out)
    {
        AddGrid(out, 1, 1, [](float u, float v, float* xyz) {
            xyz[0] = u - 0.5f;
            xyz[1] = v - 0.5f;
            xyz[2] = 0;
        });
    }

    // Along +Y: the faces of a square box, each an outward axis and its right as seen from outside.
    void MakeBoxAlongY(PrimitiveGeometry& out, float length, float width, int32_t segments)
    {
        const float sides[4][2][3] = {
            { { 0, 0, -1 }, { 1, 0, 0 } }, { { 0, 0, 1 }, { -1, 0, 0 } }, { { 1, 0, 0 }, { 0, 0, 1 } }, { { -1, 0, 0 }, { 0, 0, -1 } },
        };
        for (const auto& side : sides)
        {
            AddGrid(out, 1, segments, [&](float u, float v, float* xyz) {
                for (int axis = 0; axis < 3; ++axis)
                    xyz[axis] = width * (0.5f * side[0][axis] + (u - 0.5f) * side[1][axis]);
                xyz[1] = v * length;
            });
        }
        // The ends: right along +X, up along +Z on top and -Z below.
        for (const float end : { 1.0f, 0.0f })
        {
            AddGrid(out, 1, 1, [&](float u, float v, float* xyz) {
                xyz[0] = (u - 0.5f) * width;
                xyz[1] = end * length;
                xyz[2] = (v - 0.5f) * width * (end > 0 ? 1.0f : -1.0f);
            });
        }
    }
}

bool MakeAlongAxisGeometry(const std::string& shape, int32_t axis, float length, float width, int32_t segments, PrimitiveGeometry& out)
{
    out = PrimitiveGeometry();
    if (shape == "strip")
    {
        AddGrid(out, 1, segments, [&](float u, float v, float* xyz) {
            xyz[0] = (u - 0.5f) * width;
            xyz[1] = v * length;
            xyz[2] = 0;
        });
    }
    else if (shape == "box")
        MakeBoxAlongY(out, length, width, segments);
    else
        return false;
    // Turned from +Y onto the axis (a rotation, so faces keep their winding).
    for (size_t i = 0; axis != 1 && i + 2 < out.positions.size(); i += 3)
    {
        float* p = &out.positions[i];
        const float x = p[0], y = p[1], z = p[2];
        p[0] = axis == 0 ? y : x;
        p[1] = axis == 0 ? -x : -z;
        p[2] = axis == 0 ? z : y;
    }
    return true;
}

const DefaultResourceMesh kDefaultResourceMeshes[6] = {
    { "Cube.fbx", "cube" },         { "New-Sphere.fbx", "sphere" }, { "New-Capsule.fbx", "capsule" },
    { "New-Cylinder.fbx", "cylinder" }, { "New-Plane.fbx", "plane" }, { "Quad.fbx", "quad" },
};

bool MakePrimitiveGeometry(const std::string& shape, PrimitiveGeometry& out)
{
    const struct
    {
        const char* name;
        void (*make)(PrimitiveGeometry&);
    } kShapes[] = {
        { "cube", &MakeCube }, { "sphere", &MakeSphere }, { "capsule", &MakeCapsule },
        { "cylinder", &MakeCylinder }, { "plane", &MakePlane }, { "quad", &MakeQuad },
    };
    out = PrimitiveGeometry();
    for (const auto& known : kShapes)
    {
        if (shape == known.name)
        {
            known.make(out);
            return true;
        }
    }
    return false;
}
