/*
 * Works out the editor's frame from the keyboard's top edge, and the bounding box of two
 * rectangles, from the arguments alone and with no stored state.
 */
#include "platform/ios/KeyboardPlacement.h"

#include <algorithm>

namespace
{
constexpr CGFloat kFieldStripHeight = 40;
// Dense screens get a shorter multi-line editor.
constexpr float kDenseScreenDPI = 300;
constexpr CGFloat kDenseEditorHeight = 75, kEditorHeight = 100;
}  // namespace

EditorPlacement PlaceEditor(const CGRect& keyboard, float leftInset, float rightInset, bool multiline, float dpi,
                            int buttonsSpace)
{
    const CGFloat top = keyboard.origin.y;
    const CGFloat width = keyboard.size.width;
    EditorPlacement placement;
    // The multi-line editor is itself moved inside the insets. With the keyboard at y 500, width
    // 400, insets of 20 and 326 dpi, the frame is x 20, y 425, 360 by 75. Exactly 300 dpi still
    // gets the taller editor.
    if (multiline)
    {
        const CGFloat height = dpi > kDenseScreenDPI ? kDenseEditorHeight : kEditorHeight;
        placement.editFrame = CGRectMake(leftInset, top - height, width - leftInset - rightInset, height);
        return placement;
    }
    placement.editFrame = CGRectMake(0, top - kFieldStripHeight, width, kFieldStripHeight);
    // The strip keeps the full width and only the field shrinks: 400 wide, insets of 20 and 100
    // for buttons leave 260.
    placement.fieldWidth = width - leftInset - rightInset - CGFloat(buttonsSpace);
    return placement;
}

CGRect UniteRects(const CGRect& a, const CGRect& b)
{
    const CGFloat minX = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
    const CGFloat minY = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
    const CGFloat maxX = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const CGFloat maxY = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}
