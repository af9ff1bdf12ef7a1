#pragma once

// A fixed tuple of floats stored as one node of a vector type ("Vector2f",
// "Vector3f") with the children "x", "y", "z", "w".
struct SerializedVector
{
    float* values;
    int count;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kAxes[4] = { "x", "y", "z", "w" };
        for (int i = 0; i < count; ++i)
            transfer.Transfer(values[i], kAxes[i]);
    }
};

template<class TransferFunction>
void TransferVector(TransferFunction& transfer, float* values, int count, const char* name, const char* typeName)
{
    SerializedVector vector{ values, count };
    transfer.TransferWithTypeString(vector, name, typeName);
}
