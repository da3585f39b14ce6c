/*
 * Drives a TFileListBox over a temporary folder. init fills the folder with names that test the
 * mask: mixed-case extensions, a hidden file, a bare "mp4", a double extension, a folder named
 * like a video and a symlink. It then shows a fresh list and waits for it to be exposed, because
 * the tests click at row centres and need the rows laid out. cleanup destroys the list and empties
 * the folder, so every test starts from the same contents.
 */
#include "filelistbox.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tvxtest::lines;
using tvxtest::touch;

class TestFileListBox : public QObject {
    Q_OBJECT
private:
    QTemporaryDir folder;
    std::unique_ptr<TFileListBox> list;

    // QTest events go to viewport(), and visualItemRect is in viewport coordinates, so the centre
    // can be clicked as it is.
    QPoint lineCentre(int row) { return list->visualItemRect(list->item(row)).center(); }

private slots:
    void init() {
        QVERIFY(folder.isValid());
        for (const char *name :
             {"b.mp4", "a.ASF", "C.avi", "notes.txt", ".hidden.mp4", "d.Mp4", "mp4", "e.mp4.txt"})
            touch(folder.filePath(QLatin1String(name)));
        QVERIFY(QDir(folder.path()).mkdir("folder.mp4"));
        // The link is named .avi but points at b.mp4, and the expected listing includes it, so a
        // symlink is judged by its own name.
        QVERIFY(QFile::link(folder.filePath("b.mp4"), folder.filePath("link.avi")));
        list = std::make_unique<TFileListBox>();
        list->setMask("*.asf;*.avi;*.mp4");
        list->setDirectory(folder.path());
        list->resize(300, 400);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    }
    void cleanup() {
        list.reset();
        QDir(folder.path()).removeRecursively();
        // removeRecursively deletes the directory itself, and QTemporaryDir keeps handing out the
        // same path, so the folder is recreated for the next init.
        QDir().mkpath(folder.path());
    }

    // Sorting also ignores case: "C.avi" falls between "b.mp4" and "d.Mp4".
    void listsMatchingRegularVisibleFilesSortedByName() {
        // Patterns match without regard to case; folders, hidden files and
        // names that match no pattern stay out.
        QCOMPARE(lines(*list), QStringList({"a.ASF", "b.mp4", "C.avi", "d.Mp4", "link.avi"}));
    }

    void selectionAndPaths() {
        QCOMPARE(list->FileName(), QString());
        // In the sorted order, row 1 is b.mp4.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, lineCentre(1));
        QCOMPARE(list->FileName(), QDir(folder.path()).filePath("b.mp4"));
        // A Ctrl-click on a second row still leaves one selected item, so the list allows only a
        // single selection.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, lineCentre(2));
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->filePath(0), QDir(folder.path()).filePath("a.ASF"));
        // An index past the end gives an empty path rather than failing.
        QCOMPARE(list->filePath(99), QString());
    }

    void readsTheFolderOnlyWhenAsked() {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, lineCentre(0));
        touch(folder.filePath("0.avi"));
        // The new file is not counted until Update is called, so the list does not watch the
        // folder.
        QCOMPARE(list->count(), 5);
        list->Update();
        // "0.avi" sorts before "a.ASF".
        QCOMPARE(lines(*list).first(), QString("0.avi"));
        QCOMPARE(list->FileName(), QString()); // the selection is lost
    }

    void aRightClickOpensTheMenuAndKeepsTheSelection() {
        QMenu menu;
        menu.addAction("item");
        list->setPopupMenu(&menu);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, lineCentre(0));
        const QString selected = list->FileName();
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, lineCentre(3));
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, lineCentre(3));
        // A right-click on X11 opens the menu on the press; QTest sends that as
        // its own context menu event.
        QContextMenuEvent event(QContextMenuEvent::Mouse, lineCentre(3),
                                list->viewport()->mapToGlobal(lineCentre(3)));
        QApplication::sendEvent(list->viewport(), &event);
        QVERIFY(tvxtest::waitFor([&] { return menu.isVisible(); }));
        // The right-click on row 3 leaves the earlier row-0 selection in place.
        QCOMPARE(list->FileName(), selected);
        menu.close();
    }

    void doubleClickIsReported() {
        QSignalSpy doubleClicks(list.get(), &TFileListBox::FileListBoxDblClick);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, lineCentre(1));
        QCOMPARE(doubleClicks.count(), 1);
        // The double-click on row 1 both emits the signal once and selects b.mp4.
        QCOMPARE(list->FileName(), QDir(folder.path()).filePath("b.mp4"));
    }
};

TVX_TEST_MAIN(TestFileListBox)
#include "test_filelistbox.moc"
