/*
 * Keeps one process-wide record that is copied in and out whole under a mutex, so a reader never
 * gets one set-up's pass with another's shader ID.
 */
#include "graphics/shaders/ImmediatePassRecord.h"

#include <mutex>

namespace
{
std::mutex s_RecordMutex;
ImmediatePassRecord s_Record;
} // namespace

ImmediatePassRecord GetImmediatePassRecord()
{
    std::lock_guard<std::mutex> lock(s_RecordMutex);
    return s_Record;
}

void SetImmediatePassRecord(const ImmediatePassRecord& record)
{
    std::lock_guard<std::mutex> lock(s_RecordMutex);
    s_Record = record;
}

void InvalidateImmediatePassOfShader(int32_t shaderInstanceID)
{
    std::lock_guard<std::mutex> lock(s_RecordMutex);
    // Test and reset share one lock, so a newer record cannot slip in between.
    if (s_Record.shaderInstanceID == shaderInstanceID)
        s_Record.appliedPass = -1;
}
