// Scene descriptions of any bytes: each one is read or refused with a message
// that names the file, never a crash.
#include <cstdint>
#include <string>

#include "tools/vistrel-pack/SceneDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string json(reinterpret_cast<const char*>(bytes), size);
    SceneDescription description;
    std::string error;
    if (ParseSceneDescription(json, "fuzz/scene.json", description, error))
    {
        if (description.scenes.empty() || description.folder != "fuzz")
            __builtin_trap();
    }
    else if (error.rfind("fuzz/scene.json:", 0) != 0 || error.size() <= sizeof "fuzz/scene.json:")
        __builtin_trap();
    return 0;
}
