/*
 * Packs small descriptions that name script classes, plays them, and compares a text report built
 * from the loaded scene with the expected one. The two reflected classes exist only to collide:
 * both full names read "Game.Hat", so a packer that told scripts apart by that text alone would
 * mix them up. One test checks that each object keeps its own class and that script hashes stay
 * under their keys; the other checks that two spellings of an assembly lead to a single script.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/utilities/Hash128.h"
#include "objects/gameobjects/GameObject.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "tools/vistrel-pack/NameHashes.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

// Two component classes whose names join to the same text: "Hat" in the
// namespace "Game", and "Game.Hat" in the global one.
namespace PackedScriptClasses
{
    // Both classes belong to this image, and its file name is the "assembly" the descriptions
    // give. Constant initialisation means no other static initialiser can see it unset.
    constinit rt::Image gImage{ "PackedScriptClasses", "PackedScriptClasses.dll" };

    class NamespacedHat : public ZerozaEngine::MonoBehaviour
    {
        RT_CLASS(NamespacedHat, ZerozaEngine::MonoBehaviour)

    public:
        int32_t size;
    };

    class DottedHat : public ZerozaEngine::MonoBehaviour
    {
        RT_CLASS(DottedHat, ZerozaEngine::MonoBehaviour)

    public:
        float brim;
    };
}

// The names given to Describe, not the C++ ones, are what the descriptions and the reports use.
RT_REFLECT(PackedScriptClasses::NamespacedHat)
{
    b.Describe("Game", "Hat", PackedScriptClasses::gImage, rt::kTypePublic);
    b.Field("size", &PackedScriptClasses::NamespacedHat::size);
}

RT_REFLECT(PackedScriptClasses::DottedHat)
{
    // The dot is part of the class name and the namespace is empty; splitting the name at the dot
    // would turn this into the other class.
    b.Describe("", "Game.Hat", PackedScriptClasses::gImage, rt::kTypePublic);
    b.Field("brim", &PackedScriptClasses::DottedHat::brim);
}

namespace
{
    namespace fs = std::filesystem;

    // Reports the first script component that has a class. The brackets keep the namespace apart
    // from the name, so the two classes read "[Game]Hat" and "[]Game.Hat" where a plain join would
    // give the same text for both.
    std::string ClassOfScriptOn(GameObject& gameObject)
    {
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (auto* behaviour = dynamic_cast<MonoBehaviour*>(gameObject.ComponentAt(i)); behaviour != nullptr && behaviour->GetClass() != nullptr)
                return std::string("[") + ScriptingClassGetNamespace(behaviour->GetClass()) + "]" + ScriptingClassGetName(behaviour->GetClass());
        }
        return "no script";
    }
}

// Each object gets the class it names, whichever of the two is listed first,
// and a script of a namespace keeps the key it always had.
TEST(VistrelPackScripts, ClassesWhoseNamesJoinAlikeStayApart)
{
    // The same pair in both orders, since a packer that let the first or the last entry win could
    // pass with one order by luck.
    const struct
    {
        const char* first;
        const char* second;
    } orders[] = {
        { R"({"namespace":"Game","class":"Hat","assembly":"PackedScriptClasses.dll"})",
          R"({"class":"Game.Hat","assembly":"PackedScriptClasses.dll"})" },
        { R"({"class":"Game.Hat","assembly":"PackedScriptClasses.dll"})",
          R"({"namespace":"Game","class":"Hat","assembly":"PackedScriptClasses.dll"})" },
    };
    // Indexed like `orders`: only the classes of "a" and "b" swap, while the keys must hold in
    // both.
    const std::string expected[] = { "a [Game]Hat, b []Game.Hat, sample keys kept, namespaced key kept",
                                     "a []Game.Hat, b [Game]Hat, sample keys kept, namespaced key kept" };
    for (size_t i = 0; i < std::size(orders); ++i)
    {
        // Object "c" brings in two sample scripts with neither namespace nor assembly; the checks
        // below look for them under "Assembly-CSharp.dll".
        const std::string json = std::string(R"({"scenes":[{"name":"Main","objects":[)") + R"({"name":"a","scripts":[)" + orders[i].first +
                                 R"(]},{"name":"b","scripts":[)" + orders[i].second +
                                 R"(]},{"name":"c","scripts":[{"class":"Label"},{"class":"Mover"}]}]}]})";
        const std::string report = PlayDescription(
            "script-classes-" + std::to_string(i), json, SampleFolder(),
            [](RuntimeSceneManager& scenes) {
                RuntimeScene& scene = *scenes.GetSceneAt(0);
                std::string out;
                // Only "a" and "b" are described; "c" is there for its scripts' keys.
                for (size_t root = 0; root < 2; ++root)
                {
                    GameObject& gameObject = *dynamic_instanceID_cast<GameObject>(scene.GetRoots().at(root));
                    out += std::string(gameObject.GetName()) + " " + ClassOfScriptOn(gameObject) + ", ";
                }
                const MonoManager& manager = GetMonoManager();
                // Looks up the hash stored under the key's hash and compares it with the hash of
                // the full name, so a missing or renamed key shows up as a changed one.
                const auto kept = [&manager](const std::string& key, const std::string& fullName) {
                    return manager.GetScriptHash(HashOfName(key)) == HashOfName(fullName);
                };
                out += kept("Assembly-CSharp.dll:Label", "Assembly-CSharp.dll:Label") &&
                               kept("Assembly-CSharp.dll:Mover", "Assembly-CSharp.dll:Mover")
                           ? "sample keys kept, "
                           : "sample keys changed, ";
                // Both classes could claim this key. The check shows that it is still in use, and
                // the class names reported above show that neither object was given the other's
                // class.
                out += kept("PackedScriptClasses.dll:Game.Hat", "PackedScriptClasses.dll:Game.Hat") ? "namespaced key kept" : "namespaced key changed";
                return out;
            },
            false, nullptr);
        EXPECT_EQ(report, expected[i]) << "order " << i;
    }
}

namespace
{
    // Gives the instance ID of the script asset behind the first script component, not of the
    // component itself, so two objects sharing a script return the same number. 0 stands for no
    // script component.
    int32_t ScriptIDOn(GameObject& gameObject)
    {
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (auto* behaviour = dynamic_cast<MonoBehaviour*>(gameObject.ComponentAt(i)); behaviour != nullptr)
                return behaviour->GetScriptInstanceID();
        }
        return 0;
    }
}

// An assembly named with or without its ".dll" is one assembly: objects that
// spell it differently share the one script of their class.
TEST(VistrelPackScripts, AnAssemblySpelledWithAndWithoutItsExtensionGivesOneScript)
{
    // The two entries differ only in the ".dll" ending. Without a "namespace", "Game.Hat" means
    // the class in the global namespace, hence "[]Game.Hat" for both objects.
    const std::string json = std::string(R"({"scenes":[{"name":"Main","objects":[)") +
                             R"({"name":"a","scripts":[{"class":"Game.Hat","assembly":"PackedScriptClasses.dll"}]},)" +
                             R"({"name":"b","scripts":[{"class":"Game.Hat","assembly":"PackedScriptClasses"}]}]}]})";
    const std::string report = PlayDescription(
        "script-assembly-spellings", json, SampleFolder(),
        [](RuntimeSceneManager& scenes) {
            RuntimeScene& scene = *scenes.GetSceneAt(0);
            std::string out;
            int32_t ids[2] = {};
            for (size_t root = 0; root < 2; ++root)
            {
                GameObject& gameObject = *dynamic_instanceID_cast<GameObject>(scene.GetRoots().at(root));
                out += std::string(gameObject.GetName()) + " " + ClassOfScriptOn(gameObject) + ", ";
                ids[root] = ScriptIDOn(gameObject);
            }
            // Two zeros would be equal as well, so the first ID must also be non-zero before the
            // objects count as sharing a script.
            return out + (ids[0] != 0 && ids[0] == ids[1] ? "one script" : "two scripts");
        },
        false, nullptr);
    EXPECT_EQ(report, "a []Game.Hat, b []Game.Hat, one script");
}
