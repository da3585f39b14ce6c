#pragma once

// Display-free placement rules of the main window.

// Left edge of a box centred on the screen: the difference divided by 2,
// truncated toward zero, so a screen narrower than the box gives a negative edge.
constexpr int contentBoxLeft(int screenWidth, int boxWidth) {
    return (screenWidth - boxWidth) / 2;
}
