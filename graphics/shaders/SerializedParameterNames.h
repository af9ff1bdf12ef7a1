/*
 * Walks the parameter records that carry names and passes the visitor references to each record's
 * name index and name, so the visitor can change both. Numbers handed out during the walk depend
 * on its order, so moving a call changes them.
 */
#pragma once

#include "graphics/shaders/SerializedProgramParameters.h"

// Visits every record that carries a name, in the order names are handed out.
template<class Visit>
void ForEachNamedRecord(SerializedProgramParameters& parameters, Visit&& visit)
{
    auto visitAll = [&visit](auto& records) {
        for (auto& record : records)
            visit(record.m_NameIndex, record.m_Name);
    };
    visitAll(parameters.m_VectorParams);
    visitAll(parameters.m_MatrixParams);
    visitAll(parameters.m_TextureParams);
    visitAll(parameters.m_UAVParams);
    visitAll(parameters.m_ConstantBuffers);
    // Runs after the names of all constant buffers were visited, so buffer names come before those
    // of their members.
    for (ConstantBuffer& buffer : parameters.m_ConstantBuffers)
    {
        visitAll(buffer.m_VectorParams);
        visitAll(buffer.m_MatrixParams);
        visitAll(buffer.m_StructParams);
        for (StructParameter& structure : buffer.m_StructParams)
        {
            visitAll(structure.m_VectorMembers);
            visitAll(structure.m_MatrixMembers);
        }
    }
    visitAll(parameters.m_ConstantBufferBindings);
    visitAll(parameters.m_BufferParams);
}
