#pragma once
// Where the on-screen keyboard's editor goes above the system keyboard, in
// rendering-view points. Pure, so each density and inset is testable.

#include "sdk/apple/coregraphics/CGGeometry.h"

struct EditorPlacement
{
    // The frame of the view put into the rendering view.
    CGRect editFrame{};
    // The single-line field's width; 0 for the multi-line editor.
    CGFloat fieldWidth = 0;
};

// `keyboard` has its y at the keyboard's top edge. The insets are the
// rendering view's safe-area left and right; `buttonsSpace` is what the
// single-line strip keeps right of the field for its two buttons.
EditorPlacement PlaceEditor(const CGRect& keyboard, float leftInset, float rightInset, bool multiline, float dpi,
                            int buttonsSpace);

// The smallest rectangle holding both.
CGRect UniteRects(const CGRect& a, const CGRect& b);
