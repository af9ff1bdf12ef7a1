#pragma once

// The argument structure of the managed texture draw, copied into a native
// structure with its two engine-object references resolved, and copied back
// (references as their wrappers) when the holder goes, also while unwinding.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Material;
class Texture;

// The plain part, in managed field order: two rectangles, four borders, seven
// 16-byte values (colours among them), the corner flag and the pass.
struct DrawTextureValues
{
    float screenRect[4];
    float sourceRect[4];
    int32_t borders[4];
    float values[7][4];
    uint8_t smoothCorners;
    int32_t pass;
};

struct ManagedDrawTextureArguments
{
    DrawTextureValues plain;
    ScriptingObjectPtr texture;
    ScriptingObjectPtr material;
};

struct DrawTextureArguments
{
    DrawTextureValues plain;
    Texture* texture;
    Material* material;
};

class ScriptingDrawTextureArgument
{
public:
    explicit ScriptingDrawTextureArgument(ManagedDrawTextureArguments* managed);
    ~ScriptingDrawTextureArgument();
    ScriptingDrawTextureArgument(const ScriptingDrawTextureArgument&) = delete;
    ScriptingDrawTextureArgument& operator=(const ScriptingDrawTextureArgument&) = delete;

    DrawTextureArguments& GetNative() { return m_Native; }

private:
    ManagedDrawTextureArguments* m_Managed;
    DrawTextureArguments m_Native{};
};
