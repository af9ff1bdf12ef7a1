/*
 * Runs the object's own transfer through a builder, which is given the object's address range
 * before the first field arrives.
 */
#include "objects/persistence/GenerateTypeTree.h"

#include "files/serialization/TypeTreeBuilder.h"
#include "objects/types/Object.h"

void GenerateTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags)
{
    TypeTreeBuilder builder(tree, transferFlags);
    builder.SetObjectRange(&object, static_cast<size_t>(object.GetRuntimeType().size));
    object.TransferTypeTree(builder);
}
