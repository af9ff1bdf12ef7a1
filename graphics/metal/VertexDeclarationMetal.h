#pragma once
// Metal's vertex declaration only remembers its layout: pipeline states build
// their vertex descriptors from it, and draws read it to bind streams.

#include "graphics/device/VertexDeclaration.h"

class VertexDeclarationMetal : public VertexDeclaration
{
public:
    explicit VertexDeclarationMetal(const VertexChannelsInfo& layout) : VertexDeclaration(layout), channels(layout) {}

    const VertexChannelsInfo channels;
};

class VertexDeclarationCacheMetal : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override;
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override;
};
