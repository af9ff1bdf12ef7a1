/*
 * Defines one constant block of NUL-separated names that serves as both text storage and address
 * range. A serialized string offset with bit 31 set resolves to an address in the block, and
 * IsCommonString recognises such text purely by testing whether its pointer lies within the array.
 * Each later offset is the previous one plus that name's length plus one: "AABB" takes 4
 * characters and a NUL, so the next name starts at 5, and its 13 characters and NUL put
 * "AnimationCurve" at 19. Inserting a name, removing one or changing its length therefore shifts
 * every offset after it.
 */
#include "core/strings/CommonStrings.h"

// The order fixes every offset and is part of the serialized format: type trees
// name these strings by their byte offset. The literal's own terminator is the
// shared empty string at offset 1169.
extern const char CommonStringBuffer[kCommonStringBufferSize] =
    "AABB\0" // 0
    "AnimationClip\0" // 5
    "AnimationCurve\0" // 19
    "AnimationState\0" // 34
    "Array\0" // 49
    "Base\0" // 55
    "BitField\0" // 60
    "bitset\0" // 69
    "bool\0" // 76
    "char\0" // 81
    "ColorRGBA\0" // 86
    "Component\0" // 96
    "data\0" // 106
    "deque\0" // 111
    "double\0" // 117
    "dynamic_array\0" // 124
    "FastPropertyName\0" // 138
    "first\0" // 155
    "float\0" // 161
    "Font\0" // 167
    "GameObject\0" // 172
    "Generic Mono\0" // 183
    "GradientNEW\0" // 196
    "GUID\0" // 208
    "GUIStyle\0" // 213
    "int\0" // 222
    "list\0" // 226
    "long long\0" // 231
    "map\0" // 241
    "Matrix4x4f\0" // 245
    "MdFour\0" // 256
    "MonoBehaviour\0" // 263
    "MonoScript\0" // 277
    "m_ByteSize\0" // 288
    "m_Curve\0" // 299
    "m_EditorClassIdentifier\0" // 307
    "m_EditorHideFlags\0" // 331
    "m_Enabled\0" // 349
    "m_ExtensionPtr\0" // 359
    "m_GameObject\0" // 374
    "m_Index\0" // 387
    "m_IsArray\0" // 395
    "m_IsStatic\0" // 405
    "m_MetaFlag\0" // 416
    "m_Name\0" // 427
    "m_ObjectHideFlags\0" // 434
    "m_PrefabInternal\0" // 452
    "m_PrefabParentObject\0" // 469
    "m_Script\0" // 490
    "m_StaticEditorFlags\0" // 499
    "m_Type\0" // 519
    "m_Version\0" // 526
    "Object\0" // 536
    "pair\0" // 543
    "PPtr<Component>\0" // 548
    "PPtr<GameObject>\0" // 564
    "PPtr<Material>\0" // 581
    "PPtr<MonoBehaviour>\0" // 596
    "PPtr<MonoScript>\0" // 616
    "PPtr<Object>\0" // 633
    "PPtr<Prefab>\0" // 646
    "PPtr<Sprite>\0" // 659
    "PPtr<TextAsset>\0" // 672
    "PPtr<Texture>\0" // 688
    "PPtr<Texture2D>\0" // 702
    "PPtr<Transform>\0" // 718
    "Prefab\0" // 734
    "Quaternionf\0" // 741
    "Rectf\0" // 753
    "RectInt\0" // 759
    "RectOffset\0" // 767
    "second\0" // 778
    "set\0" // 785
    "short\0" // 789
    "size\0" // 795
    "SInt16\0" // 800
    "SInt32\0" // 807
    "SInt64\0" // 814
    "SInt8\0" // 821
    "staticvector\0" // 827
    "string\0" // 840
    "TextAsset\0" // 847
    "TextMesh\0" // 857
    "Texture\0" // 866
    "Texture2D\0" // 874
    "Transform\0" // 884
    "TypelessData\0" // 894
    "UInt16\0" // 907
    "UInt32\0" // 914
    "UInt64\0" // 921
    "UInt8\0" // 928
    "unsigned int\0" // 934
    "unsigned long long\0" // 947
    "unsigned short\0" // 966
    "vector\0" // 981
    "Vector2f\0" // 988
    "Vector3f\0" // 997
    "Vector4f\0" // 1006
    "m_ScriptingClassIdentifier\0" // 1015
    "Gradient\0" // 1042
    "Type*\0" // 1051
    "int2_storage\0" // 1057
    "int3_storage\0" // 1070
    "BoundsInt\0" // 1083
    "m_CorrespondingSourceObject\0" // 1093
    "m_PrefabInstance\0" // 1121
    "m_PrefabAsset\0" // 1138
    "FileSize\0" // 1152
    "Hash128\0"; // 1161

// The array takes its size from the header's constant, so this pins that constant to 1170: the
// last name starts at 1161, its 7 characters and NUL reach 1168, and the literal's own terminator
// is byte 1169. The compiler rejects a literal longer than the array but pads a shorter one with
// NULs, so an edit still has to be checked against the offsets noted beside the names.
static_assert(sizeof(CommonStringBuffer) == 1170);
