#include "graphics/device/SavedDeviceMatrices.h"

#include "graphics/device/GfxDevice.h"

SavedDeviceMatrices::SavedDeviceMatrices(GfxDevice& device)
    : m_Device(device)
    , m_World(*device.GetWorldMatrix())
    , m_View(*device.GetViewMatrix())
    , m_Projection(*device.GetProjectionMatrix())
{
}

SavedDeviceMatrices::~SavedDeviceMatrices()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
}
