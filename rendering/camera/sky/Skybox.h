#pragma once

#include <cstdint>

#include "objects/gameobjects/Behaviour.h"

class Material;

// A camera's own sky: on the camera's game object it replaces the scene's sky material.
class Skybox : public Behaviour
{
    VISTREL_CLASS(Skybox, Behaviour)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Skybox(MemLabelId label) : Behaviour(label) {}

    // No manager ever updates a sky.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // The material "m_CustomSkybox" resolves to; null for none.
    Material* GetMaterial() const;
    void SetMaterial(const Material* material);

private:
    int32_t m_CustomSkybox = 0;
};
