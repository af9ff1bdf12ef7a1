#pragma once

// Turns the result code of a texture pixel operation into the managed
// ArgumentException that the wrapper raises once its holders are gone.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Texture;

// 0: true, the record untouched. Any other code: false and an ArgumentException
// naming the operation and the texture in the record.
bool ReportTextureOpResult(int32_t code, const Texture& texture, const char* operation, ScriptingExceptionPtr& exception);
