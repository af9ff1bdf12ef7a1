#pragma once

#include <cstdint>

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/SceneRenderer.h"

// A renderer that keeps its handle as the renderer code does, counts its
// notices and may run a test's callback from inside them.
class TestSceneRenderer final : public SceneRenderer
{
public:
    TestSceneRenderer(RendererScene& scene, int32_t id, int32_t layer = 0) : m_Scene(scene), m_ID(id), m_Layer(layer) {}

    int32_t GetLayer() const override { return m_Layer; }
    int32_t GetInstanceID() const override { return m_ID; }
    int32_t GetSceneHandle() const override { return handle; }
    void SetSceneHandle(int32_t value) override { handle = value; }
    void AddToScene() override { handle = m_Scene.AddRenderer(this); }
    bool SendBecameVisible() override
    {
        ++becameVisible;
        if (onVisible != nullptr)
            onVisible(*this);
        return acceptVisible;
    }
    void SendBecameInvisible() override
    {
        ++becameInvisible;
        if (onInvisible != nullptr)
            onInvisible(*this);
    }
    // Leaves the scene: the node goes (or is queued) and the handle is cleared.
    void Remove()
    {
        m_Scene.RemoveRenderer(handle);
        handle = -1;
    }

    int32_t handle = -1;
    int32_t becameVisible = 0;
    int32_t becameInvisible = 0;
    bool acceptVisible = true;
    void (*onVisible)(TestSceneRenderer&) = nullptr;
    void (*onInvisible)(TestSceneRenderer&) = nullptr;

private:
    RendererScene& m_Scene;
    int32_t m_ID;
    int32_t m_Layer;
};
