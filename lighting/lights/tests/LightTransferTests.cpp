// The light's serialized form: the current layout round-trips through every
// pass, and data written by older versions converts on the type-checked read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"
#include "serialization/tests/VersionOneBitField.h"

namespace
{
    // The lights under test keep their own GameObjects.
    constexpr uint32_t kFlags = kTransferSkipGameObjectLinks;

    // Runs the object's own Transfer twice with the same kFlags, once into a builder that records
    // the layout and once into a writer that produces the bytes. Both passes must see the same
    // fields in the same order, or the tree would no longer describe the bytes. ASSERT_TRUE at the
    // end leaves only this function, so a failed write is reported but the caller goes on.
    template<class T>
    void WriteWithTree(T& object, const char* typeName, TypeTree& tree, dynamic_array<uint8_t>& bytes)
    {
        TypeTreeBuilder builder(tree, kFlags);
        // The root node takes the type name from the caller, so a StoredLight can be recorded
        // under the name Light.
        builder.BeginTransfer("Base", typeName, &object, kNoTransferFlags);
        object.Transfer(builder);
        builder.EndTransfer();
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite write(kFlags);
        write.BeginWriting(cacher);
        object.Transfer(write);
        ASSERT_TRUE(write.EndWriting());
    }

    // Reads the bytes by the layout in the tree, not by the order of the light's current fields.
    // This is what lets a tree from an older layout lead to the conversions in Light::Transfer.
    bool SafeRead(const dynamic_array<uint8_t>& bytes, const TypeTree& tree, Light& light)
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SafeBinaryRead read(kFlags);
        read.BeginReading(cacher, 0, bytes.size(), tree);
        light.Transfer(read);
        // The error state is taken before EndReading closes the read, and the result says only
        // whether the read went through. The values are for the caller to check.
        const bool ok = !read.HasError();
        read.EndReading();
        return ok;
    }

    // Stands in for the current LightBakingOutput under the same type name but holds just the bake
    // mask. It sets no version of its own, whichever version the light around it has.
    struct OldBakingOutput
    {
        int32_t lightmapBakeMask;
        static const char* GetTypeString() { return "LightBakingOutput"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(lightmapBakeMask, "lightmapBakeMask");
        }
    };

    // A light as an older version wrote it: the fields that version had.
    struct StoredLight
    {
        static const char* GetTypeString() { return "Light"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The version is a runtime value that is both declared to the stream and used to
            // choose the fields below, so the two can't disagree. Version 2, for example, has no
            // inner angle, cookie size or colour temperature and stores a bool for baking.
            transfer.SetVersion(version);
            transfer.Transfer(enabled, "m_Enabled", kAlignBytesFlag);
            transfer.Transfer(type, "m_Type");
            transfer.Transfer(intensity, "m_Intensity");
            transfer.Transfer(range, "m_Range");
            transfer.Transfer(spotAngle, "m_SpotAngle");
            // The inner angle is stored from version 9 on. Below that the reader finds no such
            // field and has to derive the angle from the spot angle.
            if (version > 8)
                transfer.Transfer(innerSpotAngle, "m_InnerSpotAngle");
            if (version > 2)
                transfer.Transfer(cookieSize, "m_CookieSize");
            // Up to and including version 6, a single bool describes baking. It is one byte with
            // four-byte fields after it, hence the align flag. From version 7 on the nested record
            // takes its place.
            if (version <= 6)
                transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped", kAlignBytesFlag);
            else
                transfer.Transfer(bakingOutput, "m_BakingOutput");
            transfer.Transfer(cullingMask, "m_CullingMask");
            transfer.Transfer(areaSize, "m_AreaSize");
            // Written under the former name in each version. The current light keeps this value in
            // m_BounceIntensity, so the 2.5 arrives only if the reader matches the old name.
            transfer.Transfer(indirectIntensity, "m_IndirectIntensity");
            if (version > 7)
                transfer.Transfer(colorTemperature, "m_ColorTemperature");
        }

        // Cases that leave the version alone write a version 10 light, which has each optional
        // field and the nested baking output.
        int version = 10;
        uint8_t enabled = 1;
        int32_t type = kLightSpot;
        float intensity = 1;
        float range = 10;
        float spotAngle = 45;
        float innerSpotAngle = 20;
        float cookieSize = 7;
        bool actuallyLightmapped = false;
        OldBakingOutput bakingOutput{ 0 };
        // A version 1 mask with bit 5 set gains the upper sixteen bits when read: 0x20 becomes
        // 0xFFFF0020. The default 0x10 has bit 5 clear and so comes back as 0x10.
        VersionOneBitField cullingMask{ 0x10 };
        Vector2f areaSize{ 1, 1 };
        float indirectIntensity = 2.5f;
        float colorTemperature = 3000;
    };

    // Writes the stored light with its own tree and reads it into a new point light, so a spot
    // type in the result must have come from the data. A failed read is reported and the light is
    // still returned. The caller has to pass it to DestroyLight.
    Light& ReadStored(StoredLight& stored)
    {
        TypeTree tree;
        dynamic_array<uint8_t> bytes;
        WriteWithTree(stored, "Light", tree, bytes);
        Light& light = MakeLight(kLightPoint, Vector3f(0, 0, 0), false);
        // Set away from what a version 7 read should leave, 6570 and off. If the conversion merely
        // skipped the missing field, 5000 and on would remain and the case would fail.
        light.SetColorTemperature(5000);
        light.SetUseColorTemperature(true);
        EXPECT_TRUE(SafeRead(bytes, tree, light));
        return light;
    }
}

// Serializes one light once and reads the same bytes with two readers. The streamed read relies on
// the field order alone, the checked read follows the tree, and both copies must end up with the
// same values.
TEST(LightTransfer, TheCurrentLayoutRoundTripsThroughStreamedAndCheckedReads)
{
    Light& original = MakeLight(kLightSpot, Vector3f(0, 0, 0), false);
    original.SetColor(ColorRGBA(0.25f, 0.5f, 0.75f, 1));
    original.SetIntensity(3);
    original.SetRange(12);
    original.SetSpotAngle(50);
    // CheckConsistency lowers an inner angle that exceeds the spot angle. At 40 under a spot angle
    // of 50 the value is one that can come back unchanged.
    original.SetInnerSpotAngle(40);
    original.SetCookieSize(4);
    original.SetShadows(kShadowsSoft);
    original.SetShadowNearPlane(0.5f);
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(1, 2, 3));
    original.SetShadowMatrixOverride(true, matrix);
    LightBakingOutput baking;
    baking.isBaked = true;
    baking.lightmapBakeMode.lightmapBakeType = kLightmapBakeMixed;
    baking.occlusionMaskChannel = 2;
    original.SetBakingOutput(baking);
    original.SetCullingMask(0x00F0F0F0u);
    original.SetBounceIntensity(0.5f);
    original.SetBoundingSphereOverride(true, Vector4f(1, 2, 3, 4));
    original.SetUseViewFrustumForShadowCasterCull(false);

    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    WriteWithTree(original, "Light", tree, bytes);
    // The layout has to end on a four-byte boundary, even though it contains single-byte bools.
    EXPECT_EQ(bytes.size() % 4, 0u);

    // Both destinations start as point lights without the settings made above, so a field the read
    // misses shows up as a difference.
    Light& streamed = MakeLight(kLightPoint, Vector3f(0, 0, 0), false);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read(kFlags);
    read.BeginReading(cacher, 0, bytes.size());
    streamed.Transfer(read);
    EXPECT_FALSE(read.HasError());
    // The streamed read has no tree to find fields by. Consuming exactly the whole buffer shows
    // that reading and writing passed over the same fields.
    EXPECT_EQ(read.EndReading(), bytes.size());

    Light& checked = MakeLight(kLightPoint, Vector3f(0, 0, 0), false);
    ASSERT_TRUE(SafeRead(bytes, tree, checked));

    for (Light* copy : { &streamed, &checked })
    {
        const SharedLightData& a = original.GetSharedData();
        const SharedLightData& b = copy->GetSharedData();
        EXPECT_EQ(b.m_Type, kLightSpot);
        // Compares the bits of the colour, since a plain round trip has no reason to change even
        // the last digit.
        EXPECT_EQ(std::memcmp(&a.m_Color, &b.m_Color, sizeof(ColorRGBA)), 0);
        EXPECT_EQ(b.m_Intensity, 3.0f);
        EXPECT_EQ(b.m_Range, 12.0f);
        EXPECT_EQ(b.m_InnerSpotAngle, 40.0f);
        EXPECT_EQ(b.m_CookieSize, 4.0f);
        EXPECT_EQ(b.m_Shadows.m_Type, kShadowsSoft);
        EXPECT_EQ(b.m_Shadows.m_NearPlane, 0.5f);
        EXPECT_TRUE(b.m_Shadows.m_UseCullingMatrixOverride);
        // One component of the translation (1, 2, 3) stands for the matrix here.
        EXPECT_EQ(b.m_Shadows.m_CullingMatrixOverride.GetPosition().z, 3.0f);
        EXPECT_TRUE(b.m_BakingOutput.isBaked);
        EXPECT_EQ(b.m_BakingOutput.occlusionMaskChannel, 2);
        EXPECT_EQ(b.m_BakingOutput.lightmapBakeMode.lightmapBakeType, kLightmapBakeMixed);
        EXPECT_EQ(b.m_CullingMask, 0x00F0F0F0u);
        EXPECT_EQ(b.m_BounceIntensity, 0.5f);
        EXPECT_TRUE(b.m_UseBoundingSphereOverride);
        EXPECT_EQ(b.m_BoundingSphereOverride.w, 4.0f);
        EXPECT_FALSE(b.m_UseViewFrustumForShadowCasterCull);
    }
    for (Light* light : { &original, &streamed, &checked })
        DestroyLight(*light);
}

// Each case edits a version 10 StoredLight, sends it through ReadStored and checks the record that
// results. Most edits lower the version, which also removes the fields that version did not have.
TEST(LightTransfer, OlderVersionsConvertOnTheCheckedRead)
{
    struct Case
    {
        const char* name;
        void (*prepare)(StoredLight&);
        // Lambdas without captures convert to plain function pointers, so prepare and check can
        // use nothing but their argument.
        void (*check)(const SharedLightData&);
    } cases[] = {
        { "version 2 with spot angle 45: cookie size from the angle",
          [](StoredLight& s) { s.version = 2; },
          [](const SharedLightData& d) {
              // Version 2 stores no cookie size. The expected 90 is twice the stored spot angle of
              // 45, not the 7 that StoredLight holds but never writes at this version.
              EXPECT_EQ(d.m_CookieSize, 90.0f);
              EXPECT_NEAR(d.m_InnerSpotAngle, d.ComputeInnerSpotAngleFromSpotAngle(), 1e-5f);
          } },
        { "version 8 with spot angle 30: inner angle derived",
          [](StoredLight& s) { s.version = 8; s.spotAngle = 30; },
          [](const SharedLightData& d) {
              EXPECT_NEAR(d.m_InnerSpotAngle, 21.80208f, 1e-4f);
              // Version 8 lies between the limits: cookie size and colour temperature are stored
              // and kept, and only the inner angle has to be derived.
              EXPECT_EQ(d.m_CookieSize, 7.0f);
              EXPECT_EQ(d.m_ColorTemperature, 3000.0f);
          } },
        { "version 7 forgets the colour temperature",
          [](StoredLight& s) { s.version = 7; },
          [](const SharedLightData& d) {
              EXPECT_EQ(d.m_ColorTemperature, 6570.0f);
              EXPECT_FALSE(d.m_UseColorTemperature);
          } },
        { "version 5 doubles the intensity (gamma space)",
          [](StoredLight& s) { s.version = 5; s.intensity = 0.25f; },
          [](const SharedLightData& d) { EXPECT_EQ(d.m_Intensity, 0.5f); } },
        { "version 6 lightmapped light",
          [](StoredLight& s) { s.version = 6; s.actuallyLightmapped = true; },
          [](const SharedLightData& d) {
              // Version 6 has just the bool to go by. True gives the baked type with isBaked set,
              // false gives realtime with isBaked clear, and the light index has no stored source,
              // so it becomes -1.
              EXPECT_EQ(d.m_BakingOutput.probeOcclusionLightIndex, -1);
              EXPECT_EQ(d.m_BakingOutput.lightmapBakeMode.lightmapBakeType, kLightmapBakeBaked);
              EXPECT_TRUE(d.m_BakingOutput.isBaked);
          } },
        { "version 6 realtime light",
          [](StoredLight& s) { s.version = 6; },
          [](const SharedLightData& d) {
              EXPECT_EQ(d.m_BakingOutput.lightmapBakeMode.lightmapBakeType, kLightmapBakeRealtime);
              // The same mixed mode as in a newly reset record, since the old bool says nothing
              // about it.
              EXPECT_EQ(d.m_BakingOutput.lightmapBakeMode.mixedLightingMode, 2);
              EXPECT_FALSE(d.m_BakingOutput.isBaked);
          } },
        { "version 8 rectangle light: range from intensity and area",
          [](StoredLight& s) { s.version = 8; s.type = kLightRectangle; s.areaSize = Vector2f(2, 1); },
          [](const SharedLightData& d) { EXPECT_NEAR(d.m_Range, std::sqrt(199.0f), 1e-4f); } },
        { "version 8 dark rectangle light",
          [](StoredLight& s) { s.version = 8; s.type = kLightRectangle; s.intensity = 0; },
          [](const SharedLightData& d) { EXPECT_EQ(d.m_Range, 0.0f); } },
        { "version 8 rectangle light fainter than the fade-out level",
          [](StoredLight& s) { s.version = 8; s.type = kLightRectangle; s.intensity = 0.004f; },
          [](const SharedLightData& d) { EXPECT_EQ(d.m_Range, 0.0f); } },
        { "version 8 rectangle light with a negative intensity",
          [](StoredLight& s) { s.version = 8; s.type = kLightRectangle; s.intensity = -1; },
          [](const SharedLightData& d) { EXPECT_EQ(d.m_Range, 0.0f); } },
        { "version 9 keeps what it stored",
          [](StoredLight& s) { s.version = 9; s.type = kLightRectangle; },
          [](const SharedLightData& d) {
              // Up to version 8 a rectangle light's stored range is replaced by a computed one, as
              // the cases above show. From version 9 the stored 10 stays, and so does the stored
              // inner angle of 20.
              EXPECT_EQ(d.m_Range, 10.0f);
              EXPECT_EQ(d.m_InnerSpotAngle, 20.0f);
          } },
        { "the former bounce name",
          [](StoredLight&) {},
          [](const SharedLightData& d) { EXPECT_EQ(d.m_BounceIntensity, 2.5f); } },
        { "version 1 mask with bit 5 takes the later layers",
          [](StoredLight& s) { s.cullingMask.bits = 0x20; },
          [](const SharedLightData& d) { EXPECT_EQ(d.m_CullingMask, 0xFFFF0020u); } },
        { "version 1 mask without bit 5",
          [](StoredLight&) {},
          [](const SharedLightData& d) { EXPECT_EQ(d.m_CullingMask, 0x10u); } },
    };
    for (const Case& c : cases)
    {
        // The checks inside the lambdas print no case name of their own, so the trace supplies it.
        SCOPED_TRACE(c.name);
        // A new object for each case keeps one case's edits out of the next.
        StoredLight stored;
        c.prepare(stored);
        Light& light = ReadStored(stored);
        c.check(light.GetSharedData());
        DestroyLight(light);
    }
}

// The gamma-space case in the table above doubles 0.25 to 0.5. In linear space the doubled value
// also goes through the linear-to-sRGB curve: 0.5 becomes about 0.7354, while 0.5 stored doubles
// to 1, which the curve leaves at 1.
TEST(LightTransfer, Version5IntensityInLinearColourSpace)
{
    // Has to be in place before ReadStored, because the conversion happens during the read and
    // depends on the active colour space.
    ColorSpaceScope linear(1);
    const struct
    {
        float stored;
        float expected;
    } cases[] = { { 0.5f, 1.0f }, { 0.25f, 0.7354f } };
    for (const auto& c : cases)
    {
        StoredLight stored;
        stored.version = 5;
        stored.intensity = c.stored;
        Light& light = ReadStored(stored);
        EXPECT_NEAR(light.GetSharedData().m_Intensity, c.expected, 1e-4f) << c.stored;
        DestroyLight(light);
    }
}

// The light itself is version 10 here, so the conversion is driven by the nested record's own
// version. The rows show that bits can outrank each other: 0x1 alone gives realtime, but 0x20001,
// which also contains bit 0, gives mixed with mode 0.
TEST(LightTransfer, Version1BakingOutputConvertsItsBakeMask)
{
    const struct
    {
        int32_t mask;
        int32_t bakeType;
        int32_t mixedMode;
        // Separate from the bake type: 0x1 and 0x10 both give realtime, yet only 0x1 counts as
        // baked.
        bool baked;
    } cases[] = {
        { 0x20001, kLightmapBakeMixed, 0, true },
        { 0x1, kLightmapBakeRealtime, 2, true },
        { 0x2, kLightmapBakeBaked, 2, true },
        { 0x4, kLightmapBakeMixed, 1, true },
        { 0x8, kLightmapBakeMixed, 2, true },
        { 0x10, kLightmapBakeRealtime, 2, false },
    };
    for (const auto& c : cases)
    {
        StoredLight stored;
        stored.bakingOutput.lightmapBakeMask = c.mask;
        Light& light = ReadStored(stored);
        const LightBakingOutput& output = light.GetSharedData().m_BakingOutput;
        // The old record holds neither the light index nor the mask channel, so both must read as
        // -1, whatever the mask.
        EXPECT_EQ(output.probeOcclusionLightIndex, -1) << c.mask;
        EXPECT_EQ(output.occlusionMaskChannel, -1) << c.mask;
        EXPECT_EQ(output.lightmapBakeMode.lightmapBakeType, c.bakeType) << c.mask;
        EXPECT_EQ(output.lightmapBakeMode.mixedLightingMode, c.mixedMode) << c.mask;
        EXPECT_EQ(output.isBaked, c.baked) << c.mask;
        DestroyLight(light);
    }
}

TEST(LightTransfer, TypeTreeMarksReferenceIdsLayerBitsAndAreaSize)
{
    Light& light = MakeLight(kLightSpot, Vector3f(0, 0, 0), false);
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    WriteWithTree(light, "Light", tree, bytes);
    // The tree was filled from the light and is a separate object, so the light can go before the
    // tree is searched.
    DestroyLight(light);

    // The meta flags of a field's node and of its children, by the field's name.
    auto flagsUnder = [&](const char* field) {
        std::vector<std::pair<std::string, uint32_t>> flags;
        for (size_t i = 0; i < tree.NodeCount(); ++i)
        {
            if (std::strcmp(tree.FieldName(i), field) != 0)
                continue;
            flags.emplace_back(field, tree.Node(i).m_MetaFlag);
            // The nodes are stored parent first, with deeper levels directly behind. The walk goes
            // on while the level is greater than the field's own and ends at the next sibling, so
            // it collects the whole subtree.
            for (size_t child = i + 1; child < tree.NodeCount() && tree.Node(child).m_Level > tree.Node(i).m_Level; ++child)
                flags.emplace_back(tree.FieldName(child), tree.Node(child).m_MetaFlag);
            // Only the first node of that name counts. A name that is not in the tree gives an
            // empty list.
            break;
        }
        return flags;
    };
    using Flags = std::vector<std::pair<std::string, uint32_t>>;
    // The whole list is compared, so the parent must carry no flag, both ids must carry theirs,
    // and an additional child would fail the test as well.
    EXPECT_EQ(flagsUnder("m_Cookie"), (Flags{ { "m_Cookie", 0 }, { "m_FileID", 0x800001 }, { "m_PathID", 0x800001 } }));
    EXPECT_EQ(flagsUnder("m_Flare"), (Flags{ { "m_Flare", 0 }, { "m_FileID", 0x800001 }, { "m_PathID", 0x800001 } }));
    EXPECT_EQ(flagsUnder("m_CullingMask"), (Flags{ { "m_CullingMask", 0 }, { "m_Bits", 0x400001 } }));
    const Flags areaSize = flagsUnder("m_AreaSize");
    ASSERT_FALSE(areaSize.empty());
    // Checks a single bit and leaves the others open, unlike the exact comparisons above. The
    // assertion before it keeps areaSize[0] from being read on an empty list.
    EXPECT_EQ(areaSize[0].second & 0x200000u, 0x200000u);
}
