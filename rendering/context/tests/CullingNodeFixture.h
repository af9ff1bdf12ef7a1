/*
 * Builds small scenes of nodes for culling tests and routes the global renderer hooks to the test
 * renderers behind those nodes. Adding a node stores its renderer, node and bounds at the same
 * index, and the index lists refer to nodes by that index. A test adds its nodes first, then takes
 * a full or an empty list, since both are sized from the nodes present and share one storage.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/IndexList.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/context/tests/CullingTestRenderer.h"
#include "rendering/context/tests/GeometryTestRandom.h"

// Nodes, their bounds and index lists; the renderer hooks filled with test
// fillers while the fixture lives.
class CullingNodeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearLogMessageOnce();
        savedHooks = GetNodeRendererHooks();
        // A reference to the global hooks, so the copy above has to come first. The hooks cast
        // without a check, so each node culled under this fixture needs a CullingTestRenderer, as
        // AddNode gives it.
        NodeRendererHooks& hooks = GetNodeRendererHooks();
        hooks.isForceRenderingOff = [](const SceneRenderer& r) { return static_cast<const CullingTestRenderer&>(r).forceRenderingOff; };
        hooks.getLightmapIndices = [](const SceneRenderer& r, uint16_t& baked, uint16_t& realtime) {
            baked = static_cast<const CullingTestRenderer&>(r).bakedLightmap;
            realtime = static_cast<const CullingTestRenderer&>(r).realtimeLightmap;
        };
        hooks.getLocalBounds = [](const SceneRenderer& r, Matrix4x4f& localToWorld, AABB& local) {
            localToWorld = static_cast<const CullingTestRenderer&>(r).localToWorld;
            local = static_cast<const CullingTestRenderer&>(r).localBounds;
            return true;
        };
    }
    void TearDown() override { GetNodeRendererHooks() = savedHooks; }

    // A node with a renderer of its own, world bounds equal to its local bounds.
    int32_t AddNode(const AABB& bounds, int32_t layer = 0, uint32_t flags = 0)
    {
        CullingTestRenderer& renderer = renderers.emplace_back();
        renderer.localBounds = bounds;
        SceneNode& node = nodes.emplace_back();
        node.renderer = &renderer;
        node.layer = layer;
        node.flags = flags;
        this->bounds.push_back(bounds);
        return static_cast<int32_t>(nodes.size()) - 1;
    }

    // Random nodes over a 60-unit cube, on random layers, half of them shadow casters.
    void AddRandomNodes(GeometryRandom& random, int count)
    {
        for (int i = 0; i < count; ++i)
            AddNode(random.Box(30, 3), random.Int(0, 31), random.Int(0, 1) ? (1u << 30) : 0u);
    }

    // Lists each node in index order. The list points into indices, so the next call of this
    // method or of EmptyList overwrites it.
    IndexList& AllNodes()
    {
        indices.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            indices[i] = static_cast<int32_t>(i);
        list = { indices.data(), static_cast<int32_t>(indices.size()), static_cast<int32_t>(indices.size()) };
        return list;
    }
    IndexList& EmptyList()
    {
        // The list starts with size 0 but has room for every node. Slots not yet written hold -1,
        // which is no valid node index.
        indices.assign(nodes.size(), -1);
        list = { indices.data(), 0, static_cast<int32_t>(indices.size()) };
        return list;
    }
    std::vector<int32_t> Listed() const { return std::vector<int32_t>(list.indices, list.indices + list.size); }

    std::deque<CullingTestRenderer> renderers; // stable addresses
    NodeRendererHooks savedHooks;
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    std::vector<int32_t> indices;
    IndexList list;
};
