#pragma once

struct Vector4f;
class ShaderPropertySheet;

// The seven spherical-harmonics shader vectors ("zeroza_SHAr" ... "zeroza_SHC"):
// the defaults (all zero, "zeroza_SHC".w = 1), each replaced by the sheet's
// vector of that builtin name when it has one. A null sheet gives the defaults.
void GetSHConstantsFromProperties(const ShaderPropertySheet* properties, Vector4f out[7]);
