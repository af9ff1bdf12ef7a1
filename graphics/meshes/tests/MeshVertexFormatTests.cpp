// Vertex formats: the shared format per layout, declaration classes and their
// cache, channel aliasing and default streams, extra streams, and the table of
// formats declared at static initialisation.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/StaticVertexFormat.h"
#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexDefaultStreams.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"

namespace
{
// Turns a channel index into its bit in the request and availability masks, so a set of channels
// is an OR of these bits. The shift is on an unsigned 32-bit value, so the channel must lie
// between 0 and 31.
constexpr uint32_t Bit(int32_t channel) { return 1u << channel; }
constexpr uint32_t kPos = Bit(kVertexAttributePosition), kNormal = Bit(kVertexAttributeNormal), kTangent = Bit(kVertexAttributeTangent),
                   kColor = Bit(kVertexAttributeColor), kUV0 = Bit(kVertexAttributeTexCoord0), kUV1 = Bit(kVertexAttributeTexCoord1),
                   kUV2 = Bit(kVertexAttributeTexCoord2), kUV3 = Bit(kVertexAttributeTexCoord3), kUV5 = Bit(kVertexAttributeTexCoord5),
                   kWeights = Bit(kVertexAttributeBlendWeight), kIndices = Bit(kVertexAttributeBlendIndices);

// Record takes stream, byte offset, format and dimension, in that order. Three floats fill 12
// bytes, which is why other channels placed in stream 0 start at offset 12 in these tests.
const ChannelInfo kFloat3At0 = Record(0, 0, kVertexFormatFloat, 3);

// Position in stream 0 and the listed channels, each in the stream given.
VertexChannelsInfo Layout(std::initializer_list<std::pair<int32_t, ChannelInfo>> channels)
{
    // Value initialisation leaves every channel absent: the first case of the next test expects
    // such a layout to report no channels and no streams.
    VertexChannelsInfo layout{};
    // Position is written before the list is applied, so a caller that lists position replaces
    // this record. If a channel is listed twice, the later entry wins.
    layout[kVertexAttributePosition] = kFloat3At0;
    for (const auto& [channel, record] : channels)
        layout[channel] = record;
    return layout;
}

// Compares one channel field by field. It yields only true or false, so the loops that use it
// stream the channel number to show which one failed.
bool SameRecord(const ChannelInfo& a, const ChannelInfo& b)
{
    return a.stream == b.stream && a.offset == b.offset && a.format == b.format && a.dimension == b.dimension;
}
} // namespace

TEST(MeshVertexFormat, AvailableChannelsAndStreamCountFollowTheLayout)
{
    struct Case
    {
        VertexChannelsInfo layout;
        uint32_t available;
        uint8_t streams;
    };
    // The stream count is the highest stream index used plus one, not the number of distinct
    // streams. Texture coordinate 0 in stream 2 with nothing in stream 1 still gives 3, and a
    // layout with no channels gives 0.
    const Case cases[] = {
        {VertexChannelsInfo{}, 0, 0},
        {Layout({}), kPos, 1},
        {Layout({{kVertexAttributeTexCoord0, Record(2, 0, kVertexFormatFloat, 2)}}), kPos | kUV0, 3},
        {Layout({{kVertexAttributeNormal, Record(0, 12, kVertexFormatFloat, 3)}, {kVertexAttributeBlendIndices, Record(1, 0, kVertexFormatUInt32, 4)}}),
         kPos | kNormal | kIndices, 2},
    };
    for (const Case& c : cases)
    {
        const MeshVertexFormat format(c.layout);
        EXPECT_EQ(format.GetAvailableChannels(), c.available);
        EXPECT_EQ(format.GetStreamCount(), c.streams);
    }
}

TEST(MeshVertexFormat, TheManagerSharesOneFormatPerLayoutAndTellsLastRecordsApart)
{
    const VertexChannelsInfo a = Layout({{kVertexAttributeBlendIndices, Record(1, 0, kVertexFormatUInt32, 1)}});
    VertexChannelsInfo b = a;
    // The two layouts now differ in a single field of a single channel, dimension 1 against 2. A
    // lookup that skipped that record would hand back the first format for both.
    b[kVertexAttributeBlendIndices].dimension = 2;
    const MeshVertexFormat* first = MeshVertexFormatManager::GetVertexFormat(a);
    EXPECT_EQ(MeshVertexFormatManager::GetVertexFormat(a), first);
    const MeshVertexFormat* second = MeshVertexFormatManager::GetVertexFormat(b);
    EXPECT_NE(second, first);
    // Checks the content as well as the pointer, so the second format must really carry dimension
    // 2 and not merely be another object.
    EXPECT_EQ(second->GetChannels(), b);
    EXPECT_EQ(MeshVertexFormatManager::GetVertexFormat(b), second);
}

TEST(MeshVertexFormat, DeclarationClassOfRequests)
{
    struct Case
    {
        uint32_t requested, available, declarationClass;
    };
    // The class is a sum of parts. A requested normal, tangent or colour that the mesh lacks adds
    // 1. Texture coordinates add 2 for coordinate 1, 4 for 2 or 3, and 6 for 5. Blend weights or
    // indices add 8 even when the mesh has them. Tangent, coordinate 5 and indices on a
    // position-only mesh therefore give 1 + 6 + 8 = 15. Channels that are available but not
    // requested add nothing.
    const Case cases[] = {
        {kPos, kPos, 0},
        {kPos | kNormal, kPos, 1},
        {kPos | kColor, kPos | kNormal, 1},
        {kPos | kUV1, kPos, 2},
        {kPos | kUV3, kPos, 4},
        {kPos | kUV2, kPos | kUV0, 4},
        {kPos | kUV5, kPos, 6},
        {kPos | kWeights, kPos | kWeights | kIndices, 8},
        {kPos | kTangent | kUV5 | kIndices, kPos, 15},
        {kPos | kUV0 | kNormal, kPos | kUV0 | kNormal | kUV5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetVertexDeclarationClass(c.requested, c.available), c.declarationClass) << std::hex << c.requested << " of " << c.available;
}

TEST(MeshVertexFormat, MissingChannelsReadLowerTexCoordsOrTheDefaultStream)
{
    DeclarationRecordingDevice device;
    const ChannelInfo uv0 = Record(0, 12, kVertexFormatFloat, 2);
    const MeshVertexFormat positionOnly(Layout({}));
    const MeshVertexFormat withUV0(Layout({{kVertexAttributeTexCoord0, uv0}}));

    // Texture coordinate 3 on a position-only mesh: the declaration covers 0 to 3, all from the default stream 1.
    const VertexChannelsInfo* layout = device.LayoutOf(positionOnly.GetVertexDeclaration(device, kPos | kUV3));
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(SameRecord((*layout)[kVertexAttributePosition], kFloat3At0));
    for (int32_t channel = kVertexAttributeTexCoord0; channel <= kVertexAttributeTexCoord3; ++channel)
        EXPECT_TRUE(SameRecord((*layout)[channel], Record(1, 0, kVertexFormatUNorm8, 4))) << channel;
    // The request for coordinate 3 falls in the class that covers 0 to 3, so coordinate 4 stays
    // undeclared. The normal is missing from the mesh too, but nobody asked for it, so it gets no
    // default record.
    EXPECT_FALSE((*layout)[kVertexAttributeTexCoord4].IsValid());
    EXPECT_FALSE((*layout)[kVertexAttributeNormal].IsValid());

    // Texture coordinate 2 reads texture coordinate 0's record.
    layout = device.LayoutOf(withUV0.GetVertexDeclaration(device, kPos | kUV2));
    ASSERT_NE(layout, nullptr);
    // The whole range 0 to 3 is declared, and each coordinate the mesh lacks repeats the record at
    // stream 0, offset 12. No default stream is needed for them.
    for (int32_t channel = kVertexAttributeTexCoord0; channel <= kVertexAttributeTexCoord3; ++channel)
        EXPECT_TRUE(SameRecord((*layout)[channel], uv0)) << channel;

    // Each other missing channel sits at its own place in the default stream.
    struct Missing
    {
        int32_t channel;
        ChannelInfo record;
    };
    // The mesh uses only stream 0, so the default stream is number 1. Its four-byte slots are
    // indices at 0, colour at 4, normal at 8, tangent at 12 and weights at 16. Missing texture
    // coordinates also read offset 0, but as UNorm8 where the indices read UInt8.
    const Missing missing[] = {
        {kVertexAttributeNormal, Record(1, 8, kVertexFormatUNorm8, 4)},
        {kVertexAttributeTangent, Record(1, 12, kVertexFormatUNorm8, 4)},
        {kVertexAttributeColor, Record(1, 4, kVertexFormatUNorm8, 4)},
        {kVertexAttributeBlendWeight, Record(1, 16, kVertexFormatUNorm8, 4)},
        {kVertexAttributeBlendIndices, Record(1, 0, kVertexFormatUInt8, 4)},
    };
    for (const Missing& m : missing)
    {
        layout = device.LayoutOf(positionOnly.GetVertexDeclaration(device, kPos | Bit(m.channel)));
        ASSERT_NE(layout, nullptr);
        EXPECT_TRUE(SameRecord((*layout)[m.channel], m.record)) << m.channel;
    }
}

TEST(MeshVertexFormat, OneDeclarationServesEveryRequestOfAClass)
{
    DeclarationRecordingDevice device;
    const MeshVertexFormat format(Layout({{kVertexAttributeTexCoord0, Record(0, 12, kVertexFormatFloat, 2)}}));
    // A missing normal puts this request in class 1. The colour and tangent request, and the one
    // for the normal without position, fall in the same class, so both must come from the cache
    // and the device's count stays at 1.
    VertexDeclaration* normals = format.GetVertexDeclaration(device, kPos | kNormal);
    EXPECT_EQ(format.GetVertexDeclaration(device, kPos | kColor | kTangent), normals);
    EXPECT_EQ(format.GetVertexDeclaration(device, kNormal), normals);
    EXPECT_EQ(device.requested.size(), 1u);
    // Texture coordinate 1 together with a missing normal makes class 3, and position alone is
    // class 0. Each needs its own declaration, which brings the device's count from 1 to 3.
    EXPECT_NE(format.GetVertexDeclaration(device, kPos | kUV1 | kNormal), normals);
    EXPECT_NE(format.GetVertexDeclaration(device, kPos), normals);
    EXPECT_EQ(device.requested.size(), 3u);
}

// Native-job draws of one shared mesh ask its format from two job threads at
// once; the device is locked as the real one is, the format's cache is not.
TEST(MeshVertexFormat, TwoThreadsAskingForOneFormatsDeclarationsGetTheSameOnes)
{
    // Serialises calls into the recording base class, because both threads may reach the device at
    // the same moment while the format's cache is still empty.
    struct LockedDevice : DeclarationRecordingDevice
    {
        VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
        {
            std::lock_guard<std::mutex> guard(lock);
            return DeclarationRecordingDevice::GetVertexDeclaration(layout);
        }
        std::mutex lock;
    };
    // Five requests but only three classes: 0, 1, 3, 1, 1. Each thread therefore both fills
    // entries and finds ones already filled, by itself or by the other thread.
    const uint32_t requests[] = {kPos, kPos | kNormal, kPos | kUV1 | kNormal, kPos | kColor | kTangent, kNormal};
    constexpr size_t kRequests = sizeof requests / sizeof requests[0];
    LockedDevice device;
    // Each round builds a new format with an empty cache, so the first fill is contended again
    // every time. The device lives through all the rounds.
    for (int32_t round = 0; round < 20; ++round)
    {
        const MeshVertexFormat format(Layout({{kVertexAttributeTexCoord0, Record(0, 12, kVertexFormatFloat, 2)}}));
        // Each thread writes only its own row, so the array needs no lock. The main thread reads
        // it after both joins.
        VertexDeclaration* seen[2][kRequests] = {};
        // A starting gate: each thread counts itself in and then spins until the count reaches 0,
        // so neither begins asking before the other is running.
        std::atomic<int32_t> waiting{2};
        auto ask = [&](int32_t thread) {
            waiting.fetch_sub(1);
            while (waiting.load() != 0)
            {
            }
            for (size_t i = 0; i < kRequests; ++i)
                seen[thread][i] = format.GetVertexDeclaration(device, requests[i]);
        };
        // The lambda captures the round's locals by reference, so both threads must be joined
        // before the round ends.
        std::thread first(ask, 0), second(ask, 1);
        first.join();
        second.join();
        for (size_t i = 0; i < kRequests; ++i)
        {
            EXPECT_EQ(seen[0][i], seen[1][i]) << "request " << i;
            // A third request, made after both threads have finished, must still give the pointer
            // they saw; what stays in the cache has to match what was handed out.
            EXPECT_EQ(format.GetVertexDeclaration(device, requests[i]), seen[0][i]) << "request " << i;
        }
    }
}

// Cached declarations belong to the device that made them: once it is gone,
// a shared format asks the next device again instead of handing out the dead one's.
TEST(MeshVertexFormat, ADestroyedDevicesDeclarationsAreNotHandedOut)
{
    // The format comes from the manager and not from a local, so it outlives the first device and
    // keeps whatever it cached for it.
    const MeshVertexFormat* format = MeshVertexFormatManager::GetVertexFormat(Layout({{kVertexAttributeNormal, Record(0, 12, kVertexFormatFloat, 3)}}));
    {
        // The inner scope destroys this device before the next one is constructed. The second may
        // even be placed at the same address, so an address alone would not tell the two apart.
        DeclarationRecordingDevice first;
        ASSERT_NE(format->GetVertexDeclaration(first, kPos | kNormal), nullptr);
    }
    DeclarationRecordingDevice second;
    const VertexDeclaration* declaration = format->GetVertexDeclaration(second, kPos | kNormal);
    EXPECT_EQ(second.requested.size(), 1u) << "the second device was asked";
    // The second device can find a layout for the pointer only if it made the declaration itself.
    // The pointer is looked up, not dereferenced.
    EXPECT_NE(second.LayoutOf(declaration), nullptr);
}

TEST(MeshVertexFormat, ExtraStreamsFollowTheMainStreamsAndTakePriority)
{
    DeclarationRecordingDevice device;
    const MeshVertexFormat main(Layout({{kVertexAttributeColor, Record(1, 0, kVertexFormatUNorm8, 4)}}));
    // The records are given by position in the channel array: three empty entries, then colour as
    // the fourth. This format has no position channel and uses one stream.
    const MeshVertexFormat additional(VertexChannelsInfo{{{}, {}, {}, Record(0, 0, kVertexFormatUNorm8, 4)}});
    VertexChannelsInfo giLayout{};
    giLayout[kVertexAttributeTexCoord1] = Record(0, 0, kVertexFormatFloat, 2);
    // Using stream 5 makes this format count as six streams although only 0 and 5 hold data. Its
    // streams are numbered after two main and one additional, so stream 0 becomes 3.
    giLayout[kVertexAttributeTexCoord2] = Record(5, 0, kVertexFormatFloat, 2);
    const MeshVertexFormat gi(giLayout);

    const uint32_t requested = kPos | kColor | kUV1 | kUV2 | kNormal;
    VertexDeclaration* declaration = main.GetVertexDeclaration(device, requested, &additional, &gi);
    const VertexChannelsInfo* layout = device.LayoutOf(declaration);
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(SameRecord((*layout)[kVertexAttributePosition], kFloat3At0));
    // The additional colours replace the main ones, in the stream after the main two.
    EXPECT_TRUE(SameRecord((*layout)[kVertexAttributeColor], Record(2, 0, kVertexFormatUNorm8, 4)));
    EXPECT_TRUE(SameRecord((*layout)[kVertexAttributeTexCoord1], Record(3, 0, kVertexFormatFloat, 2)));
    // Stream 5 of the GI mesh would land on 8: dropped, so texture coordinate 2 reads 1.
    EXPECT_TRUE(SameRecord((*layout)[kVertexAttributeTexCoord2], Record(3, 0, kVertexFormatFloat, 2)));
    // Aliasing only runs from a lower coordinate to a higher one, so coordinate 0 cannot borrow
    // coordinate 1's record, and no default stream is left to supply it.
    EXPECT_FALSE((*layout)[kVertexAttributeTexCoord0].IsValid());
    // The default stream comes after all of them: 2 main + 1 additional + 6 GI streams leave no index for it.
    EXPECT_FALSE((*layout)[kVertexAttributeNormal].IsValid());

    // With extra formats nothing is cached: the device is asked every time.
    const size_t asked = device.requested.size();
    // The same pointer comes back although the device was asked again, because the device returns
    // one declaration for equal layouts.
    EXPECT_EQ(main.GetVertexDeclaration(device, requested, &additional, &gi), declaration);
    EXPECT_EQ(device.requested.size(), asked + 1);

    // Without the GI format there are 2 + 1 = 3 streams, so the default stream gets index 3 and
    // the missing normal reads its usual offset 8 there.
    const VertexChannelsInfo alone = BuildDrawChannelLayout(kPos | kNormal, main, &additional, nullptr);
    EXPECT_TRUE(SameRecord(alone[kVertexAttributeNormal], Record(3, 8, kVertexFormatUNorm8, 4)));
}

TEST(VertexDefaultStreams, TheDefaultStreamIsAppendedOnlyWhenNoAliasCovers)
{
    struct Case
    {
        uint32_t requested, available;
        bool appended;
    };
    // A texture coordinate is covered by itself or by a lower one: 2 is served by 0 or by 1, but 0
    // is not served by 1. Any other requested channel the mesh lacks needs the stream.
    const Case cases[] = {
        {kPos | kUV0, kPos | kUV0, false},
        {kPos | kColor, kPos, true},
        {kPos | kIndices, kPos, true},
        {kPos | kUV2, kPos | kUV0, false},
        {kPos | kUV2, kPos | kUV1, false},
        {kPos | kUV0, kPos | kUV1, true},
        {kPos | kUV1, kPos, true},
        {kUV0, 0, true},
    };
    DeclarationRecordingDevice device;
    for (const Case& c : cases)
    {
        DrawBuffers streams;
        // Pretends the mesh has bound one stream, so an appended default buffer must land at index
        // 1.
        streams.vertexStreamCount = 1;
        AddDefaultChannelStream(device, streams, c.requested, c.available);
        EXPECT_EQ(streams.vertexStreamCount, c.appended ? 2u : 1u) << std::hex << c.requested << " of " << c.available;
        if (c.appended)
        {
            EXPECT_EQ(streams.vertexBuffers[1], device.GetDefaultVertexBuffer(0));
        }
    }
    // With every slot taken the call must leave the count alone, even though the missing colour
    // would otherwise append a stream.
    DrawBuffers full;
    full.vertexStreamCount = kMaxDrawVertexStreams;
    AddDefaultChannelStream(device, full, kPos | kColor, kPos);
    EXPECT_EQ(full.vertexStreamCount, uint32_t(kMaxDrawVertexStreams));
}

TEST(VertexDefaultStreams, MissingDefaultChannels)
{
    EXPECT_EQ(GetMissingDefaultChannels(kPos | kNormal | kColor, kPos), kNormal | kColor);
    // An uncovered texture coordinate is reported as coordinate 0, whichever one was asked for,
    // since the higher ones can alias it. Once the mesh has coordinate 0, nothing is missing.
    // Blend weights are not reported at all.
    EXPECT_EQ(GetMissingDefaultChannels(kPos | kUV3, kPos), kUV0);
    EXPECT_EQ(GetMissingDefaultChannels(kPos | kUV3, kPos | kUV0), 0u);
    EXPECT_EQ(GetMissingDefaultChannels(kPos | kWeights, kPos), 0u);
}

TEST(VertexDefaultStreams, SimpleDeclarationsNumberEachDefaultStreamOnFirstUse)
{
    DeclarationRecordingDevice device;
    const VertexChannelsInfo own = Layout({{kVertexAttributeTexCoord0, Record(0, 12, kVertexFormatFloat, 2)}});
    const uint32_t requested = kPos | kNormal | kTangent | kColor | kUV0;

    // The fourth argument is the index of the first default stream, the last one chooses separate
    // float normals and tangents. The normal takes stream 1 on first use, the tangent shares it at
    // offset 12 after three floats, and colour then opens stream 2. The mesh's own texture
    // coordinate keeps its record.
    const VertexChannelsInfo* split = device.LayoutOf(GetSimpleVertexDeclaration(own, device, requested, 1, true));
    ASSERT_NE(split, nullptr);
    EXPECT_TRUE(SameRecord((*split)[kVertexAttributeNormal], Record(1, 0, kVertexFormatFloat, 3)));
    EXPECT_TRUE(SameRecord((*split)[kVertexAttributeTangent], Record(1, 12, kVertexFormatFloat, 4)));
    EXPECT_TRUE(SameRecord((*split)[kVertexAttributeColor], Record(2, 4, kVertexFormatUNorm8, 4)));
    EXPECT_TRUE(SameRecord((*split)[kVertexAttributeTexCoord0], own[kVertexAttributeTexCoord0]));

    // Without the split, normals and colours all come from the one packed stream, so a single
    // index, 1, serves both.
    const VertexChannelsInfo* packed = device.LayoutOf(GetSimpleVertexDeclaration(own, device, requested, 1, false));
    ASSERT_NE(packed, nullptr);
    EXPECT_TRUE(SameRecord((*packed)[kVertexAttributeNormal], Record(1, 8, kVertexFormatUNorm8, 4)));
    EXPECT_TRUE(SameRecord((*packed)[kVertexAttributeColor], Record(1, 4, kVertexFormatUNorm8, 4)));

    // The streams a draw appends come in the same order.
    DrawBuffers streams;
    // The order of the buffers must match the numbering in the split declaration, or a draw would
    // read normals from the colour data. No mesh stream is bound here, so the two land at 0 and 1:
    // buffer 1 with the float normals and tangents first, then the packed buffer 0.
    AddDefaultChannelStreams(device, streams, requested, kPos | kUV0, true);
    ASSERT_EQ(streams.vertexStreamCount, 2u);
    EXPECT_EQ(streams.vertexBuffers[0], device.GetDefaultVertexBuffer(1));
    EXPECT_EQ(streams.vertexBuffers[1], device.GetDefaultVertexBuffer(0));
}

TEST(StaticVertexFormat, DeclarationsResolveToSharedFormatsWhileGraphicsIsUp)
{
    // Declared before the formats that register in it, so it is destroyed after them.
    StaticVertexFormatTable table;
    const StaticVertexFormat fromMask(kPos | kColor | kUV0, table);
    // A layout with no position channel, which shows that a format declared from a layout is taken
    // as given and not completed.
    const VertexChannelsInfo skinning = [] {
        VertexChannelsInfo layout{};
        layout[kVertexAttributeTexCoord4] = Record(0, 0, kVertexFormatFloat, 3);
        return layout;
    }();
    const StaticVertexFormat fromLayout(skinning, table);
    EXPECT_EQ(fromMask.GetVertexFormat(), nullptr);

    table.Resolve();
    ASSERT_NE(fromMask.GetVertexFormat(), nullptr);
    // Channels built from a mask are packed into stream 0 one after another: position takes bytes
    // 0 to 11, colour 12 to 15, and texture coordinate 0 starts at 16.
    const VertexChannelsInfo& packed = fromMask.GetVertexFormat()->GetChannels();
    EXPECT_TRUE(SameRecord(packed[kVertexAttributePosition], kFloat3At0));
    EXPECT_TRUE(SameRecord(packed[kVertexAttributeColor], Record(0, 12, kVertexFormatUNorm8, 4)));
    EXPECT_TRUE(SameRecord(packed[kVertexAttributeTexCoord0], Record(0, 16, kVertexFormatFloat, 2)));
    EXPECT_EQ(fromMask.GetVertexFormat()->GetAvailableChannels(), kPos | kColor | kUV0);
    // Resolving goes through the manager's sharing, so a static format and a direct lookup of the
    // same layout give the same pointer.
    EXPECT_EQ(fromLayout.GetVertexFormat(), MeshVertexFormatManager::GetVertexFormat(skinning));

    table.Release();
    EXPECT_EQ(fromMask.GetVertexFormat(), nullptr);
    EXPECT_EQ(fromLayout.GetVertexFormat(), nullptr);
}

TEST(StaticVertexFormat, DeclarationsPastTheTableAreRefusedAndReported)
{
    StaticVertexFormatTable table;
    // Held by pointer so that each format stays at its address while the vector grows.
    std::vector<std::unique_ptr<StaticVertexFormat>> declared;
    // Every format has the same mask, yet each takes an entry of its own: the table counts
    // declarations, not distinct layouts.
    for (uint32_t i = 0; i < StaticVertexFormatTable::kCapacity + 2; ++i)
        declared.push_back(std::make_unique<StaticVertexFormat>(kPos, table));
    EXPECT_EQ(table.GetCount(), StaticVertexFormatTable::kCapacity);
    EXPECT_EQ(table.GetRefusedCount(), 2u);

    // The capture is set up before Resolve because that call is where the refusals are expected to
    // be logged, not the declarations themselves.
    LogCapture log;
    table.Resolve();
    EXPECT_TRUE(log.Contains("More than 20 static vertex formats were declared; 2 of them are not available."));
    // Checks both sides of the limit: with 20 entries, index 19 is the last one resolved and index
    // 20 the first refused, which stays null even after Resolve.
    EXPECT_NE(declared[StaticVertexFormatTable::kCapacity - 1]->GetVertexFormat(), nullptr);
    EXPECT_EQ(declared[StaticVertexFormatTable::kCapacity]->GetVertexFormat(), nullptr);
}
