// Writes the seed corpus of the compute shader reader's fuzz target: a shader
// using every field, one with a repeated variant key and a kernel without code.
// Run: graphics_compute_shaders_fuzz_seeds <source folder>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/tests/ComputeShaderTestKernels.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
// Serializes a new shader holding just this one variant into memory and hands the bytes to the
// seed writer under the given name; returns false if either the serialization or the file writing
// fails.
bool SaveShader(const std::string& folder, const std::string& name, const ComputeShaderPlatformVariant& variant)
{
    auto* shader = static_cast<ComputeShader*>(
        Object::CreateOfType(ComputeShader::GetTypeInfo(), &ComputeShader::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    shader->SetName("Seed");
    shader->GetPlatformVariants().push_back(variant);
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    shader->TransferStreamedWrite(write);
    // A failed EndWriting short-circuits, so no seed is written from incomplete bytes; the result
    // is kept so the shader is destroyed on both paths.
    const bool ok = write.EndWriting() && WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
    Object::DestroyAndUnregister(shader);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/shaders/fuzz/corpus/graphics_compute_shader_read_fuzzer");
    if (folder.empty())
        return 2;
    // Needed before SaveShader, which creates its shader through the object model.
    StartObjectModel();
    InitPropertyNameTable();
    bool ok = SaveShader(folder, "every-field", FilledVariant());
    ComputeShaderPlatformVariant repeated = FilledVariant();
    repeated.targetRenderer = 4;
    ComputeShaderKernelParent& kernel = repeated.kernels[0];
    kernel.variantMap.push_back(kernel.variantMap[0]);
    // If the map began with one entry, index 1 is the copy just added: both entries share a key,
    // but only the second has empty code.
    kernel.variantMap[1].second.code.clear();
    // SaveShader stands left of && so this seed is attempted even when the first failed, while ok
    // still remembers that failure for the exit code.
    ok = SaveShader(folder, "repeated-key-no-code", repeated) && ok;
    return ok ? 0 : 1;
}
