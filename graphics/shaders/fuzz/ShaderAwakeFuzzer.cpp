// Serialized shader data read into a fresh shader by either read (bit 0 of the
// first byte clear: streamed, set: type-checked) and loaded the way the loader
// does it: the after-read hook, then the awake that builds subshaders, passes
// and stage programs from the parsed form and the program blob. Every pass then
// selects its variants, once with no keywords and once with each variant's own,
// which makes the device programs; shaders queued for a reset are reset.
// With bit 1 of the first byte set, the next four bytes (little-endian) give the
// length of a companion input, loaded first, that the main shader may take
// passes from or fall back to; both select and are reset, then the companion
// is destroyed before the main shader selects again. With bit 2
// set, the main shader is read and woken again from its bytes (a reload) while
// the companion still lives, and selects once more. With bit 3 set, the main
// shader's reads and their preparation run on a loading thread. With bit 4
// set, the companion is read first but woken after the main shader, so a main
// shader naming it builds it on demand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "core/threads/Thread.h"
#include "files/fuzz/FuzzSample.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "graphics/shaders/fuzz/ShaderFuzzDevice.h"
#include "objects/fuzz/ObjectReadFuzzing.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
// Bounds the selections of one input: each variant's keywords are tried on every program of its pass.
constexpr int32_t kMaxVariantsTried = 64;

void SelectEveryPass(Shader& shader)
{
    RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr)
        return;
    for (size_t s = 0; s < runtime->subShaders.size(); ++s)
    {
        dynamic_array<SubShaderPassEntry>& passes = runtime->subShaders[s]->passes;
        for (size_t p = 0; p < passes.size(); ++p)
        {
            ShaderPass& pass = *passes[p].pass;
            const LocalKeywordState none(shader.GetKeywordSpace(), MemLabelId::Shader);
            LocalKeywordState translated(MemLabelId::Shader);
            PassProgramSelection selection;
            SelectPassPrograms(pass.state, &shader, KeywordsForPass(pass, &shader, int32_t(s), int32_t(p), none, translated), selection);
            for (int32_t stage = 1; stage < kShaderStageCount; ++stage)
            {
                ShaderProgram* program = pass.state.programs[stage];
                if (program == nullptr)
                    continue;
                const int32_t count = std::min(program->GetVariantCount(), kMaxVariantsTried);
                for (int32_t i = 0; i < count; ++i)
                {
                    GetSubProgram(*program, i, &shader);
                    const LocalKeywordState keywords(program->GetVariantKeywords(i));
                    SelectPassPrograms(pass.state, &shader, keywords, selection);
                }
            }
        }
    }
}

Shader* NewShader()
{
    return static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
}

// Read and after-read hook, as the loader does for a new or a reloaded shader;
// a loading thread reads and prepares aside, the awake publishes. The registry
// knows the shader by its name after the read (a read aside names it at the
// awake), so a shader can name itself or one not yet awoken.
void Read(Shader& shader, const uint8_t* data, size_t size, bool onLoadingThread, ShaderNameRegistry& registry)
{
    auto read = [&shader, data, size] {
        ReadObjectFromFuzzInput(shader, data, size);
        shader.AfterSerializedRead();
    };
    if (onLoadingThread)
        std::thread(read).join();
    else
        read();
    registry.SetShaderName(shader.GetInstanceID(), shader.GetName());
}

void Awake(Shader& shader, ShaderNameRegistry& registry)
{
    shader.AwakeFromLoad(0);
    registry.SetShaderName(shader.GetInstanceID(), shader.GetName());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    SetCurrentThreadAsMainThread();
    StartShaderFuzzDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool withCompanion = (data[0] & 2) != 0, readTwice = (data[0] & 4) != 0, onLoadingThread = (data[0] & 8) != 0,
               companionLate = (data[0] & 16) != 0;
    uint32_t companionLength = 0;
    if (withCompanion)
    {
        if (size < 5)
            return 0;
        for (int i = 0; i < 4; ++i)
            companionLength |= uint32_t(data[1 + i]) << (8 * i);
        data += 5, size -= 5;
        companionLength = uint32_t(std::min<size_t>(companionLength, size));
    }
    auto* registry = static_cast<ShaderNameRegistry*>(
        Object::CreateOfType(ShaderNameRegistry::GetTypeInfo(), &ShaderNameRegistry::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    SetManagerInContext(ManagerContext::kShaderNameRegistry, registry);
    Shader* companion = nullptr;
    if (withCompanion)
    {
        companion = NewShader();
        Read(*companion, data, companionLength, false, *registry);
        data += companionLength, size -= companionLength;
        if (!companionLate)
            Awake(*companion, *registry);
    }
    Shader* shader = NewShader();
    Read(*shader, data, size, onLoadingThread, *registry);
    Awake(*shader, *registry);
    if (companion != nullptr && companionLate)
        Awake(*companion, *registry);
    SelectEveryPass(*shader);
    if (companion != nullptr)
        SelectEveryPass(*companion);
    Shader::ProcessPendingResets();
    if (readTwice)
    {
        Read(*shader, data, size, onLoadingThread, *registry);
        Awake(*shader, *registry);
        SelectEveryPass(*shader);
    }
    if (companion != nullptr)
        Object::DestroyAndUnregister(companion);
    SelectEveryPass(*shader);
    Object::DestroyAndUnregister(shader);
    Shader::ProcessPendingResets();
    SetManagerInContext(ManagerContext::kShaderNameRegistry, nullptr);
    Object::DestroyAndUnregister(registry);
    return 0;
}
