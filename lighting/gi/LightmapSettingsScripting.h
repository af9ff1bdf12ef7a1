#pragma once
// The light probes scripts see and set through the managed LightmapSettings:
// the current scene's settings' reference; setting one also makes it the only
// content of the light-probe store.

class Object;

// Null without current settings or probes.
Object* GetLightProbesForScripts();
// Nothing happens without current settings.
void SetLightProbesFromScripts(Object* probes);
