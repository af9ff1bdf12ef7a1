// The camera's serialized form (version 2), shared by every transfer pass.

#include "objects/types/ObjectTransfer.h"
#include "rendering/camera/Camera.h"
#include "serialization/ComponentFieldTransfers.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
    constexpr TransferMetaFlags kNotAnimatable = 0x800000;

    // The viewport rectangle is stored as a version-2 "Rectf".
    struct ViewportRect
    {
        // A reference, so a pass that reads writes straight into the camera's rectangle and
        // nothing has to be copied back.
        Rectf& rect;
        static const char* GetTypeString() { return "Rectf"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // This version belongs to the rectangle alone, apart from the camera's own, which is
            // why the rectangle goes through a wrapper.
            transfer.SetVersion(2);
            SerializeTraits<Rectf>::Transfer(rect, transfer);
        }
    };
}

// One body serves reading and writing alike, so the order and the names of the calls define the
// stored layout; a change to either changes the format.
template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kCurrentSerializedVersion);
    transfer.Transfer(m_ClearFlags, "m_ClearFlags");
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor");
    // The stored name differs from the member's in its lower-case p. Renaming the member must
    // leave the string alone, or existing data no longer matches.
    transfer.Transfer(m_ProjectionMatrixMode, "m_projectionMatrixMode");
    transfer.Transfer(m_GateFitMode, "m_GateFitMode", kAlignBytesFlag);
    transfer.Transfer(m_SensorSize, "m_SensorSize");
    transfer.Transfer(m_LensShift, "m_LensShift");
    transfer.Transfer(m_FocalLength, "m_FocalLength", kNotAnimatable);
    ViewportRect viewport{ m_NormalizedViewPortRect };
    transfer.Transfer(viewport, "m_NormalizedViewPortRect");
    transfer.Transfer(m_NearClipPlane, "near clip plane");
    transfer.Transfer(m_FarClipPlane, "far clip plane");
    transfer.Transfer(m_FieldOfView, "field of view", kNotAnimatable);
    transfer.Transfer(m_Orthographic, "orthographic", kAlignBytesFlag);
    transfer.Transfer(m_OrthographicSize, "orthographic size");
    transfer.Transfer(m_Depth, "m_Depth");
    // The wrapper stores the mask as a layer bit field instead of a plain integer.
    LayerMaskBitField cullingMask{ m_CullingMask };
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath", kNotAnimatable);
    // The member holds an instance ID, 0 for none, so it is stored as an object reference with its
    // type spelled out, not as a number.
    TransferFlaggedIdReference(transfer, m_TargetTexture, "m_TargetTexture", "PPtr<RenderTexture>");
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay", kNotAnimatable);
    transfer.Transfer(m_TargetEye, "m_TargetEye");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_AllowMSAA, "m_AllowMSAA");
    transfer.Transfer(m_AllowDynamicResolution, "m_AllowDynamicResolution", kNotAnimatable);
    transfer.Transfer(m_ForceIntoRT, "m_ForceIntoRT");
    // Only the last of the five switches from m_HDR on asks for alignment, so the padding comes
    // once, ahead of the stereo values. A switch added after this one would have to take over the
    // flag.
    transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling", kAlignBytesFlag);
    transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
}

// Stands below the template because its body is defined only in this file.
VISTREL_IMPLEMENT_TRANSFER(Camera)
