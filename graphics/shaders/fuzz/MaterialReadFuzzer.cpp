// Serialized material data read into a fresh material by either read (first
// byte even: streamed, odd: type-checked against the material's own tree),
// then written again, so whatever a read accepts must also write.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderTags.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    InitPropertyNameTable();
    InitShaderTags();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* material = static_cast<Material*>(Object::CreateOfType(Material::GetTypeInfo(), &Material::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*material, data, size);
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    material->TransferStreamedWrite(write);
    write.EndWriting();
    Object::DestroyAndUnregister(material);
    return 0;
}
