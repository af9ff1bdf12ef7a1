#pragma once
// The Graphics natives that queue geometry for the cameras of this frame: each
// makes a one-frame (intermediate) renderer and lists it for one camera or,
// with camera id 0, for every camera. Materials and cameras are instance ids
// (0: none), buffers device buffer ids. A renderer that no list takes is gone.

#include <cstdint>

class Matrix4x4f;
class Mesh;
struct AABB;
struct QueuedDrawSettings;
struct RenderInstancedDataLayout;
struct RenderParams;

// A null mesh queues a renderer that draws nothing; a sub-mesh out of range draws sub-mesh 0.
bool GraphicsDrawMesh(Mesh* mesh, int32_t subMesh, const Matrix4x4f& matrix, const QueuedDrawSettings& settings, int32_t probeAnchorID);
bool GraphicsDrawProcedural(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, int32_t vertexCount, int32_t instanceCount);
bool GraphicsDrawProceduralIndexed(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                   int32_t indexCount, int32_t instanceCount);
bool GraphicsDrawProceduralIndirect(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t argumentBuffer,
                                    uint32_t argumentOffset);
bool GraphicsDrawProceduralIndexedIndirect(const QueuedDrawSettings& settings, const AABB& bounds, int32_t topology, uint32_t indexBuffer,
                                           uint32_t argumentBuffer, uint32_t argumentOffset);

// The newer calls: the renderer takes its layer, bounds, material, shadows,
// probes, camera and property block from the parameters. Indirect ones whose
// commands do not all lie in the command buffer log an error and queue nothing.
bool GraphicsRenderMesh(const RenderParams& params, Mesh& mesh, int32_t subMesh, const Matrix4x4f& objectToWorld,
                        const Matrix4x4f* previousObjectToWorld);
bool GraphicsRenderPrimitives(const RenderParams& params, int32_t topology, int32_t vertexCount, int32_t instanceCount);
bool GraphicsRenderPrimitivesIndexed(const RenderParams& params, int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t startIndex,
                                     int32_t instanceCount);
bool GraphicsRenderPrimitivesIndirect(const RenderParams& params, int32_t topology, uint32_t commandBuffer, int32_t commandCount,
                                      int32_t startCommand);
bool GraphicsRenderPrimitivesIndexedIndirect(const RenderParams& params, int32_t topology, uint32_t indexBuffer, uint32_t commandBuffer,
                                             int32_t commandCount, int32_t startCommand);

// Many copies of one sub-mesh; an indirect call without an argument buffer queues nothing.
bool GraphicsDrawMeshInstanced(Mesh& mesh, int32_t subMesh, const Matrix4x4f* matrices, int32_t count, const QueuedDrawSettings& settings);
bool GraphicsDrawMeshInstancedProcedural(Mesh& mesh, int32_t subMesh, const AABB& bounds, int32_t count, const QueuedDrawSettings& settings);
bool GraphicsDrawMeshInstancedIndirect(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t argumentBuffer, uint32_t argumentOffset,
                                       const QueuedDrawSettings& settings);
bool GraphicsRenderMeshInstanced(const RenderParams& params, Mesh& mesh, int32_t subMesh, const void* records,
                                 const RenderInstancedDataLayout& layout, int32_t count);
bool GraphicsRenderMeshIndirect(const RenderParams& params, Mesh& mesh, uint32_t commandBuffer, int32_t commandCount, int32_t startCommand);
bool GraphicsRenderMeshPrimitives(const RenderParams& params, Mesh& mesh, int32_t subMesh, int32_t instanceCount);
