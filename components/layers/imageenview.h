#pragma once

// The layer canvas: an ordered list of picture, shape, line, polyline and text
// layers drawn over a background, with selection, grips, mouse and keyboard
// editing, undo, an in-place text editor, a layer-properties dialog and
// flattening to a picture file. This is the one header its users include.
//
// Layers are plain values reached through Layers(i). Code may change their
// properties directly and then call Update(); the canvas redraws only what
// changed. Changes made by code are not recorded for undo; changes made by the
// user with the mouse, the keyboard, the text editor or the properties dialog
// are (option loAutoUndoChangesByUser), and so are the program's changes made
// for the user inside a TImageEnView::UserChange. A change of the layer list
// while a mouse drag is under way records the drag as it stands and ends it.
//
// Memory: no layer reaches beyond kMaxCanvasSide pixels from the canvas's
// origin, so one layer's drawing, the flattened picture and any composite of
// the canvas are each at most 4096 × 4096 pixels (64 MB, plus a shadow's
// margin); the screen draws only the part it shows, and the canvas keeps at
// most 128 MB of layer drawings between paints. Drawing therefore stays
// within DrawingMemoryBudget however many layers the canvas holds. Pictures
// are the user's own and are capped when loaded (MaxPicturePixels). The undo
// steps keep at most UndoMemoryBudget alive beyond the canvas's layers.
//
// UI thread only.

#include <QColor>
#include <QDialog>
#include <QFlags>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace tvx::layers {
class IERenderer;
struct IESurface;
class IETextEditor;
} // namespace tvx::layers

enum TIELayerKind : quint8 { ielkImage, ielkShape, ielkLine, ielkPolyline, ielkText };

enum TIELayerEvent {
    // A layer was selected or became the current layer; every change of the
    // current layer raises an event, this one where no other tells of it.
    ielSelected,
    ielMoved,
    ielResized,
    ielRotated, // declared for callers; the canvas does not rotate layers
    ielDeselected,
    ielEdited,     // the in-place text editor stored its text
    ielCreated,    // a layer drawn with the mouse is complete
    ielAction,     // undo or redo changed the layers
    ielArranged,   // the stacking order changed
    ielRemoved,    // raised with the index the layer had
    ielEditedProps // the layer-properties dialog was accepted
};

// The no-colour value: an absent border, fill or second gradient colour.
namespace tvx::layers {
inline constexpr QColor clNone{};
} // namespace tvx::layers

enum TIEMagnifyStyle { iemRectangle, iemEllipse };
enum TIEMagnifySource { iemBackgroundLayer, iemCanvas };

// A picture layer that magnifies what lies under it instead of showing its
// picture: Rate times, around the centre of its box.
struct TIEMagnify {
    bool Enabled = false;
    double Rate = 2.0; // values below 1 magnify 1 time
    TIEMagnifyStyle Style = iemRectangle;
    TIEMagnifySource Source = iemBackgroundLayer;
    bool operator==(const TIEMagnify &) const = default;
};

enum TIEFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
Q_DECLARE_FLAGS(TIEFontStyles, TIEFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIEFontStyles)

// Numbers of the shape catalogue (0 to 99) and of the blending operations
// (0 to 37, 0 = normal); their names are below TImageEnView.
namespace tvx::layers {
inline constexpr int kShapeCount = 100;
inline constexpr int kOperationCount = 38;
} // namespace tvx::layers
// FillGradient directions, 0 to 5.
enum TIEGradientDir {
    gdHorizontal,
    gdVertical,
    gdForwardDiagonal,
    gdBackwardDiagonal,
    gdRadial,
    gdConical
};
namespace tvx::layers {
inline constexpr int kGradientCount = 6;
} // namespace tvx::layers

struct TIELayer {
    TIELayerKind Kind = ielkImage;

    // Every layer.
    bool Visible = true;
    bool Selectable = true;
    bool Locked = false;  // the mouse and the keyboard neither move nor resize it
    bool Cropped = false; // clipped to the background layer's box, when it has a picture
    bool AspectRatioLocked = false;
    int PosX = 0; // canvas pixels from the canvas's top left corner
    int PosY = 0;
    int Width = 100;
    int Height = 100;
    QColor BorderColor = tvx::layers::clNone;
    int BorderWidth = 1;
    QColor FillColor = tvx::layers::clNone;
    QColor FillColor2 = tvx::layers::clNone; // with FillColor: a gradient in direction FillGradient
    int FillGradient = gdHorizontal;
    bool SoftShadowEnabled = false;
    int AlphaEdgeFeathering = 0; // pixels over which the edges fade out
    double Opacity = 1.0;        // 0 to 1
    int Operation = 0;           // blending operation; below 0 counts as normal
    bool AntiAlias = true;

    // Picture layers.
    QImage Picture;      // shown stretched over the box; a null picture shows nothing
    bool IsMask = false; // not drawn; its grey levels are the opacity of the layer above it
    TIEMagnify Magnify;

    // Shape layers.
    int Shape = 0;
    int ShapeModifier = 0; // 0 to 100: the shape's own geometry parameter

    // Line and polyline layers: points in fractions of the box (0 to 1); the
    // line uses the first two. Drawn in BorderColor, BorderWidth wide.
    QPolygonF Points;
    bool PolylineClosed = false; // a closed polyline is filled like a shape

    // Text layers. Alignment 0 left, 1 right, 2 centre; layout 0 top, 1 bottom,
    // 2 centre; overflow 0 truncate, 1 shrink the font, 2 hide the lines that
    // do not fit. An AutoSize layer is always as large as its text (as wide as
    // it is set when it wraps). BorderShape is the catalogue shape behind the
    // text, filled and bordered like a shape.
    QString Text;
    int TextAlignment = 0;
    int TextLayout = 0;
    bool AutoSize = false;
    bool ReadOnly = false; // the in-place editor does not open
    bool WordWrap = false;
    int TextOverflow = 0;
    int BorderShape = 0;
    QString FontName;
    int FontSize = 12; // points at 96 dots per inch
    QColor FontColor = Qt::black;
    TIEFontStyles FontStyle;

    QRect rect() const { return QRect(PosX, PosY, Width, Height); }
    QFont Font() const;
    void setFont(const QFont &font); // name, size and style; not the colour

    bool operator==(const TIELayer &) const = default;

    // A new layer of a kind with the canvas's defaults (shapes white with a
    // black border, lines black, text black on nothing).
    static TIELayer Default(TIELayerKind kind);
};

// Whether a kind of layer draws each of these properties.
namespace tvx::layers {
bool IESupportsBorder(TIELayerKind kind);
bool IESupportsFill(TIELayerKind kind);
bool IESupportsGradient(TIELayerKind kind);
} // namespace tvx::layers

enum TIEBackgroundStyle { iebsSolid, iebsChessboard };
enum TIEGripShape { iegsBox, iegsCircle };
// Which resizes keep a layer's width-to-height ratio. Alt keeps it for any grip
// in both; iearCornerGrips also keeps it on the four corner grips for picture
// layers, shapes with a natural ratio and layers with AspectRatioLocked.
enum TIEResizeAspectRatio { iearAltKey, iearCornerGrips };
enum TIEMouseWheelAction { iemwNone, iemwZoom };
// How a zoomed canvas is drawn. rfNone scales the canvas's pixels (nearest
// neighbour when zooming in); rfLanczos3 draws shapes and text at the view's
// scale and resamples pictures with a Lanczos-3 filter.
enum TResampleFilter { rfNone, rfLanczos3 };

enum TIELayerOption {
    loAllowMultiSelect = 1,      // Shift or Ctrl and a click add to the selection
    loAutoUndoChangesByUser = 2, // the user's changes can be undone
    loKeyboardShortcuts = 4,     // Delete, arrows, Ctrl+A, Ctrl+Z, Ctrl+Y / Ctrl+Shift+Z
    loDragSelection = 8,         // Ctrl and a drag on empty canvas selects the layers it touches
    loPropsOnDblClick = 16       // a double-click on a non-text layer opens TIELayerProperties
};
Q_DECLARE_FLAGS(TIELayerOptions, TIELayerOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIELayerOptions)

enum TIEMouseInteractItem { miCreateShapeLayers = 1, miMoveLayers = 2, miResizeLayers = 4 };
Q_DECLARE_FLAGS(TIEMouseInteract, TIEMouseInteractItem)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIEMouseInteract)

// The layer-properties dialog: edits a copy of one layer; the canvas applies
// layer() when the dialog is accepted.
class TIELayerProperties : public QDialog {
    Q_OBJECT
public:
    explicit TIELayerProperties(const TIELayer &layer, QWidget *parent = nullptr);
    ~TIELayerProperties() override;
    TIELayer layer() const;

private:
    struct Controls;
    std::unique_ptr<Controls> c;
};

// The canvas's undo steps: the layers before and after each change by the
// user, the newest last. Steps share the layers that did not change, and
// pictures, texts and points with the canvas and with each other. What they
// keep alive beyond the canvas's own layers is at most
// TImageEnView::UndoMemoryBudget: past it the oldest steps are dropped, and
// a single step larger than that is not kept at all.
class TIEUndoStack {
public:
    TIEUndoStack();
    ~TIEUndoStack();
    int count() const;
    int index() const; // steps that can be undone
    bool canUndo() const { return index() > 0; }
    bool canRedo() const { return index() < count(); }
    QString text(int step) const; // what the user did, "Move" or "Edit text"
    // Bytes that the steps keep alive beyond the canvas's layers, as counted
    // after the last change.
    qint64 heldBytes() const;

private:
    friend class TImageEnView;
    struct Impl;
    std::unique_ptr<Impl> d;
};

class TImageEnView : public QWidget {
    Q_OBJECT
public:
    explicit TImageEnView(QWidget *parent = nullptr);
    ~TImageEnView() override;

    // --- Look and behaviour ---
    QColor Background() const { return background_; }
    void setBackground(const QColor &color);
    QColor GradientEndColor() const { return gradientEndColor_; } // the chessboard's second colour
    void setGradientEndColor(const QColor &color);
    TIEBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(TIEBackgroundStyle style);
    int ChessboardSize() const { return chessboardSize_; }
    void setChessboardSize(int pixels);
    void SetLayersGripStyle(const QColor &outline, const QColor &fill, int size,
                            TIEGripShape shape);
    int LayersGripSize() const { return gripSize_; }
    TIEResizeAspectRatio LayersResizeAspectRatio() const { return resizeAspectRatio_; }
    void setLayersResizeAspectRatio(TIEResizeAspectRatio rule) { resizeAspectRatio_ = rule; }
    bool Center() const { return center_; } // the canvas centred in the view, else at its top left
    void setCenter(bool on);
    TIELayerOptions LayerOptions() const { return layerOptions_; }
    void setLayerOptions(TIELayerOptions options) { layerOptions_ = options; }
    TIEMouseInteract MouseInteract() const { return mouseInteract_; }
    void setMouseInteract(TIEMouseInteract interact);
    TIEMouseWheelAction MouseWheelAction() const { return wheelAction_; }
    void setMouseWheelAction(TIEMouseWheelAction action) { wheelAction_ = action; }
    QString DefaultLayerText() const { return defaultLayerText_; } // text of new text layers
    void setDefaultLayerText(const QString &text) { defaultLayerText_ = text; }
    double Zoom() const { return zoom_; } // 1 = one canvas pixel per screen pixel
    void setZoom(double zoom);
    TResampleFilter ZoomFilter() const { return zoomFilter_; }
    void setZoomFilter(TResampleFilter filter);
    // With a zoom filter: while the view zooms, its pixels are scaled; the
    // filtered drawing follows once zooming pauses.
    bool DelayZoomFilter() const { return delayZoomFilter_; }
    void setDelayZoomFilter(bool on) { delayZoomFilter_ = on; }

    // --- Layers ---
    // Every way in keeps a layer's sides at 0 to kMaxCanvasSide pixels and its
    // box between -kMaxCanvasSide and kMaxCanvasSide from the origin: the
    // mouse, the keyboard, the properties dialog, pictures, and Update() for
    // changes made by code.
    static constexpr int kMaxCanvasSide = 4096;
    static constexpr qint64 DrawingMemoryBudget = 512LL << 20;
    int LayersCount() const { return int(layers_.size()); }
    // Throws std::out_of_range for an index outside the list.
    TIELayer &Layers(int index);
    const TIELayer &Layers(int index) const;
    int LayersCurrent() const { return current_; }
    void setLayersCurrent(int index);
    TIELayer &CurrentLayer() { return Layers(current_); }
    // Appends a layer of a kind with the default size at the next free place
    // of a cascade, makes it current and the only selected layer, and raises
    // OnNewLayer (nothing else). Returns its index.
    int LayersAdd(TIELayerKind kind);
    void LayersRemove(int index); // not the background; raises ielRemoved
    // Moves a layer to another place in the stacking order; raises ielArranged.
    void LayersMove(int index, int newIndex);
    // Removes every layer but the background, which gets the default layer
    // properties with its position locked and becomes current.
    void LayersClear();

    bool LayerSelected(int index) const;
    QList<int> SelectedLayers() const;
    // Selects a layer, alone or added to the selection, and makes it current.
    void SelectLayer(int index, bool addToSelection = false);
    void DeselectLayers();

    // Loads a picture file into a picture layer at the picture's own size, or
    // as large as fits kMaxCanvasSide with the picture's proportions.
    // PNG, JPEG, BMP, GIF, WebP and whatever else Qt reads; a picture larger
    // than MaxPicturePixels is scaled down while decoding when it is a JPEG
    // and refused otherwise. Throws std::runtime_error with a message
    // for the user and leaves the layer as it was when the file cannot be used.
    void LoadLayerPicture(int index, const QString &fileName);
    static constexpr qint64 MaxPicturePixels = 16'000'000; // 64 MB decoded
    // The picture-open dialog for a picture layer; false when the user cancels
    // or the picture cannot be read (the user is told why).
    bool PromptForLayerPicture(int index);

    // --- In-place text editing ---
    void StartTextEditing(int index);
    bool TextEditing() const;
    QString TextEditorText() const;
    void CommitTextEditing(); // stores the text and raises ielEdited
    void CancelTextEditing();

    // --- Flattening ---
    // All visible layers in stacking order over transparency, from the
    // canvas's top left corner to the right and bottom edges of the background
    // and the visible layers with their shadows.
    QImage FlattenedImage();
    // Writes FlattenedImage() in the format the file name's extension selects,
    // through a temporary file in the same folder and a rename. Formats without
    // transparency get Background() under the layers. Throws
    // std::runtime_error with a message for the user.
    void SaveFlattened(const QString &fileName);

    // Sizes AutoSize text layers to their text, keeps layers within the
    // canvas, and redraws what changed.
    void Update();

    const TIEUndoStack *UndoStack() const { return undo_.get(); }
    static constexpr qint64 UndoMemoryBudget = 128LL << 20;
    void Undo();
    void Redo();

    // What the program changes for the user while one of these lives (a
    // button, a list, a dialog of its own) is one undo step: the layers as
    // they are when the outermost of nested ones is made and when it is
    // destroyed. The canvas's own steps in between join it; a step that
    // leaves the layers as they were is not recorded. A mouse drag under way
    // is recorded first.
    class UserChange {
    public:
        UserChange(TImageEnView *view, const QString &text);
        ~UserChange();
        UserChange(const UserChange &) = delete;
        UserChange &operator=(const UserChange &) = delete;

    private:
        TImageEnView *view_;
        QString text_;
    };

    // Canvas point under a point of the view and back.
    QPointF viewToCanvas(const QPointF &viewPoint) const;
    QPointF canvasToView(const QPointF &canvasPoint) const;

signals:
    void OnNewLayer(int index, TIELayerKind kind);
    void OnLayerNotifyEx(int index, TIELayerEvent event);
    // Before the canvas acts on a turn of the wheel; a handler connected
    // directly sets *handled to keep the canvas from zooming.
    void OnMouseWheel(int wheelDelta, QPoint mousePos, bool *handled);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // The canvas shows no focus: no redraw when it comes or goes.
    void focusInEvent(QFocusEvent *) override {}
    void focusOutEvent(QFocusEvent *) override {}

private:
    struct Drag;
    struct Snapshot;
    struct StillLayers;
    friend class TIEUndoStack;

    int addLayer(const TIELayer &layer);
    int hitLayer(const QPointF &canvasPoint) const;
    int hitGrip(const QPointF &viewPoint, int *layerIndex) const;
    QList<QPointF> gripPoints(const QRectF &box) const;
    bool showsGrips(int index) const;
    QPointF viewOrigin() const;
    void placeTextEditor();
    void finishTextEditing();
    void fitLayers();
    static void fitToCanvas(TIELayer &layer);
    QPoint movableDelta(const QList<int> &layers, const QList<QPoint> &from, QPoint delta) const;
    void refresh();
    void rememberShown();
    double displayScale() const;
    tvx::layers::IESurface surfaceFor(const QRect &viewRect) const;
    QImage composed(const tvx::layers::IESurface &surface);
    bool stillHolds(const tvx::layers::IESurface &surface) const;
    void ensureStill(int first, int end);
    void prepareStill();
    void settle();
    void requireIndex(int index) const;
    Snapshot snapshot();
    void restore(const Snapshot &state);
    void recordUserChange(const Snapshot &before, const QString &text);
    void changeSelection(const QList<int> &selected, int current);
    void makeCurrent(int index);
    void removeLayers(QList<int> indexes);
    void nudge(int dx, int dy);
    void selectAllLayers();
    void openProperties(int index);
    void beginDrag(QMouseEvent *event);
    void dragTo(const QPointF &viewPoint, Qt::KeyboardModifiers modifiers);
    void endDrag();
    QRect bandArea(const QRectF &band) const;
    void settleDrag();
    void zoomAround(double zoom, const QPointF &viewPoint);
    bool keepsRatio(const TIELayer &layer, int grip, Qt::KeyboardModifiers modifiers) const;
    QRect resizedRect(const QRect &start, int grip, const QPointF &canvasPoint,
                      bool keepRatio) const;
    QPoint nextFreePlace() const;
    void paintBackground(QPainter &painter, const QRect &area);
    void paintSelection(QPainter &painter);

    QList<TIELayer> layers_;
    QList<bool> selected_;
    int current_ = 0;

    QColor background_ = Qt::white;
    QColor gradientEndColor_ = QColor(192, 192, 192);
    TIEBackgroundStyle backgroundStyle_ = iebsSolid;
    int chessboardSize_ = 16;
    QColor gripOutline_ = Qt::black;
    QColor gripFill_ = Qt::white;
    int gripSize_ = 7;
    TIEGripShape gripShape_ = iegsBox;
    TIEResizeAspectRatio resizeAspectRatio_ = iearAltKey;
    bool center_ = false;
    TIELayerOptions layerOptions_ =
        loAllowMultiSelect | loAutoUndoChangesByUser | loKeyboardShortcuts | loDragSelection;
    TIEMouseInteract mouseInteract_ = miMoveLayers | miResizeLayers;
    TIEMouseWheelAction wheelAction_ = iemwZoom;
    QString defaultLayerText_ = QStringLiteral("Text");
    double zoom_ = 1.0;
    TResampleFilter zoomFilter_ = rfNone;
    bool delayZoomFilter_ = false;
    bool settled_ = true; // the view has rested since it last zoomed
    QPixmap chessboard_;
    QPointF pan_; // view offset of the canvas's origin when not centred

    std::unique_ptr<tvx::layers::IERenderer> renderer_;
    std::unique_ptr<TIEUndoStack> undo_;
    // The last snapshot made or restored, whose layer states a new one shares.
    std::unique_ptr<Snapshot> lastSnapshot_;
    int userChanges_ = 0; // UserChange objects alive
    std::unique_ptr<Snapshot> userChangeBefore_;
    std::unique_ptr<Drag> drag_;
    tvx::layers::IETextEditor *textEditor_ = nullptr;
    int editedLayer_ = -1;
    // What the screen shows, so that a change redraws only where it differs.
    QList<TIELayer> shownLayers_;
    QList<bool> shownSelected_;
    QSize shownExtent_;
    std::unique_ptr<StillLayers> still_;
    QTimer settleTimer_;
    QTimer idleTimer_;
};

// Names of the catalogue's shapes and of the blending operations, and whether
// a shape has a natural width-to-height ratio (0 when it has none).
namespace tvx::layers {
QString IEShapeName(int shape);
double IEShapeNaturalRatio(int shape);
QString IEOperationName(int operation);
} // namespace tvx::layers
