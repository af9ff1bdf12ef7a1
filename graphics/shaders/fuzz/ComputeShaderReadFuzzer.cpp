// Serialized compute shader data read into a fresh compute shader by either
// read (first byte even: streamed, odd: type-checked against its own tree),
// its run-time state built, then written again.
#include <cstddef>
#include <cstdint>

#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/FastPropertyName.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/types/ObjectModelStartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    InitPropertyNameTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* shader = static_cast<ComputeShader*>(
        Object::CreateOfType(ComputeShader::GetTypeInfo(), &ComputeShader::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    ReadObjectFromFuzzInput(*shader, data, size);
    shader->AwakeFromLoad(0);
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    shader->TransferStreamedWrite(write);
    write.EndWriting();
    Object::DestroyAndUnregister(shader);
    return 0;
}
