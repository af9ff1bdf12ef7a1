/*
 * Reads an object whose stored layout a type tree describes, matching the fields a class asks for
 * by name against the stored nodes. BeginReading pushes a frame for the root; BeginTransfer finds
 * a child, works out where its bytes start and pushes its frame; EndTransfer pops it and moves the
 * parent on. Positions come from walking the tree and the stored array counts, with runs of
 * fixed-size siblings crossed in one step. Basic values stored under another basic type go through
 * a converter. A failure puts the cached reader in error, after which BeginTransfer finds nothing.
 */
#include "files/serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "files/serialization/FieldRenames.h"
#include "files/serialization/TypeTreeLayout.h"

namespace
{
// The basic types a stored value may be converted between.
enum class BasicKind
{
    None,
    Signed,
    Unsigned,
    Floating,
};

struct BasicType
{
    const char* name;
    BasicKind kind;
    size_t size;
};

// Names are matched exactly, so aliases such as "int" and "SInt32" need a row each. The kind and
// size of a row decide which C++ type reads the stored bytes.
constexpr BasicType kBasicTypes[] = {
    {"bool", BasicKind::Unsigned, 1},   {"char", BasicKind::Signed, 1},    {"SInt8", BasicKind::Signed, 1},
    {"UInt8", BasicKind::Unsigned, 1},  {"SInt16", BasicKind::Signed, 2},  {"short", BasicKind::Signed, 2},
    {"UInt16", BasicKind::Unsigned, 2}, {"unsigned short", BasicKind::Unsigned, 2},
    {"int", BasicKind::Signed, 4},      {"SInt32", BasicKind::Signed, 4},  {"unsigned int", BasicKind::Unsigned, 4},
    {"UInt32", BasicKind::Unsigned, 4}, {"SInt64", BasicKind::Signed, 8},  {"UInt64", BasicKind::Unsigned, 8},
    {"float", BasicKind::Floating, 4},  {"double", BasicKind::Floating, 8},
};

const BasicType* FindBasicType(const char* name)
{
    for (const BasicType& type : kBasicTypes)
    {
        if (std::strcmp(type.name, name) == 0)
            return &type;
    }
    return nullptr;
}

template<class T>
T ReadStored(SafeBinaryRead& read)
{
    T value{};
    read.TransferBasicData(value);
    return value;
}

// A stored value in the range of `To`: floating values out of an integer's range
// (or NaN) saturate instead of being undefined, and so do whole numbers, but for
// a change of signedness alone, which keeps the stored bits.
template<class To, class From>
To ConvertNumber(From value)
{
    // An int32 of 300 becomes 127 as int8, and -1 becomes 0 as uint16. An int32 of -1 read as
    // uint32 has equal sizes, skips this branch and becomes 4294967295.
    if constexpr (std::is_integral_v<From> && std::is_integral_v<To> && !std::is_same_v<To, bool> &&
                  sizeof(From) != sizeof(To))
    {
        if (std::cmp_less(value, std::numeric_limits<To>::lowest()))
            return std::numeric_limits<To>::lowest();
        if (std::cmp_greater(value, std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
    }
    else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To> && !std::is_same_v<To, bool>)
    {
        // NaN is the one value unequal to itself. It would fail both comparisons below and reach
        // the cast, which is undefined for it.
        if (!(value == value))
            return 0;
        if (value <= static_cast<From>(std::numeric_limits<To>::lowest()))
            return std::numeric_limits<To>::lowest();
        // Equality must saturate too: the largest int32 rounds up to 2147483648 as a float, which
        // is already out of range.
        if (value >= static_cast<From>(std::numeric_limits<To>::max()))
            return std::numeric_limits<To>::max();
    }
    else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>)
    {
        // A double of 1e300 becomes infinity, as the cast is undefined outside float's range. NaN
        // fails both tests and stays NaN.
        if (value > std::numeric_limits<float>::max())
            return std::numeric_limits<float>::infinity();
        if (value < -std::numeric_limits<float>::max())
            return -std::numeric_limits<float>::infinity();
    }
    // For bool the cast turns any nonzero value into true, so 0.5 gives true rather than a
    // truncated 0.
    return static_cast<To>(value);
}

// Converts the stored basic value of the current field into a `To`.
template<class To>
bool ConvertBasic(void* data, SafeBinaryRead& read)
{
    // The stored type is looked up here, at the time of the read, so the frame of the field must
    // still be the current one. `data` must point at a `To`.
    const BasicType* stored = FindBasicType(read.CurrentCursor().Type());
    if (stored == nullptr)
        return false;
    To& out = *static_cast<To*>(data);
    switch (stored->kind)
    {
        case BasicKind::Floating:
            out = stored->size == 4 ? ConvertNumber<To>(ReadStored<float>(read)) : ConvertNumber<To>(ReadStored<double>(read));
            return true;
        case BasicKind::Signed:
            switch (stored->size)
            {
                case 1: out = ConvertNumber<To>(ReadStored<int8_t>(read)); return true;
                case 2: out = ConvertNumber<To>(ReadStored<int16_t>(read)); return true;
                case 4: out = ConvertNumber<To>(ReadStored<int32_t>(read)); return true;
                default: out = ConvertNumber<To>(ReadStored<int64_t>(read)); return true;
            }
        case BasicKind::Unsigned:
            switch (stored->size)
            {
                case 1: out = ConvertNumber<To>(ReadStored<uint8_t>(read)); return true;
                case 2: out = ConvertNumber<To>(ReadStored<uint16_t>(read)); return true;
                case 4: out = ConvertNumber<To>(ReadStored<uint32_t>(read)); return true;
                default: out = ConvertNumber<To>(ReadStored<uint64_t>(read)); return true;
            }
        case BasicKind::None:
            break;
    }
    return false;
}

// Picks the converter from the requested type alone; the stored type only has to be a basic one,
// as ConvertBasic looks it up again. Null means that no conversion exists.
ConversionFunction* FindConverter(const char* storedType, const char* requestedType)
{
    if (FindBasicType(storedType) == nullptr)
        return nullptr;
    const BasicType* requested = FindBasicType(requestedType);
    if (requested == nullptr)
        return nullptr;
    // Tested before the sizes, because the table lists bool as an unsigned byte:
    // ConvertBasic<uint8_t> would put a stored 2 into a bool, which is not a valid value.
    if (std::strcmp(requested->name, "bool") == 0)
        return &ConvertBasic<bool>;
    if (requested->kind == BasicKind::Floating)
        return requested->size == 4 ? &ConvertBasic<float> : &ConvertBasic<double>;
    const bool isSigned = requested->kind == BasicKind::Signed;
    switch (requested->size)
    {
        case 1: return isSigned ? &ConvertBasic<int8_t> : &ConvertBasic<uint8_t>;
        case 2: return isSigned ? &ConvertBasic<int16_t> : &ConvertBasic<uint16_t>;
        case 4: return isSigned ? &ConvertBasic<int32_t> : &ConvertBasic<uint32_t>;
        default: return isSigned ? &ConvertBasic<int64_t> : &ConvertBasic<uint64_t>;
    }
}

// A basic stored node whose bytes are exactly one value of its type.
bool HoldsOneBasicValue(const TypeTreeNode& node, const char* storedType)
{
    const BasicType* basic = FindBasicType(storedType);
    // A node typed "int" whose byte size is not 4 is refused, so it gets no converter.
    return basic != nullptr && !node.IsArray() && node.m_ByteSize == static_cast<int32_t>(basic->size);
}

// True when the node's bytes can be taken as one block: a known size, no stored count, and no
// padding in it or below it. This is stricter than the layout's IsFixed, whose sizes may depend on
// the residue of the start.
bool IsFixedSize(const TypeTreeNode& node)
{
    return node.m_ByteSize >= 0 && !node.IsArray() && (node.m_MetaFlag & (kAlignBytesFlag | kAnyChildUsesAlignBytesFlag)) == 0;
}
}

bool IsBasicTypeName(const char* type)
{
    return FindBasicType(type) != nullptr;
}

SafeBinaryRead::SafeBinaryRead(uint32_t flags) : TransferBase(flags), m_Stack(MemLabelId::Serialization)
{
}

// The tree and its layout are kept by pointer, so the tree must outlive the read and stay
// unchanged during it.
void SafeBinaryRead::BeginReading(CacheReaderBase& cacher, size_t position, size_t size, const TypeTree& tree)
{
    m_Tree = &tree;
    m_Layout = nullptr;
    m_Cache.InitRead(cacher, position, size);
    m_Stack.clear();
    if (tree.Empty())
    {
        // There is no root to push; the error makes later reads yield zeros.
        m_Cache.SetError();
        return;
    }
    m_Layout = &tree.Layout();
    // Must follow InitRead, which sets the range the allowance comes from: a range of 500 bytes
    // allows 1024 elements, one of 5000 allows 5000.
    m_ElementsWithoutBytes.Reset(m_Cache);
    PushFrame(0, m_Cache.GetRangeStart());
}

size_t SafeBinaryRead::EndReading()
{
    // The length follows from the root node and the stored counts, whichever fields the class
    // asked for. It is computed before End, because the walk reads counts through the cache. An
    // object that does not fit its range gives 0.
    const size_t end = m_Stack.empty() ? m_Cache.GetRangeEnd() : EndOfNode(0, m_Cache.GetRangeStart());
    m_Stack.clear();
    const size_t start = m_Cache.GetRangeStart();
    m_Cache.End();
    return end == SIZE_MAX ? 0 : end - start;
}

void SafeBinaryRead::Fail()
{
    m_Cache.SetError();
}

// A frame expects version 1 until SetVersion is called, and its walk over the children starts at
// the first child, which shares the node's own position.
void SafeBinaryRead::PushFrame(int node, size_t position)
{
    Frame frame;
    frame.node = node;
    frame.position = position;
    frame.expectedVersion = 1;
    frame.knownChild = m_Tree->FirstChild(static_cast<size_t>(node));
    frame.knownChildPosition = position;
    frame.lastReadChild = -1;
    frame.nextElementPosition = position;
    frame.elementsLeft = 0;
    m_Stack.push_back(frame);
}

// Returns the position just past a stored node, or SIZE_MAX when the node would pass the end of
// the range. Any other result lies within the range, so callers can subtract it from rangeEnd
// without wrapping around. Each result must be tested for SIZE_MAX before it is used in
// arithmetic.
size_t SafeBinaryRead::EndOfNode(int node, size_t position)
{
    const size_t rangeEnd = m_Cache.GetRangeEnd();
    if (position > rangeEnd)
        return SIZE_MAX;
    if (m_Layout->IsFixed(node))
    {
        const uint64_t size = m_Layout->FixedSize(node, Residue(position));
        return size <= rangeEnd - position ? position + static_cast<size_t>(size) : SIZE_MAX;
    }
    size_t end = position;
    if (m_Tree->Node(static_cast<size_t>(node)).IsArray())
        end = EndOfArray(node, position);
    else
    {
        // Fixed children are crossed a run at a time.
        int child = m_Tree->FirstChild(static_cast<size_t>(node));
        while (child >= 0 && end != SIZE_MAX)
        {
            if (m_Layout->IsFixed(child))
            {
                const uint64_t size = m_Layout->RunSize(child, Residue(end));
                end = size <= rangeEnd - end ? end + static_cast<size_t>(size) : SIZE_MAX;
                child = m_Layout->RunEnd(child);
            }
            else
            {
                end = EndOfNode(child, end);
                child = m_Layout->NextSibling(child);
            }
        }
    }
    if (end != SIZE_MAX && (m_Tree->Node(static_cast<size_t>(node)).m_MetaFlag & kAlignBytesFlag))
    {
        // An end at residue 3 takes 1 byte of padding; one at residue 0 takes none, thanks to the
        // mask.
        end += (4 - Residue(end)) & 3;
        if (end > rangeEnd)
            return SIZE_MAX;
    }
    return end;
}

size_t SafeBinaryRead::EndOfArray(int node, size_t position)
{
    const size_t rangeEnd = m_Cache.GetRangeEnd();
    int32_t count = 0;
    // This leaves the cursor after the count, so reads that follow a walk have to set their own
    // position first.
    if (!CachedReaderReadSInt32At(m_Cache, count, position))
        return SIZE_MAX;
    if (ConvertEndianess())
        SwapEndianBytes(count);
    // An array node's first child describes the count and the sibling after it describes the
    // element.
    const int sizeNode = m_Tree->FirstChild(static_cast<size_t>(node));
    const int element = sizeNode >= 0 ? m_Layout->NextSibling(sizeNode) : -1;
    if (element < 0)
        return SIZE_MAX;
    size_t end = position + 4;
    // No count may claim more elements than their fewest bytes leave room for
    // (elements of no bytes are held to the read's allowance when read).
    const uint64_t least = m_Layout->LeastSize(element);
    // With 100 bytes left and elements of at least 8 bytes, a count of 13 is refused, since 100 /
    // 8 is 12. Dividing avoids the overflow a product could have.
    if (count < 0 || (least != 0 && static_cast<uint64_t>(count) > (rangeEnd - end) / least))
        return SIZE_MAX;
    if (m_Layout->IsFixed(element))
    {
        const uint64_t size = m_Layout->FixedSize(element, 0);
        // An aligned one-byte element takes 4 bytes from residue 0 but 3 from residue 1, so a
        // single multiplication would be wrong for it; EndOfFixedElements handles that case.
        if (m_Layout->FixedSize(element, 1) == size && m_Layout->FixedSize(element, 2) == size && m_Layout->FixedSize(element, 3) == size)
        {
            // The same size wherever an element starts.
            if (size != 0 && static_cast<uint64_t>(count) > (rangeEnd - end) / size)
                return SIZE_MAX;
            return end + static_cast<size_t>(size) * static_cast<size_t>(count);
        }
        return EndOfFixedElements(element, end, static_cast<size_t>(count));
    }
    // Elements that hold arrays differ in size, so each is walked through its own counts.
    for (int32_t i = 0; i < count && end != SIZE_MAX; ++i)
    {
        const size_t next = EndOfNode(element, end);
        // A fixed element without bytes leaves every later one without bytes too.
        if (next == end)
            break;
        end = next;
    }
    return end;
}

size_t SafeBinaryRead::EndOfFixedElements(int element, size_t position, size_t count)
{
    // Each element's size, and so where the next starts, follows from the residue
    // it starts at: within four elements the residues repeat, and so do the bytes.
    const size_t rangeEnd = m_Cache.GetRangeEnd();
    size_t firstAt[4] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    size_t positionAt[4] = {};
    size_t end = position;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t residue = Residue(end);
        // Take 1000 aligned one-byte elements starting at residue 1. The first takes 3 bytes and
        // the second 4, and the third starts at residue 0 like the second. The period is then 1
        // element of 4 bytes, and the remaining 998 add 3992, for 3999 bytes in all.
        if (firstAt[residue] != SIZE_MAX)
        {
            const size_t period = i - firstAt[residue];
            const size_t periodBytes = end - positionAt[residue];
            const size_t periods = (count - i) / period;
            if (periodBytes != 0 && periods > (rangeEnd - end) / periodBytes)
                return SIZE_MAX;
            end += periods * periodBytes;
            // At most three elements are left over, as a period spans at most four.
            for (size_t rest = (count - i) % period; rest > 0 && end != SIZE_MAX; --rest)
                end = EndOfNode(element, end);
            return end;
        }
        firstAt[residue] = i;
        positionAt[residue] = end;
        end = EndOfNode(element, end);
        if (end == SIZE_MAX)
            return SIZE_MAX;
    }
    return end;
}

// Walks the siblings from the last known child to the wanted one and remembers how far it got, so
// fields asked for in stored order are not walked again from the start. knownChild and
// knownChildPosition describe one place and must change together.
size_t SafeBinaryRead::ChildPosition(int child)
{
    Frame& frame = m_Stack.back();
    const size_t rangeEnd = m_Cache.GetRangeEnd();
    // A field stored before the known one can only be reached by starting over.
    if (child < frame.knownChild || frame.knownChild < 0)
    {
        frame.knownChild = m_Tree->FirstChild(static_cast<size_t>(frame.node));
        frame.knownChildPosition = frame.position;
    }
    // The walk goes from run to run, since the padding inside a run depends on the residue where
    // the run starts. RunOffset then adds the place within it: the third of three ints lies 8
    // bytes in.
    const int runStart = m_Layout->IsFixed(child) ? m_Layout->RunStart(child) : child;
    int at = frame.knownChild;
    size_t position = frame.knownChildPosition;
    while (at >= 0 && at != runStart)
    {
        if (m_Layout->IsFixed(at))
        {
            const uint64_t size = m_Layout->RunSize(at, Residue(position));
            position = size <= rangeEnd - position ? position + static_cast<size_t>(size) : SIZE_MAX;
            at = m_Layout->RunEnd(at);
        }
        else
        {
            position = EndOfNode(at, position);
            at = m_Layout->NextSibling(at);
        }
        if (position == SIZE_MAX)
            return SIZE_MAX;
        frame.knownChild = at;
        frame.knownChildPosition = position;
    }
    if (at < 0)
        return SIZE_MAX;
    if (child == runStart)
        return position;
    const uint64_t offset = m_Layout->RunOffset(child, Residue(position));
    return offset <= rangeEnd - position ? position + static_cast<size_t>(offset) : SIZE_MAX;
}

TypeTreeCursor SafeBinaryRead::FindStoredChild(const char* name) const
{
    if (m_Stack.empty())
        return TypeTreeCursor();
    const Frame& frame = m_Stack.back();
    return TypeTreeCursor(m_Tree, m_Layout->FindChildAfter(frame.node, name, frame.lastReadChild));
}

// False has two meanings: no stored field has the name, which leaves the reader usable, or the
// field lies beyond the range, which puts it in error.
bool SafeBinaryRead::FindChild(const char* name, int& child, size_t& position)
{
    const int found = FindStoredChild(name).Index();
    if (found < 0)
        return false;
    position = ChildPosition(found);
    if (position == SIZE_MAX)
    {
        Fail();
        return false;
    }
    child = found;
    return true;
}

// Returns 0 when there is nothing to read, 2 for a match whose bytes are one fixed block, 1 for
// any other match, and -1 when the stored type differs. With -1, a null converter means the value
// cannot be converted. Every result but 0 leaves a frame on the stack that the caller must end.
// `complexType` accepts any stored type name.
int SafeBinaryRead::BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter, bool complexType)
{
    // Cleared first, so a field that is not found leaves it false; EndTransfer sets it.
    m_DidReadLastProperty = false;
    *converter = nullptr;
    if (m_Stack.empty() || m_Cache.HasError())
        return 0;
    Frame& frame = m_Stack.back();
    int child = -1;
    size_t position = 0;
    if (m_Tree->Node(static_cast<size_t>(frame.node)).IsArray())
    {
        // Elements are taken in order.
        if (frame.elementsLeft <= 0)
            return 0;
        // Names play no part inside an array. Once the stored count is used up, further requests
        // get 0.
        --frame.elementsLeft;
        child = m_Layout->NextSibling(m_Tree->FirstChild(static_cast<size_t>(frame.node)));
        position = frame.nextElementPosition;
    }
    else if (!FindChild(name, child, position))
    {
        struct Search
        {
            SafeBinaryRead* read;
            int child;
            size_t position;
        } search{this, -1, 0};
        const char* className = m_Tree->TypeName(static_cast<size_t>(frame.node));
        // Old names are tried only when the current one is not found, and the first that FindChild
        // accepts ends the visit. VisitFieldRenames holds the registry's lock meanwhile, so the
        // callback must not register or look up renames.
        const bool renamed = VisitFieldRenames(
            className, name,
            [](const char* oldName, void* context) {
                Search& s = *static_cast<Search*>(context);
                return s.read->FindChild(oldName, s.child, s.position);
            },
            &search);
        if (!renamed)
            return 0;
        child = search.child;
        position = search.position;
    }

    const char* storedType = m_Tree->TypeName(static_cast<size_t>(child));
    const TypeTreeNode& storedNode = m_Tree->Node(static_cast<size_t>(child));
    int result;
    if (complexType || std::strcmp(storedType, typeName) == 0)
        result = IsFixedSize(storedNode) ? 2 : 1;
    else
    {
        // A conversion reads the stored value with its type's size.
        if (HoldsOneBasicValue(storedNode, storedType))
            *converter = FindConverter(storedType, typeName);
        result = -1;
    }
    PushFrame(child, position);
    return result;
}

// Moves the parent past the field using the tree, not the cursor, so the next field is found
// correctly even when the class read only part of this one.
void SafeBinaryRead::EndTransfer()
{
    const Frame done = m_Stack.back();
    m_Stack.pop_back();
    // Set on the way out, because the fields inside this one have used the flag for themselves.
    m_DidReadLastProperty = true;
    if (m_Stack.empty())
        return;
    Frame& parent = m_Stack.back();
    const size_t end = EndOfNode(done.node, done.position);
    if (end == SIZE_MAX)
    {
        Fail();
        return;
    }
    if (m_Tree->Node(static_cast<size_t>(parent.node)).IsArray())
        parent.nextElementPosition = end;
    else
    {
        parent.lastReadChild = done.node;
        // The next sibling's position is known when it starts a run or is not fixed.
        const int next = m_Layout->NextSibling(done.node);
        // A child in the middle of a run must not be recorded: ChildPosition looks for the run's
        // start, would step over it from there and report the field as out of range.
        if (next >= 0 && (!m_Layout->IsFixed(done.node) || !m_Layout->IsFixed(next)))
        {
            parent.knownChild = next;
            parent.knownChildPosition = end;
        }
    }
}

// On true the array's frame stays on the stack until EndArrayTransfer; on false no frame is left
// and `size` is 0.
bool SafeBinaryRead::BeginArrayTransfer(const char* name, const char* typeName, int32_t& size)
{
    ConversionFunction* converter = nullptr;
    size = 0;
    if (BeginTransfer(name, typeName, &converter, true) == 0)
        return false;
    Frame& frame = m_Stack.back();
    if (!m_Tree->Node(static_cast<size_t>(frame.node)).IsArray() || EndOfNode(frame.node, frame.position) == SIZE_MAX)
    {
        // Not an array, or its count does not fit in the data.
        Fail();
        // Popped without EndTransfer, so the field does not count as read.
        m_Stack.pop_back();
        return false;
    }
    // EndOfNode has already accepted this count as not negative and found the element node, so
    // neither is tested again.
    int32_t count = 0;
    CachedReaderReadSInt32At(m_Cache, count, frame.position);
    if (ConvertEndianess())
        SwapEndianBytes(count);
    const int element = m_Layout->NextSibling(m_Tree->FirstChild(static_cast<size_t>(frame.node)));
    // EndOfArray puts no upper limit on elements without bytes. In a range of 5000 bytes, two
    // arrays of 3000 such elements pass and fail in turn, as 6000 exceeds the allowance.
    if (m_Layout->LeastSize(element) == 0 && !m_ElementsWithoutBytes.Take(static_cast<uint64_t>(count)))
    {
        Fail();
        m_Stack.pop_back();
        return false;
    }
    frame.elementsLeft = count;
    frame.nextElementPosition = frame.position + 4;
    size = count;
    return true;
}

void SafeBinaryRead::EndArrayTransfer()
{
    EndTransfer();
}

// True when the stored elements can be copied as they are: same type name, same size, no padding
// and no byte swap. An array frame must be current.
bool SafeBinaryRead::ElementsReadInBulk(const char* typeName, size_t elementSize) const
{
    const Frame& frame = m_Stack.back();
    const int data = m_Layout->NextSibling(m_Tree->FirstChild(static_cast<size_t>(frame.node)));
    const TypeTreeNode& element = m_Tree->Node(static_cast<size_t>(data));
    return !ConvertEndianess() && IsFixedSize(element) && static_cast<size_t>(element.m_ByteSize) == elementSize &&
           std::strcmp(m_Tree->TypeName(static_cast<size_t>(data)), typeName) == 0;
}

// Call only after ElementsReadInBulk agreed, with no more than the elements left. It moves the
// frame's position and count on, as single reads do, so both kinds can follow each other.
void SafeBinaryRead::ReadElementsInBulk(void* destination, size_t count, size_t elementSize)
{
    Frame& frame = m_Stack.back();
    m_Cache.SetPosition(frame.nextElementPosition);
    m_Cache.Read(destination, count * elementSize);
    frame.nextElementPosition += count * elementSize;
    frame.elementsLeft -= static_cast<int32_t>(count);
}

// An element whose stored fields the class does not ask for is read without
// touching its bytes: the last byte the elements span must arrive all the same,
// or a source claiming bytes it cannot deliver would have every claimed one made.
bool SafeBinaryRead::ElementsArrived()
{
    const Frame& frame = m_Stack.back();
    uint8_t last = 0;
    // Before any element is taken the position is still just past the count, and there is no byte
    // to test.
    if (!m_Cache.HasError() && frame.nextElementPosition > frame.position + 4)
        CachedReaderReadByteAt(m_Cache, last, frame.nextElementPosition - 1);
    return !m_Cache.HasError();
}

void SafeBinaryRead::TransferString(core::string& data)
{
    int32_t size = 0;
    // A string the data lacks leaves `data` as it was.
    if (!BeginArrayTransfer("Array", "Array", size))
        return;
    const bool bulk = ElementsReadInBulk("char", 1);
    // The string grows a piece at a time, its capacity doubling, and stops where the bytes do.
    const size_t length = static_cast<size_t>(size);
    size_t done = 0;
    // Runs once even for length 0, so an empty stored string empties `data`. A length of 2.5 MiB
    // is read in pieces that end at 1, 2 and 2.5 MiB.
    do
    {
        const size_t end = done + std::min(CachedReader::kGrowthPiece, length - done);
        if (data.capacity() < end)
            data.reserve(std::min(length, std::max(end, 2 * data.capacity())));
        data.ResizeUninitialized(end);
        if (bulk)
            ReadElementsInBulk(data.begin() + done, end - done, 1);
        else
        {
            // Byte-swapped data comes here as well, since ElementsReadInBulk refuses it whatever
            // the element size.
            for (size_t i = done; i < end; ++i)
            {
                char c = 0;
                Transfer(c, "data");
                data[i] = c;
            }
        }
        done = end;
    } while (ElementsArrived() && done < length);
    EndArrayTransfer();
}

void SafeBinaryRead::TransferPPtr(int32_t& instanceID)
{
    LocalSerializedObjectIdentifier identifier;
    Transfer(identifier.localSerializedFileIndex, "m_FileID");
    Transfer(identifier.localIdentifierInFile, "m_PathID");
    // Without remapping or a resolver, the stored path id itself is cast to the instance id and
    // the file index is dropped.
    if (NeedsInstanceIDRemapping() && m_Resolver != nullptr)
        m_Resolver->FileAndPathIDToInstanceID(identifier, instanceID);
    else
        instanceID = static_cast<int32_t>(identifier.localIdentifierInFile);
}

// Finds the size and place of a raw block without reading its bytes; TransferTypelessData fetches
// them afterwards. The place is held in a single member, so the bytes must be fetched before the
// next call. A size of 0 covers a block that is missing, empty or does not fit.
void SafeBinaryRead::TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags)
{
    *byteSize = 0;
    ConversionFunction* converter = nullptr;
    if (BeginTransfer(name, "TypelessData", &converter, true) == 0)
        return;
    const Frame& frame = m_Stack.back();
    if (m_Tree->Node(static_cast<size_t>(frame.node)).IsArray() && EndOfNode(frame.node, frame.position) != SIZE_MAX)
    {
        uint32_t count = 0;
        CachedReaderReadUInt32At(m_Cache, count, frame.position);
        if (ConvertEndianess())
            SwapEndianBytes(count);
        // Elements stored without bytes pass the array's checks with any count:
        // the bytes themselves must be in the range.
        if (count > m_Cache.GetRangeEnd() - (frame.position + 4))
            Fail();
        else
        {
            *byteSize = count;
            m_TypelessPosition = frame.position + 4;
        }
    }
    // Moves the parent past the block, so its bytes may be fetched later or not at all.
    EndTransfer();
}

void SafeBinaryRead::TransferTypelessData(uint32_t byteSize, void* data)
{
    // A size of 0 returns before m_TypelessPosition is used, as that may still belong to an
    // earlier block.
    if (byteSize == 0 || data == nullptr)
        return;
    m_Cache.SetPosition(m_TypelessPosition);
    m_Cache.Read(data, byteSize);
}

void SafeBinaryRead::TransferTypelessData(uint32_t byteSize, dynamic_array<uint8_t>& bytes)
{
    bytes.clear();
    if (byteSize == 0)
        return;
    m_Cache.SetPosition(m_TypelessPosition);
    CachedReaderReadGrowing(m_Cache, bytes, byteSize);
}

bool SafeBinaryRead::TransferTypelessData(uint32_t byteSize, GrowReadStorage grow, void* context)
{
    // An empty block is a success, and `grow` is not called for it.
    if (byteSize == 0)
        return true;
    m_Cache.SetPosition(m_TypelessPosition);
    return CachedReaderReadGrowing(m_Cache, byteSize, grow, context);
}

// The version belongs to the current frame, so a nested class sets its own without disturbing the
// outer one.
void SafeBinaryRead::SetVersion(int version)
{
    if (!m_Stack.empty())
        m_Stack.back().expectedVersion = version;
}

bool SafeBinaryRead::CurrentNodeHolds(size_t valueSize) const
{
    // A node with a negative m_ByteSize matches no value size.
    return m_Stack.empty() || m_Tree->Node(static_cast<size_t>(m_Stack.back().node)).m_ByteSize == static_cast<int64_t>(valueSize);
}

int SafeBinaryRead::StoredVersion() const
{
    return m_Stack.empty() ? 1 : m_Tree->Node(static_cast<size_t>(m_Stack.back().node)).m_Version;
}

bool SafeBinaryRead::IsCurrentVersion() const
{
    // Data stored at version 1 gives false once the class has called SetVersion(2); before that
    // call the frame still expects 1.
    return m_Stack.empty() || StoredVersion() == m_Stack.back().expectedVersion;
}
