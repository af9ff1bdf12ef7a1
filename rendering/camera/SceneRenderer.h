#pragma once

#include <cstdint>

// What the renderer scene asks of a renderer that owns a scene node. The
// renderer code implements it; the scene only stores and calls it.
class SceneRenderer
{
public:
    virtual int32_t GetLayer() const = 0;
    virtual int32_t GetInstanceID() const = 0;
    virtual int32_t GetSceneHandle() const = 0;
    // The scene moved the renderer's node (or the renderer left the scene: -1).
    virtual void SetSceneHandle(int32_t handle) = 0;
    // Adds the renderer to the scene again after a queued addition.
    virtual void AddToScene() = 0;
    // Delivers OnBecameVisible; false when it could not be delivered.
    virtual bool SendBecameVisible() = 0;
    virtual void SendBecameInvisible() = 0;

protected:
    ~SceneRenderer() = default;
};

// A renderer that lives for one frame; the scene deletes it when it clears them.
class IntermediateRenderer
{
public:
    virtual ~IntermediateRenderer() = default;
};

// A renderer culled as a scene node that belongs to no scene and takes no
// visibility notices (one-frame renderers, batch-group batches).
class SceneRendererOutsideScenes : public SceneRenderer
{
public:
    int32_t GetInstanceID() const override { return 0; }
    int32_t GetSceneHandle() const override { return -1; }
    void SetSceneHandle(int32_t) override {}
    void AddToScene() override {}
    bool SendBecameVisible() override { return false; }
    void SendBecameInvisible() override {}

protected:
    ~SceneRendererOutsideScenes() = default;
};
