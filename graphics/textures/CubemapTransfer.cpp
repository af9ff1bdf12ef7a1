// How a cubemap is stored: a 2D texture's fields, then the textures it was made from.
#include "graphics/textures/Cubemap.h"
#include "objects/types/ObjectTransfer.h"

template<class TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures", kAlignBytesFlag);
}

VISTREL_IMPLEMENT_TRANSFER(Cubemap)
