#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ManagedGCHandle.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/CullingPlanes.h"

// Managed code's bounding spheres, told once per cull of their target camera
// which spheres are visible and in which distance band each lies.

// Bit 7 visible; bits 0-6 the number of bounding distances the sphere lies wholly beyond.
constexpr uint8_t kCullingGroupVisible = 0x80;
constexpr uint8_t kCullingGroupBandMask = 0x7F;
constexpr int32_t kMaxCullingGroupDistances = 127;

// The layout of the managed event record.
struct CullingGroupEvent
{
    int32_t index;
    uint8_t previousState;
    uint8_t currentState;
    uint8_t padding[2];
};
static_assert(sizeof(CullingGroupEvent) == 8, "the managed event record is 8 bytes");

enum CullingQueryOptions : int32_t
{
    kCullingQueryIgnoreVisibility = 1,
    kCullingQueryIgnoreDistance = 2,
};

struct alignas(16) CullingGroupDistance
{
    float lanes[4];
};

class alignas(16) CullingGroup
{
public:
    // Registers itself and holds the managed object strongly.
    explicit CullingGroup(ScriptingObjectPtr managed);
    ~CullingGroup();
    CullingGroup(const CullingGroup&) = delete;
    CullingGroup& operator=(const CullingGroup&) = delete;

    void SetTargetCamera(int32_t cameraInstanceID) { m_TargetCamera = cameraInstanceID; }
    // `array` is the managed array holding the elements (null in native use).
    void SetBoundingSpheres(ScriptingObjectPtr array, BoundingSphere* spheres, int32_t length);
    void SetBoundingSphereCount(int32_t count);
    void SetBoundingDistances(const float* distances, int32_t count);
    void SetDistanceReferencePoint(const Vector3f& point) { m_ReferencePoint = point; }
    int32_t QueryIndices(bool visible, int32_t distanceIndex, int32_t options, int32_t* result, int32_t resultLength, int32_t firstIndex) const;

    int32_t GetRegistryIndex() const { return m_RegistryIndex; }
    int32_t GetTargetCamera() const { return m_TargetCamera; }
    int32_t GetSphereCount() const { return m_SphereCount; }
    uint8_t GetState(int32_t sphere) const { return m_CurrentStates[sphere]; }
    ScriptingObjectPtr GetManagedObject() const { return m_Managed.Resolve(); }

private:
    friend struct CullingGroupPassAccess;
    friend void DisposeCullingGroup(CullingGroup* group);

    ManagedGCHandle m_Managed;
    int32_t m_RegistryIndex = -1;
    int32_t m_TargetCamera = 0;
    BoundingSphere* m_Spheres = nullptr;
    int32_t m_SphereArrayLength = 0;
    int32_t m_SphereCount = 0;
    dynamic_array<uint8_t> m_CurrentStates;
    dynamic_array<uint8_t> m_PreviousStates;
    alignas(16) Vector3f m_ReferencePoint{ 0, 0, 0 };
    dynamic_array<CullingGroupDistance> m_Distances;
    bool m_LastDistanceInfinite = false;
    ManagedGCHandle m_SphereArray;
    bool m_DisposePending = false;
};

// The internal calls' construction and disposal. Disposal while a pass reports
// events only marks the group; the pass destroys it when it ends.
CullingGroup* CreateCullingGroup(ScriptingObjectPtr managed);
void DisposeCullingGroup(CullingGroup* group);

// Every live group in registry order; null before start-up or after clean-up.
dynamic_array<CullingGroup*>* GetActiveCullingGroups();

// Where a pass delivers a group's events; the default calls the managed
// CullingGroup.SendEvents. Returns the sender that was set.
using CullingGroupEventSender = void (*)(CullingGroup& group, CullingGroupEvent* events, int32_t count);
CullingGroupEventSender SetCullingGroupEventSender(CullingGroupEventSender sender);

// One pass for a cull by `cameraInstanceID` with its culling planes (at most
// 12): recomputes the states of the groups concerned after `dependsOn`, waits,
// then reports the changes of the groups that target that camera.
void CullingGroupsCullAndNotify(dynamic_array<CullingGroup*>* groups, const Plane* planes, int32_t planeCount, int32_t cameraInstanceID,
                                JobFence dependsOn);
