/*
 * Clones a game object carrying one script component and checks that the copy runs the same script
 * class in an instance of its own, with the field values carried over.
 */
#include <gtest/gtest.h>

#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/ManagedRefAttribute.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"

using CloneScriptComponentTest = ScriptComponentTest;

TEST_F(CloneScriptComponentTest, ACopiedScriptComponentRunsTheSourcesScriptWithItsFields)
{
    GameObject& source = MakeGameObject("Host");
    MonoBehaviour& script = AddScript(source, LifeTests::NoUpdates::StaticClass(), "original");
    EXPECT_EQ(GetSerializableManagedRef(source), nullptr) << "only scripted classes carry the holder";
    EXPECT_EQ(GetSerializableManagedRef(script), &script.GetManagedRef());

    GameObject* copy = static_cast<GameObject*>(CloneObject(source));
    ASSERT_NE(copy, nullptr);
    // The Transform and the script component; the script sits at index 1.
    ASSERT_EQ(copy->GetComponentCount(), 2);
    auto* copiedScript = static_cast<MonoBehaviour*>(copy->ComponentAt(1));
    EXPECT_EQ(copiedScript->GetClass(), script.GetClass());
    ASSERT_NE(copiedScript->GetInstance(), nullptr);
    // Two distinct instances are what gives the label check below its meaning: with a shared
    // instance the label would match without any field having been copied.
    EXPECT_NE(copiedScript->GetInstance(), script.GetInstance());
    auto* copiedInstance = reinterpret_cast<LifeTests::Traced*>(copiedScript->GetInstance());
    EXPECT_STREQ(ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(copiedInstance->label)).c_str(), "original");
    Destroy(*copy);
}
