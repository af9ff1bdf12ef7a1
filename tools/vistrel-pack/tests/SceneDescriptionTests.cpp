#include <gtest/gtest.h>

#include <string>

#include "tools/vistrel-pack/SceneDescription.h"

namespace
{
    // A sound description around one object, for cases that break a single part of it.
    std::string WithObject(const std::string& object)
    {
        return R"({"scenes":[{"name":"Main","objects":[)" + object + "]}]}";
    }

    std::string WithAssets(const std::string& members)
    {
        return "{" + members + R"(,"scenes":[{"name":"Main"}]})";
    }

    std::string ErrorOf(const std::string& json)
    {
        SceneDescription description;
        std::string error;
        EXPECT_FALSE(ParseSceneDescription(json, "scene.json", description, error)) << json;
        return error;
    }
}

TEST(SceneDescription, MalformedDescriptionsNameTheFileAndThePlace)
{
    const struct
    {
        std::string json;
        const char* error;
    } cases[] = {
        { "{\n  \"scenes\": [\n", "scene.json:3:1: Invalid value." },
        { R"({"scenes":[{"name":"Main"}]} extra)", "scene.json:1:30: The document root must not be followed by other values." },
        { "[]", "scene.json: top level: expected an object" },
        { R"({"scene":[]})", "scene.json: scene: unknown key" },
        { R"({"tags":[]})", "scene.json: scenes: missing" },
        { R"({"scenes":[]})", "scene.json: scenes: expected an array of at least one scene" },
        { R"({"scenes":[{"name":"Main"},{"name":"Main"}]})", "scene.json: scenes[1].name: another scene has this name" },
        { R"({"scenes":[{"name":"Main.v2"}]})", "scene.json: scenes[0].name: must not hold '/', '\\' or '.'" },
        { R"({"scenes":[{"name":"Main","name":"Other"}]})", "scene.json: scenes[0].name: given twice" },
        { WithObject(R"({"tag":"Player"})"), "scene.json: scenes[0].objects[0].name: missing" },
        { WithObject(R"({"name":"a"},{"name":"a"})"), "scene.json: scenes[0].objects[1].name: a sibling has this name" },
        { WithObject(R"({"name":"a/b"})"), "scene.json: scenes[0].objects[0].name: must not hold '/'" },
        { WithObject(R"({"name":"a","position":[1,2]})"), "scene.json: scenes[0].objects[0].position: expected an array of 3 numbers" },
        { WithObject(R"({"name":"a","scale":[1,"2",3]})"), "scene.json: scenes[0].objects[0].scale[1]: expected a finite number" },
        { WithObject(R"({"name":"a","position":[1e39,0,0]})"), "scene.json: scenes[0].objects[0].position[0]: expected a finite number" },
        { WithObject(R"({"name":"a","rotation":[0,0,0,2]})"),
          "scene.json: scenes[0].objects[0].rotation: expected a unit quaternion (x, y, z, w)" },
        { WithObject(R"({"name":"a","layer":32})"), "scene.json: scenes[0].objects[0].layer: out of range" },
        { WithObject(R"({"name":"a","active":1})"), "scene.json: scenes[0].objects[0].active: expected true or false" },
        { WithObject(R"({"name":"a","children":[{"name":"b","scripts":[{"fields":{}}]}]})"),
          "scene.json: scenes[0].objects[0].children[0].scripts[0].class: missing" },
        { WithObject(R"({"name":"a","scripts":[{"class":"Mover","fields":{"speed":[1]}}]})"),
          "scene.json: scenes[0].objects[0].scripts[0].fields.speed: expected a number, true or false, a string, or { \"asset\": name }" },
        { WithObject(R"({"name":"a","scripts":[{"class":"Mover","fields":{"target":{"asset":"x","path":"a"}}}]})"),
          "scene.json: scenes[0].objects[0].scripts[0].fields.target.path: unknown key" },
        { WithObject(R"({"name":"a","scripts":[{"class":"Mover","fields":{"target":{"asset":""}}}]})"),
          "scene.json: scenes[0].objects[0].scripts[0].fields.target.asset: must not be empty" },
        { R"({"boot":{"a=b":"1"},"scenes":[{"name":"Main"}]})", "scene.json: boot.a=b: not a usable boot.config key" },
        { R"({"boot":{"a":"1\n2"},"scenes":[{"name":"Main"}]})", "scene.json: boot.a: a value must stay on one line" },
        { R"({"boot":{"a":2},"scenes":[{"name":"Main"}]})", "scene.json: boot.a: expected a string" },
        { R"({"tags":["Enemy","Enemy"],"scenes":[{"name":"Main"}]})", "scene.json: tags[1]: given twice" },
        { R"({"layers":[{"index":4,"name":"Water2"}],"scenes":[{"name":"Main"}]})",
          "scene.json: layers[0].index: not a user layer (3 or 6 to 31)" },
        { R"({"quality":{"levels":[{"name":"Fast"}],"current":1},"scenes":[{"name":"Main"}]})", "scene.json: quality.current: out of range" },
        { R"({"quality":{"current":0},"scenes":[{"name":"Main"}]})", "scene.json: quality.current: there are no levels to choose from" },
        { WithAssets(R"("textures":{})"), "scene.json: textures: expected an array" },
        { WithAssets(R"("textures":[{"name":"t"}])"), "scene.json: textures[0].image: missing" },
        { WithAssets(R"("textures":[{"name":"t","image":7}])"), "scene.json: textures[0].image: expected a string" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","format":5}])"), "scene.json: textures[0].format: out of range" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","mips":2}])"), "scene.json: textures[0].mips: out of range" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","usage":"albedo"}])"),
          "scene.json: textures[0].usage: expected \"color\", \"data\" or \"normal\"" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","wrap":"clamp"}])"), "scene.json: textures[0].wrap: unknown key" },
        { WithAssets(R"("meshes":[{"name":"m"}])"), "scene.json: meshes[0].primitive: missing" },
        { WithAssets(R"("meshes":[{"name":"m","primitive":"torus"}])"),
          "scene.json: meshes[0].primitive: expected \"cube\", \"sphere\", \"capsule\", \"cylinder\", \"plane\" or \"quad\"" },
        { WithAssets(R"("textures":[{"name":"x","image":"a.png"}],"meshes":[{"name":"x","primitive":"cube"}])"),
          "scene.json: meshes[0].name: another texture or mesh has this name" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(ErrorOf(test.json), test.error) << test.json;
}

TEST(SceneDescription, ValuesKeepTheirKindsAndDescriptionOrder)
{
    SceneDescription description;
    std::string error;
    ASSERT_TRUE(ParseSceneDescription(
        R"({"boot":{"z-key":"last written first","a-key":""},"layers":[{"index":9,"name":"Props"},{"index":3,"name":"Front"}],
            "scenes":[{"name":"Main","objects":[{"name":"root","layer":"Props","children":[{"name":"b"},{"name":"a"}],
            "scripts":[{"class":"Label","namespace":"Ui","fields":{"text":"hi","priority":-2,"visible":false}}]}]}]})",
        "scene.json", description, error))
        << error;
    ASSERT_EQ(description.boot.size(), 2u);
    EXPECT_EQ(description.boot[0].first, "z-key");
    EXPECT_EQ(description.boot[1].second, "");
    EXPECT_EQ(description.layers[1].first, 3);
    const ObjectDescription& root = description.scenes[0].objects[0];
    EXPECT_EQ(root.layerName, "Props");
    EXPECT_EQ(root.children[0].name, "b");
    EXPECT_EQ(root.children[1].place, "scenes[0].objects[0].children[1]");
    const ScriptDescription& script = root.scripts[0];
    EXPECT_EQ(script.assembly, "Assembly-CSharp.dll");
    EXPECT_EQ(script.nameSpace, "Ui");
    ASSERT_EQ(script.fields.size(), 3u);
    EXPECT_EQ(script.fields[0].second.kind, FieldValue::kText);
    EXPECT_EQ(script.fields[1].second.kind, FieldValue::kNumber);
    EXPECT_EQ(script.fields[1].second.number, -2);
    EXPECT_EQ(script.fields[2].second.kind, FieldValue::kBool);
}

TEST(SceneDescription, TexturesAndMeshesTakeTheirDefaultsAndStartAtTheDescriptionsFolder)
{
    SceneDescription description;
    std::string error;
    ASSERT_TRUE(ParseSceneDescription(
        R"({"textures":[{"name":"plain","image":"a.png"},{"name":"bumps","image":"n/b.jpg","format":4,"mips":1,"usage":"normal"}],
            "meshes":[{"name":"box","primitive":"cube"}],
            "scenes":[{"name":"Main","objects":[{"name":"a","scripts":[{"class":"Mover","fields":{"target":{"asset":"box"}}}]}]}]})",
        "data/in/scene.json", description, error))
        << error;
    EXPECT_EQ(description.folder, "data/in");
    ASSERT_EQ(description.textures.size(), 2u);
    const TextureDescription& plain = description.textures[0];
    EXPECT_EQ(plain.format, 0);
    EXPECT_TRUE(plain.mipChain);
    EXPECT_EQ(plain.usage, TextureDescription::kColor);
    const TextureDescription& bumps = description.textures[1];
    EXPECT_EQ(bumps.image, "n/b.jpg");
    EXPECT_EQ(bumps.format, 4);
    EXPECT_FALSE(bumps.mipChain);
    EXPECT_EQ(bumps.usage, TextureDescription::kNormalMap);
    ASSERT_EQ(description.meshes.size(), 1u);
    EXPECT_EQ(description.meshes[0].primitive, "cube");
    EXPECT_EQ(description.meshes[0].place, "meshes[0]");
    const FieldValue& target = description.scenes[0].objects[0].scripts[0].fields[0].second;
    EXPECT_EQ(target.kind, FieldValue::kAsset);
    EXPECT_EQ(target.text, "box");
}
