#pragma once
// The geometry of the built-in primitive shapes, generated in code: positions
// and one UV set; normals and tangents are left to the mesh operations.

#include <cstdint>
#include <string>
#include <vector>

struct PrimitiveGeometry
{
    // x, y, z per vertex.
    std::vector<float> positions;
    // u, v per vertex.
    std::vector<float> uvs;
    // Triangles whose corners p0, p1, p2 give an outward normal (p1 - p0) x (p2 - p0).
    std::vector<uint32_t> indices;
};

// The shape names a description uses: "cube", "sphere", "capsule",
// "cylinder", "plane", "quad". False for any other name.
bool MakePrimitiveGeometry(const std::string& shape, PrimitiveGeometry& out);

// A "strip" (flat, facing -Z when along x or y, +Y when along z) or a "box"
// (square across) from 0 to `length` along axis x 0, y 1 or z 2, `width`
// across, in `segments` cells along the axis. False for any other shape.
bool MakeAlongAxisGeometry(const std::string& shape, int32_t axis, float length, float width, int32_t segments, PrimitiveGeometry& out);

// The meshes of the default resources, in the order they are stored: the
// names the primitives look up, and the shape each holds.
struct DefaultResourceMesh
{
    const char* name;
    const char* shape;
};
extern const DefaultResourceMesh kDefaultResourceMeshes[6];
