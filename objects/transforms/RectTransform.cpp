#include "objects/transforms/RectTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/settings/SerializedVector.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

MessageIdentifier kOnRectTransformDimensionsChange("OnRectTransformDimensionsChange", MessageIdentifier::kSendToScripts);

namespace UI
{
    int32_t RectTransformUpdateNestingCounter = 0;
}

namespace
{
    using UI::RectTransform;

    // The change system through which rect transforms hear of direct Transform moves;
    // -1 when other systems took every bit first.
    int32_t RectTransformSystem()
    {
        static const int32_t system = GetTransformChangeDispatch().RegisterSystem("RectTransform", kTransformChangePosition);
        return system;
    }

    struct NestingScope
    {
        NestingScope() { ++UI::RectTransformUpdateNestingCounter; }
        ~NestingScope() { --UI::RectTransformUpdateNestingCounter; }
        NestingScope(const NestingScope&) = delete;
        NestingScope& operator=(const NestingScope&) = delete;
    };

    // Equal within 10 units in the last place; across signs only when equal as floats.
    bool NearlyEqual(float a, float b)
    {
        int32_t ia, ib;
        std::memcpy(&ia, &a, sizeof(ia));
        std::memcpy(&ib, &b, sizeof(ib));
        if ((ia < 0) != (ib < 0))
            return a == b;
        return std::llabs(static_cast<int64_t>(ia) - static_cast<int64_t>(ib)) <= 10;
    }

    void ClearOwnChange(RectTransform& rectTransform)
    {
        const TransformAccess access = rectTransform.GetTransformAccess();
        const int32_t system = RectTransformSystem();
        if (system >= 0)
            access.hierarchy->SetSystemChanged(access.index, static_cast<uint32_t>(system), false);
    }

    void RegisterRectTransformHandlers()
    {
        GetMessageHandlerRegistry().RegisterMessageCallback(
            RectTransform::GetTypeInfo(), kOnTransformParentChanged,
            [](Object* receiver, int32_t, const MessageData&) { static_cast<RectTransform*>(receiver)->MarkDirty(); }, nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(UI::RectTransform, 224, { .namespaceName = "UI", .sealed = true, .initialize = &RegisterRectTransformHandlers });

namespace UI
{
    // The layout travels with the Transform's pose: a copy or a loaded one
    // lays itself out from it, not from the defaults.
    template<class TransferFunction>
    void RectTransform::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        // A move through the Transform not yet taken would be stored with the new
        // position but the old anchored position, which the read lays out from.
        if (transfer.IsWriting() && HasHierarchy())
        {
            NestingScope scope;
            UpdateIfTransformChanged();
        }
        TransferVector(transfer, &m_AnchorMin.x, 2, "m_AnchorMin", "Vector2f");
        TransferVector(transfer, &m_AnchorMax.x, 2, "m_AnchorMax", "Vector2f");
        TransferVector(transfer, &m_AnchoredPosition.x, 2, "m_AnchoredPosition", "Vector2f");
        TransferVector(transfer, &m_SizeDelta.x, 2, "m_SizeDelta", "Vector2f");
        TransferVector(transfer, &m_Pivot.x, 2, "m_Pivot", "Vector2f");
        if (!transfer.IsReading())
            return;
        m_Dirty = true;
        // One value that is not finite would lay the rect out at a position that is
        // not finite either, which the Transform's read refuses: the defaults instead.
        Vector2f* const layout[] = { &m_AnchorMin, &m_AnchorMax, &m_AnchoredPosition, &m_SizeDelta, &m_Pivot };
        if (std::all_of(std::begin(layout), std::end(layout), [](const Vector2f* value) { return std::isfinite(value->x) && std::isfinite(value->y); }))
            return;
        m_AnchorMin = kDefaultAnchor;
        m_AnchorMax = kDefaultAnchor;
        m_AnchoredPosition = Vector2f();
        m_SizeDelta = kDefaultSizeDelta;
        m_Pivot = kDefaultPivot;
        LogWithContext("The stored layout of a RectTransform is not finite; it takes the default layout.", kLogError, *this);
    }

    VISTREL_IMPLEMENT_TRANSFER(RectTransform)

    Vector2f RectTransform::GetAnchoredPosition()
    {
        NestingScope scope;
        UpdateIfTransformChanged();
        return m_AnchoredPosition;
    }

    void RectTransform::SetAnchorMin(const Vector2f& value) { SetField(m_AnchorMin, value); }
    void RectTransform::SetAnchorMax(const Vector2f& value) { SetField(m_AnchorMax, value); }
    void RectTransform::SetAnchoredPosition(const Vector2f& value) { SetField(m_AnchoredPosition, value); }
    void RectTransform::SetSizeDelta(const Vector2f& value) { SetField(m_SizeDelta, value); }
    void RectTransform::SetPivot(const Vector2f& value) { SetField(m_Pivot, value); }

    void RectTransform::SetField(Vector2f& field, const Vector2f& value)
    {
        NestingScope scope;
        UpdateIfTransformChanged();
        if (NearlyEqual(field.x, value.x) && NearlyEqual(field.y, value.y))
            return;
        field = value;
        UpdateRectTransformData(true);
    }

    const Rectf& RectTransform::GetRect()
    {
        NestingScope scope;
        UpdateIfTransformChanged();
        if (m_Dirty)
            UpdateRectTransformData(false);
        return m_Rect;
    }

    void RectTransform::UpdateIfTransformChanged()
    {
        if (RectTransformUpdateNestingCounter > 1)
            return;
        const TransformAccess access = GetTransformAccess();
        const int32_t system = RectTransformSystem();
        if (system < 0 || (access.hierarchy->GetChangedMask(access.index) >> system & 1) == 0)
            return;
        access.hierarchy->SetSystemChanged(access.index, static_cast<uint32_t>(system), false);
        TakeTransformPosition();
    }

    void RectTransform::TakeTransformPosition()
    {
        // The parent's rect first: bringing it up to date may place this transform.
        const Vector2f reference = GetAnchorReference(GetParentRect());
        const Vector3f local = GetLocalPosition();
        m_AnchoredPosition = Vector2f(local.x - reference.x, local.y - reference.y);
    }

    bool RectTransform::LayOut()
    {
        const Rectf parent = GetParentRect();
        const Vector2f size(parent.width * (m_AnchorMax.x - m_AnchorMin.x) + m_SizeDelta.x,
                            parent.height * (m_AnchorMax.y - m_AnchorMin.y) + m_SizeDelta.y);
        const Rectf rect{ -m_Pivot.x * size.x, -m_Pivot.y * size.y, size.x, size.y };

        const Vector2f reference = GetAnchorReference(parent);
        const Vector3f local = GetLocalPosition();
        const Vector3f placed(reference.x + m_AnchoredPosition.x, reference.y + m_AnchoredPosition.y, local.z);
        if (!(placed == local))
        {
            SetLocalPosition(placed);
            ClearOwnChange(*this); // its own move is no news to it
        }

        const bool changed = !(rect == m_Rect);
        m_Rect = rect;
        m_Dirty = false;
        return changed;
    }

    void RectTransform::UpdateRectTransformData(bool notify)
    {
        // A loaded hierarchy can be deeper than the call stack allows: its own
        // stack, one frame for each update the layout asks for. A dirty parent
        // is laid out first, without notice, as reading its rect does; a changed
        // rect reaches the RectTransform children in order, and the notice goes
        // to a game object after its children's. This one and a dirty parent
        // first take a direct Transform move still pending, as reading their
        // own rect would, rather than go back to the old anchored position; a
        // child only follows its parent's rect.
        struct Frame
        {
            Frame(RectTransform* rect, bool notify, bool takesMove) : rect(rect), notify(notify), takesMove(takesMove) {}
            RectTransform* rect;
            bool notify;
            bool takesMove;
            bool parentChecked = false;
            bool laidOut = false;
            // A dirty parent laid out first leaves the rect that asked for it
            // to its own frame, which tells of its change.
            RectTransform* asking = nullptr;
            int32_t id = 0;
            std::vector<std::pair<Transform*, int32_t>> children;
            size_t next = 0;
        };
        // A handler may re-parent or destroy children, or destroy the rect
        // transform it heard of: children are walked from a copy, by instance
        // id, and a walk stops once its rect transform is gone from memory
        // (one unloaded, still in its file, is not read back).
        const auto stillExists = [](const Object* object, int32_t id) { return id == 0 || FindLiveObject(id) == object; };
        std::vector<Frame> frames;
        frames.emplace_back(this, notify, true);
        while (!frames.empty())
        {
            Frame& frame = frames.back();
            RectTransform& rect = *frame.rect;
            if (!frame.parentChecked)
            {
                frame.parentChecked = true;
                Transform* parent = rect.GetParent();
                if (parent != nullptr && parent->Is<RectTransform>() && static_cast<RectTransform*>(parent)->m_Dirty)
                {
                    frames.emplace_back(static_cast<RectTransform*>(parent), false, true).asking = &rect;
                    continue;
                }
            }
            if (!frame.laidOut)
            {
                frame.laidOut = true;
                if (frame.takesMove)
                    rect.UpdateIfTransformChanged();
                if (!rect.LayOut())
                {
                    frames.pop_back();
                    continue;
                }
                frame.id = rect.GetInstanceID();
                frame.children.reserve(rect.GetChildren().size());
                for (Transform* child : rect.GetChildren())
                {
                    if (child != frame.asking)
                        frame.children.emplace_back(child, child->GetInstanceID());
                }
            }
            if (!stillExists(&rect, frame.id))
            {
                frames.pop_back();
                continue;
            }
            const bool notifyChild = frame.notify;
            if (frame.next < frame.children.size())
            {
                const auto [child, childID] = frame.children[frame.next++];
                if (stillExists(child, childID) && child->Is<RectTransform>())
                    frames.emplace_back(static_cast<RectTransform*>(child), notifyChild, false); // moves the frames
                continue;
            }
            frames.pop_back();
            if (notifyChild)
            {
                if (GameObject* gameObject = rect.GetGameObjectPtr())
                    gameObject->DeliverMessage(kOnRectTransformDimensionsChange);
            }
        }
    }

    void RectTransform::UpdateAllRectTransforms()
    {
        dynamic_array<TransformAccess> changed(MemLabelIdentifier::TempAlloc);
        GetTransformChangeDispatch().GetChangedTransforms(RectTransformSystem(), changed);
        std::vector<RectTransform*> moved;
        for (const TransformAccess& access : changed)
        {
            Transform* transform = access.hierarchy->GetTransform(access.index);
            if (transform != nullptr && transform->Is<RectTransform>())
                moved.push_back(static_cast<RectTransform*>(transform));
        }
        // Parents come before their children in each hierarchy.
        for (RectTransform* rectTransform : moved)
            rectTransform->TakeTransformPosition();
    }

    void RectTransform::CaptureWorldRect(Vector3f& worldPosition, Vector2f& size)
    {
        const Rectf& rect = GetRect();
        size = Vector2f(rect.width, rect.height);
        worldPosition = GetPosition();
    }

    void RectTransform::ApplyWorldRect(const Vector3f& worldPosition, const Vector2f& size)
    {
        const Rectf parent = GetParentRect();
        m_SizeDelta = Vector2f(size.x - parent.width * (m_AnchorMax.x - m_AnchorMin.x), size.y - parent.height * (m_AnchorMax.y - m_AnchorMin.y));
        SetPosition(worldPosition);
        TakeTransformPosition();
        ClearOwnChange(*this);
        UpdateRectTransformData(true);
    }

    void RectTransform::SubscribeToChangeSystems(TransformHierarchy& hierarchy, uint32_t index)
    {
        Transform::SubscribeToChangeSystems(hierarchy, index);
        SetTransformSystemInterest(hierarchy, index, RectTransformSystem(), true);
    }

    Rectf RectTransform::GetParentRect() const
    {
        Transform* parent = GetParent();
        if (parent == nullptr || !parent->Is<RectTransform>())
            return Rectf();
        RectTransform& parentRect = *static_cast<RectTransform*>(parent);
        if (parentRect.m_Dirty)
            parentRect.UpdateRectTransformData(false);
        return parentRect.m_Rect;
    }

    Vector2f RectTransform::GetAnchorReference(const Rectf& parentRect) const
    {
        const float x = m_AnchorMin.x + (m_AnchorMax.x - m_AnchorMin.x) * m_Pivot.x;
        const float y = m_AnchorMin.y + (m_AnchorMax.y - m_AnchorMin.y) * m_Pivot.y;
        return Vector2f(parentRect.x + parentRect.width * x, parentRect.y + parentRect.height * y);
    }
}
