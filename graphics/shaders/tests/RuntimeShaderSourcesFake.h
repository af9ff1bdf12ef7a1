/*
 * Installs substitute sources for building runtime shaders while one instance lives. The
 * constructor publishes the instance in a static pointer and registers the hooks, which reach the
 * maps, the keyword space and the record of created programs through it; the destructor undoes
 * both. Tests fill the public members before building and read them afterwards. One instance may
 * live at a time, since a second would take over the pointer.
 */
#pragma once
// Stand-ins for what runtime shaders take from the stage program builder and
// the shader object: stage programs with one empty variant per stored variant,
// Metal's stage exclusion, and runtime shaders and keyword spaces by shader.

#include <map>
#include <utility>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"

class RuntimeShaderSourcesFake
{
public:
    RuntimeShaderSourcesFake()
    {
        // Set before the hooks are registered, because they capture nothing and dereference this
        // pointer.
        s_Current = this;
        RuntimeShaderSources sources;
        sources.isStageExcluded = [](uint32_t platform, uint32_t stage) { return platform == 14 && (stage == 4 || stage == 5); };
        sources.createShaderProgram = &CreateProgram;
        // A shader without an entry gives null, so a test must add the shader here before another
        // one can take its passes.
        sources.getRuntimeShader = [](const Shader& shader) -> const RuntimeShader* {
            auto found = s_Current->runtimeShaders.find(&shader);
            return found != s_Current->runtimeShaders.end() ? found->second : nullptr;
        };
        sources.getKeywordSpace = [](const Shader&) -> const LocalKeywordSpace* { return &s_Current->space; };
        SetRuntimeShaderSources(sources);
    }
    ~RuntimeShaderSourcesFake()
    {
        // The hooks go first, so none is left registered that would dereference a null s_Current.
        ResetRuntimeShaderSources();
        s_Current = nullptr;
    }
    RuntimeShaderSourcesFake(const RuntimeShaderSourcesFake&) = delete;
    RuntimeShaderSourcesFake& operator=(const RuntimeShaderSourcesFake&) = delete;

    LocalKeywordSpace space{MemLabelId::Shader};
    std::map<const Shader*, const RuntimeShader*> runtimeShaders;
    // {stage, program id} of every program asked for.
    std::vector<std::pair<int32_t, int32_t>> created;

private:
    static ShaderProgram* CreateProgram(const SerializedProgram& stored, int32_t stage, int32_t programID, GpuProgramNameSet*, Shader&)
    {
        // Recorded before the variants are looked at, so a program with none shows up too.
        s_Current->created.emplace_back(stage, programID);
        const int32_t count = static_cast<int32_t>(stored.m_SubPrograms.size());
        ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, count, s_Current->space);
        for (const SerializedSubProgram& variant : stored.m_SubPrograms)
        {
            static const uint8_t kCode[4] = {1, 2, 3, 4};
            LocalKeywordState keywords(variant.m_KeywordState);
            keywords.ResizeToSpace(s_Current->space);
            program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader), keywords);
        }
        return program;
    }

    static inline RuntimeShaderSourcesFake* s_Current = nullptr;
};
