#pragma once
// The platform half of single-pass stereo: what the device's stereo support
// object asks the concrete device to do. The slots keep this order.

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"

class GfxBuffer;
class Matrix4x4f;
class VertexDeclaration;
struct DrawBuffersRange;
struct Vector4f;
struct VertexStreamSource;

// Bit of SetStereoConstants' flags: the eye switches between the two draws of one call.
constexpr uint32_t kStereoConstantsSwitchingEye = 1u;

// The arguments of one DrawBuffers call.
struct StereoDrawArgs
{
    GfxBuffer* indexBuffer = nullptr;
    int32_t topology = 0;
    const VertexStreamSource* streams = nullptr;
    const uint32_t* strides = nullptr;
    int32_t streamCount = 0;
    const DrawBuffersRange* ranges = nullptr;
    int32_t rangeCount = 0;
    VertexDeclaration* declaration = nullptr;
};

class ISinglePassStereoImpl
{
public:
    virtual ~ISinglePassStereoImpl() = default;
    virtual void SetStereoViewport(const RectInt& rect) = 0;
    // Scissoring is on from now on.
    virtual void EnableStereoScissor() = 0;
    virtual void SetStereoScissorRect(const RectInt& rect) = 0;
    // Binds the constants of eye slot 0, 1 or 2 (mono); flags: kStereoConstantsSwitchingEye.
    virtual void SetStereoConstants(int32_t slot, uint32_t flags) = 0;
    // Registers a constant block under its buffer name (a FastPropertyName index).
    virtual void SetStereoEyeParameters(bool perEye, int32_t bufferName, int32_t size, const void* data) = 0;
    // Uploads a whole block.
    virtual void RestoreStereoConstants(bool perEye, const void* data) = 0;
    // Uploads one matrix of a block at its byte offset.
    virtual void SetStereoMatrixConstant(bool perEye, int32_t offset, const Matrix4x4f& matrix) = 0;
    // Uploads one vector of a block at its byte offset.
    virtual void StereoReservedHook(bool perEye, int32_t offset, const Vector4f& vector) = 0;
    virtual void DrawBuffersStereo(const StereoDrawArgs& draw, int32_t instanceMultiplier) = 0;
};

// The implementation of devices without a platform stereo path: every slot does nothing.
class DefaultGfxDeviceImpl : public ISinglePassStereoImpl
{
public:
    void SetStereoViewport(const RectInt&) override {}
    void EnableStereoScissor() override {}
    void SetStereoScissorRect(const RectInt&) override {}
    void SetStereoConstants(int32_t, uint32_t) override {}
    void SetStereoEyeParameters(bool, int32_t, int32_t, const void*) override {}
    void RestoreStereoConstants(bool, const void*) override {}
    void SetStereoMatrixConstant(bool, int32_t, const Matrix4x4f&) override {}
    void StereoReservedHook(bool, int32_t, const Vector4f&) override {}
    void DrawBuffersStereo(const StereoDrawArgs&, int32_t) override {}
};
DefaultGfxDeviceImpl& GetDefaultGfxDeviceImpl();
