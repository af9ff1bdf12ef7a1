/*
 * Lets a float animation curve switch a script component on and off: one test picks the curve, a
 * getter and setter convert between flag and number, and registration goes through hooks that may
 * be null.
 */
#include "scripting/scripts/MonoBehaviourPropertyBinding.h"

#include <cstring>

#include "objects/types/MessageParameterTypes.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/ScriptComponentHooks.h"

namespace
{
    constexpr float kEnabledThreshold = 0.001f;
    constexpr int32_t kEnabledBindingType = 24;
}

float MonoBehaviourPropertyBinding::GetFloatValue(const MonoBehaviour& behaviour)
{
    return behaviour.GetEnabled() ? 1.0f : 0.0f;
}

void MonoBehaviourPropertyBinding::SetFloatValue(MonoBehaviour& behaviour, float value)
{
    // Both comparisons are strict, so exactly 0.001 disables while -1 enables; NaN fails both and
    // disables.
    behaviour.SetEnabled(value > kEnabledThreshold || value < -kEnabledThreshold);
}

bool MonoBehaviourPropertyBinding::AcceptsBinding(const char* attribute, bool isObjectReferenceCurve)
{
    return !isObjectReferenceCurve && std::strcmp(attribute, "m_Enabled") == 0;
}

const TypeInfo& MonoBehaviourPropertyBinding::GetValueType()
{
    return MessageParameterType::Bool;
}

void MonoBehaviourPropertyBinding::Register()
{
    // Without a hook, registering does nothing and reports nothing.
    if (auto registerBinding = GetScriptComponentHooks().registerEnabledBinding)
        registerBinding(MonoBehaviour::GetTypeInfo(), kEnabledBindingType);
}

void MonoBehaviourPropertyBinding::Unregister()
{
    if (auto unregisterBinding = GetScriptComponentHooks().unregisterEnabledBinding)
        unregisterBinding(MonoBehaviour::GetTypeInfo(), kEnabledBindingType);
}
