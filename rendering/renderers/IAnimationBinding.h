#pragma once
// The animation system's custom-binding interface: a component kind whose
// animated values are not plain serialized fields implements it, and the
// animation system binds curves through it and reads and writes the values.

#include <cstdint>

#include "core/strings/String.h"

class Object;

// A curve as clips name it: the attribute hash of its property.
struct GenericBinding
{
    uint32_t path = 0;
    uint32_t attribute = 0;
    bool isObjectReference = false;
    int32_t customType = 0;
};

// A curve bound to one target.
struct BoundCurve
{
    Object* targetObject = nullptr;
    int32_t boundIndex = 0;
};

enum class AnimationValueType : int32_t
{
    kNone = 0,
    kFloat,
};

class IAnimationBinding
{
public:
    virtual float GetFloatValue(const BoundCurve& curve) const = 0;
    virtual void SetFloatValue(const BoundCurve& curve, float value) const = 0;
    virtual void SetPPtrValue(const BoundCurve& curve, int32_t instanceID) const = 0;
    virtual int32_t GetPPtrValue(const BoundCurve& curve) const = 0;
    virtual bool GenerateBinding(const core::string& attributePath, bool isObjectReference, GenericBinding& binding) const = 0;
    virtual AnimationValueType BindValue(Object& target, const GenericBinding& binding, int32_t& boundIndex) const = 0;
    virtual core::string SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const = 0;
    virtual core::string CurveAttributeToSerializedPath(int32_t boundIndex) const = 0;

protected:
    ~IAnimationBinding() = default;
};
