#pragma once
// A device that keeps what instanced drawing hands it: resized constant
// buffers, uploaded instancing buffers, draws and the base-instance values.

#include <cstring>
#include <map>
#include <vector>

#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

class InstancingTestDevice : public StubGfxDevice
{
public:
    struct Resize
    {
        std::vector<uint64_t> keys;
        std::vector<int32_t> sizes;
        int32_t instanceCount;
    };
    struct Upload
    {
        uint64_t key;
        std::vector<uint8_t> bytes;
    };
    struct Draw
    {
        std::vector<DrawBuffersRange> ranges;
        float baseInstance;
    };

    std::vector<Resize> resizes;
    std::vector<Upload> uploads;
    std::vector<Draw> draws;
    std::vector<bool> frontFaceFlips;
    int32_t worldMatrixSets = 0;
    float lastBaseInstance = -1.0f;
    // Names set as arrays by the last sheet applied.
    std::vector<FastPropertyName> lastSheetArrays;
    // As a device that renames a buffer when it resizes it: the key each buffer
    // answers to now, by the buffer's id (the low half of its key), and the
    // resizes and uploads that named a buffer by a key it no longer answers to.
    std::map<uint32_t, uint64_t> currentKeys;
    int32_t staleKeyUses = 0;

    void SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t instanceCount) override
    {
        Resize resize{{}, {}, instanceCount};
        for (int32_t i = 0; i < count; ++i)
        {
            resize.keys.push_back(ConstantBufferHandleKey(buffers[i]));
            resize.sizes.push_back(int32_t(bindInfos[i] >> 32));
            if (UseKey(ConstantBufferHandleKey(buffers[i])))
            {
                currentKeys[uint32_t(bindInfos[i])] = bindInfos[i];
            }
        }
        resizes.push_back(resize);
    }
    void UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size) override
    {
        UseKey(ConstantBufferHandleKey(buffer));
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uploads.push_back({ConstantBufferHandleKey(buffer), std::vector<uint8_t>(bytes, bytes + size)});
    }
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        const int32_t index = sheet.FindPropertyIndex(g_BaseInstanceIDName, kShaderPropertyFloat);
        if (index >= 0)
            lastBaseInstance = sheet.GetFloatAt(index);
        lastSheetArrays.clear();
        for (int32_t i = 0; i < sheet.GetPropertyCount(); ++i)
            if (ShaderPropertyDescriptor::ArraySize(sheet.GetDescriptor(i)) > 1)
                lastSheetArrays.push_back(sheet.GetPropertyName(i));
    }
    void SetFrontFaceFlip(bool flip) override { frontFaceFlips.push_back(flip); }
    void SetWorldMatrixAndType(const Matrix4x4f&, uint32_t, const void*) override { ++worldMatrixSets; }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange* ranges, int32_t rangeCount,
                     VertexDeclaration*) override
    {
        draws.push_back({std::vector<DrawBuffersRange>(ranges, ranges + rangeCount), lastBaseInstance});
    }

    // False, counted, when the buffer named by `key` answers to another key.
    bool UseKey(uint64_t key)
    {
        const auto found = currentKeys.emplace(uint32_t(key), key).first;
        if (found->second == key)
        {
            return true;
        }
        ++staleKeyUses;
        return false;
    }

    // Value `component` of instance `instance` of an entry, read from upload `upload`.
    template <typename T>
    T Read(size_t upload, const InstancedPropertyEntry& entry, uint32_t instance, uint32_t component) const
    {
        T value;
        std::memcpy(&value, uploads[upload].bytes.data() + entry.offset + instance * entry.stride + component * sizeof(T), sizeof(T));
        return value;
    }
};
