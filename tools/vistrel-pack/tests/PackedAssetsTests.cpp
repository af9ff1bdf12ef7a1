#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ScriptingTypes.h"
#include "graphics/meshes/BoneWeights.h"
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
    bool AwayFromOneUp(const Vector3f& face, const Vector3f& centroid) { return Dot(face, centroid - Vector3f(0, 1, 0)) > 0; }
    bool AwayFromHalfDeep(const Vector3f& face, const Vector3f& centroid) { return Dot(face, centroid - Vector3f(0, 0, 0.5f)) > 0; }

    std::string Describe(const Vector3f& v)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "(%.2f %.2f %.2f)", v.x, v.y, v.z);
        return text;
    }

    // The skin a vertex's place along `axis` should give: bone 1's share rises
    // from 0 at a quarter of the length to 1 at three quarters, and the blend
    // shape moves it `amount` times its offset from the axis.
    std::string DescribeSkin(Mesh& mesh, int axis, float length, float amount)
    {
        const uint32_t count = mesh.GetVertexCount();
        std::vector<Vector3f> positions(count), deltas(count);
        mesh.GetVerticesFloat3(reinterpret_cast<float*>(positions.data()));
        ScriptingExceptionPtr exception{};
        const bool shaped = mesh.GetBlendShapeCount() == 1;
        if (shaped)
            mesh.GetBlendShapeFrameVertices(0, 0, deltas.data(), count, nullptr, 0, nullptr, 0, &exception);
        uint64_t influenceCount = 0;
        const BoneWeight1* influences = mesh.GetAllBoneWeights(influenceCount);
        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        int wrongWeights = 0, wrongDeltas = 0, twoBones = 0;
        for (uint32_t v = 0, next = 0; influences != nullptr && perVertex != nullptr && v < count; ++v)
        {
            const float expected = std::clamp((positions[v][axis] / length - 0.25f) * 2.0f, 0.0f, 1.0f);
            float second = 0, sum = 0;
            for (uint32_t k = 0; k < perVertex[v]; ++k, ++next)
            {
                sum += influences[next].weight;
                second += influences[next].boneIndex == 1 ? influences[next].weight : 0.0f;
            }
            twoBones += perVertex[v] == 2 ? 1 : 0;
            wrongWeights += std::fabs(second - expected) < 1e-5f && std::fabs(sum - 1) < 1e-5f ? 0 : 1;
            Vector3f across = positions[v] * amount;
            across[axis] = 0;
            wrongDeltas += Magnitude(deltas[v] - across) < 1e-5f ? 0 : 1;
        }
        const dynamic_array<Matrix4x4f>& poses = mesh.GetBindposes();
        char text[200];
        std::snprintf(text, sizeof(text), "class %d, bind poses %zu, bone 1's moves %s, two-bone vertices %d, weights wrong %d, shape %s %.0f, deltas wrong %d",
                      mesh.GetBonesPerVertexClass(), poses.size(), poses.size() == 2 ? Describe(poses[1].GetPosition()).c_str() : "-",
                      twoBones, wrongWeights, shaped ? mesh.GetBlendShapeName(0, &exception) : "none",
                      shaped ? mesh.GetBlendShapeFrameWeight(0, 0, &exception) : 0.0f, wrongDeltas);
        return text;
    }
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

// The default spot cookie after the meshes and the four default shaders: alpha
// only, clamped, with its chain. Its value is 1 at the centre, about half at
// half the radius and 0 on the border ring, outside the circle and in the
// corners, so clamped reads beyond the texture give no light either; it falls
// off without steps on the way out.
TEST(VistrelPackAssets, DefaultResourcesHoldTheSoftSpotCookie)
{
    const fs::path folder = Scratch("spot-cookie");
    ASSERT_EQ(PackInChild(SampleText(), folder), "");
    const std::string report = InChildProcess([&]() -> std::string {
        Texture2D* cookie = LoadedObject<Texture2D>(folder, "zeroza default resources", 11);
        if (cookie == nullptr)
            return "no texture at 11";
        std::string out = DescribeTexture(*cookie) + ", wrap " + std::to_string(cookie->GetWrapModeU()) + " " +
                          std::to_string(cookie->GetWrapModeV()) + "\n";
        const uint8_t* texels = cookie->GetImageDataPointer(0);
        const int side = cookie->GetImageWidth();
        if (texels == nullptr || side != 64 || cookie->GetImageHeight() != 64)
            return out + "no 64x64 texels";
        const struct
        {
            const char* where;
            int x, y;
            int lowest, highest;
        } cases[] = {
            { "centre", 31, 31, 255, 255 },
            { "centre", 32, 32, 255, 255 },
            { "half the radius right", 47, 32, 115, 140 },
            { "half the radius down", 31, 16, 115, 140 },
            { "just inside the circle", 61, 32, 1, 12 },
            { "border ring, left middle", 0, 32, 0, 0 },
            { "border ring, top middle", 31, 63, 0, 0 },
            { "outside the circle", 54, 54, 0, 0 },
            { "corner", 0, 0, 0, 0 },
            { "corner", 63, 0, 0, 0 },
            { "corner", 0, 63, 0, 0 },
            { "corner", 63, 63, 0, 0 },
        };
        for (const auto& c : cases)
        {
            const int value = texels[c.y * side + c.x];
            if (value < c.lowest || value > c.highest)
                out += std::string(c.where) + " (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") is " + std::to_string(value) + "\n";
        }
        // From the centre to the right edge: never rising, and no step as of a hard rim.
        int steepest = 0, rises = 0;
        for (int x = 33; x < side; ++x)
        {
            const int step = texels[32 * side + x - 1] - texels[32 * side + x];
            steepest = std::max(steepest, step);
            rises += step < 0 ? 1 : 0;
        }
        out += "rises " + std::to_string(rises) + (steepest <= 13 ? ", no step" : ", a step of " + std::to_string(steepest)) + "\n";
        // The 1x1 level averages the disc, about a quarter of full.
        const int last = texels[64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];
        out += last >= 40 && last <= 80 ? "last mip averages the disc\n" : "last mip " + std::to_string(last) + "\n";
        return out;
    });
    EXPECT_EQ(report, "Soft.psd 64x64 format 1 mips 7 stripped 0 colour space 0 readable 1 guid 00000000, wrap 1 1\n"
                      "rises 0, no step\n"
                      "last mip averages the disc\n");
}

// Skinned meshes along each axis: faces turned outward, every vertex weighted
// by its place along the axis, bone 1's bind pose halfway along, the blend
// shape's frame at full weight.
TEST(VistrelPackAssets, SkinnedMeshesAreWeightedAlongTheirAxis)
{
    const fs::path folder = Scratch("skinned-meshes");
    ASSERT_EQ(PackInChild(R"({"meshes":[
        {"name":"Up","skinned":{"shape":"box","length":2,"width":0.4,"blendShape":{"name":"Bulge","amount":0.5}}},
        {"name":"Side","skinned":{"shape":"strip","axis":"x","length":3,"width":1,"segments":3,"blendShape":{"name":"Wide"}}},
        {"name":"Deep","skinned":{"shape":"box","axis":"z","length":1,"width":0.2,"segments":2}}],"scenes":[{"name":"Main"}]})",
                          folder),
              "");
    const std::string report = InChildProcess([&]() -> std::string {
        const struct
        {
            bool (*outward)(const Vector3f&, const Vector3f&);
            int axis;
            float length, amount;
        } meshes[] = { { &AwayFromOneUp, 1, 2, 0.5f }, { &TowardsMinusZ, 0, 3, 1 }, { &AwayFromHalfDeep, 2, 1, 0 } };
        std::string out;
        // After the preload data.
        for (int64_t localID = 2; localID <= 4; ++localID)
        {
            Mesh* mesh = LoadedObject<Mesh>(folder, "globalgamemanagers.assets", localID);
            if (mesh == nullptr)
                return out + "no mesh at " + std::to_string(localID);
            const auto& described = meshes[localID - 2];
            out += DescribeMesh(*mesh, described.outward) + "\n  " + DescribeSkin(*mesh, described.axis, described.length, described.amount) + "\n";
        }
        return out;
    });
    EXPECT_EQ(report, "Up (-0.20 0.00 -0.20)-(0.20 2.00 0.20) wrong faces 0 normals 0 tangents 0\n"
                      "  class 2, bind poses 2, bone 1's moves (0.00 -1.00 0.00), two-bone vertices 8, weights wrong 0, shape Bulge 100, deltas wrong 0\n"
                      "Side (0.00 -0.50 0.00)-(3.00 0.50 0.00) wrong faces 0 normals 0 tangents 0\n"
                      "  class 2, bind poses 2, bone 1's moves (-1.50 0.00 0.00), two-bone vertices 4, weights wrong 0, shape Wide 100, deltas wrong 0\n"
                      "Deep (-0.10 -0.10 0.00)-(0.10 0.10 1.00) wrong faces 0 normals 0 tangents 0\n"
                      "  class 2, bind poses 2, bone 1's moves (0.00 0.00 -0.50), two-bone vertices 8, weights wrong 0, shape none 0, deltas wrong 0\n");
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
    // Links beside the description that lead out of its folder, to a sound image.
    const fs::path outside = Scratch("bad-images-outside");
    fs::create_directories(outside / "deeper");
    std::ofstream(outside / "secret.png", std::ios::binary) << png;
    fs::create_symlink(outside / "secret.png", images / "link.png");
    fs::create_symlink(outside, images / "shared");
    fs::create_symlink(outside / "deeper", images / "down");
    fs::create_symlink("empty.png", images / "inside.png");
    fs::create_symlink("loop-b.png", images / "loop-a.png");
    fs::create_symlink("loop-a.png", images / "loop-b.png");

    const fs::path folder = Scratch("bad-images-pack");
    const std::string report = InChildProcess([&]() -> std::string {
        std::string mismatches;
        const auto check = [&](const std::string& image, const std::string& extra, const std::string& expected) {
            const std::string json = R"({"textures":[{"name":"t","image":")" + image + "\"" + extra +
                                     R"(}],"scenes":[{"name":"Main"}]})";
            const std::string error = PackFrom(json, images, folder);
            if (error != expected)
                mismatches += image + extra + ": got \"" + error + "\"; ";
            if (fs::exists(folder) || fs::exists(folder.string() + ".partial"))
                mismatches += image + extra + ": files left; ";
        };
        const auto unreadable = [&](const char* image, const std::string& why = "") {
            return "textures[0].image: cannot read '" + std::string(image) + "'" + (why.empty() ? "" : ": " + why);
        };
        const std::string missing = "No such file or directory";
        const auto undecodable = [&](const char* image) {
            return "textures[0].image: '" + std::string(image) + "' is not a PNG or JPEG image that can be decoded";
        };
        const auto outOfFolder = [&](const char* image) {
            return "textures[0].image: '" + std::string(image) + "' leads out of the description's folder";
        };
        check("missing.png", "", unreadable("missing.png", missing));
        check("folder.png", "", unreadable("folder.png", "Is a directory"));
        check("link.png", "", outOfFolder("link.png"));
        check("shared/secret.png", "", outOfFolder("shared/secret.png"));
        // The link is followed before "..": this is outside/secret.png.
        check("down/../secret.png", "", outOfFolder("down/../secret.png"));
        check("shared/missing.png", "", outOfFolder("shared/missing.png"));
        // The system never opens a name past a missing folder's "..", so neither does the packer.
        check("missing/../shared/secret.png", "", unreadable("missing/../shared/secret.png", missing));
        check("empty.png/../shared/secret.png", "", unreadable("empty.png/../shared/secret.png", "Not a directory"));
        // Links that lead to each other name no file, inside or out: once said to lead out.
        check("loop-a.png", "", unreadable("loop-a.png"));
        // A link that stays inside is read as its file.
        check("inside.png", "", undecodable("inside.png"));
        for (const auto& file : files)
        {
            check(file.file, "", undecodable(file.file));
            check(file.file, R"(,"format":4)", undecodable(file.file));
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}
