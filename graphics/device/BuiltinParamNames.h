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

// The six per-draw transform matrices that program parameters bind specially,
// by index: "zeroza_ObjectToWorld", "zeroza_WorldToObject", "zeroza_MatrixV",
// "zeroza_MatrixInvV", "glstate_matrix_projection", "zeroza_MatrixVP".
constexpr int32_t kBuiltinPerDrawMatrixCount = 6;

// Builds the lookups; a second call does nothing.
void CreateBuiltinParamNames();
void DestroyBuiltinParamNames();

// True when the text names a builtin of that kind (exact, case-sensitive);
// the index is stored when `index` is not null.
bool FindBuiltinPerDrawMatrix(const char* name, int32_t* index);
bool FindBuiltinVector(const char* name, int32_t* index);
bool FindBuiltinMatrix(const char* name, int32_t* index);
bool FindBuiltinTexture(const char* name, int32_t* index);

// The canonical name of an index, "<noninit>" outside the table.
const char* GetBuiltinPerDrawMatrixName(int32_t index);
const char* GetBuiltinVectorName(int32_t index);
const char* GetBuiltinMatrixName(int32_t index);
const char* GetBuiltinTextureName(int32_t index);

// The element count of the parameter starting at this index (1 unless it is an array).
uint16_t GetBuiltinVectorArraySize(int32_t index);
uint16_t GetBuiltinMatrixArraySize(int32_t index);
