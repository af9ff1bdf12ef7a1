#include "scripting/playerloop/EngineModuleMessages.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/types/MessageParameterTypes.h"

namespace
{
using M = MessageIdentifier;
constexpr int32_t kScripts = M::kSendToScripts;
constexpr int32_t kScriptsMasked = M::kSendToScripts | M::kUseMask;
constexpr int32_t kEnabledScriptsMasked = M::kSendToScripts | M::kDontSendToDisabled | M::kUseMask;

// Parameter classes of the physics modules, which this player does not have:
// they stay unregistered and no component matches them.
const TypeInfo kTriggerCollider = kUnregisteredTypeInfo;
const TypeInfo kAddedRigidbody = kUnregisteredTypeInfo;
const TypeInfo kAddedRigidbody2D = kUnregisteredTypeInfo;
const TypeInfo kCompositeCollider2D = kUnregisteredTypeInfo;
const TypeInfo kTriggerCollider2D = kUnregisteredTypeInfo;
const TypeInfo kBrokenJoint2D = kUnregisteredTypeInfo;
}

MessageIdentifier kOnTriggerEnter("OnTriggerEnter", kScripts, &kTriggerCollider);
MessageIdentifier kOnTriggerExit("OnTriggerExit", kScripts, &kTriggerCollider);
MessageIdentifier kOnTriggerStay("OnTriggerStay", kScriptsMasked, &kTriggerCollider);
MessageIdentifier kOnCollisionEnter("OnCollisionEnter", kScriptsMasked, &MessageParameterType::Collision);
MessageIdentifier kOnCollisionExit("OnCollisionExit", kScriptsMasked, &MessageParameterType::Collision);
MessageIdentifier kOnCollisionStay("OnCollisionStay", kScriptsMasked, &MessageParameterType::Collision);
MessageIdentifier kOnJointBreak("OnJointBreak", kScripts, &MessageParameterType::Float);
MessageIdentifier kOnDidVelocityChange("OnDidVelocityChange", M::kDontSendToDisabled | M::kUseMask, &MessageParameterType::Vector3f);
MessageIdentifier kRigidbodyAdded("RigidbodyAdded", M::kNoOptions, &kAddedRigidbody);

MessageIdentifier kOnAnimatorMove("OnAnimatorMove", kEnabledScriptsMasked);
MessageIdentifier kOnAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", M::kNoOptions, &MessageParameterType::RootMotionData);
MessageIdentifier kOnAnimatorIK("OnAnimatorIK", kEnabledScriptsMasked, &MessageParameterType::Int);

MessageIdentifier kOnParticleCollision("OnParticleCollision", kScripts, &GameObject::s_TypeInfo);
MessageIdentifier kOnParticleTrigger("OnParticleTrigger", kScripts);
MessageIdentifier kOnParticleSystemStopped("OnParticleSystemStopped", kScripts);
MessageIdentifier kOnParticleUpdateJobScheduled("OnParticleUpdateJobScheduled", kScripts);
MessageIdentifier kRigidbody2DAdded("Rigidbody2DAdded", M::kNoOptions, &kAddedRigidbody2D);

MessageIdentifier kOnCompositeColliderAdded("Physics2D.Collider2D.OnCompositeColliderAdded", M::kNoOptions, &kCompositeCollider2D);
MessageIdentifier kOnCompositeColliderRemoved("Physics2D.Collider2D.OnCompositeColliderRemoved", M::kNoOptions, &kCompositeCollider2D);
MessageIdentifier kOnCollisionEnter2D("OnCollisionEnter2D", kScriptsMasked, &MessageParameterType::Collision2D);
MessageIdentifier kOnCollisionExit2D("OnCollisionExit2D", kScriptsMasked, &MessageParameterType::Collision2D);
MessageIdentifier kOnCollisionStay2D("OnCollisionStay2D", kScriptsMasked, &MessageParameterType::Collision2D);
MessageIdentifier kOnTriggerEnter2D("OnTriggerEnter2D", kScripts, &kTriggerCollider2D);
MessageIdentifier kOnTriggerExit2D("OnTriggerExit2D", kScripts, &kTriggerCollider2D);
MessageIdentifier kOnTriggerStay2D("OnTriggerStay2D", kScripts, &kTriggerCollider2D);

MessageIdentifier kOnJointBreak2D("OnJointBreak2D", kScripts, &kBrokenJoint2D);
