#pragma once

#include "core/strings/StringRef.h"

class Object;
struct TypeInfo;

// The builtin-resource registry lives with the assets, above graphics; the
// assets fill this slot when they register the builtin resources.
using BuiltinResourceFinder = Object* (*)(const TypeInfo& type, core::string_ref name);

void SetBuiltinResourceFinder(BuiltinResourceFinder finder);
BuiltinResourceFinder GetBuiltinResourceFinder();
// The registered resource of that name and type; null, with an error, while the slot is empty.
Object* FindBuiltinResourceForGraphics(const TypeInfo& type, core::string_ref name);
