// Writes the seed corpus of the stored light reader: a reset light of every
// type, one whose colour holds a channel that is no number and a spot light whose
// inner angle is no number, each for both reads.
// Run: lighting_lights_fuzz_seeds <source folder>
#include <cmath>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "lighting/lights/Light.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
// The light's streamed bytes behind first byte 0 (streamed read) and 1 (type-checked read).
bool Save(const std::string& folder, const std::string& name, int32_t type, void (*damage)(SharedLightData&) = nullptr)
{
    Light& light = *static_cast<Light*>(
        Object::CreateOfType(Light::GetTypeInfo(), &Light::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
    light.Reset();
    light.SetType(type);
    // Past the setters, which would drop a NaN: as a damaged file stores it.
    if (damage != nullptr)
        damage(const_cast<SharedLightData&>(light.GetSharedData()));
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    light.TransferStreamedWrite(write);
    bool ok = write.EndWriting();
    for (uint8_t pass = 0; pass <= 1; ++pass)
    {
        std::vector<uint8_t> seed(1, pass);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        ok = WriteSeedFile(folder, name + (pass == 0 ? ".streamed" : ".checked"), seed.data(), seed.size()) && ok;
    }
    Object::DestroyAndUnregister(&light);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "lighting/lights/fuzz/corpus/lighting_light_read_fuzzer");
    if (folder.empty())
        return 2;
    StartObjectModel();
    bool ok = Save(folder, "spot", kLightSpot);
    ok = Save(folder, "directional", kLightDirectional) && ok;
    ok = Save(folder, "point", kLightPoint) && ok;
    ok = Save(folder, "rectangle", kLightRectangle) && ok;
    ok = Save(folder, "disc", kLightDisc) && ok;
    ok = Save(folder, "nan-green", kLightDirectional, [](SharedLightData& d) { d.m_Color = ColorRGBA(1, NAN, 1, 1); }) && ok;
    ok = Save(folder, "nan-inner-angle", kLightSpot, [](SharedLightData& d) { d.m_InnerSpotAngle = NAN; }) && ok;
    StopObjectModel();
    return ok ? 0 : 1;
}
