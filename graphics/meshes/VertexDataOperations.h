#pragma once
// Operations over whole vertex data blocks.

#include <cstdint>

class VertexData;

// Copies the first `vertexCount` vertices of each masked channel, converting where formats differ.
void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination);
// Each masked channel of the range becomes zero, or 0xFF bytes for a UNorm8 Color (opaque white).
void InitVertexChannels(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, VertexData& data);
// Vertex i takes the values of old vertex indices[i]; the vertex count becomes `indexCount`.
void RemapVertexDataChannels(const uint32_t* indices, uint32_t indexCount, VertexData& data);
// Byte-swaps the Float and Float16 components, the channels taken as packed in channel order.
void SwapVertexDataEndianness(VertexData& data);
