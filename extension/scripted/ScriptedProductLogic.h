#pragma once
// Until the product's scene logic exists, this stands in for it: registered as
// the managed message sender, it answers the commands the extension relies on
// ("loadScene", "addSceneView", "removeSceneView", "unloadScene") and takes
// the camera planes of every "setFGVideo" by their ids.

#include <atomic>

struct ScriptedProductLogic
{
    static void install();
    // "setFGVideo" messages whose three planes were all taken at their sizes,
    // and those whose planes a newer frame had replaced before the message was read.
    static std::atomic<int> planesTaken;
    static std::atomic<int> planesReplaced;
};
