/*
 * Moves a Gradient through the serialization passes with one templated Transfer: the keys, the
 * color times, the alpha times, the mode, then the key counts. Data of version 1 holds packed
 * keys, which the type-checked read unpacks to floats. A read ends with the two validators.
 */
#include "core/math/Gradient.h"

#include "files/serialization/Transfer.h"

namespace
{
const char* const kKeyNames[Gradient::kMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
const char* const kColorTimeNames[Gradient::kMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7"};
const char* const kAlphaTimeNames[Gradient::kMaxKeys] = {"atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7"};

// A key as version 1 stored it: four bytes r, g, b, a from low to high.
struct PackedKey
{
    uint32_t rgba = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(rgba, "rgba"); }
};

// 0xff000080 gives 128 / 255, about 0.502, in color[0], zeros in the next two and 1 in color[3].
ColorRGBA Unpack(uint32_t rgba)
{
    ColorRGBA color;
    for (int i = 0; i < 4; ++i)
        color[i] = static_cast<float>((rgba >> (8 * i)) & 0xff) / 255.0f;
    return color;
}

template<class TransferFunction>
void TransferKeys(TransferFunction& transfer, ColorRGBA* keys)
{
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(1))
        {
            for (int i = 0; i < Gradient::kMaxKeys; ++i)
            {
                PackedKey packed;
                // PackedKey has no type string of its own, so the stored one is passed.
                transfer.TransferWithTypeString(packed, kKeyNames[i], "ColorRGBA");
                // A key the data lacks keeps its value; without this test it would become
                // Unpack(0), all zeros.
                if (transfer.DidReadLastProperty())
                    keys[i] = Unpack(packed.rgba);
            }
            return;
        }
    }
    for (int i = 0; i < Gradient::kMaxKeys; ++i)
        transfer.Transfer(keys[i], kKeyNames[i]);
}
} // namespace

template<class TransferFunction>
void Gradient::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferKeys(transfer, m_Keys);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i]);
    for (int i = 0; i < kMaxKeys; ++i)
        transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i]);
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_NumColorKeys, "m_NumColorKeys");
    transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys");
    transfer.Align();
    // The validators change or check what was just read, so they follow the last field; other
    // passes leave the object alone.
    if (transfer.IsReading())
    {
        ValidateColorKeys();
        ValidateAlphaKeys();
    }
}

INSTANTIATE_TEMPLATE_TRANSFER(Gradient)

void Gradient::TransferTypeTree(TypeTreeBuilder& transfer) { Transfer(transfer); }
void Gradient::TransferSafeBinaryRead(SafeBinaryRead& transfer) { Transfer(transfer); }
void Gradient::TransferStreamedRead(StreamedBinaryRead& transfer) { Transfer(transfer); }
void Gradient::TransferStreamedWrite(StreamedBinaryWrite& transfer) { Transfer(transfer); }
