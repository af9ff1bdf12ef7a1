#pragma once

#include <cstddef>
#include <cstdint>

struct Vector3f;

// Probes closer than this to one another are warned of.
constexpr float kCloseProbeDistance = 0.05f;

// Finds the first of `merged` with a probe of `added` closer than kCloseProbeDistance,
// and the first such added probe. The positions come from files: the search gives up
// (returns false) once it has compared a few dozen pairs per probe, so packed or far
// flung probes that share grid cells without being close cost no more than that.
// `comparisons`, when given, gets the number of pairs compared.
bool FindCloseProbePair(const Vector3f* merged, size_t mergedCount, const Vector3f* added, size_t addedCount, size_t& mergedIndex,
                        size_t& addedIndex, uint64_t* comparisons = nullptr);
