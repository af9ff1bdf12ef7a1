// A material's keywords: the valid names mirror the shared keyword state in the
// shader's space; names the shader does not know wait in the invalid list until
// a shader that knows them is assigned.
#include <algorithm>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"

namespace
{
using KeywordList = AlignedVector<core::string>;

// The keyword lists hold core::string, so a search or a queued change needs an owned copy of the
// referenced characters.
core::string ToString(core::string_ref name)
{
    return core::string(name.data(), name.size());
}

// The list must be in ascending order, as binary_search requires; on an unsorted list a present
// name can be missed.
bool ContainsSorted(const KeywordList& list, core::string_ref name)
{
    return std::binary_search(list.begin(), list.end(), ToString(name));
}

// Queued changes wait until they outnumber the list, so each costs a share of one merge.
constexpr size_t kFewQueuedKeywordChanges = 64;
} // namespace

// Queued changes are merged first. A caller that edits the returned list must leave it sorted,
// because the next merge walks it in ascending order.
AlignedVector<core::string>& Material::GetInvalidKeywords()
{
    SettleInvalidKeywords();
    return m_InvalidKeywords;
}

const AlignedVector<core::string>& Material::GetInvalidKeywords() const
{
    SettleInvalidKeywords();
    return m_InvalidKeywords;
}

// As if each change had been made in turn: an enable adds a name not listed, a
// disable removes one copy of it (a set list may repeat a name).
void Material::SettleInvalidKeywords() const
{
    const size_t changeCount = m_InvalidKeywordChanges.size();
    if (changeCount == 0)
        return;
    // Indices are sorted instead of the changes themselves, which leaves the queue in call order
    // and avoids moving strings.
    dynamic_array<uint32_t> order(MemLabelId::TempAlloc);
    order.reserve(changeCount);
    for (size_t i = 0; i < changeCount; ++i)
        order.push_back(static_cast<uint32_t>(i));
    // Stability matters: changes to one name become neighbours but keep their call order. Were
    // enable then disable of one name swapped, the name would end up listed instead of absent.
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return m_InvalidKeywordChanges[a].name < m_InvalidKeywordChanges[b].name; });
    KeywordList settled(MemLabelId::TempAlloc);
    // Enough for the worst case, since each change adds at most one entry.
    settled.reserve(m_InvalidKeywords.size() + changeCount);
    size_t next = 0;
    for (size_t i = 0; i < changeCount;)
    {
        const core::string& name = m_InvalidKeywordChanges[order[i]].name;
        // Names below the changed one are untouched by the queue and move over as they are, which
        // keeps the result sorted.
        while (next < m_InvalidKeywords.size() && m_InvalidKeywords[next] < name)
            settled.push_back(std::move(m_InvalidKeywords[next++]));
        // Counts the copies now listed, then replays the changes on that number. With B listed
        // twice, one disable leaves one B. For an unlisted C, enable then disable goes 0, 1, 0 and
        // C is not written.
        size_t copies = 0;
        for (; next < m_InvalidKeywords.size() && m_InvalidKeywords[next] == name; ++next)
            ++copies;
        for (; i < changeCount && m_InvalidKeywordChanges[order[i]].name == name; ++i)
            copies = m_InvalidKeywordChanges[order[i]].enabled ? std::max<size_t>(copies, 1) : (copies == 0 ? 0 : copies - 1);
        for (size_t copy = 0; copy < copies; ++copy)
            settled.push_back(name);
    }
    // The names after the last changed one.
    while (next < m_InvalidKeywords.size())
        settled.push_back(std::move(m_InvalidKeywords[next++]));
    m_InvalidKeywords = std::move(settled);
    m_InvalidKeywordChanges.clear();
}

// Sorts all names anew: the valid ones are pooled with the invalid, then each name the shader
// knows moves back. Needed after a shader change, when a name may have become known or unknown.
void Material::ValidateKeywords()
{
    Shader* shader = GetShaderIfLoaded();
    SharedMaterialData& data = UnshareAndMark();
    // Without a loaded shader of its own, the material is judged by the one its shared data uses,
    // which may be the error shader. With neither, every name waits in the invalid list.
    if (shader == nullptr)
        shader = data.shader;
    // Both lists must be up to date before pooling; a pending valid list would otherwise be
    // missing names that are set only as bits in the state.
    SettleValidKeywords();
    SettleInvalidKeywords();
    for (const core::string& name : m_ValidKeywords)
        m_InvalidKeywords.push_back(name);
    std::sort(m_InvalidKeywords.begin(), m_InvalidKeywords.end());
    m_ValidKeywords.clear();
    if (shader == nullptr)
        return;

    const LocalKeywordSpace& space = shader->GetKeywordSpace();
    bool anyValid = false;
    // Runs backwards so that removal by swapping with the last entry is correct: that entry has
    // been checked already. From A, B, C with only B known, C stays, B moves out and C takes its
    // slot, then A is checked.
    for (size_t i = m_InvalidKeywords.size(); i-- > 0;)
    {
        const uint16_t index = space.FindKeyword(m_InvalidKeywords[i]);
        if (index == kInvalidLocalKeyword)
            continue;
        space.EnableKeyword(index, data.keywordState);
        m_ValidKeywords.push_back(m_InvalidKeywords[i]);
        m_InvalidKeywords[i] = m_InvalidKeywords.back();
        m_InvalidKeywords.pop_back();
        anyValid = true;
    }
    // Swapping broke the order of the invalid list, and the valid names were gathered from the
    // back. When nothing moved, the sort before the loop still holds.
    if (anyValid)
    {
        // A stored file may repeat a known name; the valid list names each enabled bit once.
        std::sort(m_ValidKeywords.begin(), m_ValidKeywords.end());
        m_ValidKeywords.erase(std::unique(m_ValidKeywords.begin(), m_ValidKeywords.end()), m_ValidKeywords.end());
        std::sort(m_InvalidKeywords.begin(), m_InvalidKeywords.end());
    }
    // The bits are made again from the names in the space of the shared data's shader, which need
    // not be the shader the names were checked against.
    if (data.shader != nullptr)
        data.shader->GetKeywordSpace().StateFromNames(m_ValidKeywords, data.keywordState);
    UnshareAndMark().SetFlag(SharedMaterialData::kPassStateDirty, true);
}

AlignedVector<core::string>& Material::GetValidKeywords()
{
    SettleValidKeywords();
    return m_ValidKeywords;
}

const AlignedVector<core::string>& Material::GetValidKeywords() const
{
    SettleValidKeywords();
    return m_ValidKeywords;
}

// Called after the state's bits change. It does not build the list; it records which space and how
// many keywords name the bits, and SettleValidKeywords does the work when the names are next
// needed. Many toggles in a row thus cost one rebuild.
void Material::SyncValidKeywordsFromState()
{
    if (const Shader* shader = GetShaderIfLoaded(); shader != nullptr && m_SharedMaterialData != nullptr)
    {
        const LocalKeywordSpace& space = shader->GetKeywordSpace();
        // If this space is already recorded, its reference is held and only the count is renewed.
        // Otherwise the new space is retained before the old one is released.
        if (m_ValidKeywordsSpace != &space)
        {
            space.Retain();
            LocalKeywordSpace::Release(m_ValidKeywordsSpace);
            m_ValidKeywordsSpace = &space;
        }
        m_ValidKeywordsCount = space.GetKeywordCount();
    }
    if (m_SharedMaterialData != nullptr)
        UnshareAndMark().SetFlag(SharedMaterialData::kPassStateDirty, true);
}

// The names the space gave the state's bits at the last change: a space grown
// since names bits it did not have then.
void Material::SettleValidKeywords() const
{
    const LocalKeywordSpace* space = m_ValidKeywordsSpace;
    if (space == nullptr)
        return;
    // Cleared first to mark the list as settled; the reference stays in the local until the
    // release at the end.
    m_ValidKeywordsSpace = nullptr;
    if (m_SharedMaterialData != nullptr)
    {
        const LocalKeywordState& state = m_SharedMaterialData->keywordState;
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        // Suppose the change was made with 10 keywords and both state and space now have 12: a
        // copy cut to 10 bits is named, so the two later bits add no names.
        if (state.GetBitCount() > m_ValidKeywordsCount && space->GetKeywordCount() > m_ValidKeywordsCount)
        {
            LocalKeywordState named(state, MemLabelId::TempAlloc);
            named.Resize(m_ValidKeywordsCount);
            space->GetEnabledKeywordStrings(named, false, names);
        }
        else
            space->GetEnabledKeywordStrings(state, false, names);
        m_ValidKeywords.assign(names.begin(), names.end());
    }
    // Gives back the reference SyncValidKeywordsFromState took, also when there was no shared data
    // to read names from.
    LocalKeywordSpace::Release(space);
}

// Both checks are needed: another space means the bits stand for other names, and a differing
// count, say 10 bits against 12 keywords, means the space has grown since. With no data or no
// shader there is nothing to be out of date.
bool Material::HasCurrentKeywordState() const
{
    const SharedMaterialData* data = m_SharedMaterialData;
    if (data == nullptr || data->shader == nullptr)
        return true;
    const LocalKeywordSpace& space = data->shader->GetKeywordSpace();
    return data->keywordState.GetSpace() == &space && data->keywordState.GetBitCount() == space.GetKeywordCount();
}

// Rebuilds an out-of-date state from names, which outlast a change of indices. Call it before
// reading or setting a bit by index. The names are settled first because the old state is their
// source.
void Material::FollowKeywordSpace()
{
    if (HasCurrentKeywordState())
        return;
    SettleValidKeywords();
    SharedMaterialData& data = UnshareAndMark();
    // The shader pointer is not null here: HasCurrentKeywordState answers true without one.
    data.shader->GetKeywordSpace().StateFromNames(m_ValidKeywords, data.keywordState);
    data.SetFlag(SharedMaterialData::kPassStateDirty, true);
}

// A known name sets a bit in the shared state; an unknown one, or any name without a loaded
// shader, is queued for the invalid list.
void Material::SetKeywordByName(core::string_ref name, bool enabled)
{
    const Shader* shader = GetShaderIfLoaded();
    const uint16_t index = shader != nullptr ? shader->GetKeywordSpace().FindKeyword(name) : kInvalidLocalKeyword;
    if (index == kInvalidLocalKeyword)
    {
        m_InvalidKeywordChanges.push_back({ToString(name), enabled});
        // With up to 64 names listed the 65th queued change triggers the merge; with 200 listed,
        // the 201st does.
        if (m_InvalidKeywordChanges.size() > std::max(kFewQueuedKeywordChanges, m_InvalidKeywords.size()))
            SettleInvalidKeywords();
        return;
    }
    const LocalKeywordSpace& space = shader->GetKeywordSpace();
    // The index belongs to the shader's present space, so the state must follow that space before
    // its bit is compared or set.
    FollowKeywordSpace();
    SharedMaterialData& data = UnshareAndMark();
    if (space.IsKeywordEnabled(index, data.keywordState) == enabled)
        return;
    space.SetKeyword(index, enabled, data.keywordState);
    SyncValidKeywordsFromState();
}

void Material::EnableKeyword(core::string_ref name)
{
    SetKeywordByName(name, true);
}

void Material::DisableKeyword(core::string_ref name)
{
    SetKeywordByName(name, false);
}

// False without a loaded shader, even for a name waiting in the invalid list: a keyword counts as
// enabled only where the shader knows it.
bool Material::IsKeywordEnabled(core::string_ref name) const
{
    const Shader* shader = GetShaderIfLoaded();
    if (shader == nullptr || m_SharedMaterialData == nullptr)
        return false;
    const LocalKeywordSpace& space = shader->GetKeywordSpace();
    const uint16_t index = space.FindKeyword(name);
    if (index == kInvalidLocalKeyword)
        return false;
    // This const query does not repair an out-of-date state as FollowKeywordSpace would; it looks
    // the name up in the valid list instead.
    return HasCurrentKeywordState() ? space.IsKeywordEnabled(index, m_SharedMaterialData->keywordState) : ContainsSorted(GetValidKeywords(), name);
}

void Material::SetLocalKeyword(uint16_t index, bool enabled)
{
    if (index == kInvalidLocalKeyword || GetShaderIfLoaded() == nullptr)
        return;
    FollowKeywordSpace();
    LocalKeywordState& state = UnshareAndMark().keywordState;
    // The index is taken as given; only the state's size bounds it.
    if (index >= state.GetBitCount() || state.IsEnabled(index) == enabled)
        return;
    state.Set(index, enabled);
    SyncValidKeywordsFromState();
}

bool Material::IsLocalKeywordEnabled(uint16_t index) const
{
    const Shader* shader = GetShaderIfLoaded();
    if (index == kInvalidLocalKeyword || shader == nullptr || m_SharedMaterialData == nullptr)
        return false;
    if (!HasCurrentKeywordState())
    {
        const LocalKeywordSpace& space = shader->GetKeywordSpace();
        // The index is turned into a name through the present space, because the old state's bits
        // may be numbered differently.
        return index < space.GetKeywordCount() && ContainsSorted(GetValidKeywords(), space.GetKeywordNames()[index]);
    }
    const LocalKeywordState& state = m_SharedMaterialData->keywordState;
    return index < state.GetBitCount() && state.IsEnabled(index);
}

// Replaces the whole set: the state starts empty, so a keyword not in names ends up disabled.
void Material::SetShaderKeywords(const dynamic_array<core::string>& names)
{
    m_InvalidKeywords.clear();
    m_InvalidKeywordChanges.clear();
    const Shader* shader = GetShaderIfLoaded();
    if (shader == nullptr)
    {
        // Drops the pending rebuild; otherwise the next settle would refill the list cleared here
        // with names from the old state.
        SettleValidKeywords();
        m_ValidKeywords.clear();
        m_InvalidKeywords.assign(names.begin(), names.end());
        std::sort(m_InvalidKeywords.begin(), m_InvalidKeywords.end());
        return;
    }
    const LocalKeywordSpace& space = shader->GetKeywordSpace();
    LocalKeywordState state(space, MemLabelId::Shader);
    for (const core::string& name : names)
    {
        const uint16_t index = space.FindKeyword(name);
        if (index != kInvalidLocalKeyword)
            state.Enable(index);
        else
            m_InvalidKeywords.push_back(name);
    }
    std::sort(m_InvalidKeywords.begin(), m_InvalidKeywords.end());
    // The valid list is left as it is: an unchanged state still mirrors it, a
    // changed one rewrites it.
    ApplyKeywordState(state, true);
}

// Assigns even an equal state, so the change is always passed on; SetShaderKeywords asks for the
// shortcut instead.
void Material::SetKeywordState(const LocalKeywordState& state)
{
    ApplyKeywordState(state, false);
}

void Material::ApplyKeywordState(const LocalKeywordState& state, bool skipWhenEqual)
{
    // Compared by index, a state of a space the shader replaced may look equal to other keywords.
    FollowKeywordSpace();
    SharedMaterialData& data = UnshareAndMark();
    if (skipWhenEqual && data.shader == GetShaderIfLoaded() && data.keywordState == state)
        return;
    data.keywordState = state;
    // Fitted to the shared shader's space: bits it does not have are dropped.
    if (data.shader != nullptr)
        data.keywordState.ResizeToSpace(data.shader->GetKeywordSpace());
    // Comes after the resize so that the names are taken from the fitted state.
    SyncValidKeywordsFromState();
}

// Valid names come first, then the invalid ones, so the result as a whole is not sorted.
dynamic_array<core::string> Material::GetShaderKeywords() const
{
    dynamic_array<core::string> names;
    const KeywordList& valid = GetValidKeywords();
    const KeywordList& invalid = GetInvalidKeywords();
    names.reserve(valid.size() + invalid.size());
    for (const KeywordList* list : {&valid, &invalid})
    {
        for (const core::string& name : *list)
            names.push_back(name);
    }
    return names;
}

// Valid names only, separated by single spaces: A and B give "A B", and none gives an empty
// string.
core::string Material::GetShaderKeywordsString() const
{
    core::string joined;
    for (const core::string& name : GetValidKeywords())
    {
        if (!joined.empty())
            joined += ' ';
        joined += name;
    }
    return joined;
}
