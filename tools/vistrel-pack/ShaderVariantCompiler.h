#pragma once
// Compiles one keyword variant of a GLSL shader source at pack time, with the
// compiler the device uses at run time, so that a faulty source fails here;
// and reads the layout of its vertex and fragment entry points from glslang's
// reflection, so that no layout is typed by hand.

#include <cstdint>
#include <string>
#include <vector>

struct StageMember
{
    std::string name;
    // 0 float, 1 int, 2 bool, 3 half.
    uint32_t type = 0;
    uint32_t rows = 1;
    uint32_t columns = 1;
    bool isMatrix = false;
    // 0 when the member is not an array.
    uint32_t arraySize = 0;
    uint32_t offset = 0;
};

// A uniform block: a buffer slot of the stage.
struct StageBlock
{
    std::string name;
    uint32_t size = 0;
    uint32_t slot = 0;
    std::vector<StageMember> members;
};

struct StageTexture
{
    std::string name;
    uint32_t slot = 0;
    // The sampler slot its sampler state goes to; -1 when it has none.
    int32_t samplerSlot = -1;
    // 2 two-dimensional, 3 three-dimensional, 4 cube, 5 two-dimensional array.
    uint32_t dimension = 2;
};

// A vertex input: the engine channel it reads and its location.
struct StageInput
{
    std::string name;
    uint32_t channel = 0;
    uint32_t location = 0;
};

struct StageLayout
{
    std::string entry;
    std::vector<StageInput> inputs;
    std::vector<StageBlock> blocks;
    std::vector<StageTexture> textures;
    // Four bits per colour output a fragment program writes.
    uint32_t outputMask = 0;
};

// The lines put before the source of a variant: one #define per keyword.
std::string KeywordDefines(const std::vector<std::string>& keywords);

// Compiles `source` with the keywords defined and fills the layouts of the two
// entry points; false with the compiler's or the reflection's message in `error`.
bool CompileShaderVariant(const std::string& source, const std::vector<std::string>& keywords, const std::string& vertexEntry,
                          const std::string& fragmentEntry, StageLayout& vertex, StageLayout& fragment, std::string& error);

// The engine channel a vertex input of this name reads; false for other names.
bool VertexChannelOfInput(const std::string& name, uint32_t& channel);
