#pragma once
// The rays of the event system's mouse messages: the first object a camera's
// ray hits on the layers the camera both renders and sends events to.

struct CameraRay;
class Camera;
class GameObject;

// Null for a distance below 2^-23, a direction not longer than 1e-5, or
// without a physics module and its ray queries; else the hit collider's game
// object in the physics scene of the camera's game object, or null.
GameObject* CameraRaycast3D(const Camera& camera, const CameraRay& ray, float distance);
// No 2D physics module registers its interface in this player: always null.
GameObject* CameraRaycast2D(const Camera& camera, const CameraRay& ray, float distance);
