#pragma once

// Process-wide slots through which core code reaches modules that may be
// absent. A slot is null until its module installs itself and null again once
// the module removes itself; every reader checks for null.

class IAssetBundle;
class IEnlighten;

class IAnalytics
{
public:
    virtual ~IAnalytics() = default;
    virtual void ForwardEvent(const char* name, const char* payload) = 0;
};

IAnalytics* GetAnalytics();
void SetAnalyticsInterface(IAnalytics* analytics);
IAssetBundle* GetAssetBundleInterface();
void SetAssetBundleInterface(IAssetBundle* assetBundle);
IEnlighten* GetEnlightenRuntimeManager();
void SetEnlightenRuntimeManager(IEnlighten* manager);

// Does nothing while no analytics module is installed.
void SendAnalyticsEvent(const char* name, const char* payload);

// Slots that no module of this player installs: their getters always answer
// null, so every reader takes its module-absent path.
class IAudio;
class ICloth;
class IClothSimulation;
class IVRDevice;
class IXRSecondaryService;
class ISplashOverride;

IAudio* GetAudioModuleInterface();
ICloth* GetClothInterface();
IClothSimulation* GetClothSimulationInterface();
IVRDevice* GetVRDeviceInterface();
IXRSecondaryService* GetXRSecondaryService();
ISplashOverride* GetSplashOverrideInterface();
