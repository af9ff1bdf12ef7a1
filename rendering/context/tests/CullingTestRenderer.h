/*
 * Answers the virtual renderer hooks with fixed values and keeps what culling needs in public
 * fields that a test sets directly.
 */
#pragma once

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/camera/SceneRenderer.h"

// A renderer with the state culling asks of it through the renderer hooks.
class CullingTestRenderer final : public SceneRenderer
{
public:
    int32_t GetLayer() const override { return 0; }
    int32_t GetInstanceID() const override { return 0; }
    int32_t GetSceneHandle() const override { return -1; }
    void SetSceneHandle(int32_t) override {}
    void AddToScene() override {}
    bool SendBecameVisible() override { return true; }
    void SendBecameInvisible() override {}

    bool forceRenderingOff = false;
    uint16_t bakedLightmap = 0xFFFF;
    uint16_t realtimeLightmap = 0xFFFF;
    Matrix4x4f localToWorld = Identity();
    AABB localBounds;

private:
    // SetIdentity fills a matrix in place, so this wraps it to give a value that the default
    // initializer of localToWorld can use.
    static Matrix4x4f Identity()
    {
        Matrix4x4f m;
        m.SetIdentity();
        return m;
    }
};
