#pragma once

#include "core/math/Vector3f.h"
#include "core/math/Rectf.h"
#include "objects/transforms/Transform.h"

namespace UI
{
    // A Transform laid out as a rectangle inside its parent's rectangle: the
    // anchors mark fractions of the parent rect, the size delta adds to the
    // distance between them, and the pivot sits at the anchored position from
    // the anchors' reference point. The layout follows direct Transform moves
    // through a change system of its own.
    class RectTransform : public Transform
    {
        VISTREL_CLASS(RectTransform, Transform)
        VISTREL_DECLARE_TRANSFER
    public:
        explicit RectTransform(MemLabelId label) : Transform(label) {}

        Vector2f GetAnchorMin() const { return m_AnchorMin; }
        Vector2f GetAnchorMax() const { return m_AnchorMax; }
        Vector2f GetSizeDelta() const { return m_SizeDelta; }
        Vector2f GetPivot() const { return m_Pivot; }
        // Brought up to date with direct Transform moves first.
        Vector2f GetAnchoredPosition();
        // Setters ignore values within 10 units in the last place of the stored
        // one; otherwise they store it and lay the rect out again, with notice.
        void SetAnchorMin(const Vector2f& value);
        void SetAnchorMax(const Vector2f& value);
        void SetAnchoredPosition(const Vector2f& value);
        void SetSizeDelta(const Vector2f& value);
        void SetPivot(const Vector2f& value);

        // The rect around the pivot, in local space, up to date.
        const Rectf& GetRect();
        // Takes a direct Transform move into the anchored position; skipped
        // inside another rect-transform update.
        void UpdateIfTransformChanged();
        // Lays the rect and the transform's position out from the fields; when
        // the rect changed, the RectTransform children follow, and with notice
        // "OnRectTransformDimensionsChange" goes to the GameObject.
        void UpdateRectTransformData(bool notify);
        // Brings every rect transform with pending Transform moves up to date.
        static void UpdateAllRectTransforms();

        // World position of the pivot and rect size, and their restoring under
        // a new parent through the size delta and the anchored position.
        void CaptureWorldRect(Vector3f& worldPosition, Vector2f& size);
        void ApplyWorldRect(const Vector3f& worldPosition, const Vector2f& size);

        // The object that drives some of the properties, and which: kept, not acted on.
        int32_t GetDrivenByObjectID() const { return m_DrivenByObjectID; }
        void SetDrivenByObjectID(int32_t instanceID) { m_DrivenByObjectID = instanceID; }
        uint32_t GetDrivenProperties() const { return m_DrivenProperties; }
        void SetDrivenProperties(uint32_t properties) { m_DrivenProperties = properties; }

        void MarkDirty() { m_Dirty = true; }

    protected:
        void SubscribeToChangeSystems(TransformHierarchy& hierarchy, uint32_t index) override;

    private:
        void SetField(Vector2f& field, const Vector2f& value);
        // Lays the rect and the position out from the fields and the parent's
        // rect, marking it clean; true when the rect changed.
        bool LayOut();
        // The anchored position that puts the pivot where the transform is.
        void TakeTransformPosition();
        Rectf GetParentRect() const;
        // The anchors' reference point for the pivot in the parent's space.
        Vector2f GetAnchorReference(const Rectf& parentRect) const;

        // A centred 100 x 100 rect at the anchors: a new one's, and a stored one's refused.
        static constexpr Vector2f kDefaultAnchor{ 0.5f, 0.5f };
        static constexpr Vector2f kDefaultSizeDelta{ 100, 100 };
        static constexpr Vector2f kDefaultPivot{ 0.5f, 0.5f };

        Rectf m_Rect;
        Vector2f m_AnchorMin = kDefaultAnchor;
        Vector2f m_AnchorMax = kDefaultAnchor;
        Vector2f m_AnchoredPosition;
        Vector2f m_SizeDelta = kDefaultSizeDelta;
        Vector2f m_Pivot = kDefaultPivot;
        int32_t m_DrivenByObjectID = 0;
        uint32_t m_DrivenProperties = 0;
        bool m_Dirty = true;
    };

    // Raised around rect-transform updates on the main thread; an update
    // reached from inside another one does not run.
    extern int32_t RectTransformUpdateNestingCounter;
}

extern MessageIdentifier kOnRectTransformDimensionsChange;
