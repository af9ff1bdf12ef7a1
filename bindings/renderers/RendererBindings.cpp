// The internal calls of the managed Renderer class: bounds, materials, property
// blocks, the render options in its flag word, sorting, static batching,
// lightmaps and probes.
#include <algorithm>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "core/log/Log.h"
#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/Object.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/RendererTypes.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
using Self = ScriptingObjectPtr;
using Arr = ScriptingArrayPtr;
namespace Flags = RendererFlags;
// A managed ReflectionProbeBlendInfo: the probe's reference and its weight.
constexpr size_t kReflectionProbeBlendInfoSize = 16;

// The shared entry for calls whose only special argument is the receiver. The body gets the
// renderer by reference and an exception slot it may fill, and whatever it returns becomes the
// call's result. Calls that also convert strings or arrays up front use RunWrapper and
// ResolveReceiver instead.
template<typename Body>
auto WithRenderer(Self self, Body body)
{
    return RunWithReceiver<Renderer>(self, body);
}

// A flag-word field: the setter keeps the low bits that fit.
template<const Flags::Field& Field>
int32_t GetField(Self self)
{
    // The field is a template argument, so each instantiation is a plain function with its own
    // address that can stand in the call table without a wrapper written by hand.
    return WithRenderer(self, [](Renderer& r, ScriptingExceptionPtr&) { return int32_t(r.GetFlagField(Field)); });
}
template<const Flags::Field& Field>
void SetField(Self self, int32_t value)
{
    // The cast to unsigned keeps the bit pattern, so a negative value reaches SetFlagField with
    // its high bits set and is cut down to the field's width there.
    WithRenderer(self, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetFlagField(Field, uint32_t(value)); });
}
template<const Flags::Field& Field>
bool GetBoolField(Self self)
{
    // Nonzero counts as true, so a field wider than one bit would still read as set for a value
    // such as 2.
    return GetField<Field>(self) != 0;
}
template<const Flags::Field& Field>
void SetBoolField(Self self, bool value)
{
    // Writes exactly 1 or 0, which fits a field of any width and reads back through GetBoolField
    // as the same bool.
    SetField<Field>(self, value ? 1 : 0);
}

bool get_enabled(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetEnabled(); }); }
void set_enabled(Self s, bool v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetEnabled(v); }); }
uint32_t get_renderingLayerMask(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetRenderData().renderingLayerMask; }); }
// Reads of the render data go through GetRenderData and writes through GetRenderDataForWrite.
// Follow the same split when adding a property stored there, as the renderer priority below does.
void set_renderingLayerMask(Self s, uint32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.GetRenderDataForWrite().renderingLayerMask = v; }); }
int32_t get_rendererPriority(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetRenderData().rendererPriority; }); }
void set_rendererPriority(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.GetRenderDataForWrite().rendererPriority = v; }); }
// The matching getter is registered as a plain GetField on kCastShadows, but the write goes
// through the renderer's own method. Registering SetField for it would bypass whatever that method
// does besides storing the bits. The ray tracing mode is split in the same way.
void set_shadowCastingMode(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetShadowCastingMode(uint32_t(v)); }); }
void set_rayTracingMode(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetRayTracingMode(uint32_t(v)); }); }
bool get_allowOcclusionWhenDynamic(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetDynamicOccludee(); }); }
void set_allowOcclusionWhenDynamic(Self s, bool v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetDynamicOccludee(v); }); }
bool get_forceRenderingOff(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetForceRenderingOff() != 0; }); }
void set_forceRenderingOff(Self s, bool v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetForceRenderingOff(v ? 1 : 0); }); }
int32_t get_sortingOrder(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return int32_t(r.GetSortingOrder()); }); }
// The managed side passes 32 bits but the renderer takes a signed 16-bit order, so the usable
// range is -32768 to 32767.
void set_sortingOrder(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetSortingOrder(int16_t(v)); }); }
int32_t get_sortingLayerID(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetSortingLayerID(); }); }
void set_sortingLayerID(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetSortingLayerID(v); }); }
ScriptingStringPtr get_sortingLayerName(Self s)
{
    // The managed string is built from pointer and length, not from a terminator. The local
    // std::string has to stay alive until that call returns, because the pointer refers to its
    // storage.
    return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) {
        const std::string name = r.GetSortingLayerName();
        return ScriptingStringNewLength(name.c_str(), int32_t(name.size()));
    });
}
void set_sortingLayerName(Self s, ScriptingStringPtr name)
{
    // Two managed arguments need handling here, the string and the receiver, so the call opens the
    // wrapper frame itself instead of using WithRenderer. Both are held in argument objects for
    // the length of the body.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument text(name);
        ScriptingObjectArgument receiver(s);
        if (Renderer* renderer = ResolveReceiver<Renderer>(receiver, exception))
        {
            // The text is converted only once the receiver has resolved, so a call on a bad
            // receiver does no string work. The copy into std::string passes the size explicitly,
            // which keeps the full length even if the text contains a zero character.
            const core::string& converted = text.EnsureConverted();
            renderer->SetSortingLayerName(std::string(converted.c_str(), converted.size()));
        }
    });
}
int32_t get_sortingGroupID(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return int32_t(r.GetSortingGroupID(0)); }); }
// The id is unsigned in the renderer and signed in the managed class. The casts in setter and
// getter mirror each other, so -1 goes in as 0xFFFFFFFF and the same bits convert back to -1. The
// group order below uses the same pair of casts.
void set_sortingGroupID(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetSortingGroupID(uint32_t(v), 0); }); }
int32_t get_sortingGroupOrder(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return int32_t(r.GetSortingGroupOrder(0)); }); }
void set_sortingGroupOrder(Self s, int32_t v) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetSortingGroupOrder(uint32_t(v), 0); }); }
int32_t get_staticBatchIndex(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetStaticBatchIndex(); }); }
bool get_isPartOfStaticBatch(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.IsPartOfStaticBatch(); }); }
void SetStaticBatchInfo(Self s, int32_t first, int32_t count)
{
    // Both numbers are narrowed to 16 bits, so first and count are each expected to lie between 0
    // and 65535.
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetStaticBatchInfo(uint16_t(first), uint16_t(count)); });
}
bool get_isVisible(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.IsVisibleInScene(); }); }
int32_t GetMaterialCount(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.GetMaterialCount(); }); }

// Structures are returned through a pointer supplied by the caller. Only the body writes to it, so
// the target keeps its former contents when the body does not run. The setters take their
// structure by pointer too and read it without a null check.
void get_bounds_Injected(Self s, AABB* out) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { *out = r.GetWorldAABB(); }); }
void get_localBounds_Injected(Self s, AABB* out) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { *out = r.GetLocalAABB(); }); }
// Sets an override on top of the bounds the renderer has by itself. ResetBounds is the way back to
// those; the local bounds have their own, separate override and reset.
void set_bounds_Injected(Self s, const AABB* in) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetWorldBoundsOverride(*in); }); }
void set_localBounds_Injected(Self s, const AABB* in) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetLocalBoundsOverride(*in); }); }
void ResetBounds(Self s) { WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { r.ResetWorldBoundsOverride(); }); }
void ResetLocalBounds(Self s) { WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { r.ResetLocalBoundsOverride(); }); }
// A loaded renderer may have lost its game object, or sit on one left without a
// transform: with no transform to read it stands at the origin.
bool HasTransformToRead(const Renderer& r)
{
    // A batched renderer can do without a transform of its own if the batch root is a live
    // Transform or, failing that, the shared identity transform exists. If neither holds, the test
    // falls through to the game object below.
    if (r.IsPartOfStaticBatch() &&
        (dynamic_instanceID_cast<Transform>(r.GetStaticBatchRoot()) != nullptr || Renderer::GetIdentityTransform() != nullptr))
        return true;
    // Both links are checked in turn, since the game object itself may be missing and a present
    // one may still have no transform.
    const GameObject* gameObject = r.GetGameObjectPtr();
    return gameObject != nullptr && gameObject->GetTransform() != nullptr;
}
// The matrix getter is passed as a pointer to member, so both directions share the guard. It has
// to be tested before the call, because these getters are reached only when there is a transform
// to read.
void ReadMatrix(Self s, Matrix4x4f* out, Matrix4x4f (Renderer::*read)() const)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) {
        // The identity is its own inverse, so the two matrix calls stay consistent with each other
        // for a renderer without a transform.
        if (HasTransformToRead(r))
            *out = (r.*read)();
        else
            out->SetIdentity();
    });
}
void get_localToWorldMatrix_Injected(Self s, Matrix4x4f* out) { ReadMatrix(s, out, &Renderer::GetLocalToWorldMatrix); }
void get_worldToLocalMatrix_Injected(Self s, Matrix4x4f* out) { ReadMatrix(s, out, &Renderer::GetWorldToLocalMatrix); }

// The referenced objects by instance id.
Self get_probeAnchor(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return WrapperForInstanceIDOrLoad(r.GetProbeAnchor(), Transform::GetTypeInfo()); }); }
// The anchor is stored as an instance id, not as a pointer, so the renderer holds no direct
// reference to the Transform. The getter turns the id back into a wrapper, naming Transform as the
// type.
void set_probeAnchor(Self s, Self t) { WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetProbeAnchor(GetInstanceIDFromScriptingWrapper(t)); }); }
Self get_staticBatchRootTransform(Self s)
{
    return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return WrapperForInstanceIDOrLoad(r.GetStaticBatchRoot(), Transform::GetTypeInfo()); });
}
void set_staticBatchRootTransform(Self s, Self t)
{
    // The id is taken from the wrapper before the receiver is resolved, and the lambda captures
    // just that number. The light probe volume setter below works the same way.
    const int32_t id = GetInstanceIDFromScriptingWrapper(t);
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetStaticBatchRoot(id); });
}
Self get_lightProbeProxyVolumeOverride(Self s)
{
    return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return WrapperForInstanceIDOrLoad(r.GetLightProbeVolumeOverride(), GameObject::GetTypeInfo()); });
}
void set_lightProbeProxyVolumeOverride(Self s, Self g)
{
    const int32_t id = GetInstanceIDFromScriptingWrapper(g);
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) { r.SetLightProbeVolumeOverride(id); });
}

// Lightmap types select one of two stored entries: any other value is refused, never used as an index.
bool CheckLightmapType(int32_t type, ScriptingExceptionPtr& exception)
{
    // Type 0 picks the static entry and type 1 the dynamic one. Callers must test the result
    // before using the type: a value such as 2 returns false with the exception already filled in.
    if (type == 0 || type == 1)
        return true;
    exception = ScriptingCreateArgumentException("Lightmap type %d is neither static (0) nor dynamic (1).", type);
    return false;
}
int32_t GetLightmapIndex(Self s, int32_t type)
{
    // For a refused type the 0 is only a filler, because the exception is set as well; it does not
    // mean lightmap 0.
    return WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& e) { return CheckLightmapType(type, e) ? r.GetLightmapIndex(type) : 0; });
}
void SetLightmapIndex(Self s, int32_t index, int32_t type)
{
    // The index is handed over unchecked here; only the type is validated, since it alone selects
    // the stored entry.
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& e) {
        if (CheckLightmapType(type, e))
            r.SetLightmapIndex(index, type);
    });
}
void GetLightmapST_Injected(Self s, int32_t type, Vector4f* out)
{
    // When the type is refused, out is left untouched, so its contents mean nothing once the
    // exception is set. Otherwise the two types read two separate fields of the render data.
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& e) {
        if (CheckLightmapType(type, e))
            *out = type == 0 ? r.GetRenderData().lightmapST : r.GetRenderData().dynamicLightmapST;
    });
}
void SetLightmapST_Injected(Self s, const Vector4f* scaleOffset, int32_t type)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& e) {
        if (CheckLightmapType(type, e))
            r.SetLightmapST(*scaleOffset, type);
    });
}
void SetStaticLightmapST_Injected(Self s, const Vector4f* scaleOffset)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) {
        // The batch only causes a warning. The value is still stored below, so a later read
        // returns what the script set even though the batched geometry does not use it.
        if (r.IsPartOfStaticBatch())
            LogScriptFormat(kLogScriptingWarning, r.GetInstanceID(),
                       "The renderer %s is a part of a static batch. Setting the lightmap scale and offset will not affect the rendering. The "
                       "scale and offset is already burnt into the lightmapping UVs in the static batch.",
                       r.GetName());
        // The literal 0 is the static entry, so no type check is needed in this call.
        r.SetLightmapST(*scaleOffset, 0);
    });
}

// Materials: shared references, or the renderer's own instances.
Material* SharedMaterialAt(const Renderer& r, int32_t index)
{
    // An index at or past the count reads as id 0, an empty slot, instead of reaching GetMaterial.
    // With no slots at all, index 0 therefore gives null. The index must not be negative; the
    // callers pass 0 or a loop counter.
    const int32_t id = index < r.GetMaterialCount() ? r.GetMaterial(index) : 0;
    // Going through dynamic_cast means an id that now belongs to an object of another class gives
    // null and not a wrongly typed pointer.
    return id != 0 ? dynamic_cast<Material*>(Object::IDToPointer(id)) : nullptr;
}
// Reading a material this way changes the renderer: the slot ends up naming the instance returned.
// The shared material is read first, because the SetMaterial call at the end replaces the id it is
// found by.
Material* InstantiatedMaterialAt(Renderer& r, int32_t index)
{
    Material* instance = Material::InstantiateForRenderer(SharedMaterialAt(r, index), r, 0);
    // Grows the slot list only when the index lies beyond it. Asking for slot 0 of a renderer with
    // no materials raises the count from 0 to 1; with three slots, index 1 leaves the count alone.
    if (r.GetMaterialCount() <= index)
        r.SetMaterialCount(index + 1);
    // If no instance could be made, id 0 is written and the slot becomes empty, which matches the
    // null that is returned.
    r.SetMaterial(instance != nullptr ? instance->GetInstanceID() : 0, index);
    return instance;
}
ScriptingClassPtr MaterialClass() { return GetScriptingClassForNativeType(Material::GetTypeInfo()); }

// This read leaves the slot as it is, so the wrapper stands for the material as currently
// assigned. GetMaterial below goes through InstantiatedMaterialAt and rewrites slot 0.
Self GetSharedMaterial(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(SharedMaterialAt(r, 0)); }); }
Self GetMaterial(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return GetOrCreateScriptingWrapper(InstantiatedMaterialAt(r, 0)); }); }
void SetMaterial(Self s, Self material)
{
    const int32_t id = GetInstanceIDFromScriptingWrapper(material);
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) {
        // Slot 0 must exist before it is written. A count of 0 becomes 1, while a count of 3 stays
        // 3 and slots 1 and 2 keep their materials.
        r.SetMaterialCount(std::max(r.GetMaterialCount(), 1));
        r.SetMaterial(id, 0);
    });
}

// The ids of every slot, shared or instantiated.
dynamic_array<int32_t> MaterialIDs(Renderer& r, bool instantiate)
{
    dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
    // The count is read once. Instantiating inside the loop cannot grow the list, because each
    // index is already below this count.
    const int32_t count = r.GetMaterialCount();
    for (int32_t i = 0; i < count; ++i)
    {
        Material* material = instantiate ? InstantiatedMaterialAt(r, i) : SharedMaterialAt(r, i);
        // Empty slots are kept as id 0 so that positions match: slots holding A, nothing and B
        // give three ids with 0 in the middle. Skipping them would shift B into slot 1 of the
        // managed array.
        ids.push_back(material != nullptr ? material->GetInstanceID() : 0);
    }
    return ids;
}
Arr MaterialArray(Self s, bool instantiate)
{
    return WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) -> Arr {
        // With instantiate set, the instances are created and stored in the slots before the
        // managed array is allocated, so they remain on the renderer even if no array can be made.
        const dynamic_array<int32_t> ids = MaterialIDs(r, instantiate);
        Arr array = ScriptingArrayNew(MaterialClass(), sizeof(void*), ids.size());
        // No array (no Material class): null, no slot written.
        if (array != nullptr)
            InstanceIDsToScriptingObjectArray(array, ids, 0);
        return array;
    });
}
Arr GetMaterialArray(Self s) { return MaterialArray(s, true); }
Arr GetSharedMaterialArray(Self s) { return MaterialArray(s, false); }

// The slots are written from the front of the managed array: one shorter than the material count is refused.
void CopyMaterials(Self s, Arr materials, bool instantiate)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& exception) {
        // Both checks come before MaterialIDs, so a refused array causes no material to be
        // instantiated. The first test must precede the second, since a length only makes sense
        // once the argument is known to be an array of objects.
        if (!CheckManagedObjectArray(materials, "m", exception) ||
            !CheckManagedArrayLength(materials, uint64_t(r.GetMaterialCount()), "m", exception))
            return;
        // Exactly as many ids are handed over as there are slots. For two materials and an array
        // of five, the ids cover elements 0 and 1.
        InstanceIDsToScriptingObjectArray(materials, MaterialIDs(r, instantiate), 0);
    });
}
void CopyMaterialArray(Self s, Arr m) { CopyMaterials(s, m, true); }
void CopySharedMaterialArray(Self s, Arr m) { CopyMaterials(s, m, false); }

void SetMaterialArray(Self s, Arr materials)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        // The ids are collected before anything has been validated. That is harmless because they
        // sit in a local array and reach the renderer only after all the checks below pass.
        ScriptingObjectArrayToInstanceIDs(ids, materials);
        ScriptingObjectArgument receiver(s);
        Renderer* r = ResolveReceiver<Renderer>(receiver, exception);
        // A receiver that fails to resolve is reported ahead of a null array, because the argument
        // checks come after this return.
        if (r == nullptr)
            return;
        if (materials == nullptr)
            exception = ScriptingCreateArgumentNullException("m");
        // An array of numbers converts to no ids, which would empty every slot.
        else if (CheckManagedObjectArray(materials, "m", exception))
            r->SetMaterialArray(ids);
    });
}

// Property blocks: the block's sheet is copied in or out.
void Internal_SetPropertyBlock(Self s, Self block)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) {
        ShaderPropertySheet* sheet = PropertySheetOf(block);
        // The hash is computed on the block's own sheet before the renderer gets it, so it matches
        // the properties being handed over. A null sheet skips the hash but is still passed on, so
        // the renderer sees that no block was given.
        if (sheet != nullptr)
            sheet->ComputeHash();
        r.SetCustomPropertiesForRenderer(sheet);
    });
}
// The destination is emptied when the renderer has no block, so values left from an earlier use of
// the same managed block do not appear to belong to this renderer.
void CopyOrClear(const ShaderPropertySheet* source, ShaderPropertySheet& destination)
{
    if (source != nullptr)
        destination.CopyProperties(*source);
    else
        destination.Clear(true);
}
void Internal_GetPropertyBlock(Self s, Self block)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& exception) {
        // Unlike the setter, which passes a null sheet on, reading needs somewhere to write, so
        // the block is a required argument and a missing one is reported under the name dest.
        if (auto* destination = static_cast<ShaderPropertySheet*>(ResolvePointerHolderArgument(block, "dest", exception)))
            CopyOrClear(r.GetCustomProperties(), *destination);
    });
}
bool CheckMaterialIndex(const Renderer& r, int32_t index)
{
    // With two materials, 0 and 1 pass while -1 and 2 are refused. The refusal is logged as an
    // error against the renderer and raises no exception, so the managed caller carries on.
    if (index >= 0 && index < r.GetMaterialCount())
        return true;
    LogScriptFormat(kLogScriptingError, r.GetInstanceID(), "MaterialPropertyBlock index %d is out of range", index);
    return false;
}
void Internal_SetPropertyBlockMaterialIndex(Self s, Self block, int32_t index)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr&) {
        // The index is tested before the block is looked at, so an out-of-range call leaves the
        // sheet's hash and the renderer's properties unchanged.
        if (!CheckMaterialIndex(r, index))
            return;
        ShaderPropertySheet* sheet = PropertySheetOf(block);
        if (sheet != nullptr)
            sheet->ComputeHash();
        r.SetCustomPropertiesForMaterial(index, sheet);
    });
}
void Internal_GetPropertyBlockMaterialIndex(Self s, Self block, int32_t index)
{
    WithRenderer(s, [&](Renderer& r, ScriptingExceptionPtr& exception) {
        auto* destination = static_cast<ShaderPropertySheet*>(ResolvePointerHolderArgument(block, "dest", exception));
        // The block is resolved first, so a missing one raises its exception before the index is
        // looked at. With an out-of-range index the destination is neither filled nor cleared and
        // keeps what it had.
        if (destination != nullptr && CheckMaterialIndex(r, index))
            CopyOrClear(r.GetCustomPropertiesForMaterial(index), *destination);
    });
}
bool HasPropertyBlock(Self s) { return WithRenderer(s, [](Renderer& r, ScriptingExceptionPtr&) { return r.HasPropertyBlock(); }); }

// No reflection-probe blending exists in this player yet: the list is emptied, and that is said once.
void GetClosestReflectionProbesInternal(Self s, Self result)
{
    // The renderer is not used by the body, but going through WithRenderer keeps the receiver
    // check that the other calls have.
    WithRenderer(s, [&](Renderer&, ScriptingExceptionPtr& exception) {
        if (result == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("result");
            return;
        }
        // The warning comes before the resize and after the null check, so a call with a null list
        // raises the exception without logging.
        LogMessageOnce("Reflection probe blending is not available: GetClosestReflectionProbes answers no probes.", kLogScriptingWarning, 0);
        // The result arrives as a plain object: only a list of blend-record-sized values is emptied.
        ResizeScriptingList(result, nullptr, kReflectionProbeBlendInfoSize, 0);
    });
}

// Both the registered name and the function address come from one token, so the two cannot drift
// apart. Renaming a function here changes the name it is registered under.
#define RENDERER_CALL(name) {"ZerozaEngine.Renderer::" #name, Entry(&name)}
// Entries written out in full are those whose managed name has no function of the same name here:
// they point at instantiations of the flag-field templates. For a new flag property, add the
// field's getter and setter instantiation here and no new function. The shadow casting and ray
// tracing setters are deliberately not template entries.
ScriptingInternalCall s_Calls[] = {
    RENDERER_CALL(get_enabled), RENDERER_CALL(set_enabled),
    {"ZerozaEngine.Renderer::get_receiveShadows", Entry(&GetBoolField<Flags::kReceiveShadows>)},
    {"ZerozaEngine.Renderer::set_receiveShadows", Entry(&SetBoolField<Flags::kReceiveShadows>)},
    {"ZerozaEngine.Renderer::GetIsStaticShadowCaster", Entry(&GetBoolField<Flags::kStaticShadowCaster>)},
    {"ZerozaEngine.Renderer::SetIsStaticShadowCaster", Entry(&SetBoolField<Flags::kStaticShadowCaster>)},
    {"ZerozaEngine.Renderer::get_motionVectorGenerationMode", Entry(&GetField<Flags::kMotionVectors>)},
    {"ZerozaEngine.Renderer::set_motionVectorGenerationMode", Entry(&SetField<Flags::kMotionVectors>)},
    {"ZerozaEngine.Renderer::get_lightProbeUsage", Entry(&GetField<Flags::kLightProbeUsage>)},
    {"ZerozaEngine.Renderer::set_lightProbeUsage", Entry(&SetField<Flags::kLightProbeUsage>)},
    {"ZerozaEngine.Renderer::get_reflectionProbeUsage", Entry(&GetField<Flags::kReflectionProbeUsage>)},
    {"ZerozaEngine.Renderer::set_reflectionProbeUsage", Entry(&SetField<Flags::kReflectionProbeUsage>)},
    {"ZerozaEngine.Renderer::get_shadowCastingMode", Entry(&GetField<Flags::kCastShadows>)},
    {"ZerozaEngine.Renderer::get_rayTracingMode", Entry(&GetField<Flags::kRayTracingMode>)},
    RENDERER_CALL(set_shadowCastingMode), RENDERER_CALL(set_rayTracingMode), RENDERER_CALL(get_renderingLayerMask),
    RENDERER_CALL(set_renderingLayerMask), RENDERER_CALL(get_rendererPriority), RENDERER_CALL(set_rendererPriority),
    RENDERER_CALL(get_allowOcclusionWhenDynamic), RENDERER_CALL(set_allowOcclusionWhenDynamic), RENDERER_CALL(get_forceRenderingOff),
    RENDERER_CALL(set_forceRenderingOff), RENDERER_CALL(get_sortingOrder), RENDERER_CALL(set_sortingOrder), RENDERER_CALL(get_sortingLayerID),
    RENDERER_CALL(set_sortingLayerID), RENDERER_CALL(get_sortingLayerName), RENDERER_CALL(set_sortingLayerName), RENDERER_CALL(get_sortingGroupID), RENDERER_CALL(set_sortingGroupID), RENDERER_CALL(get_sortingGroupOrder),
    RENDERER_CALL(set_sortingGroupOrder), RENDERER_CALL(get_staticBatchIndex), RENDERER_CALL(get_isPartOfStaticBatch),
    RENDERER_CALL(SetStaticBatchInfo), RENDERER_CALL(get_isVisible), RENDERER_CALL(GetMaterialCount), RENDERER_CALL(get_bounds_Injected),
    RENDERER_CALL(get_localBounds_Injected), RENDERER_CALL(set_bounds_Injected), RENDERER_CALL(set_localBounds_Injected), RENDERER_CALL(ResetBounds),
    RENDERER_CALL(ResetLocalBounds), RENDERER_CALL(get_localToWorldMatrix_Injected), RENDERER_CALL(get_worldToLocalMatrix_Injected),
    RENDERER_CALL(get_probeAnchor), RENDERER_CALL(set_probeAnchor), RENDERER_CALL(get_staticBatchRootTransform),
    RENDERER_CALL(set_staticBatchRootTransform), RENDERER_CALL(get_lightProbeProxyVolumeOverride), RENDERER_CALL(set_lightProbeProxyVolumeOverride),
    RENDERER_CALL(GetLightmapIndex), RENDERER_CALL(SetLightmapIndex), RENDERER_CALL(GetLightmapST_Injected), RENDERER_CALL(SetLightmapST_Injected),
    RENDERER_CALL(SetStaticLightmapST_Injected), RENDERER_CALL(GetSharedMaterial), RENDERER_CALL(GetMaterial), RENDERER_CALL(SetMaterial),
    RENDERER_CALL(GetMaterialArray), RENDERER_CALL(GetSharedMaterialArray), RENDERER_CALL(CopyMaterialArray), RENDERER_CALL(CopySharedMaterialArray),
    RENDERER_CALL(SetMaterialArray), RENDERER_CALL(Internal_SetPropertyBlock), RENDERER_CALL(Internal_GetPropertyBlock),
    RENDERER_CALL(Internal_SetPropertyBlockMaterialIndex), RENDERER_CALL(Internal_GetPropertyBlockMaterialIndex), RENDERER_CALL(HasPropertyBlock),
    RENDERER_CALL(GetClosestReflectionProbesInternal),
};
#undef RENDERER_CALL
} // namespace
