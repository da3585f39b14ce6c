#pragma once

namespace tvx::recorder {

// Display-free placement rules of the main window.

// Left edge of a box centred on the screen: the difference divided by 2,
// truncated toward zero, so a screen narrower than the box gives a negative edge.
constexpr int contentBoxLeft(int screenWidth, int boxWidth) {
    return (screenWidth - boxWidth) / 2;
}

// Top-left corner of the watermark in the screen picture: 10 pixels from the
// right edge and 60 from the bottom.
struct WatermarkPosition {
    int left;
    int top;
};
constexpr WatermarkPosition watermarkPosition(int screenWidth, int screenHeight, int pictureWidth,
                                              int pictureHeight) {
    return {screenWidth - pictureWidth - 10, screenHeight - pictureHeight - 60};
}

} // namespace tvx::recorder
