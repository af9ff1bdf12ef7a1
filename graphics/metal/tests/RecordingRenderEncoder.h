/*
 * Lets a test drive code that writes to a render encoder and then inspect what was written, with
 * or without a real encoder behind it. Each recorded override first stores the arguments worth
 * checking in a public list and then goes through Forward, which counts the call and hands it to
 * the inner encoder. One call can therefore show up in several places: setVertexBuffers adds to
 * the call count, the ranges, the vertex buffers and the bindings. The last viewport x is carried
 * from setViewport into later direct draws. Lists grow until Reset, and the buffers and fences in
 * them are plain pointers that keep nothing alive.
 */
#pragma once
// A render encoder that counts the calls it receives by name, keeps the draws
// and the binding calls in order, and passes every call on to a real encoder
// when it has one.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/metal/MTLCommandEncoder.h"

class RecordingRenderEncoder final : public MTLRenderCommandEncoder
{
public:
    // One direct draw, indexed or not. Indirect draws are only counted, as their arguments lie in
    // a GPU buffer and are not passed to the call. Entries are built by position, so the field
    // order matters.
    struct Draw
    {
        MTLPrimitiveType type;
        // Zero for indexed draws, whose starting point is given by indexOffset instead.
        NSUInteger start;
        NSUInteger count;
        NSUInteger instances;
        bool indexed;
        // Holds a filler value when indexed is false, so check that flag before reading this or
        // the offset.
        MTLIndexType indexType;
        NSUInteger indexOffset;
        // The x origin of the viewport the draw was made in.
        double viewportX = 0;
    };
    // A buffer, viewport or scissor call, in the order the device made it.
    struct Binding
    {
        // "buffer", "offset", "buffers", "viewport", "scissor".
        std::string kind;
        // 1 vertex, 2 fragment.
        int32_t stage = 0;
        // First slot and number of slots touched. Both stay zero for viewport and scissor calls.
        NSUInteger first = 0;
        NSUInteger count = 0;
        // One offset per slot, in slot order from first, so its size equals count for the three
        // buffer kinds. It is empty for viewport and scissor.
        std::vector<NSUInteger> offsets;
        // Filled for "viewport" entries only, as scissor is for "scissor" entries. In other
        // entries they are zero, so check kind first.
        MTLViewport viewport{};
        MTLScissorRect scissor{};
    };
    // The arguments of drawPatches without its buffer and that buffer's offset.
    struct PatchDraw
    {
        NSUInteger controlPoints, start, count, instances, baseInstance;
    };
    // Holds the latest tessellation factor buffer rather than a history, since each call
    // overwrites it. The pointer does not own the buffer, so use it for identity checks unless the
    // test keeps the buffer alive.
    struct FactorBuffer
    {
        MTLBuffer* buffer = nullptr;
        NSUInteger offset = 0;
        NSUInteger instanceStride = 0;
    };
    // "wait" or "update", the fence and the render stages.
    struct FenceCall
    {
        std::string kind;
        MTLFence* fence;
        NSUInteger stages;
    };
    // A copy of an NSRange with an equality operator, so whole lists of ranges can be compared in
    // one expectation.
    struct Range
    {
        NSUInteger location;
        NSUInteger length;
        bool operator==(const Range&) const = default;
    };

    // With no inner encoder the calls are recorded and go no further.
    explicit RecordingRenderEncoder(std::shared_ptr<MTLRenderCommandEncoder> inner = nullptr) : m_Inner(std::move(inner)) {}

    int Count(const std::string& call) const
    {
        // Uses find because this method is const, and operator[] would add an entry for a name
        // that was never called.
        auto it = calls.find(call);
        return it == calls.end() ? 0 : it->second;
    }
    // Starts a fresh recording in the middle of a test. The inner encoder and the last viewport x
    // are kept, so a draw made after this without a new viewport still reports the earlier x.
    void Reset()
    {
        calls.clear();
        draws.clear();
        ranges.clear();
        vertexBuffers.clear();
        bindings.clear();
        patchDraws.clear();
        fences.clear();
        factorBuffer = {};
    }

    // Keyed by the name each override passes to Forward. That is the method name, except for the
    // long draw methods, which use drawPrimitives, drawPrimitivesIndirect, drawIndexedPrimitives
    // and drawIndexedPrimitivesIndirect.
    std::map<std::string, int> calls;
    std::vector<Binding> bindings;
    std::vector<Draw> draws;
    std::vector<PatchDraw> patchDraws;
    FactorBuffer factorBuffer;
    std::vector<FenceCall> fences;
    // Ranges of the range calls, by call name.
    std::map<std::string, std::vector<Range>> ranges;
    // Buffer slot -> buffer of setVertexBuffer and setVertexBuffers, in call order.
    std::vector<std::pair<NSUInteger, MTLBuffer*>> vertexBuffers;

    // Not counted, as it is a query and encodes nothing. Without an inner encoder it returns null.
    MTLDevice* device() const override { return m_Inner ? m_Inner->device() : nullptr; }
    void endEncoding() override { Forward("endEncoding", [&](auto& e) { e.endEncoding(); }); }
    void sampleCountersInBuffer(MTLCounterSampleBuffer* b, NSUInteger i, bool barrier) override
    {
        Forward("sampleCountersInBuffer", [&](auto& e) { e.sampleCountersInBuffer(b, i, barrier); });
    }
    void setRenderPipelineState(const std::shared_ptr<MTLRenderPipelineState>& s) override
    {
        Forward("setRenderPipelineState", [&](auto& e) { e.setRenderPipelineState(s); });
    }
    void setDepthStencilState(const std::shared_ptr<MTLDepthStencilState>& s) override
    {
        Forward("setDepthStencilState", [&](auto& e) { e.setDepthStencilState(s); });
    }
    void setViewport(MTLViewport v) override
    {
        // Values go in by position: kind, stage, first, count, offsets, viewport, scissor. A field
        // added to Binding anywhere but at the end shifts every such list in this class.
        bindings.push_back({"viewport", 0, 0, 0, {}, v, {}});
        // Remembered here so that a later draw can tell which viewport it was made in.
        m_ViewportX = v.originX;
        Forward("setViewport", [&](auto& e) { e.setViewport(v); });
    }
    void setScissorRect(MTLScissorRect r) override
    {
        bindings.push_back({"scissor", 0, 0, 0, {}, {}, r});
        Forward("setScissorRect", [&](auto& e) { e.setScissorRect(r); });
    }
    void setCullMode(MTLCullMode m) override { Forward("setCullMode", [&](auto& e) { e.setCullMode(m); }); }
    void setFrontFacingWinding(MTLWinding w) override { Forward("setFrontFacingWinding", [&](auto& e) { e.setFrontFacingWinding(w); }); }
    void setTriangleFillMode(MTLTriangleFillMode m) override { Forward("setTriangleFillMode", [&](auto& e) { e.setTriangleFillMode(m); }); }
    void setDepthClipMode(MTLDepthClipMode m) override { Forward("setDepthClipMode", [&](auto& e) { e.setDepthClipMode(m); }); }
    void setDepthBias(float b, float s, float c) override { Forward("setDepthBias", [&](auto& e) { e.setDepthBias(b, s, c); }); }
    void setStencilReferenceValue(uint32_t v) override { Forward("setStencilReferenceValue", [&](auto& e) { e.setStencilReferenceValue(v); }); }
    void setBlendColorRed(float r, float g, float b, float a) override { Forward("setBlendColorRed", [&](auto& e) { e.setBlendColorRed(r, g, b, a); }); }

    void setVertexBuffer(const std::shared_ptr<MTLBuffer>& b, NSUInteger o, NSUInteger i) override
    {
        // Slot first, then buffer, the reverse of the argument order. A null buffer is recorded as
        // a null pointer, so unbinding a slot shows up as well.
        vertexBuffers.emplace_back(i, b.get());
        BindBuffer(1, o, i);
        Forward("setVertexBuffer", [&](auto& e) { e.setVertexBuffer(b, o, i); });
    }
    void setVertexBufferOffset(NSUInteger o, NSUInteger i) override
    {
        // Only the offset changes here, so vertexBuffers gets no entry.
        BindOffset(1, o, i);
        Forward("setVertexBufferOffset", [&](auto& e) { e.setVertexBufferOffset(o, i); });
    }
    void setVertexBuffers(const std::shared_ptr<MTLBuffer>* b, const NSUInteger* o, NSRange r) override
    {
        Record("setVertexBuffers", r);
        // Expands the range to one entry per slot: location 2 with length 3 adds slots 2, 3 and 4,
        // taken from b[0], b[1] and b[2]. An empty range adds nothing here but is still recorded
        // and counted.
        for (NSUInteger k = 0; k < r.length; ++k)
            vertexBuffers.emplace_back(r.location + k, b[k].get());
        BindBuffers(1, o, r);
        Forward("setVertexBuffers", [&](auto& e) { e.setVertexBuffers(b, o, r); });
    }
    // Inline bytes are counted and forwarded but leave no entry in bindings.
    void setVertexBytes(const void* b, NSUInteger l, NSUInteger i) override { Forward("setVertexBytes", [&](auto& e) { e.setVertexBytes(b, l, i); }); }
    void setVertexTexture(const std::shared_ptr<MTLTexture>& t, NSUInteger i) override
    {
        Forward("setVertexTexture", [&](auto& e) { e.setVertexTexture(t, i); });
    }
    void setVertexTextures(const std::shared_ptr<MTLTexture>* t, NSRange r) override
    {
        Record("setVertexTextures", r);
        Forward("setVertexTextures", [&](auto& e) { e.setVertexTextures(t, r); });
    }
    void setVertexSamplerState(const std::shared_ptr<MTLSamplerState>& s, NSUInteger i) override
    {
        Forward("setVertexSamplerState", [&](auto& e) { e.setVertexSamplerState(s, i); });
    }
    void setVertexSamplerStates(const std::shared_ptr<MTLSamplerState>* s, NSRange r) override
    {
        Record("setVertexSamplerStates", r);
        Forward("setVertexSamplerStates", [&](auto& e) { e.setVertexSamplerStates(s, r); });
    }

    void setFragmentBuffer(const std::shared_ptr<MTLBuffer>& b, NSUInteger o, NSUInteger i) override
    {
        // Fragment buffers appear in bindings under stage 2. The vertexBuffers list covers the
        // vertex stage only.
        BindBuffer(2, o, i);
        Forward("setFragmentBuffer", [&](auto& e) { e.setFragmentBuffer(b, o, i); });
    }
    void setFragmentBufferOffset(NSUInteger o, NSUInteger i) override
    {
        BindOffset(2, o, i);
        Forward("setFragmentBufferOffset", [&](auto& e) { e.setFragmentBufferOffset(o, i); });
    }
    void setFragmentBuffers(const std::shared_ptr<MTLBuffer>* b, const NSUInteger* o, NSRange r) override
    {
        Record("setFragmentBuffers", r);
        BindBuffers(2, o, r);
        Forward("setFragmentBuffers", [&](auto& e) { e.setFragmentBuffers(b, o, r); });
    }
    void setFragmentBytes(const void* b, NSUInteger l, NSUInteger i) override { Forward("setFragmentBytes", [&](auto& e) { e.setFragmentBytes(b, l, i); }); }
    void setFragmentTexture(const std::shared_ptr<MTLTexture>& t, NSUInteger i) override
    {
        Forward("setFragmentTexture", [&](auto& e) { e.setFragmentTexture(t, i); });
    }
    void setFragmentTextures(const std::shared_ptr<MTLTexture>* t, NSRange r) override
    {
        Record("setFragmentTextures", r);
        Forward("setFragmentTextures", [&](auto& e) { e.setFragmentTextures(t, r); });
    }
    void setFragmentSamplerState(const std::shared_ptr<MTLSamplerState>& s, NSUInteger i) override
    {
        Forward("setFragmentSamplerState", [&](auto& e) { e.setFragmentSamplerState(s, i); });
    }
    void setFragmentSamplerStates(const std::shared_ptr<MTLSamplerState>* s, NSRange r) override
    {
        Record("setFragmentSamplerStates", r);
        Forward("setFragmentSamplerStates", [&](auto& e) { e.setFragmentSamplerStates(s, r); });
    }

    void drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveType t, NSUInteger s, NSUInteger c, NSUInteger n) override
    {
        // The index type and offset are fillers for a draw without indices.
        draws.push_back({t, s, c, n, false, MTLIndexTypeUInt16, 0, m_ViewportX});
        Forward("drawPrimitives", [&](auto& e) { e.drawPrimitivesVertexStartVertexCountInstanceCount(t, s, c, n); });
    }
    void drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveType t, MTLBuffer* b, NSUInteger o) override
    {
        Forward("drawPrimitivesIndirect", [&](auto& e) { e.drawPrimitivesIndirectBufferIndirectBufferOffset(t, b, o); });
    }
    void drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(MTLPrimitiveType t, NSUInteger c, MTLIndexType it,
                                                                                           const std::shared_ptr<MTLBuffer>& b, NSUInteger o,
                                                                                           NSUInteger n) override
    {
        // Start is 0 because the call has no start index, only the byte offset o into the index
        // buffer. The count c is a number of indices here, not of vertices.
        draws.push_back({t, 0, c, n, true, it, o, m_ViewportX});
        Forward("drawIndexedPrimitives",
                [&](auto& e) { e.drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(t, c, it, b, o, n); });
    }
    void drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(MTLPrimitiveType t, MTLIndexType it,
                                                                                                      const std::shared_ptr<MTLBuffer>& b,
                                                                                                      NSUInteger o, MTLBuffer* ib,
                                                                                                      NSUInteger io) override
    {
        Forward("drawIndexedPrimitivesIndirect",
                [&](auto& e) { e.drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(t, it, b, o, ib, io); });
    }
    void setTessellationFactorBuffer(const std::shared_ptr<MTLBuffer>& b, NSUInteger o, NSUInteger s) override
    {
        factorBuffer = {b.get(), o, s};
        Forward("setTessellationFactorBuffer", [&](auto& e) { e.setTessellationFactorBuffer(b, o, s); });
    }
    void waitForFence(MTLFence* f, NSUInteger stages) override
    {
        // Waits and updates share one list, so a test can check their order relative to each
        // other.
        fences.push_back({"wait", f, stages});
        Forward("waitForFence", [&](auto& e) { e.waitForFence(f, stages); });
    }
    void updateFence(MTLFence* f, NSUInteger stages) override
    {
        fences.push_back({"update", f, stages});
        Forward("updateFence", [&](auto& e) { e.updateFence(f, stages); });
    }
    void setTessellationFactorScale(float s) override { Forward("setTessellationFactorScale", [&](auto& e) { e.setTessellationFactorScale(s); }); }
    void drawPatches(NSUInteger a, NSUInteger b, NSUInteger c, MTLBuffer* d, NSUInteger f, NSUInteger g, NSUInteger h) override
    {
        // Skips d and f, the buffer and its offset. A call with (3, 0, 8, d, f, 2, 1) is kept as 3
        // control points, start 0, 8 patches, 2 instances and base instance 1.
        patchDraws.push_back({a, b, c, g, h});
        Forward("drawPatches", [&](auto& e) { e.drawPatches(a, b, c, d, f, g, h); });
    }
    void setColorStoreAction(MTLStoreAction a, NSUInteger i) override { Forward("setColorStoreAction", [&](auto& e) { e.setColorStoreAction(a, i); }); }
    void setDepthStoreAction(MTLStoreAction a) override { Forward("setDepthStoreAction", [&](auto& e) { e.setDepthStoreAction(a); }); }
    void setStencilStoreAction(MTLStoreAction a) override { Forward("setStencilStoreAction", [&](auto& e) { e.setStencilStoreAction(a); }); }

private:
    // Every encoding override ends here, which keeps counting and forwarding in step. The call is
    // a generic lambda that runs before this returns, so its by-reference captures of the caller's
    // parameters are still alive.
    template<typename Call>
    void Forward(const char* name, Call&& call)
    {
        // operator[] starts a new name at zero, so the first call leaves 1.
        ++calls[name];
        if (m_Inner)
            call(*m_Inner);
    }
    void Record(const char* name, NSRange r) { ranges[name].push_back({r.location, r.length}); }
    // The braces around offset make a list holding that one value. Offset 256 at slot 3 gives
    // first 3, count 1 and offsets {256}.
    void BindBuffer(int32_t stage, NSUInteger offset, NSUInteger index) { bindings.push_back({"buffer", stage, index, 1, {offset}, {}, {}}); }
    void BindOffset(int32_t stage, NSUInteger offset, NSUInteger index) { bindings.push_back({"offset", stage, index, 1, {offset}, {}, {}}); }
    void BindBuffers(int32_t stage, const NSUInteger* offsets, NSRange range)
    {
        // Copies the offsets, since the caller's array need only last for the call. Range {2, 3}
        // with offsets 0, 64 and 128 gives first 2, count 3 and those three values. The array must
        // hold at least range.length entries.
        bindings.push_back({"buffers", stage, range.location, range.length, {offsets, offsets + range.length}, {}, {}});
    }

    // Shared ownership keeps the inner encoder alive as long as this recorder.
    std::shared_ptr<MTLRenderCommandEncoder> m_Inner;
    double m_ViewportX = 0;
};
