#pragma once

// What an animation curve may drive on a script component: only its enabled
// flag, as a float. The animation module registers it for the script component
// class when it is present, as custom binding type 24.

struct TypeInfo;
class MonoBehaviour;

class MonoBehaviourPropertyBinding
{
public:
    // 1 while enabled, else 0.
    static float GetFloatValue(const MonoBehaviour& behaviour);
    // Enabled unless the value is within 0.001 of zero.
    static void SetFloatValue(MonoBehaviour& behaviour, float value);
    // Only "m_Enabled" (case-sensitive) on a curve of values, not of object references.
    static bool AcceptsBinding(const char* attribute, bool isObjectReferenceCurve);
    static const TypeInfo& GetValueType();
    // With the animation module, binds curves on script components to the enabled flag.
    static void Register();
    static void Unregister();
};
