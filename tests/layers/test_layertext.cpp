/*
 * Checks in-place text editing of a text layer on a TImageEnView. Each test builds a fresh window
 * with the view beside a line edit and one text layer at (20, 20), and it records the view's
 * OnLayerNotifyEx notifications as "event index" strings. Most tests begin editing by
 * double-clicking the layer, which must show and focus the child QPlainTextEdit named
 * "IETextEditor". The edit then ends by Escape, a click outside, a focus change, keys from the X
 * server, or the view's Start/Commit/CancelTextEditing calls. Each test then checks the layer's
 * Text, the notifications and undo.
 */
#include "imageenview.h"
#include "testsupport.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <X11/keysym.h>

#include <memory>

using tvxtest::waitFor;

class TestLayerText : public QObject {
    Q_OBJECT
private:
    // Owns the view and the line edit, so resetting it in cleanup destroys both and the next test
    // gets a fresh view.
    std::unique_ptr<QWidget> window;
    TImageEnView *view = nullptr;
    QLineEdit *other = nullptr;
    // Cleared once editing has started, so tests compare only the notifications sent when the edit
    // ends.
    QStringList events;
    // Index of the text layer added in init; -1 until then.
    int text = -1;

    // Looked up by object name on each call; null while the view has no editor child.
    QPlainTextEdit *editor() const { return view->findChild<QPlainTextEdit *>("IETextEditor"); }

    void startByDoubleClick() {
        // (60, 60) lies inside the layer that init places at (20, 20). The focus reaches the
        // editor later, so it is waited for.
        QTest::mouseDClick(view, Qt::LeftButton, {}, {60, 60});
        QVERIFY(view->TextEditing());
        QVERIFY(waitFor([&] { return editor() && editor()->hasFocus(); }));
        // Notifications sent while entering the edit are dropped here.
        events.clear();
    }

private slots:
    void init() {
        window = std::make_unique<QWidget>();
        auto *layout = new QHBoxLayout(window.get());
        view = new TImageEnView(window.get());
        view->setMinimumSize(400, 300);
        other = new QLineEdit(window.get());
        layout->addWidget(view);
        layout->addWidget(other);
        events.clear();
        // A notification for layer 1 becomes the event's number, a space and "1".
        connect(view, &TImageEnView::OnLayerNotifyEx, this, [this](int i, TIELayerEvent e) {
            events << QStringLiteral("%1 %2").arg(e).arg(i);
        });
        text = view->LayersAdd(ielkText);
        TIELayer &l = view->Layers(text);
        l.PosX = l.PosY = 20;
        l.Text = QStringLiteral("双击修改文字");
        window->show();
        // Generous: other builds share this machine.
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }
    void cleanup() { window.reset(); }

    void theEditorCoversTheLayerWithItsText() {
        // At zoom 2 the editor must cover the layer's box scaled by 2, for example a box at (20,
        // 20) shows at (40, 40) at twice its size. Zooming back while editing must move the editor
        // without ending the edit.
        view->setZoom(2.0);
        startByDoubleClick();
        QCOMPARE(editor()->toPlainText(), QStringLiteral("双击修改文字"));
        const QRect box = view->Layers(text).rect();
        QCOMPARE(editor()->geometry(), QRect(box.topLeft() * 2, box.size() * 2));
        view->setZoom(1.0);
        QCOMPARE(editor()->geometry(), box);
        QVERIFY(view->TextEditing());
    }

    void escapeStoresTheTypedText() {
        startByDoubleClick();
        editor()->selectAll();
        QTest::keyClicks(editor(), QStringLiteral("Logo 2"));
        QCOMPARE(view->TextEditorText(), QStringLiteral("Logo 2"));
        QCOMPARE(view->Layers(text).Text, QStringLiteral("双击修改文字")); // not yet
        QTest::keyClick(editor(), Qt::Key_Escape);
        QVERIFY(!view->TextEditing());
        QCOMPARE(view->Layers(text).Text, QStringLiteral("Logo 2"));
        // Committing sends exactly one ielEdited for this layer.
        QCOMPARE(events, QStringList{QStringLiteral("%1 %2").arg(ielEdited).arg(text)});
        // The commit is one undo step: undoing it gives back the old text.
        view->Undo();
        QCOMPARE(view->Layers(text).Text, QStringLiteral("双击修改文字"));
    }

    void anInputMethodCommitIsStored() {
        startByDoubleClick();
        editor()->selectAll();
        // The preedit string is shown but never stored; only the commit string replaces the
        // selected text.
        QInputMethodEvent preedit(QStringLiteral("shui"), {});
        QApplication::sendEvent(editor(), &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("水印"));
        QApplication::sendEvent(editor(), &commit);
        // (390, 290) is near the bottom-right corner of the 400x300 view, away from the layer, so
        // this click ends the edit.
        QTest::mouseClick(view, Qt::LeftButton, {}, {390, 290});
        QVERIFY(!view->TextEditing());
        QCOMPARE(view->Layers(text).Text, QStringLiteral("水印"));
    }

    void aClickOnAnotherControlEndsTheEdit() {
        startByDoubleClick();
        // Without selectAll the cursor stays at the end, so "!" is appended to the old text.
        QTest::keyClicks(editor(), QStringLiteral("!"));
        QTest::mouseClick(other, Qt::LeftButton);
        // The focus moves to the line edit asynchronously, hence the wait.
        QVERIFY(waitFor([&] { return !view->TextEditing(); }));
        QCOMPARE(view->Layers(text).Text, QStringLiteral("双击修改文字!"));
    }

    // Keys from the X server, as the user types them.
    void typedOnTheKeyboard() {
        startByDoubleClick();
        // Real key presses reach Qt only through the window that has X focus, so that is awaited
        // first. Backspace removes the last character of the old text, then "a" is added.
        tvxtest::XKeyboard kb;
        QVERIFY(waitFor([&] { return kb.focusedWindow() == window->winId(); }));
        kb.tap(XK_BackSpace);
        kb.tap(XK_a);
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return !view->TextEditing(); }));
        QCOMPARE(view->Layers(text).Text, QStringLiteral("双击修改文a"));
    }

    void codeCommitsOrCancels() {
        // Editing started by code needs no mouse, and Commit stores the editor's text.
        view->StartTextEditing(text);
        editor()->setPlainText(QStringLiteral("kept"));
        view->CommitTextEditing();
        QCOMPARE(view->Layers(text).Text, QStringLiteral("kept"));
        view->StartTextEditing(text);
        editor()->setPlainText(QStringLiteral("dropped"));
        events.clear();
        // Cancelling keeps the last committed text, sends no notification and leaves
        // TextEditorText empty.
        view->CancelTextEditing();
        QVERIFY(!view->TextEditing());
        QCOMPARE(view->Layers(text).Text, QStringLiteral("kept"));
        QCOMPARE(events, QStringList());
        QCOMPARE(view->TextEditorText(), QString());
    }

    void aReadOnlyLayerIsNotEdited() {
        // ReadOnly blocks both the double-click and StartTextEditing.
        view->Layers(text).ReadOnly = true;
        QTest::mouseDClick(view, Qt::LeftButton, {}, {60, 60});
        QVERIFY(!view->TextEditing());
        view->StartTextEditing(text);
        QVERIFY(!view->TextEditing());
    }

    void anAutoSizeLayerGrowsWithTheEditedText() {
        view->Layers(text).AutoSize = true;
        // Update applies auto-size to the initial text before its width is read.
        view->Update();
        const int before = view->Layers(text).Width;
        view->StartTextEditing(text);
        editor()->setPlainText(QStringLiteral("双击修改文字，再加几个字"));
        view->CommitTextEditing();
        QVERIFY(view->Layers(text).Width > before);
    }

    void removingTheEditedLayerDropsTheEdit() {
        view->StartTextEditing(text);
        // Clearing the layers while editing ends the edit; the editor is either gone or hidden.
        view->LayersClear();
        QVERIFY(!view->TextEditing());
        QVERIFY(!editor() || !editor()->isVisible());
    }
};

TVX_TEST_MAIN(TestLayerText)
#include "test_layertext.moc"
