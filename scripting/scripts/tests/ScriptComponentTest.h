#pragma once
// Script components on real game objects, driven frame by frame through the
// default player loop with a fixed frame time (one fixed update per frame).

#include <string>
#include <vector>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/tests/ScriptComponentTestScripts.h"

class GameObject;

class ScriptComponentTest : public ScriptingTest
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

public:
    // An inactive game object with a Transform, optionally under a parent.
    GameObject& MakeGameObject(const char* name, GameObject* parent = nullptr);
    // The bottom of a chain of `levels` inactive game objects below `parent`,
    // linked as a loaded tree is. Too deep for the fixture's tear-down: the
    // test destroys it.
    GameObject& MakeChain(GameObject& parent, int levels);
    // A game object read from what `source` writes, not yet awoken: until it
    // wakes it lists the source's components. The test destroys it.
    static GameObject& ReadNotYetAwoken(GameObject& source);
    // A script component of the class whose instance traces under `label`.
    // Unattached, it joins the game object as a loaded one does: not awoken yet.
    MonoBehaviour& AddScript(GameObject& gameObject, rt::Class* klass, const char* label, bool attach = true);
    // A script component without game object (a ScriptableObject host).
    MonoBehaviour& MakeScriptHost(rt::Class* klass);
    void Destroy(GameObject& gameObject);
    // Takes over a script host made elsewhere, to destroy it with the test.
    void Adopt(MonoBehaviour& host) { m_Hosts.push_back(&host); }
    void Destroy(MonoBehaviour& behaviour);
    static LifeTests::Sequence* NewSequence(const char* label, std::vector<System::Object*> values);

    static void Frame();
    // The trace since the last call.
    static std::vector<std::string> TakeTrace();

private:
    std::vector<GameObject*> m_Roots;
    std::vector<MonoBehaviour*> m_Hosts;
};
