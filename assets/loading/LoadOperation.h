#pragma once

#include "assets/loading/PreloadManagerOperation.h"
#include "core/strings/DynamicArray.h"

// Loads a list of objects by instance id: read on the loading thread, then
// registered and awoken on the main thread.
class LoadOperation : public PreloadManagerOperation
{
public:
    explicit LoadOperation(MemLabelId label) : PreloadManagerOperation(label) {}

    dynamic_array<int32_t>& GetInstanceIDsToLoad() { return m_ToLoad; }

    void Perform() override;
    void IntegrateMainThread() override;
    const char* GetDebugName() const override { return "LoadOperation"; }
    // Dropped, it ends with its objects not taken in: on the main thread what
    // it read goes (see DiscardDroppedLoad).
    bool EndDropped() override;

private:
    dynamic_array<int32_t> m_ToLoad;
};

// A dropped load that was read through leaves its objects awaiting
// integration, where the next integration would wake them and nothing would
// free them otherwise; on the main thread they are destroyed. While it awaits
// integration nothing else is read (a scene load is read only once everything
// ahead is integrated), so what awaits is its own or that of loads dropped with it.
void DiscardDroppedLoad(const PreloadManagerOperation& operation);

// Sorts the ids into load order (by file, then by place in the file; ids no
// file knows last, in id order). With `scriptsOnly` only the ids whose stored
// type is the script type stay.
void SortInstanceIDsForLoading(dynamic_array<int32_t>& instanceIDs, bool scriptsOnly);
