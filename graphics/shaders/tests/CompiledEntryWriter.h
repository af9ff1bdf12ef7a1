/*
 * Encode turns a CompiledEntry into a flat byte stream of 32-bit words, least significant byte
 * first, in a fixed order of fields. Each list is preceded by its count, and strings and code by
 * their byte length, then padded so that the next word is aligned. Nothing marks a field that was
 * left out, so a reader must apply the same version limits to stay in step.
 */
#pragma once
// Writes compiled variant entries as a platform blob holds them, from a plain
// description; the version decides which optional lists and words are written.

#include <cstdint>
#include <string>
#include <vector>

struct CompiledEntryMember
{
    std::string name;
    uint32_t type = 0, rows = 1, columns = 4, isMatrix = 0, arraySize = 0, index = 0;
};

struct CompiledEntryStruct
{
    std::string name;
    uint32_t index = 0, arraySize = 0, structSize = 0;
    std::vector<CompiledEntryMember> members;
};

struct CompiledEntryBlock
{
    std::string name;
    uint32_t size = 0;
    std::vector<CompiledEntryMember> members;
    std::vector<CompiledEntryStruct> structs;
};

struct CompiledEntryResource
{
    std::string name;
    // The word c is written only for kind 0 and versions above 201708219; otherwise its value is
    // dropped.
    uint32_t kind = 0, a = 0, b = 0, c = 0;
};

struct CompiledEntry
{
    // The default version lies above the range that has a second keyword list, so keywords2 is
    // ignored unless a test sets an older version.
    uint32_t version = 202101010;
    uint32_t programType = 23;
    std::vector<std::string> keywords;
    std::vector<std::string> keywords2;
    std::vector<uint8_t> code;
    uint32_t sourceMapBits = 0;
    std::vector<std::pair<uint32_t, uint32_t>> bindings;
    std::vector<CompiledEntryBlock> blocks;
    std::vector<CompiledEntryResource> resources;

    // Empty lists still write their zero count: a default entry comes to twelve words, 48 bytes.
    std::vector<uint8_t> Encode() const
    {
        std::vector<uint8_t> out;
        auto word = [&out](uint32_t value) {
            // The cast keeps the low byte of each shift, so the result does not depend on the
            // host's byte order; 23 becomes 23, 0, 0, 0.
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(uint8_t(value >> shift));
        };
        auto padded = [&out, &word](const void* data, size_t size) {
            word(uint32_t(size));
            out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            // Rounds the whole stream up to a multiple of 4. Five bytes after an aligned start
            // take 4 + 5 = 9, padded to 12, while the length word still says 5. Empty data adds
            // only its length word.
            out.resize((out.size() + 3) & ~size_t(3), 0);
        };
        auto text = [&padded](const std::string& value) { padded(value.data(), value.size()); };
        auto members = [&word, &text](const std::vector<CompiledEntryMember>& list) {
            word(uint32_t(list.size()));
            for (const CompiledEntryMember& m : list)
            {
                text(m.name);
                for (uint32_t value : { m.type, m.rows, m.columns, m.isMatrix, m.arraySize, m.index })
                    word(value);
            }
        };
        word(version);
        word(programType);
        for (int i = 0; i < 4; ++i)
            word(0);
        word(uint32_t(keywords.size()));
        for (const std::string& name : keywords)
            text(name);
        // Both limits are inclusive. Outside them not even a count is written.
        if (version >= 201806140 && version <= 202012089)
        {
            word(uint32_t(keywords2.size()));
            for (const std::string& name : keywords2)
                text(name);
        }
        padded(code.data(), code.size());
        word(sourceMapBits);
        word(uint32_t(bindings.size()));
        for (const auto& [source, target] : bindings)
            word(source), word(target);
        word(uint32_t(blocks.size()));
        for (const CompiledEntryBlock& block : blocks)
        {
            text(block.name);
            word(block.size);
            members(block.members);
            // At or below this version the structs are dropped without a count, and the next block
            // or the resource count follows directly.
            if (version > 201703279)
            {
                word(uint32_t(block.structs.size()));
                for (const CompiledEntryStruct& s : block.structs)
                {
                    text(s.name);
                    word(s.index), word(s.arraySize), word(s.structSize);
                    members(s.members);
                }
            }
        }
        word(uint32_t(resources.size()));
        for (const CompiledEntryResource& r : resources)
        {
            text(r.name);
            word(r.kind), word(r.a), word(r.b);
            if (r.kind == 0 && version > 201708219)
                word(r.c);
        }
        return out;
    }
};
