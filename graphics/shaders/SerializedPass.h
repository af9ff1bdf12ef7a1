#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "core/utilities/Hash128.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/NameIndexMap.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/SerializedShaderState.h"
#include "graphics/shaders/SerializedTagMap.h"

enum SerializedPassType : int32_t
{
    kSerializedPassNormal = 0,
    kSerializedPassUse = 1,
    kSerializedPassGrab = 2,
};

// A pass of the parsed form: its render state, stage programs and names.
struct SerializedPass
{
    DECLARE_SERIALIZE(SerializedPass)

    // Slot 0 is never stored; slots 1 to 6 are vertex, fragment, geometry,
    // hull, domain and ray tracing.
    static constexpr int kProgramSlotCount = 7;

    AlignedVector<Hash128> m_EditorDataHash;
    AlignedVector<uint8_t> m_Platforms;
    NameIndexMap m_NameIndices;
    int32_t m_Type = kSerializedPassNormal;
    SerializedShaderState m_State;
    // Bit i set when stage program i is present.
    uint32_t m_ProgramMask = 0;
    SerializedProgram m_Programs[kProgramSlotCount];
    bool m_HasInstancingVariant = false;
    bool m_HasProceduralInstancingVariant = false;
    // Use pass: "<shader name>/<pass name>".
    core::string m_UseName;
    core::string m_Name;
    // Grab pass: the texture it grabs into.
    core::string m_TextureName;
    SerializedTagMap m_Tags;
    AlignedVector<uint16_t> m_SerializedKeywordStateMask;

    // Not stored: the pass's keyword mask, rebuilt after reading.
    LocalKeywordState m_KeywordState;

    // Gives parameters their names from m_NameIndices and rebuilds the keyword
    // states over `space`. Without stored keyword names the variants' keyword
    // indices refer to m_NameIndices and their keywords are added to `space`.
    // With them, a stored index is a position in the shader's name list and
    // `localOfStored` gives the space's index of each position.
    void RestoreAfterRead(LocalKeywordSpace& space, bool keywordNamesPresent, const dynamic_array<uint16_t>& localOfStored);
    // Before writing: hands out name indices in first-use order and turns the
    // keyword states into index lists.
    void BuildNameIndices();
};
