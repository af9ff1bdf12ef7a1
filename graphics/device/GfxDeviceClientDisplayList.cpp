// The device client's display lists: recording into the list's own stream,
// and calls that send only the patched values to the render thread.
#include <algorithm>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/ThreadedDisplayList.h"

bool GfxDeviceClient::BeginDisplayListRecording()
{
    if (m_RecordingDepth != 0)
    {
        LogFormat(kLogError, "A display list is already being recorded; end it before beginning another.");
        return false;
    }
    m_RecordingDepth = 1;
    m_CpuFenceBeforeList = m_CpuFenceCounter;
    GetCurrentRecordingContext().Reset();
    m_Stream = m_DisplayListStream.get();
    m_Recording = true;
    return true;
}

bool GfxDeviceClient::EndDisplayListRecording(ThreadedDisplayList** list, const ShaderPropertySheet* properties)
{
    *list = nullptr;
    if (m_RecordingDepth == 0)
    {
        LogFormat(kLogError, "No display list is being recorded.");
        return false;
    }
    BeginCommand(kGfxCmd_EndDisplayList);
    GfxRecordingContext& context = GetCurrentRecordingContext();
    const bool singleUse = context.singleUse;
    const GfxListLeftValues leftValues = ListLeftValues(context.valuesSet);
    auto* recorded = VISTREL_NEW(ThreadedDisplayList, MemLabelId::GfxDevice)(*this, m_DisplayListStream->GetBufferStart(),
                                                                              m_DisplayListStream->GetCurrentSize(), context.patches,
                                                                              context.presents, context.programsBound ? m_BoundPrograms : nullptr);
    recorded->SetLeftValues(leftValues);
    context.Reset();
    m_DisplayListStream->ResetWritePosition();
    m_RecordingDepth = 0;
    m_Stream = m_WorkerStream.get();
    // Ownership may have changed hands inside the list: the client records
    // for the render thread again unless the main thread holds the device.
    m_Recording = m_Threaded && m_OwnershipDepth == 0;

    recorded->Call(properties);
    if (singleUse)
    {
        recorded->Release();
        return false;
    }
    *list = recorded;
    return true;
}

void GfxDeviceClient::MarkSingleUse() { GetCurrentRecordingContext().singleUse = true; }

void GfxDeviceClient::NoteListValueSet(uint8_t kind)
{
    if (m_RecordingDepth != 0)
        GetCurrentRecordingContext().valuesSet |= kind;
}

GfxListLeftValues GfxDeviceClient::ListLeftValues(uint8_t kinds) const
{
    return GfxListLeftValues{kinds, m_InvertProjectionMatrix, m_StereoActiveEye, m_SinglePassStereo, m_InstanceMultiplier};
}

// The render thread's values after the call are the list's: the copies follow
// them through the base, as the replaying device does.
void GfxDeviceClient::TakeListLeftValues(const GfxListLeftValues& values)
{
    NoteListValueSet(values.set);
    if ((values.set & GfxListLeftValues::kInvertProjection) != 0)
        GfxDevice::SetInvertProjectionMatrix(values.invertProjection);
    if ((values.set & GfxListLeftValues::kStereoActiveEye) != 0 && values.stereoActiveEye != m_StereoActiveEye)
        GfxDevice::SetStereoActiveEye(values.stereoActiveEye);
    if ((values.set & GfxListLeftValues::kSinglePassStereo) != 0)
        GfxDevice::SetSinglePassStereo(values.singlePassStereo);
    if ((values.set & GfxListLeftValues::kInstanceMultiplier) != 0 && values.instanceMultiplier != m_InstanceMultiplier)
        GfxDevice::SetInstanceMultiplier(values.instanceMultiplier);
}

void GfxDeviceClient::CallDisplayList(ThreadedDisplayList& list, const ShaderPropertySheet* properties)
{
    // The draws after the call run with the list's programs and ask about them.
    if (GpuProgram* const* bound = list.GetBoundPrograms())
        std::copy(bound, bound + kGfxProgramStageCount, m_BoundPrograms);
    TakeListLeftValues(list.GetLeftValues());
    const BuiltinShaderParamValues& builtins = GetTransformState().builtins;
    std::vector<GfxCmdPresentFrame> presents(list.GetPresents().size());
    PairListPresents(list, presents.data());
    if (m_Recording)
    {
        // A list inside a list would drop its reference on every replay of the outer one.
        if (m_RecordingDepth != 0)
            MarkSingleUse();
        list.AddReference();
        BeginCommand(kGfxCmd_CallDisplayList);
        WriteGfxRecord(*m_Stream, GfxCmdPointer{&list});
        for (int32_t kind = 0; kind < kGfxPatchKindCount; ++kind)
        {
            const size_t size = list.GetPatchBlockSize(kind);
            if (size == 0)
                continue;
            if (size <= m_Stream->GetMaxNonStreamedSize())
            {
                list.EvaluatePatches(kind, properties, builtins, static_cast<uint8_t*>(m_Stream->GetWritePointer(static_cast<uint32_t>(size), 4)));
                continue;
            }
            // Too large for the ring in one piece: streamed like any large data block.
            std::vector<uint8_t> block(size);
            list.EvaluatePatches(kind, properties, builtins, block.data());
            WriteGfxDataBlock(*m_Stream, block.data(), size);
        }
        if (!presents.empty())
        {
            const size_t size = presents.size() * sizeof(GfxCmdPresentFrame);
            WriteGfxDataBlock(*m_Stream, presents.data(), size);
            // Called inside a list, the presents become that list's own, paired at its calls.
            if (m_RecordingDepth != 0)
            {
                const uint32_t start = m_Stream->GetCurrentSize() - static_cast<uint32_t>(size);
                for (size_t i = 0; i < presents.size(); ++i)
                    GetCurrentRecordingContext().presents.push_back(
                        {start + static_cast<uint32_t>(i * sizeof(GfxCmdPresentFrame)), presents[i].displayIndex});
            }
        }
        Commit();
        return;
    }
    std::vector<uint8_t> block;
    for (int32_t kind = 0; kind < kGfxPatchKindCount; ++kind)
    {
        block.resize(list.GetPatchBlockSize(kind));
        if (block.empty())
            continue;
        list.EvaluatePatches(kind, properties, builtins, block.data());
        list.ApplyPatches(kind, block.data());
    }
    if (!presents.empty())
        list.ApplyPresents(reinterpret_cast<const uint8_t*>(presents.data()));
    RunGfxDisplayList(*m_Worker, list);
}

void GfxDeviceClient::PairListPresents(const ThreadedDisplayList& list, GfxCmdPresentFrame* records)
{
    const dynamic_array<GfxListPresent>& presents = list.GetPresents();
    for (size_t i = 0; i < presents.size(); ++i)
    {
        // A direct replay presents at once, as a present outside a list would;
        // a list being recorded pairs them at its own calls.
        records[i] = m_Recording && m_RecordingDepth == 0 ? CountPresent(presents[i].displayIndex)
                                                          : GfxCmdPresentFrame{0, 0, 0, presents[i].displayIndex, m_PresentCount};
    }
}
