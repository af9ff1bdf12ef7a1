/*
 * Keeps a tree of transforms as parallel arrays in depth-first order, so a parent comes before its
 * children and a node's descendants are the run right behind it. Structural edits open or close a
 * gap in every array, then mend parent indices, ancestor counts and the hierarchy and index stored
 * in the Transform objects. Pose writes end in MarkChanged, which sets changed bits for the
 * interested systems, folds them into one combined mask and queues the hierarchy with its
 * dispatch. World-space values are not cached: each read walks the parent chain. Room must be
 * reserved before nodes are added, because adding never grows the arrays.
 */
#include "objects/transforms/TransformHierarchy.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"

namespace
{
    Matrix4x4f PoseMatrix(const TransformPose& pose)
    {
        Matrix4x4f matrix;
        matrix.SetTRS(pose.position, pose.rotation, pose.scale);
        return matrix;
    }

    // A scale too small to undo maps its axis to 0 instead of to an infinity;
    // the other axes still map back.
    constexpr float kSmallestInvertibleScale = 1e-9f;

    // The test takes the magnitude, so negative scales divide normally: value 6 with scale -2
    // gives -3, while scale 0 gives 0.
    float UndoScale(float value, float scale) { return std::fabs(scale) < kSmallestInvertibleScale ? 0.0f : value / scale; }

    Vector3f InverseScale(const Vector3f& scale)
    {
        return Vector3f(UndoScale(1.0f, scale.x), UndoScale(1.0f, scale.y), UndoScale(1.0f, scale.z));
    }

    // scale⁻¹ · rotation⁻¹ · translation⁻¹ of one node.
    Matrix4x4f InversePoseMatrix(const TransformPose& pose)
    {
        Matrix4x4f inverseScale;
        inverseScale.SetScale(InverseScale(pose.scale));
        Matrix4x4f inverseTurnAndMove;
        inverseTurnAndMove.SetTRInverse(pose.position, pose.rotation);
        Matrix4x4f inverse;
        // The pose applies scale, then rotation, then translation. Its inverse undoes them in
        // reverse, so the inverse scale comes last and stands leftmost.
        MultiplyAffineMatrices(inverseScale, inverseTurnAndMove, inverse);
        return inverse;
    }
}

namespace
{
    // A zero scale counts as positive. The signs are thus 1 or -1 and never wipe out a component
    // they multiply.
    Vector3f ScaleSigns(const Vector3f& scale)
    {
        return Vector3f(scale.x < 0 ? -1.0f : 1.0f, scale.y < 0 ? -1.0f : 1.0f, scale.z < 0 ? -1.0f : 1.0f);
    }

    // The rotation seen in a mirror that flips the axes with sign -1.
    Quaternionf MirrorRotation(const Quaternionf& q, const Vector3f& signs)
    {
        // A component flips when exactly one of the other two axes is mirrored. With signs (-1, 1,
        // 1), x stays while y and z flip; with all three at -1 nothing changes. Applying the same
        // signs twice gives the first rotation back.
        return Quaternionf(q.x * signs.y * signs.z, q.y * signs.x * signs.z, q.z * signs.x * signs.y, q.w);
    }
}

// Sorts a scale by exact comparison. (-2, 2, 2) is uniform and odd negative, (1, 2, 1) is
// non-uniform, and (-1, -1, 1) gives 0, because two mirrored axes amount to a rotation and the
// sizes are all 1.
uint8_t ScaleKindOf(const Vector3f& scale)
{
    const int negatives = (scale.x < 0) + (scale.y < 0) + (scale.z < 0);
    const float x = std::fabs(scale.x), y = std::fabs(scale.y), z = std::fabs(scale.z);
    uint8_t kind = (negatives & 1) != 0 ? kOddNegativeScale : 0;
    if (x != y || y != z)
        kind |= kNonUniformScale;
    else if (x != 1)
        kind |= kUniformScale;
    return kind;
}

// Every per-node array, so that moving, copying and reallocating nodes treat
// them alike. Also their order in the node block: what a pose write and the
// change collection read first, next to the header; the first starts the block.
template<typename Visitor>
void TransformHierarchy::ForEachNodeArray(Visitor&& visit)
{
    // m_ChangedMasks has to stay first: HasSeparateNodeBlock compares its address, and it is the
    // pointer passed when a block is freed. An array added to this list is allocated, moved and
    // copied with the others, but InitializeNode must still give it a starting value.
    visit(&TransformHierarchy::m_ChangedMasks);
    visit(&TransformHierarchy::m_InterestMasks);
    visit(&TransformHierarchy::m_DeepChildCounts);
    visit(&TransformHierarchy::m_ParentIndices);
    visit(&TransformHierarchy::m_LocalPoses);
    visit(&TransformHierarchy::m_Transforms);
    visit(&TransformHierarchy::m_HierarchyInterestMasks);
    visit(&TransformHierarchy::m_ScaleKinds);
}

namespace
{
    constexpr size_t kNodeArrayAlignment = 16;
    // What marking and collecting changes read sits within the header's first bytes.
    constexpr size_t kHotHeaderBytes = 64;

    // Rounds up to the next multiple, 20 to 32 while 16 stays 16. The mask works only for an
    // alignment that is a power of two.
    constexpr size_t AlignedSize(size_t bytes) { return (bytes + kNodeArrayAlignment - 1) & ~(kNodeArrayAlignment - 1); }

    // The node arrays of a new hierarchy follow its header in the same block.
    constexpr size_t kHeaderSize = AlignedSize(sizeof(TransformHierarchy));

    // One array's share of the block (room for one node at least).
    template<typename Element>
    size_t ArrayBytes(uint32_t capacity)
    {
        return AlignedSize(sizeof(Element) * (capacity == 0 ? 1 : capacity));
    }
}

// Every node array in one block, each on its own 16-byte boundary, in the visiting order.
size_t TransformHierarchy::NodeBlockSize(uint32_t capacity)
{
    size_t size = 0;
    // The null pointer is used only inside decltype, which is not evaluated; it serves to name the
    // element type.
    ForEachNodeArray([&](auto member) {
        using Element = std::remove_reference_t<decltype(*(static_cast<TransformHierarchy*>(nullptr)->*member))>;
        size += ArrayBytes<Element>(capacity);
    });
    return size;
}

// Sets the pointers only and leaves the memory as it is. The block must have been sized by
// NodeBlockSize for the same capacity, since both step through the arrays with the same
// ArrayBytes.
void TransformHierarchy::PointArraysAt(void* block, uint32_t capacity)
{
    char* next = static_cast<char*>(block);
    ForEachNodeArray([&](auto member) {
        using Element = std::remove_reference_t<decltype(*(this->*member))>;
        this->*member = reinterpret_cast<Element*>(next);
        next += ArrayBytes<Element>(capacity);
    });
}

// Create puts the first array exactly kHeaderSize behind the header. At any other address the
// arrays have been moved by Reallocate and their block must be freed on its own.
bool TransformHierarchy::HasSeparateNodeBlock() const
{
    return reinterpret_cast<const char*>(m_ChangedMasks) != reinterpret_cast<const char*>(this) + kHeaderSize;
}

TransformHierarchy* TransformHierarchy::Create(uint32_t capacity, MemLabelId label)
{
    // A single-transform root then costs one allocation, and its header and
    // arrays share adjacent cache lines.
    static_assert(alignof(TransformHierarchy) <= kNodeArrayAlignment, "the header's block is 16-byte aligned");
    static_assert(offsetof(TransformHierarchy, m_DeepChildCounts) + sizeof(uint32_t*) <= kHotHeaderBytes, "the header's hot fields");
    void* memory = VISTREL_MALLOC_ALIGNED(label, kHeaderSize + NodeBlockSize(capacity), kNodeArrayAlignment);
    TransformHierarchy* hierarchy = new (memory) TransformHierarchy();
    hierarchy->m_Label = label;
    hierarchy->PointArraysAt(static_cast<char*>(memory) + kHeaderSize, capacity);
    hierarchy->m_Capacity = capacity;
    return hierarchy;
}

void TransformHierarchy::Destroy(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    // The dispatch holds plain pointers to the hierarchy in its lists, so it has to let go while
    // the header is still readable.
    if (hierarchy->m_Dispatch != nullptr)
        hierarchy->m_Dispatch->UnregisterHierarchy(*hierarchy);
    // Copied out because the label lives in the header that is about to be freed.
    const MemLabelId label = hierarchy->m_Label;
    if (hierarchy->HasSeparateNodeBlock())
        VISTREL_FREE(label, hierarchy->m_ChangedMasks);
    VISTREL_DELETE(hierarchy, label);
}

// The capacity must be at least m_Count, since that many nodes are copied. Indices and the
// hierarchy's address stay the same, so the Transform objects need no update, but raw pointers
// into the old arrays become stale.
void TransformHierarchy::Reallocate(uint32_t capacity)
{
    // The block that came with the header stays unused once the arrays move out.
    void* block = VISTREL_MALLOC_ALIGNED(m_Label, NodeBlockSize(capacity), kNodeArrayAlignment);
    // Holds the new array pointers so that both sets are at hand during the copy.
    TransformHierarchy moved;
    moved.PointArraysAt(block, capacity);
    ForEachNodeArray([&](auto member) { std::memcpy(static_cast<void*>(moved.*member), this->*member, sizeof(*(this->*member)) * m_Count); });
    // The old block is freed before the members are repointed; afterwards m_ChangedMasks would
    // name the new one.
    if (HasSeparateNodeBlock())
        VISTREL_FREE(m_Label, m_ChangedMasks);
    ForEachNodeArray([&](auto member) { this->*member = moved.*member; });
    m_Capacity = capacity;
}

// A capacity below the node count shrinks the arrays to fit and drops no node.
void TransformHierarchy::SetCapacity(uint32_t capacity)
{
    Reallocate(capacity < m_Count ? m_Count : capacity);
}

// Doubles what is needed so that repeated adds do not copy the arrays each time: 10 nodes in a
// capacity of 12, asked for 5 more, need 15 and get 30.
void TransformHierarchy::ReserveFor(uint32_t additional)
{
    const uint32_t needed = m_Count + additional;
    if (needed > m_Capacity)
        Reallocate(needed * 2);
}

// The caller has checked that the capacity suffices. The gap holds leftover bytes until the caller
// fills it, so the index repair starts behind it.
void TransformHierarchy::OpenGap(uint32_t position, uint32_t count)
{
    ForEachNodeArray([&](auto member) {
        auto* array = this->*member;
        std::memmove(static_cast<void*>(array + position + count), array + position, sizeof(*array) * (m_Count - position));
    });
    m_Count += count;
    // Nodes before the gap need no repair, because their parents lie before them. With a gap of 2
    // at position 3, a parent index of 3 becomes 5 and one of 2 stays.
    for (uint32_t i = position + count; i < m_Count; ++i)
    {
        if (m_ParentIndices[i] >= static_cast<int32_t>(position))
            m_ParentIndices[i] += static_cast<int32_t>(count);
    }
}

// Closing 2 nodes at position 3 turns a later parent index of 5 into 3. Ancestor counts are left
// to the caller.
void TransformHierarchy::CloseGap(uint32_t position, uint32_t count)
{
    ForEachNodeArray([&](auto member) {
        auto* array = this->*member;
        std::memmove(static_cast<void*>(array + position), array + position + count, sizeof(*array) * (m_Count - position - count));
    });
    m_Count -= count;
    // The removed run was a whole subtree: no later node had its parent inside it.
    for (uint32_t i = position; i < m_Count; ++i)
    {
        if (m_ParentIndices[i] >= static_cast<int32_t>(position))
            m_ParentIndices[i] -= static_cast<int32_t>(count);
    }
}

// Hops from sibling to sibling by subtree end. If parent 0 has children at 1 and 4, child position
// 1 gives 4. A position past the last child gives the end of the parent's subtree, which appends.
uint32_t TransformHierarchy::ChildInsertPosition(uint32_t parent, uint32_t childPosition) const
{
    const uint32_t end = GetSubtreeEnd(parent);
    uint32_t position = parent + 1;
    for (uint32_t child = 0; child < childPosition && position < end; ++child)
        position = GetSubtreeEnd(position);
    return position;
}

// A parent of -1 changes nothing. A negative delta wraps in the unsigned cast, and the wrapping
// addition then subtracts it.
void TransformHierarchy::AddToAncestorCounts(int32_t parent, int32_t delta)
{
    for (int32_t ancestor = parent; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        m_DeepChildCounts[ancestor] += static_cast<uint32_t>(delta);
}

// Has to run over every node whose index changed, or its Transform would go on using another
// node's slot. Slots without a Transform are skipped.
void TransformHierarchy::PointTransformsHere(uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; ++i)
    {
        if (Transform* transform = m_Transforms[i])
        {
            transform->m_Hierarchy = this;
            transform->m_HierarchyIndex = i;
        }
    }
}

void TransformHierarchy::SetTransform(uint32_t index, Transform* transform)
{
    m_Transforms[index] = transform;
    PointTransformsHere(index, index + 1);
}

// Returns the new node's index, or -1 when the arrays are full; ReserveFor makes room beforehand.
int32_t TransformHierarchy::AddNode(int32_t parent, Transform* transform)
{
    if (m_Count == m_Capacity)
        return -1;
    // A negative parent is accepted only in an empty hierarchy, which keeps the root single and at
    // index 0.
    if (parent < 0 ? m_Count != 0 : static_cast<uint32_t>(parent) >= m_Count)
        return -1;

    // Depth-first order: the new last child follows the parent's last descendant.
    const uint32_t position = parent < 0 ? 0 : GetSubtreeEnd(static_cast<uint32_t>(parent));
    OpenGap(position, 1);
    InitializeNode(position, parent, transform, 0, TransformPose());
    AddToAncestorCounts(parent, 1);
    // Runs to the end because every node behind the insertion moved up by one.
    PointTransformsHere(position, m_Count);
    return static_cast<int32_t>(position);
}

// Builds a hierarchy without shifting nodes or walking ancestors. The caller must append in
// depth-first order and pass each node's final descendant count, as no ancestor count is adjusted
// here. Until the last descendant is in, a subtree's end can lie beyond m_Count.
int32_t TransformHierarchy::AppendNodeInOrder(int32_t parent, Transform* transform, uint32_t deepChildCount, const TransformPose& pose)
{
    if (m_Count == m_Capacity)
        return -1;
    if (parent < 0 ? m_Count != 0 : static_cast<uint32_t>(parent) >= m_Count)
        return -1;
    const uint32_t position = m_Count++;
    InitializeNode(position, parent, transform, deepChildCount, pose);
    PointTransformsHere(position, position + 1);
    return static_cast<int32_t>(position);
}

void TransformHierarchy::InitializeNode(uint32_t position, int32_t parent, Transform* transform, uint32_t deepChildCount, const TransformPose& pose)
{
    // The slot is raw memory or holds bytes left by a shift, so the pose is constructed in place
    // and every other array gets a value too.
    new (&m_LocalPoses[position]) TransformPose(pose);
    m_ParentIndices[position] = parent;
    m_DeepChildCounts[position] = deepChildCount;
    m_Transforms[position] = transform;
    m_InterestMasks[position] = 0;
    m_ChangedMasks[position] = 0;
    m_HierarchyInterestMasks[position] = 0;
    m_ScaleKinds[position] = ScaleKindOf(pose.scale);
}

// Copies interest and pending changes along with the poses. The Transform pointers are copied as
// well, and those objects are then pointed at this hierarchy, while the source still lists them
// until its nodes are removed.
int32_t TransformHierarchy::CopySubtree(const TransformHierarchy& source, uint32_t sourceIndex, int32_t parent, uint32_t childPosition)
{
    const uint32_t count = source.GetSubtreeEnd(sourceIndex) - sourceIndex;
    // A hierarchy cannot copy from itself, since opening the gap would shift the nodes being read.
    if (&source == this || m_Count + count > m_Capacity)
        return -1;
    if (parent < 0 ? m_Count != 0 : static_cast<uint32_t>(parent) >= m_Count)
        return -1;

    const uint32_t position = parent < 0 ? 0 : ChildInsertPosition(static_cast<uint32_t>(parent), childPosition);
    OpenGap(position, count);
    ForEachNodeArray([&](auto member) {
        std::memcpy(static_cast<void*>(this->*member + position), source.*member + sourceIndex, sizeof(*(this->*member)) * count);
    });
    // The subtree's root gets its parent directly, because its old parent lies outside the copied
    // run.
    m_ParentIndices[position] = parent;
    // Copying from source index 5 to position 2 gives a shift of -3, so a child whose parent was 6
    // now names 3.
    const int32_t shift = static_cast<int32_t>(position) - static_cast<int32_t>(sourceIndex);
    for (uint32_t i = position + 1; i < position + count; ++i)
        m_ParentIndices[i] += shift;
    AddToAncestorCounts(parent, static_cast<int32_t>(count));
    PointTransformsHere(position, m_Count);
    // The dispatch tests the combined mask before it looks at nodes, so changes brought along
    // would be passed over without this.
    for (uint32_t i = position; i < position + count; ++i)
        m_CombinedChangedMask |= m_ChangedMasks[i];
    QueueIfChanged();
    return static_cast<int32_t>(position);
}

// The changed bits and the parent index are read before CloseGap overwrites them. The hierarchy
// stays queued even if no change is left; the dispatch drops it when it next looks at it.
void TransformHierarchy::RemoveSubtree(uint32_t index)
{
    const uint32_t count = GetSubtreeEnd(index) - index;
    uint64_t removedChanges = 0;
    for (uint32_t i = index; i < index + count; ++i)
        removedChanges |= m_ChangedMasks[i];
    AddToAncestorCounts(m_ParentIndices[index], -static_cast<int32_t>(count));
    CloseGap(index, count);
    PointTransformsHere(index, m_Count);
    // Only bits the removed nodes held can leave the combined mask: a chain
    // taken apart from its leaf would otherwise rescan every node left each time.
    if (removedChanges != 0)
        RecomputeCombinedChangedMask();
}

// Drops the Transform and the system bits but leaves the node's place, pose and counts, so its
// descendants keep valid indices and world poses.
void TransformHierarchy::ReleaseNode(uint32_t index)
{
    m_Transforms[index] = nullptr;
    m_InterestMasks[index] = 0;
    m_ChangedMasks[index] = 0;
    m_HierarchyInterestMasks[index] = 0;
}

// Sizes accumulate by OR, mirroring by XOR: an odd negative node under another one comes out
// unmirrored. Uniform scales of 2 and 0.5 still report uniform, although together they amount to
// 1.
uint8_t TransformHierarchy::GetCombinedScaleKind(uint32_t index) const
{
    uint8_t kind = 0;
    for (int32_t node = static_cast<int32_t>(index); node >= 0; node = m_ParentIndices[node])
        kind = static_cast<uint8_t>(((kind | m_ScaleKinds[node]) & (kUniformScale | kNonUniformScale)) |
                                    ((kind ^ m_ScaleKinds[node]) & kOddNegativeScale));
    // Non-uniform wins, so the result never carries both size bits.
    if ((kind & kNonUniformScale) != 0)
        kind &= ~kUniformScale;
    return kind;
}

// The pose, mask and node edits here do not wait by themselves. Code that may overlap write jobs
// calls this first, as the dispatch does before it reads or clears masks.
void TransformHierarchy::WaitForWriteJobs()
{
    if (!m_WriteFence.IsEmpty())
        WaitForFence(m_WriteFence);
}

// Carries the point up through each ancestor's scale, rotation and translation. A local (1, 0, 0)
// under an unrotated parent at (5, 0, 0) with scale 2 lands at (7, 0, 0). The node's own rotation
// and scale play no part.
Vector3f TransformHierarchy::GetWorldPosition(uint32_t index) const
{
    Vector3f position = m_LocalPoses[index].position;
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        const TransformPose& pose = m_LocalPoses[ancestor];
        const Vector3f scaled(position.x * pose.scale.x, position.y * pose.scale.y, position.z * pose.scale.z);
        position = RotateVectorByQuat(pose.rotation, scaled) + pose.position;
    }
    return position;
}

Quaternionf TransformHierarchy::GetWorldRotation(uint32_t index) const
{
    // Below a mirroring (negative) scale a rotation turns the other way about the mirrored axes.
    Quaternionf rotation = m_LocalPoses[index].rotation;
    // Under a parent scale of (-1, 1, 1), a child turn of 30 degrees about z appears as -30. Only
    // the signs count: skew from non-uniform scales is not part of this result.
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        rotation = m_LocalPoses[ancestor].rotation * MirrorRotation(rotation, ScaleSigns(m_LocalPoses[ancestor].scale));
    return rotation;
}

// The inverse of GetWorldRotation for a child of this parent. The mirrors of all ancestors combine
// into one product of signs, and applying that mirror again undoes it.
Quaternionf TransformHierarchy::GetChildLocalRotation(uint32_t parent, const Quaternionf& worldRotation) const
{
    Vector3f signs(1, 1, 1);
    for (int32_t ancestor = static_cast<int32_t>(parent); ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        const Vector3f own = ScaleSigns(m_LocalPoses[ancestor].scale);
        signs = Vector3f(signs.x * own.x, signs.y * own.y, signs.z * own.z);
    }
    // The conjugate is the inverse only for unit rotations; normalizing keeps rounding from
    // building up in the stored value.
    return Normalize(MirrorRotation(Conjugate(GetWorldRotation(parent)) * worldRotation, signs));
}

// Unlike GetWorldRotation, the product also carries the skew that non-uniform scales cause above
// rotated nodes.
Matrix4x4f TransformHierarchy::GetLocalToWorldMatrix(uint32_t index) const
{
    Matrix4x4f matrix = PoseMatrix(m_LocalPoses[index]);
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        Matrix4x4f combined;
        MultiplyAffineMatrices(PoseMatrix(m_LocalPoses[ancestor]), matrix, combined);
        matrix = combined;
    }
    return matrix;
}

Matrix4x4f TransformHierarchy::GetWorldToLocalMatrix(uint32_t index) const
{
    // The node's inverse pose, then each ancestor's: inverting the world matrix
    // as a whole would refuse small but sound scales (their determinant underflows)
    // and lose every axis through one of scale 0.
    Matrix4x4f matrix = InversePoseMatrix(m_LocalPoses[index]);
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        Matrix4x4f combined;
        // Ancestors join on the right, since a world point must pass through the root's inverse
        // first and the node's own last.
        MultiplyAffineMatrices(matrix, InversePoseMatrix(m_LocalPoses[ancestor]), combined);
        matrix = combined;
    }
    return matrix;
}

// Marks the change even when the new value equals the old one, as the rotation and scale setters
// do.
void TransformHierarchy::SetLocalPosition(uint32_t index, const Vector3f& position)
{
    m_LocalPoses[index].position = position;
    MarkChanged(index, kTransformChangePosition);
}

void TransformHierarchy::SetLocalRotation(uint32_t index, const Quaternionf& rotation)
{
    m_LocalPoses[index].rotation = rotation;
    // Turning a node moves and turns everything below it.
    MarkChanged(index, kTransformChangeRotation);
}

void TransformHierarchy::SetLocalScale(uint32_t index, const Vector3f& scale)
{
    m_LocalPoses[index].scale = scale;
    // Kept in step with the scale, because GetCombinedScaleKind reads only the stored kinds.
    m_ScaleKinds[index] = ScaleKindOf(scale);
    MarkChanged(index, kTransformChangeScale);
}

Vector3f TransformHierarchy::WorldToLocalPoint(uint32_t index, const Vector3f& point) const
{
    // Undoes each ancestor's pose from the root down, the inverse of the world
    // matrix applied one level at a time without building or inverting it
    // (the matrix takes a far position off only after rounding to it). Most
    // chains fit on the stack; a deeper one takes the heap.
    constexpr size_t kStackDepth = 64;
    // Counts the node itself too, so a root has depth 1 and the heap is used from depth 65 on.
    size_t depth = 0;
    for (int32_t ancestor = static_cast<int32_t>(index); ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        ++depth;
    uint32_t onStack[kStackDepth];
    // Stays empty, and is not used, when the chain fits on the stack.
    std::vector<uint32_t> onHeap(depth > kStackDepth ? depth : 0);
    uint32_t* const chain = depth > kStackDepth ? onHeap.data() : onStack;
    size_t filled = 0;
    for (int32_t ancestor = static_cast<int32_t>(index); ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        chain[filled++] = static_cast<uint32_t>(ancestor);

    Vector3f local = point;
    // The chain was filled from the node up, so taking it from the back starts at the root. With a
    // root at (5, 0, 0) and scale 2, the point (7, 0, 0) becomes (1, 0, 0).
    while (depth > 0)
    {
        const TransformPose& pose = m_LocalPoses[chain[--depth]];
        const Vector3f turned = RotateVectorByQuat(Conjugate(pose.rotation), local - pose.position);
        // Divided rather than multiplied by the inverse, so each axis rounds once.
        local = Vector3f(UndoScale(turned.x, pose.scale.x), UndoScale(turned.y, pose.scale.y), UndoScale(turned.z, pose.scale.z));
    }
    return local;
}

// Converts through the parent, since the node's own rotation and scale do not affect where it
// sits. An ancestor axis with scale 0 yields local 0, so the requested position cannot be reached
// along it.
void TransformHierarchy::SetWorldPosition(uint32_t index, const Vector3f& position)
{
    const int32_t parent = m_ParentIndices[index];
    SetLocalPosition(index, parent < 0 ? position : WorldToLocalPoint(static_cast<uint32_t>(parent), position));
}

void TransformHierarchy::SetWorldRotation(uint32_t index, const Quaternionf& rotation)
{
    const int32_t parent = m_ParentIndices[index];
    SetLocalRotation(index, parent < 0 ? rotation : GetChildLocalRotation(static_cast<uint32_t>(parent), rotation));
}

// The system must be below 64, the width of the mask. Gaining interest reports nothing by itself;
// only later changes set the bit.
void TransformHierarchy::SetSystemInterest(uint32_t index, uint32_t system, bool interested)
{
    const uint64_t bit = uint64_t(1) << system;
    if (interested)
    {
        m_InterestMasks[index] |= bit;
        return;
    }
    m_InterestMasks[index] &= ~bit;
    m_ChangedMasks[index] &= ~bit; // no pending change for a system that stopped listening
}

bool TransformHierarchy::IsSystemInterested(uint32_t index, uint32_t system) const
{
    return (m_InterestMasks[index] >> system & 1) != 0;
}

// Scans every node. The combined mask is rebuilt rather than masked, which also drops bits no node
// holds any more. Leaving the queue is up to the dispatch.
void TransformHierarchy::ClearChanges(uint64_t systemMask)
{
    const uint64_t keep = ~systemMask;
    for (uint32_t i = 0; i < m_Count; ++i)
        m_ChangedMasks[i] &= keep;
    RecomputeCombinedChangedMask();
}

// The combined mask must cover every bit set in a node. It may hold extra ones after
// SetSystemInterest, SetSystemChanged or ReleaseNode clears a node's bit; that costs a needless
// scan but loses no change.
void TransformHierarchy::RecomputeCombinedChangedMask()
{
    uint64_t combined = 0;
    for (uint32_t i = 0; i < m_Count; ++i)
        combined |= m_ChangedMasks[i];
    m_CombinedChangedMask = combined;
}

// Sets the bit whether or not the system is interested in the node, unlike MarkChanged.
void TransformHierarchy::SetSystemChanged(uint32_t index, uint32_t system, bool changed)
{
    const uint64_t bit = uint64_t(1) << system;
    if (!changed)
    {
        m_ChangedMasks[index] &= ~bit;
        return;
    }
    m_ChangedMasks[index] |= bit;
    m_CombinedChangedMask |= bit;
    QueueIfChanged();
}

void TransformHierarchy::SetHierarchySystemInterest(uint32_t index, uint32_t system, bool interested)
{
    // These masks are shifted as 32-bit values, so the system must be below 32. MarkChanged does
    // not consult them.
    const uint32_t bit = 1u << system;
    m_HierarchyInterestMasks[index] = interested ? m_HierarchyInterestMasks[index] | bit : m_HierarchyInterestMasks[index] & ~bit;
}

void TransformHierarchy::ClearHierarchySystemInterestEverywhere(uint32_t system)
{
    for (uint32_t i = 0; i < m_Count; ++i)
        SetHierarchySystemInterest(i, system, false);
}

// May be called on every write, since the dispatch ignores a hierarchy already queued. Without a
// dispatch the bits simply stay, and registering the hierarchy later queues it.
void TransformHierarchy::QueueIfChanged()
{
    if (m_CombinedChangedMask != 0 && m_Dispatch != nullptr)
        m_Dispatch->QueueChangedHierarchy(*this);
}

// A freed bit goes to a system registered later, which would otherwise inherit the old interest
// and pending changes.
void TransformHierarchy::ClearSystemInterestEverywhere(uint32_t system)
{
    for (uint32_t i = 0; i < m_Count; ++i)
        SetSystemInterest(i, system, false);
    ClearSystemChanges(system);
}

void TransformHierarchy::SetSystemsForChangeKind(TransformChangeKind kind, uint64_t systems)
{
    // Expects a single kind: anything other than position or rotation, a combination included,
    // lands in the last slot.
    const int slot = kind == kTransformChangePosition ? 0 : kind == kTransformChangeRotation ? 1 : 2;
    m_SystemsForKind[slot] = systems;
}

// The node and its descendants are judged by different kinds. Scaling a node leaves its own
// position alone but moves what is below, so a system registered for position only hears of the
// descendants, not of the node.
void TransformHierarchy::MarkChanged(uint32_t index, uint32_t kinds)
{
    const uint64_t own = SystemsFor(kinds) & m_InterestMasks[index];
    m_ChangedMasks[index] |= own;
    uint64_t combined = own;
    // Below the node every world position moves; rotation and scale pass down as they are.
    const uint64_t below = SystemsFor(kTransformChangePosition | (kinds & (kTransformChangeRotation | kTransformChangeScale)));
    // If no system listens for what reaches the descendants, the range is empty and the walk over
    // the subtree is saved.
    const uint32_t end = below != 0 ? index + 1 + m_DeepChildCounts[index] : index + 1;
    for (uint32_t i = index + 1; i < end; ++i)
    {
        const uint64_t bits = below & m_InterestMasks[i];
        m_ChangedMasks[i] |= bits;
        combined |= bits;
    }
    m_CombinedChangedMask |= combined;
    QueueIfChanged();
}
