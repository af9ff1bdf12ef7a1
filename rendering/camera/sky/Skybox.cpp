/*
 * Keeps the sky material as an instance ID, with 0 for none, and looks the Material up again on
 * each request, so no pointer to it is held here.
 */
#include "rendering/camera/sky/Skybox.h"

#include "graphics/shaders/Material.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(Skybox, 45, {});

Material* Skybox::GetMaterial() const
{
    return m_CustomSkybox != 0 ? dynamic_instanceID_cast<Material>(m_CustomSkybox) : nullptr;
}

void Skybox::SetMaterial(const Material* material)
{
    m_CustomSkybox = material != nullptr ? material->GetInstanceID() : 0;
}

template<class TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferReference(transfer, m_CustomSkybox, "m_CustomSkybox", "PPtr<Material>");
}

VISTREL_IMPLEMENT_TRANSFER(Skybox)
