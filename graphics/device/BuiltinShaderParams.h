#pragma once

#include <cstdint>

// The names of the engine's builtin vector, matrix and texture shader
// parameters. Each kind has a canonical name per index and a lookup from text
// to index that also knows older alias names and array names (an array name
// addresses the array's first element; its length is the element count).
// The lookups are built once at start-up and read without a lock afterwards.

constexpr int32_t kBuiltinVectorParamCount = 121;
constexpr int32_t kBuiltinMatrixParamCount = 21;
constexpr int32_t kBuiltinTextureParamCount = 26;

// The spherical-harmonics vectors "zeroza_SHAr" ... "zeroza_SHC" take seven
// consecutive vector indices from here, in shader order.
constexpr int32_t kBuiltinVectorSHAr = 68;

// Builds the lookups; a second call does nothing.
void InitBuiltinShaderParamNames();
void CleanupBuiltinShaderParamNames();

// True with the index when the text names a builtin of that kind.
bool FindBuiltinVectorParam(const char* name, int32_t& index);
bool FindBuiltinMatrixParam(const char* name, int32_t& index);
bool FindBuiltinTextureParam(const char* name, int32_t& index);

// The canonical name of an index, "<noninit>" outside the table.
const char* GetBuiltinVectorParamName(int32_t index);
const char* GetBuiltinMatrixParamName(int32_t index);
const char* GetBuiltinTextureParamName(int32_t index);

// The element count of the parameter starting at this index (1 unless it is an array).
int32_t GetBuiltinVectorParamArraySize(int32_t index);
int32_t GetBuiltinMatrixParamArraySize(int32_t index);
