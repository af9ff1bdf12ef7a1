#pragma once

#include "assets/loading/PreloadManagerOperation.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/StringRef.h"

struct TypeInfo;

// Loads the resource of a path (ASCII case ignored) whose class derives from
// a type, with everything it depends on, through the preload queue.
class LoadResourceOperation : public PreloadManagerOperation
{
public:
    // The candidates are looked up now, in the resource manager of the manager context.
    LoadResourceOperation(core::string_ref path, const TypeInfo& type);

    void Perform() override;
    void IntegrateMainThread() override;
    const char* GetDebugName() const override { return "LoadResourceOperation"; }
    // Dropped, it ends with no result and, on the main thread, without what it read.
    bool EndDropped() override;
    // The loaded resource's instance id; 0 when there is none of that path and type.
    int32_t GetResult() const { return m_Result; }

private:
    const TypeInfo& m_Type;
    dynamic_array<int32_t> m_Candidates;
    dynamic_array<int32_t> m_ToLoad;
    int32_t m_Result = 0;
};
