/*
 * Describes each math type to a transfer through a type name and one templated Transfer, which
 * hands over the members one by one with their names. The data comes in by non-const reference, so
 * the same body serves passes that write the members and passes that fill them. The order of the
 * calls is the order of the children, and the strings are their stored names, so changing either
 * changes the stored layout.
 */
#pragma once

// How the engine's math value types are stored: their fields as "float"
// children under the type's name, so every pass (the type-checked read keeps
// the value of a child the data lacks, and swaps bytes of big-endian data)
// and arrays of them ("Array" of "Vector3f", ...) work as for any class.

#include <cstdio>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/SphericalHarmonicsL2.h"
#include "core/math/Vector3f.h"
#include "core/math/Rectf.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferFlags.h"

template<>
struct SerializeTraits<Vector2f>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Vector2f"; }
    template<class TransferFunction>
    static void Transfer(Vector2f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
    }
};

template<>
struct SerializeTraits<Vector3f>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Vector3f"; }
    template<class TransferFunction>
    static void Transfer(Vector3f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.z, "z");
    }
};

template<>
struct SerializeTraits<Vector4f>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Vector4f"; }
    template<class TransferFunction>
    static void Transfer(Vector4f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.z, "z");
        transfer.Transfer(data.w, "w");
    }
};

// Center and extent are handed over whole, each as a child of its own with its own members below
// it. Both carry kTransferAsVector3Mask, which the other types here do not pass.
template<>
struct SerializeTraits<AABB>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "AABB"; }
    template<class TransferFunction>
    static void Transfer(AABB& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_Center, "m_Center", kTransferAsVector3Mask);
        transfer.Transfer(data.m_Extent, "m_Extent", kTransferAsVector3Mask);
    }
};

// Width and height are stored, not a second corner: x 1, y 2, width 3 and height 4 reach to 4 and
// 6.
template<>
struct SerializeTraits<Rectf>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Rectf"; }
    template<class TransferFunction>
    static void Transfer(Rectf& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.width, "width");
        transfer.Transfer(data.height, "height");
    }
};

// "e00" .. "e33" named by row and column, so the column-major elements are
// written row by row.
template<>
struct SerializeTraits<Matrix4x4f>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Matrix4x4f"; }
    template<class TransferFunction>
    static void Transfer(Matrix4x4f& data, TransferFunction& transfer)
    {
        // The table is laid out row by row to match the index row * 4 + column below: row 1,
        // column 2 gives 6, which is "e12". In column-major storage that same element is number 2
        // * 4 + 1 = 9, so walking the raw elements in memory order would pair them with the wrong
        // names.
        static constexpr const char* kNames[16] = { "e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                                    "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33" };
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(data.Get(row, column), kNames[row * 4 + column]);
    }
};

// The 27 coefficients as "sh[ 0]" .. "sh[26]".
template<>
struct SerializeTraits<SphericalHarmonicsL2>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "SphericalHarmonicsL2"; }
    template<class TransferFunction>
    static void Transfer(SphericalHarmonicsL2& data, TransferFunction& transfer)
    {
        // Built once, on the first call for each kind of transfer, and static, so the name
        // pointers stay valid after the call returns.
        static const auto kNames = [] {
            struct Names
            {
                // The longest name, such as "sh[26]", takes six characters and a terminator, which
                // fits in 8.
                char text[3 * SphericalHarmonicsL2::kCoefficientCount][8];
            } names{};
            // The width of 2 pads single digits with a space, which is part of the stored name: 5
            // gives "sh[ 5]", not "sh[5]".
            for (int i = 0; i < 3 * SphericalHarmonicsL2::kCoefficientCount; ++i)
                std::snprintf(names.text[i], sizeof(names.text[i]), "sh[%2d]", i);
            return names;
        }();
        // Runs over the coefficients as one flat array, so index i has to mean the same in data.sh
        // and in the name table.
        for (int i = 0; i < 3 * SphericalHarmonicsL2::kCoefficientCount; ++i)
            transfer.Transfer(data.sh[i], kNames.text[i]);
    }
};
