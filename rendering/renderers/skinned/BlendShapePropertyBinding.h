#pragma once
// Lets animation clips drive a skinned renderer's blend-shape weights: a curve
// named "blendShape." + channel name binds to the mesh channel of that name.

#include "rendering/renderers/IAnimationBinding.h"

class BlendshapePropertyBinding final : public IAnimationBinding
{
public:
    // Custom binding type of the skinned renderer's blend-shape curves.
    static constexpr int32_t kCustomBindingType = 20;

    // Made at module start when the animation module is present; freed at clean-up.
    static void Register();
    static void Unregister();

    float GetFloatValue(const BoundCurve& curve) const override;
    void SetFloatValue(const BoundCurve& curve, float value) const override;
    void SetPPtrValue(const BoundCurve&, int32_t) const override {}
    int32_t GetPPtrValue(const BoundCurve&) const override { return 0; }
    bool GenerateBinding(const core::string& attributePath, bool isObjectReference, GenericBinding& binding) const override;
    AnimationValueType BindValue(Object& target, const GenericBinding& binding, int32_t& boundIndex) const override;
    core::string SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const override;
    core::string CurveAttributeToSerializedPath(int32_t boundIndex) const override;
};

// Null while the skinned renderers run without the animation module.
const BlendshapePropertyBinding* GetBlendshapePropertyBinding();
