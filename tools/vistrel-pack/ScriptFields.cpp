/*
 * Writes described values straight into the memory of a managed script object. SetScriptFields
 * looks each named field up through the script's class and its parents, checks that the serializer
 * would keep it, and passes it to StoreValue, where the field's type decides which values are
 * accepted and how they are written. A field that refers to an engine object gets its candidates
 * from one of the two resolvers, and ReferenceOfClass picks the one that fits. The first problem
 * ends the walk, and fields stored before it keep their new values.
 */
#include "tools/vistrel-pack/ScriptFields.h"

#include <cmath>
#include <cstring>

#include "objects/types/Object.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Metadata.h"
#include "serialization/ManagedSerializationClasses.h"

namespace
{
    // The field serializer's rule: instance fields that are public or marked
    // to be serialized, and not marked otherwise.
    bool IsStoredField(ScriptingFieldPtr field)
    {
        const int32_t flags = ScriptingFieldGetFlags(field);
        // One of these flags is enough to refuse a field, even a public one. A static field has no
        // place inside the instance, so the offset writes below must not see it.
        if ((flags & (rt::kFieldStatic | rt::kFieldInitOnly | rt::kFieldNotSerialized)) != 0)
            return false;
        const ScriptingClassPtr serializeField = GetManagedSerializationClasses().serializeField;
        // Every bit of kFieldPublic has to be set; an access value that shares just some of its
        // bits does not count as public. When the attribute class is null, the public flag alone
        // decides.
        return (flags & rt::kFieldPublic) == rt::kFieldPublic ||
               (serializeField != nullptr && ScriptingFieldHasAttribute(field, serializeField));
    }

    template<class T>
    void Store(ScriptingObjectPtr instance, ScriptingFieldPtr field, T value)
    {
        // Copies sizeof(T) bytes over the field, so T must have exactly the field's width. Callers
        // therefore spell T out, as in Store<int32_t>, instead of letting it follow from the
        // argument.
        std::memcpy(reinterpret_cast<char*>(instance) + ScriptingFieldGetOffset(field), &value, sizeof(T));
    }

    void StoreReference(ScriptingObjectPtr instance, ScriptingFieldPtr field, ScriptingObjectPtr value)
    {
        // Stored through the collector's write barrier and not by memcpy, so that the garbage
        // collector learns that this object now holds the reference.
        brelt_gc_wbarrier_set_field(instance, reinterpret_cast<char*>(instance) + ScriptingFieldGetOffset(field), value);
    }

    // The first candidate whose managed object is of the field's class.
    ScriptingObjectPtr ReferenceOfClass(const std::vector<Object*>& candidates, ScriptingClassPtr fieldClass)
    {
        for (Object* candidate : candidates)
        {
            // Order matters: a field typed as a base class that several candidates share gets the
            // first of them, so for a scene path the Transform wins over the scripts.
            ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(candidate);
            if (wrapper != nullptr && ScriptingClassHasParent(ScriptingObjectGetClass(wrapper), fieldClass))
                return wrapper;
        }
        return nullptr;
    }

    // Empty when the value was stored; else the problem.
    std::string StoreValue(ScriptingObjectPtr instance, ScriptingFieldPtr field, const FieldValue& value, const ReferenceResolver& resolve,
                           const AssetResolver& resolveAsset)
    {
        ScriptingTypePtr type = ScriptingFieldGetType(field);
        const int32_t code = ScriptingTypeGetTypeEnum(type);
        const bool number = value.kind == FieldValue::kNumber;
        // The field's type picks the case, and the value's kind must then match it. Nothing is
        // converted between kinds: the text "5" is refused for an int field.
        switch (code)
        {
        case rt::kElemBoolean:
            if (value.kind != FieldValue::kBool)
                return "expected true or false";
            Store<bool>(instance, field, value.flag);
            return {};
        case rt::kElemI4:
            // Checked before the cast, because converting a double outside the int32_t range is
            // undefined. Both 2.5 and 3000000000 are refused here.
            if (!number || !IsWholeInt32(value.number))
                return "expected a whole number that fits 32 bits";
            Store<int32_t>(instance, field, static_cast<int32_t>(value.number));
            return {};
        case rt::kElemR4:
            // Rounded, not compared: numbers a hair above the largest float still round to it.
            if (!number || !std::isfinite(static_cast<float>(value.number)))
                return "expected a number that fits a float";
            Store<float>(instance, field, static_cast<float>(value.number));
            return {};
        case rt::kElemR8:
            if (!number)
                return "expected a number";
            Store<double>(instance, field, value.number);
            return {};
        case rt::kElemString:
            if (value.kind != FieldValue::kText)
                return "expected a string";
            // The length goes along in bytes, so the end of the text does not depend on a
            // terminator.
            StoreReference(instance, field, reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNewLength(
                                                 value.text.data(), static_cast<int32_t>(value.text.size()))));
            return {};
        case rt::kElemClass:
        {
            const ScriptingClassPtr fieldClass = ScriptingTypeGetClassOrElementClass(type);
            const ScriptingClassPtr engineObject = GetManagedSerializationClasses().engineObject;
            // A class field that is not an engine object leaves the switch here and gets the same
            // refusal as the unsupported types.
            if (engineObject == nullptr || !ScriptingClassHasParent(fieldClass, engineObject))
                break;
            if (value.kind == FieldValue::kAsset)
            {
                // An asset value holds the name of a texture, mesh or material, while a text value
                // further down holds a scene path; the two are never tried in each other's place.
                Object* asset = resolveAsset(value.text);
                if (asset == nullptr)
                    return "no texture, mesh or material is named '" + value.text + "'";
                // The single asset passes the same class test as scene candidates, so a mesh named
                // for a texture field gives an error and not a reference of the wrong class.
                ScriptingObjectPtr reference = ReferenceOfClass({ asset }, fieldClass);
                if (reference == nullptr)
                    return "'" + value.text + "' is not of the field's class";
                StoreReference(instance, field, reference);
                return {};
            }
            if (value.kind != FieldValue::kText)
                return "expected the path of an object of the scene";
            const std::vector<Object*> candidates = resolve(value.text);
            if (candidates.empty())
                return "no object of the scene has the path '" + value.text + "'";
            ScriptingObjectPtr reference = ReferenceOfClass(candidates, fieldClass);
            if (reference == nullptr)
                return "the object at '" + value.text + "' has no component of the field's class";
            StoreReference(instance, field, reference);
            return {};
        }
        default:
            break;
        }
        return "fields of this type cannot be given a value here";
    }
}

bool SetScriptFields(MonoBehaviour& behaviour, const ScriptDescription& script, const ReferenceResolver& resolve, const AssetResolver& resolveAsset,
                     std::string& error)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    ScriptingClassPtr klass = behaviour.GetClass();
    for (const auto& [name, value] : script.fields)
    {
        const std::string place = script.place + ".fields." + name;
        ScriptingFieldPtr field = nullptr;
        // Goes from the script's own class upwards and stops at the first match, so a field that
        // hides an inherited one of the same name is the one that gets the value.
        for (ScriptingClassPtr owner = klass; owner != nullptr && field == nullptr; owner = ScriptingClassGetParent(owner))
            field = ScriptingClassGetFieldFromName(owner, name.c_str());
        if (field == nullptr)
        {
            error = place + ": the script class has no such field";
            return false;
        }
        if (!IsStoredField(field))
        {
            error = place + ": the field is not serialized";
            return false;
        }
        const std::string problem = StoreValue(instance, field, value, resolve, resolveAsset);
        if (!problem.empty())
        {
            error = place + ": " + problem;
            return false;
        }
    }
    return true;
}
