#pragma once
// The property block of each draw a loop adds, by its material slot. The
// draw batcher tells blocks apart by one hash per node, which a node with one
// block per material leaves at 0; a draw whose slot's block differs from the
// previous draw's must have the pass applied again (unless an instanced batch
// carries both blocks per instance), or it draws with the values the other
// block left on the device.

#include <cstdint>

struct RenderNode;

class SlotBlockTracker
{
public:
    // Whether the block of the node's sub-mesh differs from the previous
    // call's (the first call compares with none); the next call compares
    // with this one.
    bool Changes(const RenderNode& node, uint32_t subMesh);

private:
    uint32_t m_Hash = 0;
};
