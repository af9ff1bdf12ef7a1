#pragma once
// The device clients that graphics jobs record into. A job takes one for its
// commands; the render thread gives it back once it has replayed its stream.

#include <cstddef>

class GfxDeviceClient;
class GfxDeviceWorker;

// A free job client of `owner`'s worker, or a new one; it is in use until released.
GfxDeviceClient* AcquireClientDevice(GfxDeviceClient& owner);
// Render thread: the client's stream is reset and it is free again. A client
// that is not in use is reported and left alone.
void ReleaseClientDevice(GfxDeviceClient* client);
// Device teardown: destroys every job client of `worker`.
void DestroyClientDevices(GfxDeviceWorker& worker);
size_t GetFreeClientDeviceCount();
size_t GetInUseClientDeviceCount();
