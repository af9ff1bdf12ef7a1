#pragma once
// Arrays, volumes and cube arrays as data files store them, written from the
// documented field tables, with the damaged forms a reader must refuse. Shared by
// the transfer tests and the fuzz targets' seed writer.

#include <functional>
#include <vector>

#include "files/serialization/StreamingInfo.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureSettings.h"
#include "objects/types/ObjectTransfer.h"
#include "graphics/textures/tests/StoredTextureFields.h"

enum class FlatTextureKind
{
    kArray,
    kVolume,
    kCubeArray,
};

struct StoredFlatTexture : StoredTextureFields
{
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        constexpr TransferMetaFlags kNotEditable = 0x10;
        transfer.SetVersion(version);
        TransferTextureFields(transfer);
        transfer.Transfer(colorSpace, "m_ColorSpace", kNotEditable);
        transfer.Transfer(format, "m_Format", kNotEditable);
        transfer.Transfer(width, "m_Width", kNotEditable);
        if (kind != FlatTextureKind::kCubeArray)
            transfer.Transfer(height, "m_Height", kNotEditable);
        transfer.Transfer(depth, kind == FlatTextureKind::kCubeArray ? "m_CubemapCount" : "m_Depth", kNotEditable);
        if (kind == FlatTextureKind::kVolume && version <= 1)
            transfer.Transfer(mipMap, "m_MipMap");
        else
            transfer.Transfer(mipCount, "m_MipCount", kind == FlatTextureKind::kVolume ? kNotEditable | kAlignBytesFlag : kNotEditable);
        transfer.Transfer(dataSize, "m_DataSize", kNotEditable);
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(usageMode, "m_UsageMode");
        transfer.Transfer(readable, "m_IsReadable", kAlignBytesFlag);
        uint32_t size = static_cast<uint32_t>(image.size());
        transfer.TransferTypeless(&size, "image data", kHideInEditorMask);
        transfer.TransferTypelessData(size, image.data());
        TransferStreamingInfo(transfer, streamData, "m_StreamData");
    }

    const char* ClassName() const
    {
        return kind == FlatTextureKind::kArray ? "Texture2DArray" : kind == FlatTextureKind::kVolume ? "Texture3D" : "CubemapArray";
    }
    // The bytes the description calls for.
    uint64_t ExpectedSize() const
    {
        switch (kind)
        {
            case FlatTextureKind::kArray: return ComputeMipChainSize(width, height, 1, format, mipCount) * static_cast<uint64_t>(depth);
            case FlatTextureKind::kVolume: return ComputeMipChainSize(width, height, depth, format, mipCount);
            case FlatTextureKind::kCubeArray: return ComputeMipChainSize(width, width, 1, format, mipCount) * static_cast<uint64_t>(depth) * 6;
        }
        return 0;
    }
    // Sizes the data to the description, filled with a pattern.
    void Fill()
    {
        dataSize = static_cast<uint32_t>(ExpectedSize());
        image = Pattern(dataSize);
    }
    static std::vector<uint8_t> Pattern(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }
    // An 8x4 RGBA8 texture of two elements (slices, volume slices or cubemaps) with full mips.
    static StoredFlatTexture Make(FlatTextureKind kind)
    {
        StoredFlatTexture stored;
        stored.kind = kind;
        stored.version = kind == FlatTextureKind::kVolume ? 3 : 2;
        stored.mipCount = 4;
        stored.Fill();
        return stored;
    }

    FlatTextureKind kind = FlatTextureKind::kArray;
    int version = 2;
    int32_t colorSpace = 0;
    GraphicsFormat format = 8;
    int32_t width = 8, height = 4, depth = 2;
    int32_t mipCount = 1;
    bool mipMap = false;
    uint32_t dataSize = 0;
    GLTextureSettings settings;
    int32_t usageMode = 2;
    bool readable = true;
    std::vector<uint8_t> image;
    StreamingInfo streamData;
};

struct DamagedFlatTextureCase
{
    const char* name;
    std::function<void(StoredFlatTexture&)> damage;
    const char* message; // what the error log says
};

inline std::vector<DamagedFlatTextureCase> DamagedFlatTextureCases()
{
    return {
        {"data size off the description", [](StoredFlatTexture& s) { s.dataSize = 100; }, "do not describe each other"},
        {"fewer bytes than the data size", [](StoredFlatTexture& s) { s.image.resize(64); }, "64 bytes of image data where"},
        {"more bytes than the data size", [](StoredFlatTexture& s) { s.image.resize(s.image.size() + 4); }, "bytes of image data where"},
        {"streamed bytes of a readable texture", [](StoredFlatTexture& s) { s.image.clear(); }, "0 bytes of image data where"},
        {"width beyond every limit", [](StoredFlatTexture& s) { s.width = 40000; }, "do not describe each other"},
        {"negative width", [](StoredFlatTexture& s) { s.width = -8; }, "do not describe each other"},
        {"negative height", [](StoredFlatTexture& s) { s.height = -4, s.width = s.kind == FlatTextureKind::kCubeArray ? -4 : s.width; },
         "do not describe each other"},
        {"huge element count", [](StoredFlatTexture& s) { s.depth = 1 << 30; }, "do not describe each other"},
        {"format past the last", [](StoredFlatTexture& s) { s.format = 500; }, "do not describe each other"},
        {"no mips", [](StoredFlatTexture& s) { s.mipCount = 0; }, "do not describe each other"},
        {"more mips than the size has", [](StoredFlatTexture& s) { s.mipCount = 9; }, "do not describe each other"},
        // 1048578 slices of 2284 x 1925585868 RGBA8 texels: 2^64 + 128 bytes, 128 once wrapped.
        {"sizes whose byte total wraps",
         [](StoredFlatTexture& s) {
             s.width = 2284, s.height = 1925585868, s.depth = 1048578, s.mipCount = 1;
             s.dataSize = 128, s.image = StoredFlatTexture::Pattern(128);
         },
         "do not describe each other"},
        {"size description of 2 GB", [](StoredFlatTexture& s) { s.width = s.height = 2048, s.depth = 400, s.mipCount = 1; },
         "do not describe each other"},
    };
}
