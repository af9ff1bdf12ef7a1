/*
 * Sets up and tears down what a test needs to apply a shader pass without a real graphics device.
 * SetUp routes GPU program creation to a counting test function, then makes the keywords, the
 * global state and a default pass. A test fills that pass through SetUpRunnablePass, or with its
 * own programs from MakeProgram, and may start again with ResetPass. The keyword space is shared
 * by the programs and keyword states, so it has to outlive the pass that holds them.
 */
#pragma once
// A normal pass with vertex and fragment programs whose variants the test
// makes runnable or not, the recording device as the thread's device, and an
// empty global state: what applying a pass needs.

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

class PassApplicationTest : public testing::Test
{
protected:
    // Bits 0 and 3, the vertex inputs that each vertex variant claims to read.
    static constexpr int32_t kVertexMask = 0x9;

    void SetUp() override
    {
        InitPropertyNameTable();
        // The global keyword space may already exist in the process. The fixture remembers whether
        // it made it, so that TearDown cleans up only its own.
        m_OwnsKeywordSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        s_Created = 0;
        // Must be in place before a variant's GPU program is created, otherwise creation would not
        // reach CreateProgram and its counter.
        SetCreateGpuProgramMetalHook(&CreateProgram);
        for (const char* name : {"FOG", "SKIN", "RIM", "WIND"})
            m_Space.AddKeyword(name, true, false);
        m_Global = new GlobalShaderState(MemLabelId::Shader);
        ResetPass();
    }
    // A new normal pass as an ordinary stored one: opaque, depth write, less-equal, back culling.
    void ResetPass()
    {
        // Drops the pass of an earlier call, so a test can reset repeatedly. On the call from
        // SetUp the pointer is still null.
        ReleaseShaderPass(m_Pass);
        m_Pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        ShaderPassState& state = m_Pass->state;
        state.blendTargets[0] = {Const(1), Const(0), Const(1), Const(0), Const(0), Const(0), Const(15)};
        state.zWrite = Const(1);
        state.zTest = Const(4);
        state.culling = Const(2);
    }
    void TearDown() override
    {
        // The pass goes first, while the global state, the hook and the keyword spaces that its
        // programs may rely on still exist.
        ReleaseShaderPass(m_Pass);
        delete m_Global;
        SetCreateGpuProgramMetalHook(nullptr);
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }

    static PassStateValue Const(float value) { return PassStateValue::Constant(value); }
    LocalKeywordState Keywords(std::initializer_list<uint16_t> enabled) const
    {
        // Starts from a state over the fixture's keyword space, so Keywords({}) gives the set with
        // nothing enabled.
        LocalKeywordState state(m_Space, MemLabelId::Shader);
        for (uint16_t keyword : enabled)
            state.Enable(keyword);
        return state;
    }
    // A program of `stage` with one variant per keyword set; `runnable[i]` says whether variant i runs.
    ShaderProgram* MakeProgram(int32_t stage, std::initializer_list<LocalKeywordState> variants, std::initializer_list<bool> runnable,
                               int32_t kind = 0)
    {
        ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, int32_t(variants.size()), m_Space);
        program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
        // Advances once per variant without a bounds check, so `runnable` needs at least as many
        // entries as `variants`.
        const bool* runs = runnable.begin();
        for (const LocalKeywordState& keywords : variants)
        {
            // The blob is the message to the test program: byte 0 says whether it runs and byte 1
            // gives its kind.
            const uint8_t blob[4] = {uint8_t(*runs++ ? 1 : 0), uint8_t(kind), 0, 0};
            ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader);
            // Only vertex variants have an input mask; other stages get -1.
            variant->GetLayout().vertexInputMask = stage == 1 ? kVertexMask : -1;
            program->AddSubProgram(variant, keywords);
        }
        return program;
    }
    // Vertex and fragment programs with one runnable variant each, and the key-0 state set.
    void SetUpRunnablePass()
    {
        m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({})}, {true}));
        m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
        // Comes after both programs are set. The one global state serves as both state arguments.
        m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    }

    static GpuProgram* CreateProgram(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
    {
        // Counted before the program is made, so every attempt counts, whatever creation returns.
        ++s_Created;
        return CreatePassTestProgram(type, blob, size, data);
    }
    // Static because the hook is a plain function pointer without access to the fixture. SetUp
    // resets it for each test.
    static inline std::atomic<int32_t> s_Created{0};

    PassRecordingDevice m_Device;
    // Declared after the device it refers to: members are destroyed in reverse order, so the scope
    // ends before the device is gone.
    CurrentGfxDeviceScope m_Current{m_Device};
    LocalKeywordSpace m_Space{MemLabelId::Shader};
    GlobalShaderState* m_Global = nullptr;
    ShaderPass* m_Pass = nullptr;
    bool m_OwnsKeywordSpace = false;
};
