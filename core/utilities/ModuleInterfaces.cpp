/*
 * Holds one plain pointer for each installable module behind a getter and a setter, while the
 * getters at the end answer null by constant. The pointers are neither owned nor locked here:
 * whoever installs an object keeps it alive while it is set, and has to order the change against
 * readers on other threads.
 */
#include "core/utilities/ModuleInterfaces.h"

namespace
{
    IAnalytics* g_Analytics = nullptr;
    IAssetBundle* g_AssetBundle = nullptr;
    IEnlighten* g_Enlighten = nullptr;
}

IAnalytics* GetAnalytics() { return g_Analytics; }
void SetAnalyticsInterface(IAnalytics* analytics) { g_Analytics = analytics; }
IAssetBundle* GetAssetBundleInterface() { return g_AssetBundle; }
void SetAssetBundleInterface(IAssetBundle* assetBundle) { g_AssetBundle = assetBundle; }
IEnlighten* GetEnlightenRuntimeManager() { return g_Enlighten; }
void SetEnlightenRuntimeManager(IEnlighten* manager) { g_Enlighten = manager; }

void SendAnalyticsEvent(const char* name, const char* payload)
{
    // An event sent while the slot is empty is dropped, not queued for a later module.
    if (g_Analytics != nullptr)
        g_Analytics->ForwardEvent(name, payload);
}

IAudio* GetAudioModuleInterface() { return nullptr; }
ICloth* GetClothInterface() { return nullptr; }
IClothSimulation* GetClothSimulationInterface() { return nullptr; }
IVRDevice* GetVRDeviceInterface() { return nullptr; }
IXRSecondaryService* GetXRSecondaryService() { return nullptr; }
ISplashOverride* GetSplashOverrideInterface() { return nullptr; }
