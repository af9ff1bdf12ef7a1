#pragma once

#include "core/strings/DynamicArray.h"

class ShaderPropertySheet;
struct SerializedProperty;

// Adds one property per declared property of a shader, in order, with its
// declared default value (colours and gamma-flagged values converted as the
// sheet's colour flag says).
void BuildDeclaredDefaultSheet(const dynamic_array<SerializedProperty>& declared, ShaderPropertySheet& sheet);
