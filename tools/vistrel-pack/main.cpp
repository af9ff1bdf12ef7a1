// vistrel-pack <description.json> <data folder>
// Builds a player data folder from a scene description (README.md beside this file).
#include <cstdio>
#include <string>

#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/PackInterrupts.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/SourceFiles.h"

int main(int argc, char** argv)
{
    // Before the engine starts its threads, which must not take the signals.
    RemoveStagingOnInterrupt();
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <description.json> <data folder>\n", argv[0]);
        return 2;
    }
    std::string text;
    std::string error;
    if (!ReadDescriptionText(argv[1], text, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SceneDescription description;
    if (!ParseSceneDescription(text, argv[1], description, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!PackDataFolder(description, argv[2], error))
    {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
