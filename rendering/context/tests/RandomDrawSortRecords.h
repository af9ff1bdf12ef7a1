/*
 * Builds a repeatable list of draw records and node keys for testing the sort comparison. A seeded
 * engine fills 64 nodes first and then the requested number of records. Records refer to nodes by
 * index, so the two vectors are only meaningful together.
 */
#pragma once

#include <random>
#include <vector>

#include "rendering/context/DrawSortRecord.h"

// Records and node keys drawn from small value ranges, so that every step of
// the comparison meets ties and some records tie completely.
struct RandomDrawSortList
{
    std::vector<DrawSortNodeKeys> nodes;
    std::vector<DrawSortRecord> records;
};

inline RandomDrawSortList MakeRandomDrawSortList(size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); };
    RandomDrawSortList list;
    list.nodes.resize(64);
    for (DrawSortNodeKeys& node : list.nodes)
        node = { uint32_t(pick(0, 3)), pick(-2, 2), uint16_t(pick(0, 3)), uint16_t(pick(0, 2)), uint16_t(pick(0, 1) * pick(1, 4)),
                 uint8_t(pick(0, 3)), uint8_t(pick(0, 1)) };
    list.records.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        DrawSortRecord& record = list.records[i];
        record = {};
        record.passIndex = int32_t(i); // not compared: tells each record apart
        record.stateKey = uint32_t(pick(0, 7));
        // The upper bound is the last index of the 64 nodes above; the two numbers have to change
        // together.
        record.nodeIndex = uint32_t(pick(0, 63));
        record.renderQueue = int16_t(pick(1999, 2001));
        record.rendererPriority = pick(-1, 1);
        record.slotWord = uint16_t(pick(0, 7));
        record.sortDistance = float(pick(-4, 4)) * (pick(0, 1) != 0 ? 1.0f : 1000.0f);
        record.batchWord = uint32_t(pick(0, 3));
        record.sortingKey = 0x80008000u + uint32_t(pick(0, 2));
        // About one record in four gets a group of 0, 4096 or 8192; the rest get kNoSortingGroup
        // or the value after it.
        record.sortingGroup = pick(0, 3) == 0 ? uint32_t(pick(0, 2)) << 12 : kNoSortingGroup + uint32_t(pick(0, 1));
        record.ordinal = uint32_t(pick(0, 1));
    }
    return list;
}
