#pragma once

class GfxDevice;
class ShaderKeywordSet;

// Billboard keyword and vectors for the device's current view: the quality
// level decides whether billboards face the camera position.
void SetBillboardShaderState(GfxDevice& device, ShaderKeywordSet& keywords);
