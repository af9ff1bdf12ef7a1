#pragma once

#include <cstdint>

class Object;
class TypeTree;

// The type tree of the object's class as it writes itself now, with the byte
// offsets of the fields that are members of the object.
void GenerateTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags);
