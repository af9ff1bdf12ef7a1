#include "graphics/textures/AsyncReadback.h"

bool IsAsyncReadbackFormatSupported(GraphicsFormat format)
{
    switch (GetGraphicsFormatLinearFormat(format))
    {
        case 5: case 6: case 7: case 8: case 21: case 22: case 23: case 24: case 45: case 46: case 48: case 49: case 50: case 51: case 52:
        case 54: case 58: case 59: case 66: case 67: case 69: case 73: case 74: case 84: case 88: case 89:
            return true;
        default:
            return false;
    }
}
