// Writes the seed corpora of the array, volume, cube-array and cubemap readers' fuzz
// targets: sound stored textures (mips, compressed, older layouts, streamed pixels),
// one damaged texture per check a reader makes and written cubemaps, each for the
// streamed and the type-checked pass (first byte 0 or 1).
// Run: graphics_textures_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/tests/StoredFlatTexture.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
// Serializes one texture into memory and passes the bytes on as seeds. Cubemaps are objects and
// write themselves through TransferStreamedWrite, while a StoredFlatTexture only offers Transfer.
template<class Stored>
bool Save(const std::string& folder, const std::string& name, Stored& stored)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    if constexpr (std::is_base_of_v<Object, Stored>)
        stored.TransferStreamedWrite(write);
    else
        stored.Transfer(write);
    // The writer has to finish before the bytes are taken; if it fails, no seed is written.
    return write.EndWriting() && WriteReadPassSeeds(folder, name, bytes.data(), bytes.size());
}

// Every seed starts from a newly made texture of the kind, so a change for one never leaks into
// the next. The fuzzer name picks the corpus folder.
bool SaveKind(const std::string& source, FlatTextureKind kind, const char* fuzzer)
{
    const std::string folder = source + "/graphics/textures/fuzz/corpus/" + fuzzer;
    StoredFlatTexture sound = StoredFlatTexture::Make(kind);
    bool ok = Save(folder, "rgba8-mips", sound);
    StoredFlatTexture compressed = StoredFlatTexture::Make(kind);
    compressed.format = 97; // DXT1
    compressed.width = compressed.height = 8;
    // Fill has to follow the new format and size. At 8 by 8, DXT1 has four blocks of 8 bytes, so
    // the top level takes 32 bytes.
    compressed.Fill();
    // Save stands before ok so that it still runs after an earlier failure; one bad seed does not
    // hold back the others.
    ok = Save(folder, "dxt1-mips", compressed) && ok;
    StoredFlatTexture streamed = StoredFlatTexture::Make(kind);
    // Leaves no pixels inline, only the path of the file that would hold them.
    streamed.readable = false, streamed.image.clear(), streamed.streamData.path = "a.resS";
    ok = Save(folder, "streamed", streamed) && ok;
    StoredFlatTexture older = StoredFlatTexture::Make(kind);
    older.version = 1, older.format = 4, older.mipMap = true;
    ok = Save(folder, "version1", older) && ok;
    for (const DamagedFlatTextureCase& damaged : DamagedFlatTextureCases())
    {
        StoredFlatTexture stored = StoredFlatTexture::Make(kind);
        damaged.damage(stored);
        std::string name = std::string("damaged-") + damaged.name;
        // Case names may contain spaces, which become dashes in the file name: a case called "a b"
        // is saved as damaged-a-b.
        for (char& c : name)
            c = c == ' ' ? '-' : c;
        ok = Save(folder, name, stored) && ok;
    }
    return ok;
}

// Cubemaps in three formats, with and without mips.
bool SaveCubemaps(const std::string& source)
{
    const std::string folder = source + "/graphics/textures/fuzz/corpus/graphics_cubemap_read_fuzzer";
    struct Made
    {
        const char* name;
        GraphicsFormat format;
        uint32_t flags;
    };
    bool ok = true;
    for (const Made& made : {Made{"rgba8-mips", 8, kTextureCreateMipChain}, Made{"dxt1", 97, 0}, Made{"rgb8-mips", 7, kTextureCreateMipChain}})
    {
        auto* cubemap = static_cast<Cubemap*>(
            Object::CreateOfType(Cubemap::GetTypeInfo(), &Cubemap::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        // A cubemap that fails to initialize is not saved, but it is still destroyed below and the
        // remaining formats still run.
        ok = cubemap->InitTexture(8, 8, made.format, made.flags, -1, nullptr) && Save(folder, made.name, *cubemap) && ok;
        Object::DestroyAndUnregister(cubemap);
    }
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    // Must come before SaveCubemaps, which creates real objects by type.
    StartObjectModel();
    bool ok = SaveKind(argv[1], FlatTextureKind::kArray, "graphics_texture2darray_read_fuzzer");
    ok = SaveCubemaps(argv[1]) && ok;
    ok = SaveKind(argv[1], FlatTextureKind::kVolume, "graphics_texture3d_read_fuzzer") && ok;
    ok = SaveKind(argv[1], FlatTextureKind::kCubeArray, "graphics_cubemaparray_read_fuzzer") && ok;
    // Exit code 1 means that at least one seed failed, although all were attempted; 2 is kept for
    // wrong arguments.
    return ok ? 0 : 1;
}
