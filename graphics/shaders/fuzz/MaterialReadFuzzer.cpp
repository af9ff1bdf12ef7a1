// Serialized material data read into a fresh material by either read (bit 0 of
// the first byte clear: streamed, set: type-checked against the material's own
// tree), then written again, so whatever a read accepts must also write.
// With bit 1 of the first byte set, the next four bytes (little-endian) give the
// length of a shader input (its own first byte picks its read), loaded first as
// the loader does it; the material then names that shader, is woken against it
// (its saved properties applied to the shader's sheet), prepared for drawing,
// read back by every property the shader declares, and written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/threads/Thread.h"
#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "graphics/shaders/fuzz/ShaderFuzzDevice.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
// Every read of a property the shader declares, by the kind it declares.
void ReadDeclaredProperties(Material& material, const Shader& shader)
{
    for (const SerializedProperty& property : shader.GetPropertyInfo())
    {
        const FastPropertyName name(property.m_Name.c_str());
        material.HasProperty(name);
        material.GetFloat(name);
        material.GetInt(name);
        material.GetColor(name);
        material.GetMatrix(name);
        material.GetTexture(name);
        material.GetTextureScaleAndOffset(name);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    SetCurrentThreadAsMainThread();
    InitPropertyNameTable();
    InitShaderTags();
    StartShaderFuzzDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool withShader = (data[0] & 2) != 0;
    uint32_t shaderLength = 0;
    if (withShader)
    {
        if (size < 5)
            return 0;
        for (int i = 0; i < 4; ++i)
            shaderLength |= uint32_t(data[1 + i]) << (8 * i);
        // The material's read byte stays in front of its data.
        shaderLength = uint32_t(std::min<size_t>(shaderLength, size - 5));
    }
    ShaderNameRegistry* registry = nullptr;
    Shader* shader = nullptr;
    if (withShader)
    {
        registry = static_cast<ShaderNameRegistry*>(
            Object::CreateOfType(ShaderNameRegistry::GetTypeInfo(), &ShaderNameRegistry::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        SetManagerInContext(ManagerContext::kShaderNameRegistry, registry);
        shader = static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
        ReadObjectFromFuzzInput(*shader, data + 5, shaderLength);
        shader->AfterSerializedRead();
        shader->AwakeFromLoad(0);
        registry->SetShaderName(shader->GetInstanceID(), shader->GetName());
    }
    const uint8_t* materialData = data;
    size_t materialSize = size;
    std::vector<uint8_t> materialBytes;
    if (withShader)
    {
        // The first byte picks the material's read; its data follows the shader's.
        materialBytes.push_back(data[0]);
        materialBytes.insert(materialBytes.end(), data + 5 + shaderLength, data + size);
        materialData = materialBytes.data();
        materialSize = materialBytes.size();
    }
    auto* material = static_cast<Material*>(Object::CreateOfType(Material::GetTypeInfo(), &Material::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*material, materialData, materialSize);
    if (shader != nullptr)
    {
        material->SetShaderInstanceID(shader->GetInstanceID());
        material->AwakeFromLoad(0);
        material->AcquireSharedMaterialData()->Release();
        ReadDeclaredProperties(*material, *shader);
    }
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    material->TransferStreamedWrite(write);
    write.EndWriting();
    Object::DestroyAndUnregister(material);
    if (shader != nullptr)
    {
        Object::DestroyAndUnregister(shader);
        Shader::ProcessPendingResets();
        SetManagerInContext(ManagerContext::kShaderNameRegistry, nullptr);
        Object::DestroyAndUnregister(registry);
    }
    return 0;
}
