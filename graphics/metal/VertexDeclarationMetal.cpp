/*
 * Creates and destroys Metal vertex declarations, with both hooks using the same memory label so
 * that allocation and release match.
 */
#include "graphics/metal/VertexDeclarationMetal.h"

#include "core/memory/MemoryManager.h"

VertexDeclaration* VertexDeclarationCacheMetal::CreateVertexDeclaration(const VertexChannelsInfo& layout)
{
    return VISTREL_NEW(VertexDeclarationMetal, MemLabelId::GfxDevice)(layout);
}

void VertexDeclarationCacheMetal::DestroyVertexDeclaration(VertexDeclaration* declaration)
{
    if (declaration != nullptr)
        VISTREL_DELETE(declaration, MemLabelId::GfxDevice);
}
