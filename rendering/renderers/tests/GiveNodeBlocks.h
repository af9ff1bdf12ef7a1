#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/renderers/RenderNode.h"

// Gives a node its property blocks as a test case writes them: "-" none, "X"
// one block of the renderer, "[X-]" one per material slot ('-' a slot without
// one). Per-slot arrays live in `arrays`, which must outlive the node.
inline void GiveNodeBlocks(RenderNode& node, const std::string& spec, const std::map<char, ShaderPropertySheet*>& sheets,
                           std::deque<std::vector<RenderNodePropertySheet>>& arrays)
{
    const auto entryOf = [&](char c) {
        ShaderPropertySheet* sheet = c == '-' ? nullptr : sheets.at(c);
        return sheet == nullptr ? RenderNodePropertySheet{ nullptr, 0, 0 }
                                : RenderNodePropertySheet{ sheet, uint32_t(sheet->GetContentHash()) << 1, uint32_t(sheet->GetLayoutHash()) };
    };
    if (spec[0] != '[')
    {
        const RenderNodePropertySheet entry = entryOf(spec[0]);
        node.propertySheets = entry.sheet;
        node.propertyHashWord = entry.hashWord;
        node.propertyExtra = entry.extra;
        return;
    }
    std::vector<RenderNodePropertySheet>& entries = arrays.emplace_back();
    for (size_t i = 1; i + 1 < spec.size(); ++i)
        entries.push_back(entryOf(spec[i]));
    node.propertySheets = entries.data();
    node.propertyHashWord = 1;
    node.propertyExtra = uint32_t(entries.size());
}

// Nodes whose blocks a case writes as above, in draw order, and the device
// calls their draws must give ("SetPass", then each draw's block or "-").
struct NodeBlockCase
{
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> expected;
};

// A draw whose block differs from the previous draw's has the pass applied
// again; draws of equal blocks share one pass.
inline const std::vector<NodeBlockCase>& SlotBlockCases()
{
    static const std::vector<NodeBlockCase> cases = {
        { "slots' blocks, then a node without one", { "[XY]", "-" }, { "SetPass", "X", "SetPass", "Y", "SetPass", "-" } },
        { "a slot's block between draws without one", { "-", "[-X]", "-" }, { "SetPass", "-", "-", "SetPass", "X", "SetPass", "-" } },
        { "a renderer's block, then a slot without one", { "X", "[X-]" }, { "SetPass", "X", "SetPass", "X", "SetPass", "-" } },
        { "equal blocks", { "X", "x", "[Xx]" }, { "SetPass", "X", "X", "SetPass", "X", "X" } },
    };
    return cases;
}
