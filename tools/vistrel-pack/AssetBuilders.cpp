#include "tools/vistrel-pack/AssetBuilders.h"

#include <filesystem>
#include <vector>

#include "core/utilities/GUID.h"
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
    const std::filesystem::path path = std::filesystem::path(folder) / described.image;
    std::vector<uint8_t> bytes;
    if (!ReadSourceFile(path, kMaximumImageFileSize, bytes))
    {
        error = described.place + ".image: cannot read '" + described.image + "'";
        return false;
    }
    texture.Reset();
    texture.SetName(described.name.c_str());
    texture.SetColorSpaceNoApply(described.usage == TextureDescription::kColor ? 1 : 0);
    // The loader keeps the mip choice the texture was made with.
    texture.InitTexture(1, 1, kPngFormat, described.mipChain ? uint32_t(kTextureCreateMipChain) : 0u, 1, -1, nullptr, kTexture2DDimension);
    const bool decoded = !bytes.empty() && (described.format == kRGBA32 ? DecodeAsRGBA32(texture, bytes)
                                                                         : texture.LoadImage(bytes.data(), bytes.size(), false, false));
    if (!decoded)
    {
        error = described.place + ".image: '" + described.image + "' is not a PNG or JPEG image that can be decoded";
        return false;
    }
    texture.SetOriginalAssetGuid(GUIDOfName("texture:" + described.image));
    return true;
}

bool FillPrimitiveMesh(Mesh& mesh, const std::string& name, const std::string& shape, std::string& error)
{
    PrimitiveGeometry geometry;
    if (!MakePrimitiveGeometry(shape, geometry))
    {
        error = "no primitive shape '" + shape + "'";
        return false;
    }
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
    mesh.RecalculateBounds(0);
    RecalculateMeshNormals(mesh, 0);
    RecalculateMeshTangents(mesh, 0);
    return true;
}
