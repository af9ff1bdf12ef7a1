// The stored form of LightProbes: one field tree for every pass. The streamed
// read clamps the four-slot occlusion fields like the type-checked read does, and
// both reads refuse a tetrahedralization that names missing probes, cells or rays.

#include <type_traits>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "files/serialization/Hash128Serialization.h"
#include "lighting/probes/LightProbeDataValidation.h"
#include "lighting/probes/LightProbes.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// A four-slot field seen as a container, for the passes that take it whole.
template<class T>
struct FourSlots
{
    using value_type = T;
    // Points at the field's own array and owns nothing. The size is fixed, so this view only suits
    // passes that never resize the container.
    T* values;
    size_t size() const { return LightProbeOcclusion::kSlotCount; }
    T* data() { return values; }
    T* begin() { return values; }
    T* end() { return values + LightProbeOcclusion::kSlotCount; }
};

template<class T, class TransferFunction>
void TransferFourSlots(TransferFunction& transfer, T (&values)[LightProbeOcclusion::kSlotCount], const char* name)
{
    constexpr int32_t kSlots = LightProbeOcclusion::kSlotCount;
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        // The stream holds a count followed by that many elements. All of them are consumed, even
        // those without a slot, because the next field starts right after them. With a count of 6,
        // the first four are stored and two are read and dropped; with a count of 2, the last two
        // slots keep their earlier values.
        int32_t count = 0;
        transfer.TransferBasicData(count);
        // A refused count ends the field before any element is read, and the slots stay as they
        // were.
        if (!transfer.ReadCount(count, sizeof(T)))
            return;
        for (int32_t i = 0; i < count; ++i)
        {
            // Read into a temporary because an element past the fourth has no slot to go to.
            T value{};
            transfer.TransferBasicData(value);
            if (i < kSlots)
                values[i] = value;
        }
    }
    else if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        ConversionFunction* converter = nullptr;
        // Zero means that there is no field to read: the slots keep their values and no
        // EndTransfer is due. Any other result has to be closed with EndTransfer, even a negative
        // one, for which the elements are skipped.
        const int found = transfer.BeginTransfer(name, "staticvector", &converter, true);
        if (found == 0)
            return;
        int32_t count = 0;
        if (found > 0 && transfer.BeginArrayTransfer("Array", "Array", count))
        {
            // Unlike the streamed read, this loop stops at the fourth slot and leaves it to the
            // End calls to close the node.
            for (int32_t i = 0; i < count && i < kSlots; ++i)
                transfer.Transfer(values[i], "data");
            transfer.EndArrayTransfer();
        }
        transfer.EndTransfer();
    }
    else
    {
        // The type string matches the one the type-checked read asks for, so what is written here
        // can be found again there.
        FourSlots<T> slots{ values };
        transfer.TransferWithTypeString(slots, name, "staticvector");
    }
}

// Probe positions and hull rays: each element node carries the vector flag in the tree.
template<class TransferFunction>
void TransferVector3Array(TransferFunction& transfer, dynamic_array<Vector3f>& array, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
    {
        // The nodes are built by hand because a plain array transfer takes flags for the whole
        // array only. `size` and `element` are placeholders that supply types, not data. Name,
        // type string and align flag have to agree with the plain transfer below, or the tree
        // would no longer describe the bytes.
        transfer.BeginTransfer(name, "vector", &array, kAlignBytesFlag);
        int32_t size = 0;
        transfer.BeginArrayTransfer("Array", "Array", &size, kNoTransferFlags);
        Vector3f element;
        transfer.Transfer(element, "data", kTransferAsVector3Mask);
        transfer.EndArrayTransfer();
        transfer.EndTransfer();
    }
    else
        transfer.Transfer(array, name, kAlignBytesFlag);
}
} // namespace

template<class T>
struct SerializeTraits<FourSlots<T>> : SerializeTraitsArray<FourSlots<T>> {};

template<>
struct SerializeTraits<Matrix3x4f>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Matrix3x4f"; }
    template<class TransferFunction>
    static void Transfer(Matrix3x4f& matrix, TransferFunction& transfer)
    {
        // Twelve separately named floats, row by row: `Get(1, 2)` is stored as "e12". The names
        // and their order are part of the stored form.
        static const char* const kNames[3][4] = { { "e00", "e01", "e02", "e03" }, { "e10", "e11", "e12", "e13" }, { "e20", "e21", "e22", "e23" } };
        for (int row = 0; row < 3; ++row)
        {
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(matrix.Get(row, column), kNames[row][column]);
        }
    }
};

template<>
struct SerializeTraits<Tetrahedron>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Tetrahedron"; }
    template<class TransferFunction>
    static void Transfer(Tetrahedron& cell, TransferFunction& transfer)
    {
        // The brackets are part of the field names: these are four single fields each, with no
        // count stored before them. A negative `indices[3]` is meaningful, since -1 makes
        // SolveOuterCell solve a cubic instead of a quadratic.
        static const char* const kIndices[4] = { "indices[0]", "indices[1]", "indices[2]", "indices[3]" };
        static const char* const kNeighbors[4] = { "neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]" };
        for (int k = 0; k < 4; ++k)
            transfer.Transfer(cell.indices[k], kIndices[k]);
        for (int k = 0; k < 4; ++k)
            transfer.Transfer(cell.neighbors[k], kNeighbors[k]);
        transfer.Transfer(cell.matrix, "matrix");
    }
};

template<>
struct SerializeTraits<ProbeSetIndex>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "ProbeSetIndex"; }
    template<class TransferFunction>
    static void Transfer(ProbeSetIndex& set, TransferFunction& transfer)
    {
        transfer.Transfer(set.m_Hash, "m_Hash");
        transfer.Transfer(set.m_Offset, "m_Offset");
        transfer.Transfer(set.m_Size, "m_Size");
    }
};

template<>
struct SerializeTraits<ProbeSetIndexMapEntry>
{
    static constexpr bool kIsBasicType = false;
    // The element type of the field that LightProbeData stores as a "map", hence the generic type
    // and member names.
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    static void Transfer(ProbeSetIndexMapEntry& entry, TransferFunction& transfer)
    {
        transfer.Transfer(entry.first, "first");
        transfer.Transfer(entry.second, "second");
    }
};

template<>
struct SerializeTraits<LightProbeOcclusion>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "LightProbeOcclusion"; }
    template<class TransferFunction>
    static void Transfer(LightProbeOcclusion& occlusion, TransferFunction& transfer)
    {
        // A streamed read does not look at the names, so the order of these three calls alone
        // decides which field gets which values.
        TransferFourSlots(transfer, occlusion.m_ProbeOcclusionLightIndex, "m_ProbeOcclusionLightIndex");
        TransferFourSlots(transfer, occlusion.m_Occlusion, "m_Occlusion");
        TransferFourSlots(transfer, occlusion.m_OcclusionMaskChannel, "m_OcclusionMaskChannel");
    }
};

template<>
struct SerializeTraits<ProbeSetTetrahedralization>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "ProbeSetTetrahedralization"; }
    template<class TransferFunction>
    static void Transfer(ProbeSetTetrahedralization& tetrahedralization, TransferFunction& transfer)
    {
        transfer.Transfer(tetrahedralization.m_Tetrahedra, "m_Tetrahedra", kAlignBytesFlag);
        TransferVector3Array(transfer, tetrahedralization.m_HullRays, "m_HullRays");
    }
};

template<>
struct SerializeTraits<LightProbeData>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "LightProbeData"; }
    template<class TransferFunction>
    static void Transfer(LightProbeData& data, TransferFunction& transfer)
    {
        // The cells come before the positions they index, so their probe numbers cannot be checked
        // while they are being read; that has to wait until the whole of LightProbeData is in.
        transfer.Transfer(data.m_Tetrahedralization, "m_Tetrahedralization");
        transfer.Transfer(data.m_ProbeSets, "m_ProbeSets", kAlignBytesFlag);
        TransferVector3Array(transfer, data.m_Positions, "m_Positions");
        transfer.TransferWithTypeString(data.m_NonTetrahedralizedProbeSetIndexMap, "m_NonTetrahedralizedProbeSetIndexMap", "map");
    }
};

template<class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The remapping pass is about references to other objects. The probe data consists of numbers
    // and hashes, so only the base class has anything for it.
    if constexpr (!std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        transfer.Transfer(m_Data, "m_Data");
        transfer.Transfer(m_BakedCoefficients, "m_BakedCoefficients", kAlignBytesFlag);
        transfer.Transfer(m_BakedLightOcclusion, "m_BakedLightOcclusion", kAlignBytesFlag);
    }
    // FindTetrahedron follows neighbour numbers straight into the cell array, and SolveOuterCell
    // picks hull rays by probe number, so both count on this check having run after each read.
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead> || std::is_same_v<TransferFunction, SafeBinaryRead>)
        RefuseInvalidTetrahedralization(m_Data, GetName());
    // Comes last so that listeners woken by a read find all fields filled and the
    // tetrahedralization already checked.
    GetGlobalCallbacks().lightProbesOrRealtimeGIChanged.Invoke();
}

VISTREL_IMPLEMENT_TRANSFER(LightProbes)
