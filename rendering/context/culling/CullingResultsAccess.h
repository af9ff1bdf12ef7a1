#pragma once
// What a pipeline asks of its cull results: the per-object index counts, the
// index upload into a GPU buffer, the light index map it may rewrite, and
// shadow-caster bounds. Each waits for the job that builds what it reads.

#include <cstdint>

class GfxBuffer;
struct AABB;
struct CullResults;

int32_t GetLightIndexCount(CullResults& results);
int32_t GetReflectionProbeIndexCount(CullResults& results);
// The light indices of every per-object entry, then every probe index, from
// offset 0; an error, and nothing written, when the buffer is missing or short.
void FillLightAndReflectionProbeIndices(CullResults& results, GfxBuffer* buffer);

// The cull's light count: visible lights then off-screen vertex lights.
int32_t GetLightIndexMapSize(const CullResults& results);
// Exactly the light count is written (read); the arrays must hold that many.
void FillLightIndexMap(const CullResults& results, int32_t* destination);
// Replaces the map and remaps the per-object light entries: a negative entry drops the light.
void SetLightIndexMap(CullResults& results, const int32_t* source);

// False with zero bounds for a light without casters (and always for rectangle
// lights); an error for an index outside the lights.
bool GetShadowCasterBounds(CullResults& results, int32_t lightIndex, AABB& bounds);
