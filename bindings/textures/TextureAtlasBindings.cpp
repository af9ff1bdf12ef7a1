// The internal calls of the managed Texture2D class that pack atlases.
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/textures/Texture2DScripting.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
// Turns managed arrays into native ones for the two atlas packers in Texture2DScripting. One call
// only computes rectangles and writes them into an array the script supplies, so that array is
// checked before it is viewed as rectangles. The other packs textures into the receiver and
// returns a new array. In both, results match inputs by index.
bool Texture2D_GenerateAtlasImpl(ScriptingArrayPtr sizes, int32_t padding, int32_t atlasSize, ScriptingArrayPtr results)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<Vector2f> sizeView(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(sizeView, sizes);
        // The packer writes one rectangle per size, into an array of rectangles only.
        // Rectangles written over references of another structure would corrupt the managed heap.
        if (!CheckManagedArrayLength(results, sizeView.size(), "results", exception) ||
            (!sizeView.empty() && (!CheckManagedArrayElementSize(results, sizeof(Rectf), "results", exception) ||
                                   !CheckManagedArrayHoldsNoReferences(results, "results", exception))))
            return false;
        // Taken only after the checks above, since the packer writes through this view. Three
        // sizes need room for three rectangles; with no sizes nothing is written, so the element
        // checks are skipped.
        dynamic_array<Rectf> resultView(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(resultView, results);
        return Texture2DScripting::GenerateAtlas(sizeView.data(), sizeView.size(), padding, atlasSize, resultView.data());
    });
}

ScriptingArrayPtr Texture2D_PackTextures(ScriptingObjectPtr self, ScriptingArrayPtr textures, int32_t padding, int32_t maximumAtlasSize,
                                         bool makeNoLongerReadable)
{
    return RunWithReceiver<Texture2D>(self, [&](Texture2D& atlas, ScriptingExceptionPtr&) {
        dynamic_array<Object*> objects(MemLabelId::TempAlloc);
        ScriptingObjectArrayToNativePointers(objects, ScriptingArrayLength(textures), textures);
        dynamic_array<Texture2D*> native(MemLabelId::TempAlloc);
        native.reserve(objects.size());
        // Null entries and objects that are not a Texture2D become null instead of being dropped.
        // For A, null, B the last stays at index 2, which keeps the returned rectangles lined up
        // with the script's array.
        for (Object* object : objects)
            native.push_back(object != nullptr && object->Is<Texture2D>() ? static_cast<Texture2D*>(object) : nullptr);
        return Texture2DScripting::PackTextures(atlas, native.data(), native.size(), padding, maximumAtlasSize, makeNoLongerReadable);
    });
}

// Neither row's function name is looked up by the compiler against the managed side, so the text
// must match the managed declaration exactly.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture2D::GenerateAtlasImpl", Entry(&Texture2D_GenerateAtlasImpl)},
    {"ZerozaEngine.Texture2D::PackTextures", Entry(&Texture2D_PackTextures)},
};
}
