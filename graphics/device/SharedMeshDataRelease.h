#pragma once
// The mesh code owns SharedMeshData and fills this slot so the device can drop
// references to it without depending on the mesh code.

class SharedMeshData;

using SharedMeshDataReleaseHook = void (*)(SharedMeshData* data);
void SetSharedMeshDataReleaseHook(SharedMeshDataReleaseHook hook);
