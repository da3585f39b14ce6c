#pragma once

#include "imageenview.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tvx::logoeditor {

// The editor's record of one layer's style and text settings, in the units of
// the controls that hold them: whole percents, whole numbers from 0 to 100,
// gradient 0 for none. Loading a layer and applying the record back therefore
// rounds those values; members left empty ("unset") are not applied.
struct TLayerFields {
    bool visible = true;
    bool cropToBackground = false;
    bool positionLocked = false;
    bool selectable = true;
    bool aspectRatioLocked = false;

    bool borderOn = false;
    QColor borderColor; // set by the first load
    int borderWidth = 0;
    bool solidFill = false;
    QColor fillColor;
    int gradient = 0; // 0 none, else FillGradient + 1
    QColor gradientColor;

    bool softShadow = false;
    int opacity = 100;
    std::optional<int> operation;
    int edgeFeather = 0;
    bool antiAlias = true;

    bool isMask = false;
    bool magnifyOn = false;
    int magnification = 0; // tenths
    std::optional<TIEMagnifyStyle> magnifyStyle;
    std::optional<TIEMagnifySource> magnifySource;

    std::optional<int> shape;
    int shapeModifier = 0;

    QString text;
    std::optional<int> horizontalAlignment;
    std::optional<int> verticalAlignment;
    bool autoSize = true;
    bool readOnly = false;
    bool wordWrap = false;
    std::optional<int> overflow;
    std::optional<int> borderShape;
};

// Loads the settings of a layer into the record; only the members that the
// layer's kind has are loaded.
void loadLayerFields(TLayerFields &fields, const TIELayer &layer);

// Applies the record to a layer: the settings of every layer and those of the
// layer's kind. Neither the text nor the font is applied.
void applyLayerFields(const TLayerFields &fields, TIELayer &layer);

} // namespace tvx::logoeditor
