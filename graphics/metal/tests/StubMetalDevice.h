/*
 * Feeds chosen capabilities to code that inspects an MTLDevice. A test fills the public fields and
 * passes the object on, and the queries backed by a field read it afresh on each call. A change
 * therefore shows at the next query, though not in results a caller has already stored. The other
 * limits are constants, and the creation methods return null, so this suits only code that stops
 * at asking questions.
 */
#pragma once
// An MTLDevice that answers the capability queries as a test sets them and
// makes nothing: the capability decisions for GPUs this machine does not have.

#include <map>
#include <set>
#include <string>

#include "sdk/apple/metal/MTLDevice.h"

class StubMetalDevice : public MTLDevice
{
public:
    std::string deviceName = "Stub GPU";
    // Empty by default, as families is, so a new stub supports no feature set and no family until
    // a test inserts one.
    std::set<NSUInteger> featureSets;
    std::set<NSInteger> families;
    // Exact counts, not an upper limit: with the default, 2 and 8 are both refused.
    std::set<NSUInteger> sampleCounts = {1, 4};
    // One answer for every sampling point.
    bool counters = true;
    std::map<MTLPixelFormat, MTLTextureUsage> pixelFormatUsage;

    // Returns a reference to the field, so it follows later changes and is valid only while the
    // stub lives.
    const std::string& name() const override { return deviceName; }
    bool supportsFamily(NSInteger family) const override { return families.count(family) != 0; }
    bool supportsFeatureSet(NSUInteger featureSet) const override { return featureSets.count(featureSet) != 0; }
    bool supportsTextureSampleCount(NSUInteger count) const override { return sampleCounts.count(count) != 0; }
    bool supportsCounterSampling(MTLCounterSamplingPoint) const override { return counters; }
    // Stays empty even while counters is true, so code that needs an actual counter set finds
    // none.
    std::vector<std::shared_ptr<MTLCounterSet>> counterSets() const override { return {}; }
    bool areProgrammableSamplePositionsSupported() const override { return false; }
    bool hasUnifiedMemory() const override { return true; }
    // The cast comes first so that the shift is done in NSUInteger. The result is 1073741824
    // bytes, or 1 GiB.
    NSUInteger maxBufferLength() const override { return NSUInteger(1) << 30; }
    NSUInteger maxThreadgroupMemoryLength() const override { return 32768; }
    MTLSize maxThreadsPerThreadgroup() const override { return {1024, 1024, 1024}; }
    uint64_t recommendedMaxWorkingSetSize() const override { return 0; }
    NSUInteger currentAllocatedSize() const override { return 0; }
    MTLTextureUsage supportedUsageOfPixelFormat(MTLPixelFormat format) const override
    {
        const auto found = pixelFormatUsage.find(format);
        // A format the test did not list gets the unknown usage, which has no usage bits set, so a
        // test for any single bit fails. The lookup uses find because operator[] cannot be called
        // on a const map.
        return found != pixelFormatUsage.end() ? found->second : MTLTextureUsageUnknown;
    }
    // Writes neither timestamp, so the caller's variables keep the values they had.
    void sampleTimestamps(uint64_t*, uint64_t*) override {}
    std::shared_ptr<MTLCommandQueue> newCommandQueue() override { return nullptr; }
    std::shared_ptr<MTLCommandQueue> newCommandQueueWithMaxCommandBufferCount(NSUInteger) override { return nullptr; }
    std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger, MTLResourceOptions) override { return nullptr; }
    std::shared_ptr<MTLBuffer> newBufferWithBytes(const void*, NSUInteger, MTLResourceOptions) override { return nullptr; }
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor&) override { return nullptr; }
    std::shared_ptr<MTLTexture> newTextureWithDescriptorIosurfacePlane(const MTLTextureDescriptor&, IOSurface*, NSUInteger) override
    {
        return nullptr;
    }
    std::shared_ptr<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor&) override { return nullptr; }
    std::shared_ptr<MTLDepthStencilState> newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor&) override { return nullptr; }
    std::shared_ptr<MTLHeap> newHeapWithDescriptor(const MTLHeapDescriptor&) override { return nullptr; }
    // Size and alignment are both zero, so a caller must not divide by this alignment.
    MTLSizeAndAlign heapTextureSizeAndAlignWithDescriptor(const MTLTextureDescriptor&) override { return {}; }
    MTLSizeAndAlign heapBufferSizeAndAlignWithLength(NSUInteger, MTLResourceOptions) override { return {}; }
    // Returns null without touching the error pointer, so a caller that reports the error has to
    // cope with none being set. The pipeline methods below behave the same way.
    std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string&, const MTLCompileOptions&, NSErrorPtr*) override { return nullptr; }
    std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor&, NSErrorPtr*) override
    {
        return nullptr;
    }
    std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor&, NSUInteger, void*,
                                                                                   NSErrorPtr*) override
    {
        return nullptr;
    }
    std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithFunction(const std::shared_ptr<MTLFunction>&, NSErrorPtr*) override
    {
        return nullptr;
    }
    std::shared_ptr<MTLFence> newFence() override { return nullptr; }
    std::shared_ptr<MTLEvent> newEvent() override { return nullptr; }
    std::shared_ptr<MTLSharedEvent> newSharedEvent() override { return nullptr; }
    std::shared_ptr<MTLCounterSampleBuffer> newCounterSampleBufferWithDescriptor(const MTLCounterSampleBufferDescriptor&, NSErrorPtr*) override
    {
        return nullptr;
    }
};
