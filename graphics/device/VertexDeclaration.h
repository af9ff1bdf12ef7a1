#pragma once
// Vertex layouts and the device objects made for them. A device turns each
// distinct layout into one shared declaration and keeps it until it clears its
// cache; draws find the declaration of the previous layouts in a small
// most-recently-used cache without hashing or locking.

#include <cstdint>
#include <memory>

#include "graphics/device/GpuProgram.h"
#include "graphics/meshes/VertexChannels.h"

class GfxDevice;

class VertexDeclaration
{
public:
    explicit VertexDeclaration(const VertexChannelsInfo& layout);
    virtual ~VertexDeclaration() = default;
    VertexDeclaration(const VertexDeclaration&) = delete;
    VertexDeclaration& operator=(const VertexDeclaration&) = delete;

    // Bit s is set when a used channel reads stream s.
    uint32_t GetStreamMask() const { return m_StreamMask; }
    // Never reused: pipeline keys hold this rather than the address.
    uint64_t GetSerial() const { return m_Serial; }

private:
    uint32_t m_StreamMask;
    uint64_t m_Serial;
};

// Maps layouts to declarations for the device's lifetime; the platform
// subclass makes and destroys the objects. In the threaded modes any thread
// may ask; otherwise only the device's thread does and no lock is taken.
class VertexDeclarationCache
{
public:
    VertexDeclarationCache();
    virtual ~VertexDeclarationCache();
    VertexDeclarationCache(const VertexDeclarationCache&) = delete;
    VertexDeclarationCache& operator=(const VertexDeclarationCache&) = delete;

    // Creates the declaration on the first request for a layout. A creator
    // that fails leaves null cached for the layout.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout);
    // Destroys every cached declaration and empties the cache; the owner
    // calls it before the destructor.
    void Clear();
    bool IsThreaded() const { return m_Threaded; }

protected:
    virtual VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) = 0;
    virtual void DestroyVertexDeclaration(VertexDeclaration* declaration) = 0;

private:
    struct Storage;
    std::unique_ptr<Storage> m_Storage;
    const bool m_Threaded;
};

// The declarations of the last four layouts one device object used, most
// recently used first; misses ask the device.
struct SmallDeclarationCache
{
    static constexpr int32_t kSize = 4;
    static constexpr uint8_t kEmpty = 255;

    VertexDeclaration* Get(GfxDevice& device, const VertexChannelsInfo& layout);

    VertexDeclaration* values[kSize] = {};
    VertexChannelsInfo keys[kSize] = {};
    // Slot indices, most recently used first; kEmpty marks free positions.
    uint8_t order[kSize] = {kEmpty, kEmpty, kEmpty, kEmpty};
};
