/*
 * Builds four linked GameObjects and hands back raw pointers to them; nothing here destroys them,
 * so that is left to the caller.
 */
#include "objects/transforms/tests/PosedTree.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/Transform.h"

PosedTree MakePosedTree()
{
    PosedTree tree;
    tree.root = &CreateGameObjectWithComponents("root", { "Transform" });
    tree.arm = &CreateGameObjectWithComponents("arm", { "Transform" });
    tree.hand = &CreateGameObjectWithComponents("hand", { "Transform" });
    tree.leg = &CreateGameObjectWithComponents("leg", { "Transform" });
    tree.arm->GetTransform()->SetParent(tree.root->GetTransform());
    tree.leg->GetTransform()->SetParent(tree.root->GetTransform());
    tree.hand->GetTransform()->SetParent(tree.arm->GetTransform());
    // Posed only after linking, so these local values stand whatever SetParent does to a child's
    // pose.
    tree.arm->GetTransform()->SetLocalPosition(Vector3f(1, 2, 3));
    // Already unit length: 0.36 + 0.64 = 1.
    tree.arm->GetTransform()->SetLocalRotation(Quaternionf(0, 0.6f, 0, 0.8f));
    tree.hand->GetTransform()->SetLocalScale(Vector3f(2, 2, 0.5f));
    return tree;
}
