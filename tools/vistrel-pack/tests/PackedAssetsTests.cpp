#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/math/Vector3f.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/textures/Texture2D.h"
#include "objects/persistence/PersistentManager.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    std::string Bytes(const uint8_t* data, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += (i == 0 ? "" : " ") + std::to_string(data[i]);
        return out;
    }

    std::string DescribeTexture(const Texture2D& texture)
    {
        const GUID& guid = texture.GetOriginalAssetGuid();
        char text[160];
        std::snprintf(text, sizeof(text), "%s %dx%d format %d mips %d stripped %d colour space %d readable %d guid %08x",
                      texture.GetName(), texture.GetImageWidth(), texture.GetImageHeight(), texture.GetTextureFormat(), texture.GetMipmapCount(),
                      texture.GetMipsStripped(), texture.GetStoredColorSpace(), texture.IsReadable() ? 1 : 0, guid.data[0]);
        return text;
    }

    Vector3f Corner(const std::vector<float>& positions, uint32_t index)
    {
        return Vector3f(positions[index * 3], positions[index * 3 + 1], positions[index * 3 + 2]);
    }

    // Bounds, and whether every face and its corners' recalculated normals point
    // the way `outward` says, and every tangent has a unit handedness.
    std::string DescribeMesh(Mesh& mesh, bool (*outward)(const Vector3f& faceNormal, const Vector3f& centroid))
    {
        const uint32_t count = mesh.GetVertexCount();
        std::vector<float> positions(count * 3), normals(count * 3), tangents(count * 4);
        mesh.GetVerticesFloat3(positions.data());
        mesh.GetArrayFromChannel(kVertexAttributeNormal, kVertexFormatFloat, 3, normals.data());
        mesh.GetArrayFromChannel(kVertexAttributeTangent, kVertexFormatFloat, 4, tangents.data());
        dynamic_array<uint32_t> triangles(MemLabelId::TempAlloc);
        mesh.GetAllTriangles(triangles);
        int wrongFaces = 0, wrongNormals = 0, wrongTangents = 0;
        for (size_t i = 0; i + 2 < triangles.size(); i += 3)
        {
            const Vector3f p0 = Corner(positions, triangles[i]), p1 = Corner(positions, triangles[i + 1]), p2 = Corner(positions, triangles[i + 2]);
            const Vector3f face = Cross(p1 - p0, p2 - p0);
            if (Magnitude(face) < 1e-6f)
                continue;
            wrongFaces += outward(face, (p0 + p1 + p2) / 3.0f) ? 0 : 1;
            for (size_t corner = i; corner < i + 3; ++corner)
                wrongNormals += Dot(Corner(normals, triangles[corner]), face) > 0 ? 0 : 1;
        }
        for (uint32_t v = 0; v < count; ++v)
            wrongTangents += std::fabs(std::fabs(tangents[v * 4 + 3]) - 1) < 1e-5f ? 0 : 1;
        const Vector3f low = mesh.GetLocalAABB().GetMin(), high = mesh.GetLocalAABB().GetMax();
        char text[200];
        std::snprintf(text, sizeof(text), "%s (%.2f %.2f %.2f)-(%.2f %.2f %.2f) wrong faces %d normals %d tangents %d", mesh.GetName(), low.x, low.y,
                      low.z, high.x, high.y, high.z, wrongFaces, wrongNormals, wrongTangents);
        return text;
    }

    bool AwayFromCentre(const Vector3f& face, const Vector3f& centroid) { return Dot(face, centroid) > 0; }
    bool Up(const Vector3f& face, const Vector3f&) { return face.y > 0; }
    bool TowardsMinusZ(const Vector3f& face, const Vector3f&) { return face.z < 0; }
}

// The sample's textures as the player reads them: the loader's format, or RGBA32
// on request, the rebuilt chain, the colour space of their use, and the source
// path's hash. Texels are stored bottom row first; the image's texel (x, y) is
// (16x, 16y, 16(x xor y)), so the 1x1 level averages to 120 in each channel.
TEST(VistrelPackAssets, TexturesKeepTheToolsValuesAndTheirPixels)
{
    const fs::path folder = Scratch("textures");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        std::string out;
        // After the preload data and the two script classes.
        for (int64_t localID : { 4, 5, 6 })
        {
            Texture2D* texture = LoadedObject<Texture2D>(folder, "globalgamemanagers.assets", localID);
            if (texture == nullptr)
                return out + "no texture at " + std::to_string(localID);
            out += DescribeTexture(*texture) + "\n";
            const uint8_t* pixels = texture->GetImageDataPointer(0);
            if (texture->GetTextureFormat() == 3)
                continue;
            out += "texel (3, 0) " + Bytes(pixels + 3 * 4, 4);
            // 16x16, 8x8, 4x4 and 2x2 texels of four bytes come before the last level.
            out += texture->GetMipmapCount() == 5 ? ", last mip " + Bytes(pixels + 1360, 4) + "\n" : "\n";
        }
        return out;
    });
    EXPECT_EQ(report, "Checker 16x16 format 5 mips 5 stripped 0 colour space 1 readable 1 guid 12af1f15\n"
                      "texel (3, 0) 255 48 240 192, last mip 255 120 120 120\n"
                      "Grain 16x16 format 3 mips 5 stripped 0 colour space 0 readable 1 guid 5246f23a\n"
                      "CheckerFlat 16x16 format 4 mips 1 stripped 0 colour space 0 readable 1 guid 12af1f15\n"
                      "texel (3, 0) 48 240 192 255\n");
}

// The meshes the primitives look up, in their order in the default resources:
// their sizes, faces turned outward and normals and tangents recalculated.
TEST(VistrelPackAssets, DefaultResourcesHoldThePrimitiveMeshes)
{
    const fs::path folder = Scratch("default-resources");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        bool (*const outward[])(const Vector3f&, const Vector3f&) = { &AwayFromCentre, &AwayFromCentre, &AwayFromCentre,
                                                                        &AwayFromCentre, &Up,             &TowardsMinusZ };
        std::string out;
        for (int64_t localID = 1; localID <= 6; ++localID)
        {
            Mesh* mesh = LoadedObject<Mesh>(folder, "zeroza default resources", localID);
            if (mesh == nullptr)
                return out + "no mesh at " + std::to_string(localID);
            out += DescribeMesh(*mesh, outward[localID - 1]) + "\n";
        }
        return out;
    });
    EXPECT_EQ(report, "Cube.fbx (-0.50 -0.50 -0.50)-(0.50 0.50 0.50) wrong faces 0 normals 0 tangents 0\n"
                      "New-Sphere.fbx (-0.50 -0.50 -0.50)-(0.50 0.50 0.50) wrong faces 0 normals 0 tangents 0\n"
                      "New-Capsule.fbx (-0.50 -1.00 -0.50)-(0.50 1.00 0.50) wrong faces 0 normals 0 tangents 0\n"
                      "New-Cylinder.fbx (-0.50 -1.00 -0.50)-(0.50 1.00 0.50) wrong faces 0 normals 0 tangents 0\n"
                      "New-Plane.fbx (-5.00 0.00 -5.00)-(5.00 0.00 5.00) wrong faces 0 normals 0 tangents 0\n"
                      "Quad.fbx (-0.50 -0.50 0.00)-(0.50 0.50 0.00) wrong faces 0 normals 0 tangents 0\n");
}

// Images are outside input: each fault names the texture and leaves nothing behind.
TEST(VistrelPackAssets, MalformedImagesAreRefusedWithTheirPlace)
{
    const fs::path images = Scratch("bad-images");
    fs::create_directories(images / "folder.png");
    const std::string png = ReadFile(SampleFolder() / "checker.png");
    const std::string jpeg = ReadFile(SampleFolder() / "grain.jpg");
    ASSERT_GT(png.size(), 40u) << "the sample images are read from " << SampleFolder();
    std::string hugePng = png;
    // Width 0x7F000005 in the header; the header's checksum no longer fits either.
    hugePng[16] = 0x7F;
    hugePng[19] = 0x05;
    std::string badChecksum = png;
    badChecksum[40] ^= 0x55;
    const struct
    {
        const char* file;
        std::string bytes;
    } files[] = {
        { "empty.png", "" },
        { "image.gif", "GIF89a\x01\x00\x01\x00" },
        { "text.png", "not an image at all" },
        { "truncated.png", png.substr(0, 45) },
        { "truncated.jpg", jpeg.substr(0, 20) },
        { "huge.png", hugePng },
        { "checksum.png", badChecksum },
    };
    for (const auto& file : files)
        std::ofstream(images / file.file, std::ios::binary) << file.bytes;

    const fs::path folder = Scratch("bad-images-pack");
    const std::string report = InChildProcess([&]() -> std::string {
        std::string mismatches;
        const auto check = [&](const std::string& image, const std::string& extra, const std::string& expected) {
            const std::string json = R"({"textures":[{"name":"t","image":")" + (images / image).string() + "\"" + extra +
                                     R"(}],"scenes":[{"name":"Main"}]})";
            const std::string error = Pack(json, folder);
            if (error != expected)
                mismatches += image + extra + ": got \"" + error + "\"; ";
            if (fs::exists(folder) || fs::exists(folder.string() + ".partial"))
                mismatches += image + extra + ": files left; ";
        };
        const auto unreadable = [&](const char* image) { return "textures[0].image: cannot read '" + (images / image).string() + "'"; };
        const auto undecodable = [&](const char* image) {
            return "textures[0].image: '" + (images / image).string() + "' is not a PNG or JPEG image that can be decoded";
        };
        check("missing.png", "", unreadable("missing.png"));
        check("folder.png", "", unreadable("folder.png"));
        for (const auto& file : files)
        {
            check(file.file, "", undecodable(file.file));
            check(file.file, R"(,"format":4)", undecodable(file.file));
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}
