#pragma once

#include "core/strings/StringRef.h"
#include "core/scripting/ScriptingTypes.h"

// Managed code's built-in resource lookup (`Resources.GetBuiltinResource`):
// the resource registered under `path` for the native class of the managed
// type `systemType`, kept only when its managed class derives from that type.
// An empty path records ArgumentException "Invalid path" and answers null.
ScriptingObjectPtr GetBuiltinResourceOfType(ScriptingObjectPtr systemType, core::string_ref path,
                                            ScriptingExceptionPtr& exception);
