/*
 * Feeds small JSON texts to ParseSceneDescription and small files to ReadDescriptionText and
 * ReadSourceFile, then checks either the error message or the values that came out. The helper
 * functions wrap a fragment in an otherwise sound description, so that a case states just the part
 * it is about. ErrorOf turns a refused text into its message, which the table tests compare in
 * full. The tests of accepted texts assert that the parse succeeded before they index into the
 * scenes, objects and assets it filled. The two file tests build their own folders under the test
 * process's folder, with pipes, folders and oversized files beside readable ones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "objects/managers/tests/TestProcessFolders.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/SourceFiles.h"

namespace
{
    // A sound description around one object, for cases that break a single part of it.
    std::string WithObject(const std::string& object)
    {
        return R"({"scenes":[{"name":"Main","objects":[)" + object + "]}]}";
    }

    // Puts top-level members in front of one minimal scene. The scene is there because a
    // description without "scenes" is refused for that reason, which would hide the fault a case
    // is after.
    std::string WithAssets(const std::string& members)
    {
        // A comma follows the members directly, so they must not be empty and must not end in a
        // comma of their own.
        return "{" + members + R"(,"scenes":[{"name":"Main"}]})";
    }

    // One shader with one pass; `extra` adds members to the shader, `pass` to its pass.
    std::string WithShader(const std::string& extra, const std::string& pass = "")
    {
        // Both extras follow a finished member and therefore have to begin with a comma. They are
        // spliced in as text, which also lets a case repeat a key: a pass extra of ,"vertex":"v"
        // gives a pass with two "vertex" members, the input for the "given twice" message.
        return WithAssets(R"("shaders":[{"name":"s","source":"s.glsl")" + extra + R"(,"passes":[{"vertex":"v","fragment":"f")" + pass + "}]}]");
    }

    // Tags "t0", "t1", ...
    std::string WithTags(size_t count)
    {
        // The tags differ from each other because a repeated tag is refused in its own right, and
        // the cases built here are about the number of tags.
        std::string tags;
        // The separator is written together with the next opening quote, so no comma trails the
        // last tag: a count of 2 gives "t0","t1", and a count of 0 leaves the array empty.
        for (size_t i = 0; i < count; ++i)
            tags += (i == 0 ? "\"t" : ",\"t") + std::to_string(i) + "\"";
        return R"({"tags":[)" + tags + R"(],"scenes":[{"name":"Main"}]})";
    }

    // One material whose extra members, again starting with a comma, hold the fault.
    std::string WithMaterial(const std::string& extra)
    {
        // The shader "s" is named but not described here. The cases built on this text expect a
        // message about the material's keywords or properties, so that message has to come up
        // rather than one about the shader.
        return WithAssets(R"("materials":[{"name":"m","shader":"s")" + extra + "}]");
    }

    // Returns the message of a text that must be refused. The file name given to the parser is
    // fixed, which is why the messages compared with this result start with "scene.json".
    std::string ErrorOf(const std::string& json)
    {
        // A fresh description and error for each call keep one case from leaving anything behind
        // for the next.
        SceneDescription description;
        std::string error;
        // An EXPECT rather than an ASSERT, because a fatal assertion returns without a value and
        // so cannot stand in a function that returns a string. If a text is accepted by mistake,
        // the failure is recorded here with its JSON and the caller goes on to compare whatever
        // the error holds.
        EXPECT_FALSE(ParseSceneDescription(json, "scene.json", description, error)) << json;
        return error;
    }
}

// Two kinds of message are pinned down. A fault in the JSON text itself gives the line and column,
// as in scene.json:3:1, because there is no document to point into yet. A fault in what the text
// means gives the path of the member, such as scenes[0].objects[0].tag, with array positions
// counted from 0. A change to a limit, to an accepted name or to the wording in the parser has to
// be matched here.
TEST(SceneDescription, MalformedDescriptionsNameTheFileAndThePlace)
{
    const struct
    {
        std::string json;
        const char* error;
    } cases[] = {
        { "{\n  \"scenes\": [\n", "scene.json:3:1: Invalid value." },
        { R"({"scenes":[{"name":"Main"}]} extra)", "scene.json:1:30: The document root must not be followed by other values." },
        // The reader's stream ends at a NUL byte; what follows it is still part of the file.
        { std::string(R"({"scenes":[{"name":"Main"}]})") + '\0' + R"(,"tags":["x"]})", "scene.json:1:29: The document root must not be followed by other values." },
        { std::string(R"({"scenes":[{"name":"Main"}]})") + '\0', "scene.json:1:29: The document root must not be followed by other values." },
        // Text that is not UTF-8 would reach the player's managed strings with U+FFFD in place of its bytes.
        { "{\"product\":{\"productName\":\"Vis\xFFtrel\"},\"scenes\":[{\"name\":\"Main\"}]}", "scene.json:1:31: Invalid encoding in string." },
        { "{\"scenes\":[{\"name\":\"Main\",\n \"objects\":[{\"name\":\"\xC0\xAF\"}]}]}", "scene.json:2:22: Invalid encoding in string." },
        { "{\"scenes\":[{\"name\":\"Main\",\"objects\":[{\"name\":\"a\",\"scripts\":[{\"class\":\"Label\",\"fields\":{\"text\":\"\xED\xA0\x80\"}}]}]}]}",
          "scene.json:1:96: Invalid encoding in string." },
        { "{\"scenes\":[{\"na\xE9me\":\"Main\"}]}", "scene.json:1:16: Invalid encoding in string." },
        // Nor do escapes of a surrogate that pairs with nothing name a character.
        { WithObject(R"({"name":"a\ud800"})"), "scene.json:1:48: The surrogate pair in string is invalid." },
        { WithObject(R"({"name":"a\udc00"})"), "scene.json:1:55: The surrogate pair in string is invalid." },
        { WithObject(R"({"name":"a","scripts":[{"class":"Label","fields":{"\udfff":"x"}}]})"), "scene.json:1:96: The surrogate pair in string is invalid." },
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
        { WithObject(R"({"name":"a","tag":""})"), "scene.json: scenes[0].objects[0].tag: must not be empty" },
        { WithObject(R"({"name":"a","position":[1,2]})"), "scene.json: scenes[0].objects[0].position: expected an array of 3 numbers" },
        { WithObject(R"({"name":"a","scale":[1,"2",3]})"), "scene.json: scenes[0].objects[0].scale[1]: expected a finite number" },
        { WithObject(R"({"name":"a","position":[1e39,0,0]})"), "scene.json: scenes[0].objects[0].position[0]: expected a finite number" },
        // Beyond the largest double once rounded: no infinity is described.
        { WithObject(R"({"name":"a","scripts":[{"class":"Mover","fields":{"speed":1.7976931348623159e308}}]})"),
          "scene.json:1:96: Number too big to be stored in double." },
        { WithObject(R"({"name":"a","rotation":[0,0,0,2]})"),
          "scene.json: scenes[0].objects[0].rotation: expected a unit quaternion (x, y, z, w)" },
        { WithObject(R"({"name":"a","layer":32})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
        // A whole number past 32 bits is still a whole number.
        { WithObject(R"({"name":"a","layer":4294967296})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
        { WithObject(R"({"name":"a","layer":-9223372036854775808})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
        { WithObject(R"({"name":"a","layer":1.5})"), "scene.json: scenes[0].objects[0].layer: expected an integer" },
        // Spelt with an exponent, a whole number is no less whole.
        { WithObject(R"({"name":"a","layer":1e20})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
        { WithObject(R"({"name":"a","layer":-3e9})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
        { WithObject(R"({"name":"a","layer":32.0})"), "scene.json: scenes[0].objects[0].layer: out of range: from 0 to 31" },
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
        // The player trims blanks around a value.
        { R"({"boot":{"a":" 1"},"scenes":[{"name":"Main"}]})", "scene.json: boot.a: a value must not start or end with a blank" },
        { R"({"boot":{"a":"1\t"},"scenes":[{"name":"Main"}]})", "scene.json: boot.a: a value must not start or end with a blank" },
        { R"({"boot":{"a":" "},"scenes":[{"name":"Main"}]})", "scene.json: boot.a: a value must not start or end with a blank" },
        // The player reads boot.config keys in any case and takes the first value.
        { R"({"boot":{"Job-Worker-Count":"4","job-worker-count":"2"},"scenes":[{"name":"Main"}]})",
          "scene.json: boot.job-worker-count: given twice (boot.config keys ignore case)" },
        { R"({"tags":["Enemy","Enemy"],"scenes":[{"name":"Main"}]})", "scene.json: tags[1]: given twice" },
        // The stored tag list holds the values 20000 to 30000.
        { WithTags(10002), "scene.json: tags: more than 10001 tags (their values run from 20000 to 30000)" },
        // The engine takes names up to their first NUL: "a\0b" would be "a".
        { R"({"tags":["Enemy\u0000Boss"],"scenes":[{"name":"Main"}]})", "scene.json: tags[0]: must not hold a NUL character" },
        { WithObject(R"({"name":"a","scripts":[{"class":"Mover","fields":{"speed":1,"speed\u0000":2}}]})"),
          "scene.json: scenes[0].objects[0].scripts[0].fields: a name must not hold a NUL character" },
        { WithShader(R"(,"tags":{"RenderType":"Opaque","RenderType\u0000":"Transparent"})"),
          "scene.json: shaders[0].tags: a name must not hold a NUL character" },
        { WithMaterial(R"(,"properties":{"_Color\u0000Tint":[1,1,1,1]})"),
          "scene.json: materials[0].properties: a name must not hold a NUL character" },
        // A key is named as the file spells it: cut at its NUL, "scenes\u0000" would read as the known "scenes".
        { R"({"scenes\u0000":[]})", "scene.json: scenes\\u0000: unknown key" },
        { R"({"scenes":[{"name":"Main","name\u0000x":"Other"}]})", "scene.json: scenes[0].name\\u0000x: unknown key" },
        { R"({"boot":{"a\u0000b":"1"},"scenes":[{"name":"Main"}]})", "scene.json: boot.a\\u0000b: not a usable boot.config key" },
        { R"({"layers":[{"index":4,"name":"Water2"}],"scenes":[{"name":"Main"}]})",
          "scene.json: layers[0].index: not a user layer (3 or 6 to 31)" },
        { R"({"layers":[{"index":6,"name":"Glass"},{"index":7,"name":"Glass"}],"scenes":[{"name":"Main"}]})",
          "scene.json: layers[1].name: another layer has this name" },
        { R"({"quality":{"levels":[{"name":"Fast"}],"current":1},"scenes":[{"name":"Main"}]})", "scene.json: quality.current: out of range: must be 0" },
        { R"({"quality":{"current":0},"scenes":[{"name":"Main"}]})", "scene.json: quality.current: there are no levels to choose from" },
        // The engine turns any other sample count into the next lower of these on load.
        { R"({"quality":{"levels":[{"name":"Fast","antiAliasing":3}]},"scenes":[{"name":"Main"}]})",
          "scene.json: quality.levels[0].antiAliasing: expected 0, 2, 4 or 8 samples" },
        { R"({"quality":{"levels":[{"name":"Fast","antiAliasing":1}]},"scenes":[{"name":"Main"}]})",
          "scene.json: quality.levels[0].antiAliasing: expected 0, 2, 4 or 8 samples" },
        { WithAssets(R"("textures":{})"), "scene.json: textures: expected an array" },
        { WithAssets(R"("textures":[{"name":"t"}])"), "scene.json: textures[0].image: missing" },
        { WithAssets(R"("textures":[{"name":"t","image":7}])"), "scene.json: textures[0].image: expected a string" },
        { WithAssets(R"("textures":[{"name":"t","image":"/etc/a.png"}])"), "scene.json: textures[0].image: must be a path inside the description's folder" },
        { WithAssets(R"("textures":[{"name":"t","image":"../a.png"}])"), "scene.json: textures[0].image: must be a path inside the description's folder" },
        { WithAssets(R"("textures":[{"name":"t","image":"n/../../a.png"}])"),
          "scene.json: textures[0].image: must be a path inside the description's folder" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","format":5}])"), "scene.json: textures[0].format: out of range: must be 4" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","mips":2}])"), "scene.json: textures[0].mips: out of range: must be 1" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","usage":"albedo"}])"),
          "scene.json: textures[0].usage: expected \"color\", \"data\" or \"normal\"" },
        { WithAssets(R"("textures":[{"name":"t","image":"a.png","wrap":"clamp"}])"), "scene.json: textures[0].wrap: unknown key" },
        { WithAssets(R"("meshes":[{"name":"m"}])"), "scene.json: meshes[0].primitive: missing" },
        { WithAssets(R"("meshes":[{"name":"m","primitive":"torus"}])"),
          "scene.json: meshes[0].primitive: expected \"cube\", \"sphere\", \"capsule\", \"cylinder\", \"plane\" or \"quad\"" },
        { WithAssets(R"("textures":[{"name":"x","image":"a.png"}],"meshes":[{"name":"x","primitive":"cube"}])"),
          "scene.json: meshes[0].name: another texture or mesh has this name" },
        { WithAssets(R"("meshes":[{"name":"m","primitive":"cube","skinned":{"shape":"box"}}])"),
          "scene.json: meshes[0].skinned: a mesh is either a \"primitive\" or \"skinned\"" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{}}])"), "scene.json: meshes[0].skinned.shape: missing" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"tube"}}])"), "scene.json: meshes[0].skinned.shape: expected \"strip\" or \"box\"" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","axis":"w"}}])"),
          "scene.json: meshes[0].skinned.axis: expected one of \"x\", \"y\", \"z\"" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","length":0}}])"), "scene.json: meshes[0].skinned.length: out of range: from 0.001 to 10000" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","segments":1}}])"), "scene.json: meshes[0].skinned.segments: out of range: from 2 to 64" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","segments":2.5}}])"),
          "scene.json: meshes[0].skinned.segments: expected an integer" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","bones":3}}])"), "scene.json: meshes[0].skinned.bones: unknown key" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","blendShape":{"amount":1}}}])"),
          "scene.json: meshes[0].skinned.blendShape.name: missing" },
        { WithAssets(R"("meshes":[{"name":"m","skinned":{"shape":"box","blendShape":{"name":"b","amount":"big"}}}])"),
          "scene.json: meshes[0].skinned.blendShape.amount: expected a number" },
        { WithAssets(R"("shaders":[{"name":"s","source":"s.glsl"}])"), "scene.json: shaders[0].passes: expected at least one pass" },
        { WithAssets(R"("shaders":[{"name":"s","source":"s.glsl","passes":[]}])"), "scene.json: shaders[0].passes: expected at least one pass" },
        { WithAssets(R"("shaders":[{"name":"s","passes":[{}]}])"), "scene.json: shaders[0].source: missing" },
        { WithAssets(R"("shaders":[{"name":"s","source":"/s.glsl","passes":[{}]}])"),
          "scene.json: shaders[0].source: must be a path inside the description's folder" },
        { WithAssets(R"("shaders":[{"name":"s","source":"./../s.glsl","passes":[{}]}])"),
          "scene.json: shaders[0].source: must be a path inside the description's folder" },
        { WithShader("", R"(,"vertex":"v")"), "scene.json: shaders[0].passes[0].vertex: given twice" },
        { WithShader(R"(,"keywords":[[]])"), "scene.json: shaders[0].keywords[0]: expected an array of keyword names (\"_\" for none)" },
        { WithShader(R"(,"keywords":[["A B"]])"), "scene.json: shaders[0].keywords[0][0]: a keyword is a name of letters, digits and '_'" },
        { WithShader(R"(,"keywords":[["_","A"],["A"]])"), "scene.json: shaders[0].keywords[1][0]: given twice" },
        { WithShader(R"(,"keywords":[["_","A"],["_","B"],["_","C"],["_","D"],["_","E"],["_","F"],["_","G"],["_","H"],["_","I"]])"),
          "scene.json: shaders[0].keywords: more than 256 variants" },
        { WithShader(R"(,"properties":[{"name":"_C","type":"colour"}])"),
          "scene.json: shaders[0].properties[0].type: expected \"color\", \"vector\", \"float\", \"range\", \"texture\" or \"int\"" },
        { WithShader(R"(,"properties":[{"name":"_R","type":"range"}])"), "scene.json: shaders[0].properties[0].range: missing" },
        { WithShader(R"(,"properties":[{"name":"_R","type":"range","range":[2,1]}])"), "scene.json: shaders[0].properties[0].range: expected low, high" },
        { WithShader(R"(,"properties":[{"name":"_F","type":"float","range":[0,1]}])"),
          "scene.json: shaders[0].properties[0].range: only a range property has a range" },
        { WithShader(R"(,"properties":[{"name":"_T","type":"texture","default":"pink"}])"),
          "scene.json: shaders[0].properties[0].default: expected \"white\", \"black\", \"gray\", \"bump\" or \"red\"" },
        { WithShader(R"(,"properties":[{"name":"_I","type":"int","default":1e10}])"),
          "scene.json: shaders[0].properties[0].default: expected a whole number that fits 32 bits" },
        { WithShader(R"(,"properties":[{"name":"_I","type":"int","default":2.5}])"),
          "scene.json: shaders[0].properties[0].default: expected a whole number that fits 32 bits" },
        { WithShader(R"(,"properties":[{"name":"_C","type":"color"},{"name":"_C","type":"float"}])"),
          "scene.json: shaders[0].properties[1].name: another property has this name" },
        { WithShader("", R"(,"cull":"both")"), "scene.json: shaders[0].passes[0].cull: expected one of \"off\", \"front\", \"back\"" },
        { WithShader("", R"(,"colorMask":"RGBX")"),
          "scene.json: shaders[0].passes[0].colorMask: expected the letters R, G, B, A at most once each, or \"\"" },
        { WithShader("", R"(,"stencil":{"ref":256})"), "scene.json: shaders[0].passes[0].stencil.ref: out of range: from 0 to 255" },
        { WithShader("", R"(,"blend":{"src":"add"})"),
          "scene.json: shaders[0].passes[0].blend.src: expected one of \"zero\", \"one\", \"dstColor\", \"srcColor\", \"oneMinusDstColor\", "
          "\"srcAlpha\", \"oneMinusSrcColor\", \"dstAlpha\", \"oneMinusDstAlpha\", \"srcAlphaSaturate\", \"oneMinusSrcAlpha\"" },
        { WithShader("", R"(,"blend":{"src":"one","op":"add"})"), "scene.json: shaders[0].passes[0].blend.op: unknown key" },
        { WithShader("", R"(,"tags":{"LightMode":1})"), "scene.json: shaders[0].passes[0].tags.LightMode: expected a string" },
        { WithShader(R"(,"tags":{"RenderType":"Opaque","RenderType":"Transparent"})"), "scene.json: shaders[0].tags.RenderType: given twice" },
        { WithShader("", R"(,"tags":{"LightMode":"ForwardBase","LightMode":"ForwardAdd"})"),
          "scene.json: shaders[0].passes[0].tags.LightMode: given twice" },
        { WithShader(R"(,"keywords":[["_","_"]])"), "scene.json: shaders[0].keywords[0][1]: given twice" },
        // The compiler takes names of at most 1024 characters, and every variant holds its keywords' #defines.
        { WithShader(R"(,"keywords":[["_",")" + std::string(1025, 'K') + R"("]])"),
          "scene.json: shaders[0].keywords[0][1]: a keyword is at most 1024 characters" },
        // The player looks for a fallback among the description's shaders only.
        { WithShader(R"(,"fallback":"Standard")"), "scene.json: shaders[0].fallback: no shader of the description has this name" },
        { WithAssets(R"("shaders":[{"name":"a","source":"s.glsl","fallback":"b","passes":[{"vertex":"v","fragment":"f"}]},)"
                     R"({"name":"b","source":"s.glsl","fallback":"c","passes":[{"vertex":"v","fragment":"f"}]}])"),
          "scene.json: shaders[1].fallback: no shader of the description has this name" },
        { WithMaterial(R"(,"keywords":["A-B"])"), "scene.json: materials[0].keywords[0]: expected a keyword name" },
        // The packer enables a keyword by its text up to the first NUL: "A\0B" would enable "A".
        { WithMaterial(R"(,"keywords":["A\u0000B"])"), "scene.json: materials[0].keywords[0]: expected a keyword name" },
        { WithMaterial(R"(,"properties":{"_C":[1,2,3]})"), "scene.json: materials[0].properties._C: expected an array of 4 numbers" },
        { WithMaterial(R"(,"properties":{"_C":true})"),
          "scene.json: materials[0].properties._C: expected a number, 4 numbers or { \"texture\", \"scale\", \"offset\" }" },
        { WithMaterial(R"(,"properties":{"_T":{"texture":"t","tiling":[1,1]}})"), "scene.json: materials[0].properties._T.tiling: unknown key" },
        { WithAssets(R"("meshes":[{"name":"x","primitive":"cube"}],"materials":[{"name":"x","shader":"s"}])"),
          "scene.json: materials[0].name: another texture, mesh or material has this name" },
    };
    // Several inputs sit just past a limit or would slip through a narrowing. Layer 4294967296 is
    // 2 to the 32nd, which cut to 32 bits would be the legal layer 0. The position 1e39 fits a
    // double but exceeds the largest float, about 3.4e38. Nine keyword sets of two make 512
    // variants against a limit of 256, which eight sets would just reach. Printing stops after 200
    // characters because the text with 10002 tags is far longer.
    for (const auto& test : cases)
        EXPECT_EQ(ErrorOf(test.json), test.error) << test.json.substr(0, 200);
    // The other side of the tag limit: the values 20000 to 30000, both included, are 10001 values,
    // so 10001 tags must be accepted where the table above has 10002 refused.
    SceneDescription description;
    std::string error;
    EXPECT_TRUE(ParseSceneDescription(WithTags(10001), "scene.json", description, error)) << error;
}

// Reading and packing go down a hierarchy one call per level: the text may
// nest as deep as it likes without exhausting the stack, a hierarchy 1000 deep.
TEST(SceneDescription, DeepNestingIsAnErrorNotACrash)
{
    // A million opening brackets with as many closing ones is well-formed JSON, so the text gets
    // through the reader and is refused for not being an object. A reader that called itself once
    // per bracket would need a million stack frames to get that far.
    const size_t arrays = 1000000;
    EXPECT_EQ(ErrorOf(std::string(arrays, '[') + std::string(arrays, ']')), "scene.json: top level: expected an object");

    // Builds a chain of exactly depth objects, each the single child of the one before. Both loops
    // start at 1 because the innermost object, which has no children, is added between them: a
    // depth of 3 gives two opened parents, one leaf and two closings. The final text closes the
    // objects array, the scene, the scenes array and the document.
    const auto chain = [](size_t depth) {
        std::string json = R"({"scenes":[{"name":"Main","objects":[)";
        for (size_t i = 1; i < depth; ++i)
            json += R"({"name":"o","children":[)";
        json += R"({"name":"o"})";
        for (size_t i = 1; i < depth; ++i)
            json += "]}";
        return json + "]}]}";
    };
    SceneDescription description;
    std::string error;
    // The deepest hierarchy that is allowed. The message is cut when printed, since a place this
    // deep repeats .children[0] hundreds of times.
    EXPECT_TRUE(ParseSceneDescription(chain(1000), "scene.json", description, error)) << error.substr(0, 200);
    // Spells out the place of the 1000th object. The first object is already in the string, so 999
    // steps down are added.
    std::string place = "scenes[0].objects[0]";
    for (int i = 1; i < 1000; ++i)
        place += ".children[0]";
    // With 1001 objects the complaint is about the "children" member of the 1000th, the last one
    // allowed, and not about the object below it. That is why the expected place ends in .children
    // without an index.
    EXPECT_EQ(ErrorOf(chain(1001)), "scene.json: " + place + ".children: objects nest more than 1000 deep");
}

// A script's double field takes the double nearest to the number written.
TEST(SceneDescription, NumbersReadAsTheNearestDouble)
{
    // The texts sit where a reader that rounds twice or takes a short cut goes wrong.
    // 9007199254740993 is 2 to the 53rd plus 1, halfway between two doubles, and the tie goes to
    // the even one, 2 to the 53rd. A 1 with 400 zeros and e-390 is just 1e10, although its digits
    // alone exceed any double. The fraction with 322 zeros is about 1.84e-323, or 3.7 times the
    // least subnormal, so it rounds to 4 of them.
    const struct
    {
        std::string text;
        // The expected value as its IEEE 754 bits. Comparing doubles would let a lost sign
        // through, because -0.0 equals 0.0, while their bits differ in the top one.
        uint64_t bits;
    } cases[] = {
        { "0.1", 0x3FB999999999999Au },
        { "1e23", 0x44B52D02C7E14AF6u },
        { "2.2250738585072011e-308", 0x000FFFFFFFFFFFFFu },
        { "4.9e-324", 0x1u },
        { "1.7976931348623158e308", 0x7FEFFFFFFFFFFFFFu },
        { "123456789012345678901234567890", 0x45F8EE90FF6C373Eu },
        // Just above the midpoint between 1 and the next double, past the 17th digit.
        { "1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001u },
        { "-0.0", 0x8000000000000000u },
        { "9007199254740993", 0x4340000000000000u },
        // A zero significand keeps zero under any exponent.
        { "0E225", 0x0u },
        { "-0e308", 0x8000000000000000u },
        // Long fractions: one far below the least subnormal, one that rounds to a subnormal.
        { "0." + std::string(400, '0') + "18446744073709551612", 0x0u },
        { "0." + std::string(322, '0') + "18446744073709551612", 0x4u },
        // Texts that look too large for a double, whose values are not.
        { "0e400", 0x0u },
        { "-0E999999", 0x8000000000000000u },
        { "1" + std::string(400, '0') + "e-390", 0x4202A05F20000000u },
    };
    for (const auto& test : cases)
    {
        // After a byte-order mark too, which moves every number's place in the text.
        for (const char* start : { "", "\xEF\xBB\xBF" })
        {
            // Declared inside the loops so that the run with a byte-order mark cannot pass on
            // values left from the run without it.
            SceneDescription description;
            std::string error;
            // The mark has to be the very first bytes of the text, so it goes in front of the
            // whole description and not into the fragment. The closing "}}]}" ends the fields, the
            // script, the scripts array and the object, in that order.
            const std::string json = start + WithObject(std::string(R"({"name":"a","scripts":[{"class":"Mover","fields":{"speed":)") + test.text + "}}]}");
            // An ASSERT, because the next line indexes four vectors that a refused text may leave
            // empty.
            ASSERT_TRUE(ParseSceneDescription(json, "scene.json", description, error)) << test.text << ": " << error;
            const FieldValue& field = description.scenes[0].objects[0].scripts[0].fields[0].second;
            // Checked before the number is used, since a field of another kind does not keep its
            // value there.
            ASSERT_EQ(field.kind, FieldValue::kNumber) << test.text;
            uint64_t bits = 0;
            // Copying the bytes is the well-defined way to see a double's bits; reading it through
            // a uint64_t pointer would break the aliasing rules.
            std::memcpy(&bits, &field.number, sizeof bits);
            EXPECT_EQ(bits, test.bits) << test.text << " read as " << field.number;
        }
    }
}

// A whole number is an integer however it is spelt, as script fields take it.
TEST(SceneDescription, WholeNumbersWithAFractionOrExponentAreIntegers)
{
    // 0.3e1 has a fraction and an exponent that cancel out to 3, so whether a number is whole has
    // to be judged by its value and not by its spelling. The table of malformed texts has the
    // counterpart, 1.5, which is refused.
    for (const char* layer : { "3.0", "3e0", "0.3e1", "-0.0" })
    {
        SceneDescription description;
        std::string error;
        ASSERT_TRUE(ParseSceneDescription(WithObject(std::string(R"({"name":"a","layer":)") + layer + "}"), "scene.json", description, error))
            << layer << ": " << error;
        // The fourth spelling is the one that gives 0: the sign of a negative zero must not turn
        // it into something below the layer range.
        EXPECT_EQ(description.scenes[0].objects[0].layer, std::string(layer) == "-0.0" ? 0 : 3) << layer;
    }
}

// Order matters in this test as much as content. The keys, layers and children are written out of
// sorted order on purpose, so a container that sorts them would fail the checks.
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
    // Asserted first because the next two lines index both entries.
    ASSERT_EQ(description.boot.size(), 2u);
    EXPECT_EQ(description.boot[0].first, "z-key");
    EXPECT_EQ(description.boot[1].second, "");
    // Each layer is a pair of index and name. The layers are written as 9 and then 3, so finding 3
    // in second place shows that they were not sorted by index.
    EXPECT_EQ(description.layers[1].first, 3);
    const ObjectDescription& root = description.scenes[0].objects[0];
    // A layer may be given by name as well as by number. The name is kept as text in a member of
    // its own, beside the numeric layer that other tests read.
    EXPECT_EQ(root.layerName, "Props");
    EXPECT_EQ(root.children[0].name, "b");
    // The place is stored with each object, in the same form as the messages use, so that later
    // complaints can point at the object. Index 1 is the child "a", which stays behind "b".
    EXPECT_EQ(root.children[1].place, "scenes[0].objects[0].children[1]");
    const ScriptDescription& script = root.scripts[0];
    // The script names no assembly, so this is the default one.
    EXPECT_EQ(script.assembly, "Assembly-CSharp.dll");
    EXPECT_EQ(script.nameSpace, "Ui");
    ASSERT_EQ(script.fields.size(), 3u);
    // The kind comes from the JSON type of the value alone: a string is text, -2 a number and
    // false a bool. The parser does not look at what the script class declares for these fields.
    EXPECT_EQ(script.fields[0].second.kind, FieldValue::kText);
    EXPECT_EQ(script.fields[1].second.kind, FieldValue::kNumber);
    EXPECT_EQ(script.fields[1].second.number, -2);
    EXPECT_EQ(script.fields[2].second.kind, FieldValue::kBool);
}

// The parser gets the text and a path beside it. The folder is taken from that path, and image
// paths are meant relative to it.
TEST(SceneDescription, TexturesAndMeshesTakeTheirDefaultsAndStartAtTheDescriptionsFolder)
{
    SceneDescription description;
    std::string error;
    ASSERT_TRUE(ParseSceneDescription(
        R"({"textures":[{"name":"plain","image":"a.png"},{"name":"bumps","image":"n/b.jpg","format":4,"mips":1,"usage":"normal"},
                        {"name":"inner","image":"n/../c.png"}],
            "meshes":[{"name":"box","primitive":"cube"},{"name":"arm","skinned":{"shape":"strip","axis":"z","blendShape":{"name":"Wide"}}}],
            "scenes":[{"name":"Main","objects":[{"name":"a","scripts":[{"class":"Mover","fields":{"target":{"asset":"box"}}}]}]}]})",
        "data/in/scene.json", description, error))
        << error;
    EXPECT_EQ(description.folder, "data/in");
    ASSERT_EQ(description.textures.size(), 3u);
    // The path is kept as written, not shortened to c.png. It is accepted because going down into
    // n and up again ends inside the folder, whereas n/../../a.png in the table of malformed texts
    // ends one level above it and is refused.
    EXPECT_EQ(description.textures[2].image, "n/../c.png");
    const TextureDescription& plain = description.textures[0];
    // The texture "plain" gives just a name and an image, so these three checks are the defaults:
    // format 0, a full mip chain and use as colour.
    EXPECT_EQ(plain.format, 0);
    EXPECT_TRUE(plain.mipChain);
    EXPECT_EQ(plain.usage, TextureDescription::kColor);
    const TextureDescription& bumps = description.textures[1];
    EXPECT_EQ(bumps.image, "n/b.jpg");
    EXPECT_EQ(bumps.format, 4);
    // "mips":1 asks for a single level, so it comes out as no mip chain. The table of malformed
    // texts shows that 1 is the one number accepted; leaving the member out is how a chain is
    // asked for.
    EXPECT_FALSE(bumps.mipChain);
    EXPECT_EQ(bumps.usage, TextureDescription::kNormalMap);
    ASSERT_EQ(description.meshes.size(), 2u);
    EXPECT_EQ(description.meshes[0].primitive, "cube");
    EXPECT_EQ(description.meshes[0].place, "meshes[0]");
    // Reading an optional that holds nothing is undefined, so its presence is asserted before the
    // reference is taken.
    ASSERT_TRUE(description.meshes[1].skinned.has_value());
    const SkinnedMeshDescription& arm = *description.meshes[1].skinned;
    EXPECT_EQ(arm.shape, "strip");
    // Five values are checked at once, turned into floats so that they fit one vector. Just the
    // axis was given, with z as 2 counting from x as 0; length 2, width 0.5, 4 segments and a
    // blend shape amount of 1 are defaults. These numbers have exact floats, so comparing for
    // equality is sound.
    EXPECT_EQ(std::vector<float>({ float(arm.axis), arm.length, arm.width, float(arm.segments), arm.blendShapeAmount }),
              (std::vector<float>{ 2, 2, 0.5f, 4, 1 }));
    EXPECT_EQ(arm.blendShape, "Wide");
    const FieldValue& target = description.scenes[0].objects[0].scripts[0].fields[0].second;
    // An object with an "asset" member becomes a reference, and the asset's name goes into the
    // same text member that plain strings use. The kind is what tells the two apart, so it must be
    // looked at before the text.
    EXPECT_EQ(target.kind, FieldValue::kAsset);
    EXPECT_EQ(target.text, "box");
}

TEST(SceneDescription, ShaderPassesAndMaterialsTakeTheirDefaultsAndValues)
{
    SceneDescription description;
    std::string error;
    ASSERT_TRUE(ParseSceneDescription(
        R"({"shaders":[{"name":"s","source":"s.glsl","keywords":[["_","A"],["B","C"]],
            "properties":[{"name":"_R","type":"range","default":0.5,"range":[0,2]},{"name":"_T","type":"texture"}],
            "passes":[{"vertex":"v","fragment":"f"},
                      {"vertex":"v","fragment":"f","cull":"off","zTest":"always","zWrite":false,"colorMask":"GR","blend":{"src":"srcAlpha","dst":"oneMinusSrcAlpha"},
                       "stencil":{"ref":3,"comp":"equal","pass":"replace"}}]}],
            "materials":[{"name":"m","shader":"s","keywords":["A"],"properties":{"_R":1.5,"_C":[1,0,0,1],"_T":{"texture":"","offset":[0.5,0]}}}],
            "scenes":[{"name":"Main"}]})",
        "scene.json", description, error))
        << error;
    const ShaderDescription& shader = description.shaders[0];
    // The sets stay apart, in order, and "_" stays in as an entry that means no keyword. Each
    // variant takes one keyword from each set, so these two sets stand for 2 times 2, or 4
    // variants.
    EXPECT_EQ(shader.keywordSets, (std::vector<std::vector<std::string>>{ { "_", "A" }, { "B", "C" } }));
    const ShaderPropertyDescription& range = shader.properties[0];
    EXPECT_EQ(range.type, ShaderPropertyDescription::kRange);
    // A range property packs three numbers into its value: the default first, then the low and the
    // high end. The text gives the default 0.5 and the range [0,2], hence 0.5, 0, 2.
    EXPECT_EQ(std::vector<float>(range.value, range.value + 3), (std::vector<float>{ 0.5f, 0, 2 }));
    // A texture property without a default falls back to "gray", one of the five names that the
    // error for a bad default lists.
    EXPECT_EQ(shader.properties[1].texture, "gray");
    // Lines up the ten state members of a pass in a fixed order, so that one comparison covers
    // them and a failure prints them side by side. The expected lists below depend on this order.
    const auto state = [](const ShaderPassDescription& pass) {
        return std::vector<int32_t>{ pass.cull,    pass.zTest,      pass.zWrite,      pass.colorMask,  pass.srcBlend,
                                     pass.dstBlend, pass.stencil, pass.stencilRef, pass.stencilComp, pass.stencilPass };
    };
    // The defaults of a pass that gives none of these: cull back (2), depth test 4 with writing
    // on, the full colour mask 15, blending one (1) with zero (0), and the stencil off with
    // reference 0, comparison 8 and operation 0.
    EXPECT_EQ(state(shader.passes[0]), (std::vector<int32_t>{ 2, 4, 1, 15, 1, 0, 0, 0, 8, 0 }));
    // The blend numbers are positions in the list of names that the blend error prints, counted
    // from 0: srcAlpha is 5 and oneMinusSrcAlpha is 10. Likewise cull off is 0. The mask "GR"
    // gives 12, two of the four bits of 15, and shows that the letters need not come in the order
    // R, G, B, A. The stencil switch turns to 1 because a stencil is described.
    EXPECT_EQ(state(shader.passes[1]), (std::vector<int32_t>{ 0, 8, 0, 12, 5, 10, 1, 3, 3, 2 }));
    const MaterialDescription& material = description.materials[0];
    // The material sets "_C", which the shader's properties do not list, and is still accepted
    // with all three values.
    ASSERT_EQ(material.properties.size(), 3u);
    // The kind follows from the shape of the JSON value: a single number, an array of four, or an
    // object that describes a texture with its scale and offset.
    EXPECT_EQ(material.properties[0].second.kind, MaterialValue::kNumber);
    EXPECT_EQ(material.properties[1].second.kind, MaterialValue::kFour);
    const MaterialValue& texture = material.properties[2].second;
    EXPECT_EQ(texture.kind, MaterialValue::kTexture);
    EXPECT_EQ(std::vector<float>(texture.scale, texture.offset + 2), (std::vector<float>{ 1, 1, 0.5f, 0 }));
}

namespace
{
    // One object among a texture "t", a mesh "box" and a material "m".
    std::string WithComponents(const std::string& members)
    {
        // Textures, meshes and materials share one set of names, and one of each is described here
        // so that a reference can fail in two ways: a name that is unknown, or a name that belongs
        // to another kind, as when "mesh" names the texture "t". The members are added behind the
        // object's name and so begin with a comma.
        return R"({"textures":[{"name":"t","image":"a.png"}],"meshes":[{"name":"box","primitive":"cube"}],
                   "shaders":[{"name":"s","source":"s.glsl","passes":[{"vertex":"v","fragment":"f"}]}],
                   "materials":[{"name":"m","shader":"s"}],
                   "scenes":[{"name":"Main","objects":[{"name":"a")" +
               members + "}]}]}";
    }
}

TEST(SceneDescription, ComponentsRefuseBadReferencesKindsAndValues)
{
    // Two of the camera cases leave out a value that still takes part in the check. A near plane
    // of 2000 with no far plane is refused because the default far plane does not lie beyond it,
    // and the message points at "far" even though the text never mentions it.
    const struct
    {
        std::string members;
        // Written without the file name, which the loop below puts in front.
        const char* error;
    } cases[] = {
        { R"(,"mesh":"ball")", "scenes[0].objects[0].mesh: no mesh of the description is named 'ball'" },
        { R"(,"mesh":"t")", "scenes[0].objects[0].mesh: 't' is a texture, not a mesh" },
        { R"(,"mesh":3)", "scenes[0].objects[0].mesh: expected a string" },
        { R"(,"renderer":{"materials":["m"]})", "scenes[0].objects[0].renderer: a renderer draws the object's \"mesh\", and there is none" },
        { R"(,"mesh":"box","renderer":{"materials":["box"]})", "scenes[0].objects[0].renderer.materials[0]: 'box' is a mesh, not a material" },
        { R"(,"mesh":"box","renderer":{"materials":["n"]})", "scenes[0].objects[0].renderer.materials[0]: no material of the description is named 'n'" },
        { R"(,"mesh":"box","renderer":{"materials":[{"name":"m"}]})", "scenes[0].objects[0].renderer.materials[0]: expected the name of a material" },
        { R"(,"mesh":"box","renderer":{"castShadows":true})", "scenes[0].objects[0].renderer.castShadows: expected a string" },
        { R"(,"mesh":"box","renderer":{"castShadows":"both"})",
          "scenes[0].objects[0].renderer.castShadows: expected one of \"off\", \"on\", \"twoSided\", \"shadowsOnly\"" },
        { R"(,"mesh":"box","renderer":{"lightmapIndex":0})", "scenes[0].objects[0].renderer.lightmapIndex: unknown key" },
        { R"(,"skinnedRenderer":{"bones":[]})", "scenes[0].objects[0].skinnedRenderer.mesh: missing" },
        { R"(,"skinnedRenderer":{"mesh":"m"})", "scenes[0].objects[0].skinnedRenderer.mesh: 'm' is a material, not a mesh" },
        { R"(,"skinnedRenderer":{"mesh":"box","materials":["t"]})", "scenes[0].objects[0].skinnedRenderer.materials[0]: 't' is a texture, not a material" },
        { R"(,"skinnedRenderer":{"mesh":"box","bones":"a"})", "scenes[0].objects[0].skinnedRenderer.bones: expected an array" },
        { R"(,"skinnedRenderer":{"mesh":"box","bones":[""]})", "scenes[0].objects[0].skinnedRenderer.bones[0]: expected the path of an object" },
        { R"(,"skinnedRenderer":{"mesh":"box","rootBone":""})", "scenes[0].objects[0].skinnedRenderer.rootBone: must not be empty" },
        { R"(,"skinnedRenderer":{"mesh":"box","blendShapeWeights":[50]})", "scenes[0].objects[0].skinnedRenderer.blendShapeWeights: expected an object" },
        { R"(,"skinnedRenderer":{"mesh":"box","blendShapeWeights":{"b":"full"}})",
          "scenes[0].objects[0].skinnedRenderer.blendShapeWeights.b: expected a number" },
        { R"(,"skinnedRenderer":{"mesh":"box","blendShapeWeights":{"b":1,"b":2}})",
          "scenes[0].objects[0].skinnedRenderer.blendShapeWeights.b: given twice" },
        { R"(,"skinnedRenderer":{"mesh":"box","blendShapeWeights":{"b":1,"b\u0000":2}})",
          "scenes[0].objects[0].skinnedRenderer.blendShapeWeights: a name must not hold a NUL character" },
        { R"(,"skinnedRenderer":{"mesh":"box","quality":4})", "scenes[0].objects[0].skinnedRenderer.quality: unknown key" },
        { R"(,"mesh":"box","renderer":{},"skinnedRenderer":{"mesh":"box"})", "scenes[0].objects[0].skinnedRenderer: the object already has a \"renderer\"" },
        { R"(,"camera":[])", "scenes[0].objects[0].camera: expected an object" },
        { R"(,"camera":{"clear":"sky"})", "scenes[0].objects[0].camera.clear: expected one of \"skybox\", \"color\", \"depth\", \"nothing\"" },
        { R"(,"camera":{"background":[1,1,1]})", "scenes[0].objects[0].camera.background: expected an array of 4 numbers" },
        { R"(,"camera":{"renderingPath":1})", "scenes[0].objects[0].camera.renderingPath: expected a string" },
        { R"(,"camera":{"fieldOfView":180})", "scenes[0].objects[0].camera.fieldOfView: out of range: from 1e-05 to 179" },
        { R"(,"camera":{"fieldOfView":0})", "scenes[0].objects[0].camera.fieldOfView: out of range: from 1e-05 to 179" },
        { R"(,"camera":{"near":0})", "scenes[0].objects[0].camera.near: out of range: from 0.01 to 1e+07" },
        { R"(,"camera":{"near":5,"far":5})", "scenes[0].objects[0].camera.far: must lie at least 0.01 beyond the near plane" },
        { R"(,"camera":{"near":2000})", "scenes[0].objects[0].camera.far: must lie at least 0.01 beyond the near plane" },
        // Floats this far out are 1 apart: near + 0.01 is near again.
        { R"(,"camera":{"near":1e7,"far":1e7})", "scenes[0].objects[0].camera.far: must lie at least 0.01 beyond the near plane" },
        { R"(,"camera":{"viewport":[0,0,0,1]})", "scenes[0].objects[0].camera.viewport: width and height must be above 0" },
        { R"(,"camera":{"orthographicSize":-1})", "scenes[0].objects[0].camera.orthographicSize: out of range: from 1e-05 to 1e+07" },
        { R"(,"camera":{"hdr":"yes"})", "scenes[0].objects[0].camera.hdr: expected true or false" },
        { R"(,"light":{"type":"area"})", "scenes[0].objects[0].light.type: expected one of \"spot\", \"directional\", \"point\"" },
        { R"(,"light":{"intensity":-1})", "scenes[0].objects[0].light.intensity: out of range: from 0 to 1e+06" },
        { R"(,"light":{"spotAngle":180})", "scenes[0].objects[0].light.spotAngle: out of range: from 1 to 179" },
        { R"(,"light":{"color":[1,0,0,"1"]})", "scenes[0].objects[0].light.color[3]: expected a finite number" },
        { R"(,"light":{"shadows":"sharp"})", "scenes[0].objects[0].light.shadows: expected one of \"none\", \"hard\", \"soft\"" },
        { R"(,"light":{"cookie":"t"})", "scenes[0].objects[0].light.cookie: unknown key" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(ErrorOf(WithComponents(test.members)), std::string("scene.json: ") + test.error) << test.members;

    // Render settings belong to a scene and not to an object, so they need a wrapper of their own.
    // As with the camera, a fog start of 400 is held against the default fog end and reported at
    // "fogEnd".
    const struct
    {
        std::string settings;
        const char* error;
    } sceneCases[] = {
        { R"([])", "scenes[0].renderSettings: expected an object" },
        { R"({"ambientMode":"custom"})", "scenes[0].renderSettings.ambientMode: expected one of \"skybox\", \"trilight\", \"flat\"" },
        { R"({"ambientSky":[1,1]})", "scenes[0].renderSettings.ambientSky: expected an array of 4 numbers" },
        { R"({"ambientIntensity":9})", "scenes[0].renderSettings.ambientIntensity: out of range: from 0 to 8" },
        { R"({"fog":1})", "scenes[0].renderSettings.fog: expected true or false" },
        { R"({"fogDensity":-0.5})", "scenes[0].renderSettings.fogDensity: out of range: from 0 to 1" },
        { R"({"fogStart":400})", "scenes[0].renderSettings.fogEnd: must lie at least 0.01 beyond the fog's start" },
        { R"({"fogStart":1e7,"fogEnd":1e7})", "scenes[0].renderSettings.fogEnd: must lie at least 0.01 beyond the fog's start" },
        { R"({"skybox":"m"})", "scenes[0].renderSettings.skybox: unknown key" },
    };
    for (const auto& test : sceneCases)
        EXPECT_EQ(ErrorOf(R"({"scenes":[{"name":"Main","renderSettings":)" + test.settings + "}]}"), std::string("scene.json: ") + test.error)
            << test.settings;
}

// Only what the description gives is set; the rest keeps the engine's defaults.
TEST(SceneDescription, ComponentsHoldOnlyTheGivenValues)
{
    SceneDescription description;
    std::string error;
    // One text gives a few members of each component and leaves out the others, so that both
    // halves can be checked on the same object: what was given arrives, and what was not stays
    // without a value.
    ASSERT_TRUE(ParseSceneDescription(WithComponents(R"(,"mesh":"box","renderer":{"materials":["m","m"],"receiveShadows":false},
        "camera":{"clear":"color","renderingPath":"forward","viewport":[0,0,0.5,1]},"light":{"type":"spot","shadows":"soft"})"),
                                      "scene.json", description, error))
        << error;
    const ObjectDescription& object = description.scenes[0].objects[0];
    EXPECT_EQ(object.mesh, "box");
    ASSERT_TRUE(object.renderer.has_value());
    // The same material may stand in the list twice. Repeats are kept, in contrast to tags and
    // keywords, where a second mention is refused.
    EXPECT_EQ(object.renderer->materials, (std::vector<std::string>{ "m", "m" }));
    EXPECT_FALSE(object.renderer->castShadows.has_value());
    // Compared with false rather than tested by EXPECT_FALSE: an empty optional does not equal
    // false, so the comparison tells a value given as false from one that was left out.
    EXPECT_EQ(object.renderer->receiveShadows, false);
    ASSERT_TRUE(object.camera.has_value());
    // Names become the engine's numbers, which are not simply positions in the list of names:
    // "color" is the second choice and reads as 2, whereas for the light below "spot" is the first
    // and reads as 0.
    EXPECT_EQ(object.camera->clearFlags, 2u);
    EXPECT_EQ(object.camera->renderingPath, 1);
    EXPECT_EQ(object.camera->viewport, (std::vector<float>{ 0, 0, 0.5f, 1 }));
    EXPECT_FALSE(object.camera->background.has_value() || object.camera->fieldOfView.has_value() || object.camera->hdr.has_value());
    ASSERT_TRUE(object.light.has_value());
    EXPECT_EQ(object.light->type, 0);
    EXPECT_EQ(object.light->shadows, 2);
    EXPECT_FALSE(object.light->color.has_value() || object.light->intensity.has_value());

    // Parses into the description that already holds the first scene. The checks read scenes[0],
    // so they depend on the new text replacing the old contents rather than being added behind
    // them.
    ASSERT_TRUE(ParseSceneDescription(WithComponents(R"(,"skinnedRenderer":{"mesh":"box","bones":["a/y","a/x"],"castShadows":"off",
        "blendShapeWeights":{"z":1,"b":-2.5}})"),
                                      "scene.json", description, error))
        << error;
    const SkinnedRendererDescription& skinned = *description.scenes[0].objects[0].skinnedRenderer;
    EXPECT_EQ(skinned.mesh, "box");
    // The bones are paths, kept in the order given. The object "a" has no children here, so the
    // paths lead nowhere and the text is accepted all the same: the parser checks that a path is
    // there, not that it can be resolved.
    EXPECT_EQ(skinned.bones, (std::vector<std::string>{ "a/y", "a/x" }));
    EXPECT_EQ(skinned.rootBone, "");
    EXPECT_EQ(skinned.castShadows, 0u);
    EXPECT_TRUE(skinned.materials.empty() && !skinned.receiveShadows.has_value());
    // The weights keep the order of the text, z before b, and may be negative. The mesh is a plain
    // cube with no blend shapes described, so the names are not held against the mesh at this
    // stage either.
    EXPECT_EQ(skinned.blendShapeWeights, (std::vector<std::pair<std::string, float>>{ { "z", 1.0f }, { "b", -2.5f } }));
    EXPECT_EQ(skinned.place, "scenes[0].objects[0].skinnedRenderer");

    ASSERT_TRUE(ParseSceneDescription(R"({"scenes":[{"name":"Main","renderSettings":{"ambientMode":"trilight","fog":true,"fogMode":"linear"}}]})",
                                      "scene.json", description, error))
        << error;
    const RenderSettingsDescription& settings = description.scenes[0].renderSettings;
    EXPECT_EQ(settings.ambientMode, 1);
    EXPECT_EQ(settings.fog, true);
    EXPECT_EQ(settings.fogMode, 1);
    // Turning the fog on and choosing its mode does not fill in an end distance. The default takes
    // part in the range check but is not written into the description.
    EXPECT_FALSE(settings.ambientSky.has_value() || settings.ambientIntensity.has_value() || settings.fogEnd.has_value());
}

// What cannot be read as a description says so with its path, a pipe with
// no writer fails at once instead of holding the packer, and a huge file is
// refused instead of being read into memory.
TEST(SceneDescription, AnUnreadableDescriptionFileNamesThePathAndWhy)
{
    namespace fs = std::filesystem;
    const fs::path folder = TestProcessFolder() / "pack-unreadable";
    // Leftovers of an earlier run would get in the way: mkfifo fails on a path that exists, and
    // locked.json could not be opened for writing again once its permissions are gone.
    fs::remove_all(folder);
    // Creates the test's folder and, within it, a folder that merely has the name of a
    // description, in one call.
    fs::create_directories(folder / "folder.json");
    std::ofstream(folder / "scene.json") << R"({"scenes":[{"name":"Main"}]})";
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the next line takes the permissions away. The same holds for huge.json before it is
    // resized.
    std::ofstream(folder / "locked.json") << "{}";
    fs::permissions(folder / "locked.json", fs::perms::none);
    ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // Sparse: past the limit without taking the disk.
    std::ofstream(folder / "huge.json") << R"({"scenes":[{"name":"Main"}]})";
    // One byte more than the limit. The file starts with a sound description, so its size is the
    // one reason to refuse it.
    fs::resize_file(folder / "huge.json", kMaxDescriptionBytes + 1);
    const struct
    {
        const char* name;
        const char* expected;  // "" for a file that reads
        bool needsPermissions;
    } cases[] = {
        {"scene.json", "", false},
        {"huge.json", "larger than 64 MiB", false},
        {"folder.json", "is a directory", false},
        {"missing.json", "No such file or directory", false},
        {"pipe.json", "not a regular file", false},
        {"locked.json", "Permission denied", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && geteuid() == 0)
            continue;  // root reads any file
        const std::string path = (folder / c.name).string();
        std::string text, error;
        // Each read is timed on account of the pipe: opening a pipe for reading in the ordinary
        // way waits until somebody opens it for writing, and nobody does here.
        const auto started = std::chrono::steady_clock::now();
        const bool read = ReadDescriptionText(path, text, error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (*c.expected == '\0')
        {
            // The readable file goes on through the parser with its real path, the way the two
            // functions are meant to follow each other: first the text is read, then it is parsed.
            EXPECT_TRUE(read) << error;
            SceneDescription description;
            EXPECT_TRUE(ParseSceneDescription(text, path, description, error)) << error;
            continue;
        }
        EXPECT_FALSE(read);
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this asks whether the message begins with the path. The reason is then looked for
        // anywhere in the message, which leaves the wording around it free.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // An empty name has no path to put first: the message must say what is wrong without one.
    std::string text, error;
    EXPECT_FALSE(ReadDescriptionText("", text, error));
    EXPECT_EQ(error, "the description file argument is empty");
}

// An image or GLSL file is read whole or not at all: a read that fails
// partway, or a file past the limit however it reports its size, must not
// pass for a complete source.
TEST(SceneDescription, ASourceFileIsReadWholeOrRefused)
{
    namespace fs = std::filesystem;
    const fs::path folder = TestProcessFolder() / "pack-source-files";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder.png");
    // The content is nine bytes long, whatever the file's name suggests. The limits in the table
    // are chosen around that: 64 leaves room, 9 is met exactly and must pass, and 8 is one byte
    // short.
    std::ofstream(folder / "eight.glsl") << "void f();";
    ASSERT_EQ(mkfifo((folder / "pipe.glsl").c_str(), 0600), 0);
    const struct
    {
        const char* name;
        fs::path path;
        // The largest size accepted, itself included, in bytes. It also turns up in the message,
        // as in "larger than 8 bytes".
        std::uintmax_t maximum;
        bool read;
        // What the packer's error gives after the file's name.
        std::string why;
    } cases[] = {
        {"a whole file", folder / "eight.glsl", 64, true, ""},
        {"a file at the limit", folder / "eight.glsl", 9, true, ""},
        {"a file past the limit", folder / "eight.glsl", 8, false, "larger than 8 bytes"},
        {"a folder", folder / "folder.png", 64, false, "Is a directory"},
        {"a pipe", folder / "pipe.glsl", 64, false, "not a regular file"},
        {"a missing file", folder / "missing.glsl", 64, false, "No such file or directory"},
        // A regular file whose every read fails (nothing is mapped at address 0).
        {"a read error", "/proc/self/mem", 64, false, std::strerror(EIO)},
        // A regular file that reports no size but has more than the limit.
        {"a file larger than its size says", "/proc/self/status", 16, false, "larger than 16 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        std::string why;
        bool read = false;
        // Filesystem functions throw unless they are given an error code, so a failure could
        // escape as an exception instead of coming back as false with a reason. The assignment is
        // inside the macro, and read starts as false, so the checks below also make sense after a
        // throw.
        EXPECT_NO_THROW(read = ReadSourceFile(c.path, c.maximum, bytes, why));
        EXPECT_EQ(read, c.read);
        // Compared in full, and without the path, which the caller puts in front. A successful
        // read must leave the reason empty.
        EXPECT_EQ(why, c.why);
        if (read)
        {
            // Both cases that succeed read the same file, so one expected text serves for both.
            // The bytes are not looked at after a refusal.
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "void f();");
        }
    }
}
