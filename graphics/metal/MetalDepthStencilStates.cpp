/*
 * Turns engine depth and stencil settings into Metal depth-stencil states and looks them up in a
 * cache. A caller packs the two state handles and the attachment facts into a key; on a lookup the
 * cache is given a function that builds a descriptor from the key and asks the device for the
 * state. The key holds addresses, not settings, so the handles must still be alive when the
 * descriptor is built.
 */
#include "graphics/metal/MetalDepthStencilStates.h"

#include <cstring>
#include <iterator>

#include "graphics/device/GfxRenderStates.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLPipeline.h"

namespace
{
// Codes 0 (disabled) and 8 both mean always.
constexpr MTLCompareFunction kStencilCompare[] = {
    MTLCompareFunctionAlways, MTLCompareFunctionNever,   MTLCompareFunctionLess,         MTLCompareFunctionEqual,  MTLCompareFunctionLessEqual,
    MTLCompareFunctionGreater, MTLCompareFunctionNotEqual, MTLCompareFunctionGreaterEqual, MTLCompareFunctionAlways,
};
// Less and greater trade places here while equal, not equal, never and always stay: code 2 gives
// Greater for depth but Less for stencil.
constexpr MTLCompareFunction kDepthCompare[] = {
    MTLCompareFunctionAlways, MTLCompareFunctionNever,   MTLCompareFunctionGreater,   MTLCompareFunctionEqual,  MTLCompareFunctionGreaterEqual,
    MTLCompareFunctionLess,   MTLCompareFunctionNotEqual, MTLCompareFunctionLessEqual, MTLCompareFunctionAlways,
};

// Takes codes 0 to 8; a negative or larger code falls back to Always rather than reading outside
// the table.
MTLCompareFunction Lookup(const MTLCompareFunction (&table)[9], int32_t code)
{
    return code >= 0 && code < static_cast<int32_t>(std::size(table)) ? table[code] : MTLCompareFunctionAlways;
}

// Builds one face from its own compare code and operations; the read and write masks come from the
// shared stencil state, so front and back get the same ones. Masking with 7 keeps an operation
// within Metal's eight values, 0 to 7: a stored 9 becomes 1.
std::shared_ptr<MTLStencilDescriptor> StencilFace(const GfxStencilState& stencil, uint8_t compare, uint8_t pass, uint8_t fail, uint8_t depthFail)
{
    auto face = std::make_shared<MTLStencilDescriptor>();
    face->stencilCompareFunction = Lookup(kStencilCompare, compare);
    face->depthStencilPassOperation = static_cast<MTLStencilOperation>(pass & 7);
    face->stencilFailureOperation = static_cast<MTLStencilOperation>(fail & 7);
    face->depthFailureOperation = static_cast<MTLStencilOperation>(depthFail & 7);
    face->readMask = stencil.readMask;
    face->writeMask = stencil.writeMask;
    return face;
}
}  // namespace

MetalDepthStencilKey MakeDepthStencilKey(const DeviceDepthState* depth, const DeviceStencilState* stencil, bool invertProjection,
                                         bool depthPresent, bool stencilPresent)
{
    MetalDepthStencilKey key;
    // The assignments below do not touch the padding bytes. Left unset, they could make two equal
    // keys differ in a byte comparison.
    std::memset(&key, 0, sizeof(key));
    key.depth = depth;
    key.stencil = stencil;
    key.invertProjection = invertProjection;
    key.depthPresent = depthPresent;
    key.stencilPresent = stencilPresent;
    return key;
}

uint32_t MapDepthCompareFunction(int32_t code) { return Lookup(kDepthCompare, code); }
uint32_t MapStencilCompareFunction(int32_t code) { return Lookup(kStencilCompare, code); }

MTLDepthStencilDescriptor BuildDepthStencilDescriptor(const MetalDepthStencilKey& key)
{
    MTLDepthStencilDescriptor descriptor;
    // A description whose test is switched off reads as no stencil state.
    const GfxStencilState* stencil = key.stencil != nullptr && key.stencil->sourceState.stencilEnable ? &key.stencil->sourceState : nullptr;
    if (stencil != nullptr && key.stencilPresent)
    {
        // Code 0 leaves the face without a descriptor, while code 8 builds one that always passes
        // and still carries its operations and masks.
        if (stencil->stencilFuncFront != 0)
            descriptor.frontFaceStencil = StencilFace(*stencil, stencil->stencilFuncFront, stencil->stencilPassOpFront,
                                                      stencil->stencilFailOpFront, stencil->stencilZFailOpFront);
        if (stencil->stencilFuncBack != 0)
            descriptor.backFaceStencil =
                StencilFace(*stencil, stencil->stencilFuncBack, stencil->stencilPassOpBack, stencil->stencilFailOpBack, stencil->stencilZFailOpBack);
    }
    // A null depth handle leaves the descriptor's own defaults for comparison and writing.
    if (key.depth != nullptr)
    {
        descriptor.depthCompareFunction = Lookup(kDepthCompare, key.depth->sourceState.depthFunc);
        // A missing depth attachment turns off writing but leaves the comparison as the state
        // asks.
        descriptor.depthWriteEnabled = key.depth->sourceState.depthWrite && key.depthPresent;
    }
    descriptor.label = "DepthState";
    return descriptor;
}

const std::shared_ptr<MTLDepthStencilState>& GetDepthStencilState(MetalDepthStencilCache& cache, MTLDevice& device,
                                                                 const MetalDepthStencilKey& key)
{
    return cache.Get(key, [&](const MetalDepthStencilKey& missing) {
        return device.newDepthStencilStateWithDescriptor(BuildDepthStencilDescriptor(missing));
    });
}
