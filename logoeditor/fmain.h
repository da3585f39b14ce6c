#pragma once

#include "imageenview.h"
#include "layerfields.h"

#include <QMainWindow>
#include <QPointer>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QWindow;

namespace tvx::logoeditor {

// The logo editor's window: the layer canvas above, the working panel with the
// three steps below. It keeps a record of the current layer's settings
// (TLayerFields) in step with the canvas: loaded when the canvas reports a
// change of layer, applied when the text controls change.
//   fmain.cpp         layout, creation, activation, closing, the mirror
//   fmain_steps.cpp   the working panel's handlers
class Tfmain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 548;
    static constexpr int kClientHeight = 572;
    // The text that step 2 gives a new text layer.
    static const QString kNewTextLayerText;

    explicit Tfmain(QWidget *parent = nullptr);
    ~Tfmain() override;

    const TLayerFields &layerFields() const { return fields_; }
    bool refreshing() const { return Refreshing; }
    int lastLayerKind() const { return LastLayerKind; }

    TImageEnView *ImageEnView1 = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnRemoveAll = nullptr;
    QLabel *lblText = nullptr;
    QLineEdit *edtText = nullptr;
    QPushButton *btnSetText = nullptr;
    QLabel *lblAlignment = nullptr;
    QComboBox *cmbAlignment = nullptr;
    QLabel *lblTextLayout = nullptr;
    QComboBox *cmbTextLayout = nullptr;
    QPushButton *btnSetFont = nullptr;
    QPushButton *btnActivateTextEditor = nullptr;
    QLabel *Image1 = nullptr;
    QPushButton *Button3 = nullptr;

public slots:
    void FormCreate();
    void FormActivate();
    void ImageEnView1NewLayer(int index, TIELayerKind kind);
    void ImageEnView1LayerNotifyEx(int index, TIELayerEvent event);
    void ImageEnView1MouseWheel(int wheelDelta, QPoint mousePos, bool *handled);
    void LayerControlChange();
    void RefreshLayerFields();
    void ApplyLayerFields();

    // ---- the working panel (fmain_steps.cpp)
    void Button1Click();
    void btnAddClick();
    void btnRemoveAllClick();
    void btnSetTextClick();
    void btnSetFontClick();
    void btnActivateTextEditorClick();
    void Button3Click();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    void connectHandlers();
    void FormClose(QCloseEvent *event);
    void onFocusWindowChanged(QWindow *window);
    // Switching the auto-size field on from off counts as a change of the
    // layer fields; when it is already on nothing happens.
    void switchAutoSizeOn();
    void showTextFields();
    void readTextFields();
    void enableTextControls(bool on);

    static constexpr int kNoLayerKind = 255;

    TLayerFields fields_;
    bool Refreshing = false;
    int LastLayerKind = kNoLayerKind;

    bool activatedOnce_ = false;
    // Whether the window of this program that had the focus last, other than
    // this one, was one whose closing runs the canvas configuration again.
    bool otherWindowCounts_ = false;
    QPointer<QMessageBox> closeQuestion_;
};

} // namespace tvx::logoeditor
