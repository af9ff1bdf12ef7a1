#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/AsyncReadback.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

// Readback buffers issued through a client of the Metal device, forwarding
// each call (mode 1) or recorded for its render thread (mode 2).
namespace
{
// The client is the device readback buffers ask while it lives.
class MainGfxDeviceScope
{
public:
    explicit MainGfxDeviceScope(GfxDevice& device) : m_Saved(GetGfxDevice()) { SetGfxDevice(&device); }
    ~MainGfxDeviceScope() { SetGfxDevice(m_Saved); }
    MainGfxDeviceScope(const MainGfxDeviceScope&) = delete;
    MainGfxDeviceScope& operator=(const MainGfxDeviceScope&) = delete;

private:
    GfxDevice* m_Saved;
};

class ClientAsyncReadbackTest : public MetalDeviceTest
{
protected:
    // Render-thread work, run in stream order through the client.
    struct Hold
    {
        GfxDeviceMetal* device;
        std::shared_ptr<MTLSharedEvent> gate;
        std::shared_ptr<MTLCommandBuffer> work;
    };
    // The next command buffer waits on the GPU until the gate reaches 1.
    static void HoldNextCommandBuffer(GfxDevice*, bool renderThread, void* data)
    {
        if (!renderThread)
            return;
        Hold& hold = *static_cast<Hold*>(data);
        MetalContext& context = hold.device->GetContext();
        if (MTLCommandBuffer* commandBuffer = context.GetCommandBuffer(true))
            commandBuffer->encodeWaitForEvent(hold.gate, 1);
        hold.work = context.GetCommandBufferRef();
    }
    // The next command buffer asked for is not made.
    static void FailNextCommandBuffer(GfxDevice*, bool renderThread, void* data)
    {
        if (renderThread)
            static_cast<mtlvk::Context*>(data)->failNextCommandBuffers(1);
    }

    static constexpr uint32_t kBufferSize = 256;
    // Where a readback writes: each kind of destination a release must outlive.
    struct Destination
    {
        const char* what;
        uint32_t size;
        bool callersMemory;
    };
    static constexpr Destination kDestinations[] = {
        {"the caller's memory", kBufferSize, true},
        {"owned memory", kBufferSize, false},
        {"the inline area", 16, false},
    };
    // An immutable buffer of the client holding `bytes`; its id is in `desc`.
    static GfxBuffer* MakeSourceBuffer(GfxDeviceClient& client, const std::vector<uint8_t>& bytes, GfxBufferDesc& desc)
    {
        desc.size = kBufferSize;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* buffer = client.CreateBuffer(desc);
        client.UpdateBuffer(buffer, bytes.data(), kGfxBufferUpdateImmutable);
        return buffer;
    }
};

// A readback object asked again while its earlier copy is still on the GPU,
// whose latest request then failed, reports idle: releasing it must still
// wait for the earlier completion, which writes the destination, whatever
// memory that is.
TEST_F(ClientAsyncReadbackTest, ReleaseAfterAFailedRequestOutlivesAnEarlierOneInFlight)
{
    std::vector<uint8_t> bytes(kBufferSize);
    for (uint32_t i = 0; i < kBufferSize; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        const MainGfxDeviceScope current(*client);
        GfxBufferDesc desc;
        GfxBuffer* buffer = MakeSourceBuffer(*client, bytes, desc);
        for (const Destination& c : kDestinations)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.what);
            std::vector<uint8_t> callers(c.size, 0xEE);
            auto readback = std::make_unique<AsyncReadbackBuffer>();
            readback->Init(c.size, MemLabelId::TempBackgroundJobAlloc, c.callersMemory ? callers.data() : nullptr);
            Hold hold{device.get(), metal->newSharedEvent(), nullptr};
            client->InvokeDeviceCallback(&HoldNextCommandBuffer, &hold);
            EXPECT_EQ(readback->RequestBuffer(desc.bufferID, kBufferSize, c.size, 0), GfxAsyncReadbackData::kPending);
            LogCapture log;
            client->InvokeDeviceCallback(&FailNextCommandBuffer, &vulkan);
            readback->RequestBuffer(desc.bufferID, kBufferSize, c.size, 0);
            EXPECT_EQ(readback->Update(true), GfxAsyncReadbackData::kIdle);
            // The GPU lets the earlier copy run while the release is under way.
            std::thread opener([&hold] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                hold.gate->setSignaledValue(1);
            });
            readback->Release();
            if (c.callersMemory)
            {
                EXPECT_EQ(callers, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.size)) << "written before the release returned";
            }
            readback.reset();
            opener.join();
            client->FinishCommands();
            ASSERT_NE(hold.work, nullptr);
            hold.work->waitUntilCompleted();
            EXPECT_TRUE(log.Contains("could not be encoded"));
        }
        client->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
    }
}

// A readback released while a display list records: the caller frees the
// destination when the release returns, long before the list runs. A copy that
// ran before the list has written it by then; one recorded into the list never
// writes it.
TEST_F(ClientAsyncReadbackTest, ReleaseWhileADisplayListRecordsLeavesNothingToWriteTheDestination)
{
    std::vector<uint8_t> bytes(kBufferSize);
    for (uint32_t i = 0; i < kBufferSize; ++i)
        bytes[i] = uint8_t(i * 5 + 3);
    mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
    const struct
    {
        const char* what;
        bool heldBeforeTheList;   // a copy on the GPU when the list opens
        bool failedBeforeTheList; // then asked again, failing
        bool madeInTheList;
        bool requestInTheList;
    } sequences[] = {
        {"the latest request before the list failed, an earlier one on the GPU", true, true, false, false},
        {"asked in the list", false, false, false, true},
        {"one on the GPU before the list, asked again in it", true, false, false, true},
        {"made and asked in the list", false, false, true, true},
    };
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        const MainGfxDeviceScope current(*client);
        GfxBufferDesc desc;
        GfxBuffer* buffer = MakeSourceBuffer(*client, bytes, desc);
        for (const auto& s : sequences)
        {
            for (const Destination& m : kDestinations)
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << s.what << ", " << m.what);
                std::vector<uint8_t> callers(m.size, 0xEE);
                auto readback = std::make_unique<AsyncReadbackBuffer>();
                const auto init = [&] { readback->Init(m.size, MemLabelId::TempBackgroundJobAlloc, m.callersMemory ? callers.data() : nullptr); };
                Hold hold{device.get(), metal->newSharedEvent(), nullptr};
                LogCapture log;
                if (!s.madeInTheList)
                    init();
                if (s.heldBeforeTheList)
                {
                    client->InvokeDeviceCallback(&HoldNextCommandBuffer, &hold);
                    EXPECT_EQ(readback->RequestBuffer(desc.bufferID, kBufferSize, m.size, 0), GfxAsyncReadbackData::kPending);
                }
                if (s.failedBeforeTheList)
                {
                    client->InvokeDeviceCallback(&FailNextCommandBuffer, &vulkan);
                    readback->RequestBuffer(desc.bufferID, kBufferSize, m.size, 0);
                    EXPECT_EQ(readback->Update(true), GfxAsyncReadbackData::kIdle);
                }
                ASSERT_TRUE(client->BeginDisplayListRecording());
                if (s.madeInTheList)
                    init();
                if (s.requestInTheList)
                    readback->RequestBuffer(desc.bufferID, kBufferSize, m.size, 0);
                // The GPU lets the held copy run while the release is under way.
                std::thread opener([&hold] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    hold.gate->setSignaledValue(1);
                });
                readback->Release();
                const std::vector<uint8_t> written(bytes.begin(), bytes.begin() + m.size);
                if (m.callersMemory && s.heldBeforeTheList)
                {
                    EXPECT_EQ(callers, written) << "written before the release returned";
                }
                readback.reset();
                opener.join();
                callers.assign(m.size, 0xEE);
                ThreadedDisplayList* list = nullptr;
                // Kept only when nothing of the readback went into it.
                EXPECT_EQ(client->EndDisplayListRecording(&list, nullptr), !s.madeInTheList && !s.requestInTheList);
                if (list != nullptr)
                    list->Release();
                client->FinishCommands();
                if (hold.work != nullptr)
                    hold.work->waitUntilCompleted();
                EXPECT_EQ(callers, std::vector<uint8_t>(m.size, 0xEE)) << "written after the release returned";
            }
        }
        client->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
    }
}
}  // namespace
