/*
 * Fills engine textures and meshes from a pack description. A texture's image path is resolved
 * inside the description's folder, the file is read under a size limit, and its bytes are decoded
 * into the texture. Both kinds of mesh generate flat geometry arrays and share FillMeshGeometry;
 * the skinned kind then walks the same positions again to derive bone weights and blend shape
 * offsets, so its per-vertex arrays match the mesh's vertices. A failing builder returns false
 * with a message in `error`, and the object may be partly filled by then.
 */
#include "tools/vistrel-pack/AssetBuilders.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ScriptingTypes.h"
#include "core/utilities/GUID.h"
#include "graphics/meshes/BoneWeights.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/SharedMeshData.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/Texture2D.h"
#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"
#include "tools/vistrel-pack/NameHashes.h"
#include "tools/vistrel-pack/PrimitiveMeshes.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/SourceFiles.h"

namespace
{
    constexpr TextureFormat kRGBA32 = 4;
    // What the image loader makes of a PNG; any format serves to carry the mip flag.
    constexpr TextureFormat kPngFormat = 5;
    constexpr int32_t kTexture2DDimension = 2;
    // Larger files than this are refused before they are read.
    constexpr std::uintmax_t kMaximumImageFileSize = 256u << 20;

    // The loader's own decoders, asked for RGBA32 instead of the image's format.
    bool DecodeAsRGBA32(Texture2D& texture, const std::vector<uint8_t>& bytes)
    {
        dynamic_array<uint8_t> temporary(MemLabelId::TempAlloc);
        bool decoded = false;
        // The caller must pass at least one byte. JPEG data starts with 0xFF and a PNG signature
        // with 0x89; other data leaves `decoded` false.
        if (bytes[0] == 0xFF)
            decoded = DecodeJpegIntoTexture(texture, bytes.data(), bytes.size(), false, kRGBA32, temporary);
        else if (bytes[0] == 0x89)
            decoded = DecodePngIntoTexture(texture, bytes.data(), bytes.size(), false, kRGBA32, temporary);
        if (decoded)
            texture.RebuildMipMaps();
        return decoded;
    }
}

bool FillTexture(Texture2D& texture, const TextureDescription& described, const std::string& folder, std::string& error)
{
    bool unresolvable = false;
    const std::filesystem::path path = ResolveInsideFolder(folder, described.image, &unresolvable);
    if (path.empty())
    {
        // An empty path has two causes, and the flag tells a path that could not be resolved from
        // one that resolved outside the folder.
        error = described.place + ".image: " +
                (unresolvable ? "cannot read '" + described.image + "'" : "'" + described.image + "' leads out of the description's folder");
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadSourceFile(path, kMaximumImageFileSize, bytes, why))
    {
        error = described.place + ".image: cannot read '" + described.image + "': " + why;
        return false;
    }
    texture.Reset();
    texture.SetName(described.name.c_str());
    // A usage other than kColor gets 0.
    texture.SetColorSpaceNoApply(described.usage == TextureDescription::kColor ? 1 : 0);
    // The loader keeps the mip choice the texture was made with.
    texture.InitTexture(1, 1, kPngFormat, described.mipChain ? uint32_t(kTextureCreateMipChain) : 0u, 1, -1, nullptr, kTexture2DDimension);
    // The emptiness test comes first because DecodeAsRGBA32 reads the first byte. A format other
    // than RGBA32 leaves the pixel format to the image loader.
    const bool decoded = !bytes.empty() && (described.format == kRGBA32 ? DecodeAsRGBA32(texture, bytes)
                                                                         : texture.LoadImage(bytes.data(), bytes.size(), false, false));
    if (!decoded)
    {
        error = described.place + ".image: '" + described.image + "' is not a PNG or JPEG image that can be decoded";
        return false;
    }
    // Made from the image path as described, not from the texture's name, so two textures of the
    // same path text hash the same string.
    texture.SetOriginalAssetGuid(GUIDOfName("texture:" + described.image));
    return true;
}

namespace
{
    bool FillMeshGeometry(Mesh& mesh, const std::string& name, const PrimitiveGeometry& geometry, std::string& error)
    {
        // Positions are flat x, y, z triples, so 72 floats make 24 vertices. The UVs must hold a
        // pair for each of them.
        const uint32_t vertexCount = static_cast<uint32_t>(geometry.positions.size() / 3);
        mesh.SetName(name.c_str());
        mesh.SetMeshCompression(0);
        mesh.SetVertices(geometry.positions.data(), vertexCount, 0);
        mesh.SetUv(0, 2, geometry.uvs.data(), vertexCount, 0);
        if (!mesh.SetIndicesUInt32(geometry.indices.data(), static_cast<uint32_t>(geometry.indices.size()), 0, kPrimitiveTriangles, false, 0))
        {
            error = "the mesh '" + name + "' did not take its triangles";
            return false;
        }
        // Bounds, normals and tangents are derived last: normals need the positions and triangles,
        // and tangents need the normals and UVs as well.
        mesh.RecalculateBounds(0);
        RecalculateMeshNormals(mesh, 0);
        RecalculateMeshTangents(mesh, 0);
        return true;
    }

    // Bone 1's share at `along` (0 at the start, 1 at the end): none over the
    // first quarter, all over the last, rising evenly between.
    float SecondBoneWeight(float along)
    {
        // At 0.25 this gives 0, at 0.5 it gives 0.5 and from 0.75 on it gives 1.
        return std::clamp((along - 0.25f) * 2.0f, 0.0f, 1.0f);
    }
}

bool FillPrimitiveMesh(Mesh& mesh, const std::string& name, const std::string& shape, std::string& error)
{
    PrimitiveGeometry geometry;
    if (!MakePrimitiveGeometry(shape, geometry))
    {
        // The message carries no place: for a described mesh, Packer::CreateAssets puts the place
        // and ".primitive: " in front.
        error = "no primitive shape '" + shape + "'";
        return false;
    }
    return FillMeshGeometry(mesh, name, geometry, error);
}

bool FillSkinnedMesh(Mesh& mesh, const std::string& name, const SkinnedMeshDescription& described, std::string& error)
{
    PrimitiveGeometry geometry;
    if (!MakeAlongAxisGeometry(described.shape, described.axis, described.length, described.width, described.segments, geometry))
    {
        error = "no skinned shape '" + described.shape + "'";
        return false;
    }
    if (!FillMeshGeometry(mesh, name, geometry, error))
        return false;

    const uint32_t vertexCount = static_cast<uint32_t>(geometry.positions.size() / 3);
    std::vector<uint8_t> bonesPerVertex;
    std::vector<BoneWeight1> weights;
    std::vector<Vector3f> outward;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        Vector3f position(geometry.positions[v * 3], geometry.positions[v * 3 + 1], geometry.positions[v * 3 + 2]);
        const float second = SecondBoneWeight(position[described.axis] / described.length);
        // Heaviest first; a bone without share is left out.
        const BoneWeight1 both[2] = { { 1.0f - second, 0 }, { second, 1 } };
        // An even split keeps bone 0 first. With `second` at 0.25 the vertex stores 0.75 for bone
        // 0, then 0.25 for bone 1; with `second` at 1 it stores bone 1 alone. `weights` is one
        // flat run, and bonesPerVertex tells how many entries belong to each vertex, so both must
        // grow in the same vertex order.
        const int heavier = second > 0.5f ? 1 : 0;
        weights.push_back(both[heavier]);
        bonesPerVertex.push_back(both[1 - heavier].weight > 0 ? 2 : 1);
        if (bonesPerVertex.back() == 2)
            weights.push_back(both[1 - heavier]);
        // Without its part along the axis, the position points from the axis straight out to the
        // vertex. Scaled by 0.5, a vertex 0.2 from the axis moves out by 0.1, while one on the
        // axis stays put.
        position[described.axis] = 0;
        outward.push_back(position * described.blendShapeAmount);
    }
    if (!mesh.SetBoneWeights(bonesPerVertex.data(), vertexCount, weights.data(), weights.size()))
    {
        error = "the mesh '" + name + "' did not take its bone weights";
        return false;
    }
    // Bone 0 at the start, bone 1 halfway along the axis.
    Matrix4x4f bindPoses[2];
    bindPoses[0].SetIdentity();
    Vector3f middle(0, 0, 0);
    // A bind pose takes mesh space into the bone's space, so the translation is the negative of
    // the bone's position: for a length of 2 the bone sits at 1 and this is -1.
    middle[described.axis] = -0.5f * described.length;
    bindPoses[1].SetTranslate(middle);
    mesh.SetBindposes(bindPoses, 2);
    if (!described.blendShape.empty())
    {
        ScriptingExceptionPtr exception{};
        mesh.AddBlendShapeFrame(described.blendShape.c_str(), 100.0f, outward.data(), vertexCount, nullptr, 0, nullptr, 0, &exception);
        // Success is judged by the count, which relies on the mesh having had no blend shape
        // before.
        if (mesh.GetBlendShapeCount() != 1)
        {
            error = "the mesh '" + name + "' did not take its blend shape";
            return false;
        }
    }
    // Runs once the weights, bind poses and blend shape are all in place.
    mesh.UpdateBonesAABB();
    return true;
}
