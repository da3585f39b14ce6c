// The conversion queue in the main window, with real conversions: the status
// box, the messages, the recordings list and the source file's fate.

#include "ffencoder.h"
#include "filelistbox.h"
#include "frmconverter.h"
#include "mediafixtures.h"
#include "recorderfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using tvx::recorder::TfrmConverter;
using tvx::system::recordingsFolder;

using namespace tvxtest;

namespace {

// Each text is compared whole with Label3's text, so any change to the window's wording must be
// made here as well.
const QString kProgressText =
    QStringLiteral("正在转码，转码后的MP4文件更高清，体积更小，请稍后...");
const QString kFinishedText =
    QStringLiteral("编码完成，双击右侧的文件即可观看了，按鼠标右键\n\n可以打开文件夹。");
const QString kBusyText =
    QStringLiteral("正在转码另一个文件，这个文件没有转码。请等转码完成后，在右侧列表中选中它，"
                   "按鼠标右键选择“ASF格式转MP4”。");
// Shown when the start picture is clicked while a conversion is under way.
const QString kRecordingRefusedText = QStringLiteral("正在转码，等转码完成在点击录制。");

// Wall time a conversion of the fixtures may take on a loaded machine.
constexpr int kConversionTimeoutMs = 120000;

// Answers modal message boxes, keeping text, caption and icon.
class MessageBoxes {
public:
    // One answered box as it was when it was answered.
    struct Box {
        QString text;
        QString title;
        QMessageBox::Icon icon;
    };

    // Polls every 20 ms, so boxes are answered only while the test spins the event loop (waitFor,
    // qWait or a modal loop). Each visible modal QMessageBox is recorded and then closed with Ok,
    // so the code that opened it goes on. Other kinds of modal widgets are left alone.
    MessageBoxes() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A modal box that is not shown yet is left for a later tick.
            if (!box || !box->isVisible())
                return;
            boxes.push_back({box->text(), box->windowTitle(), box->icon()});
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    // In the order the boxes were answered, so front() is the first box shown during the test.
    std::vector<Box> boxes;

private:
    // Owned by the object, so the polling stops when a test's MessageBoxes goes out of scope.
    QTimer timer_;
};

} // namespace

// Runs real conversions through one main window, created in initTestCase and kept for every test.
// The tests share the recordings folder, so each places its own source under a name of its own and
// waits for the encoder to go idle before it ends.
class TestConversionQueue : public QObject {
    Q_OBJECT

private:
    // Lives across all tests; only closeStopsTheConversion closes it, so that test must stay last.
    std::unique_ptr<TfrmConverter> window_;
    // Holds the generated ASF files. Each test converts a copy, because a successful conversion
    // deletes its source.
    QTemporaryDir fixtures_;
    QString plainAsf_;
    QString longAsf_;
    QString unknownAsf_;
    QString corruptAsf_;

    QString inFolder(const QString &name) const {
        return recordingsFolder() + QLatin1Char('/') + name;
    }
    template <typename T> T *child(const char *name) const {
        return window_->findChild<T *>(QLatin1String(name));
    }
    QLabel *label() const { return child<QLabel>("Label3"); }
    QProgressBar *gauge() const { return child<QProgressBar>("ps3"); }
    TFFEncoder *encoder() const { return child<TFFEncoder>("FFEncoder"); }

    // The list's lines are bare file names, with no folder.
    QStringList listed() const { return tvxtest::lines(*child<TFileListBox>("FileListBox1")); }

    // Puts a copy of a fixture into the recordings folder.
    QString place(const QString &fixture, const QString &name) {
        // QFile::copy does not overwrite, so a copy left by an earlier run is removed first. A
        // failed copy only warns; the test's later checks then fail.
        const QString target = inFolder(name);
        QFile::remove(target);
        if (!QFile::copy(fixture, target))
            qWarning("cannot copy %s", qPrintable(fixture));
        return target;
    }

    // Sets the label and gauge to known starting values, so a test can tell whether a conversion
    // changed them. unknownDurationShowsOnlyTheEnd depends on exactly this text and 0.
    void resetStatus() {
        label()->setText(QStringLiteral("提示："));
        gauge()->setValue(0);
    }

    // Tests end by waiting on this, because the label shows the end before the encoder stops
    // running. Otherwise the next test could start while the previous task is still running.
    bool encoderIdle() const { return !encoder()->Running(); }

private slots:
    void initTestCase() {
        // Keeps the application alive when the main window is closed in the last test.
        qApp->setQuitOnLastWindowClosed(false);
        QVERIFY(fixtures_.isValid());
        QString error;
        plainAsf_ = fixtures_.filePath(QStringLiteral("plain.asf"));
        QVERIFY2(makeAsf(plainAsf_, AsfFixture{}, &error), qPrintable(error));
        longAsf_ = fixtures_.filePath(QStringLiteral("long.asf"));
        // Ten noisy seconds at 640x360 make a conversion last long enough to see progress and to
        // act while it runs. The unknown-duration and corrupt fixtures are both derived from the
        // plain one.
        AsfFixture long_;
        long_.seconds = 10;
        long_.size = QStringLiteral("640x360");
        long_.noisy = true;
        QVERIFY2(makeAsf(longAsf_, long_, &error), qPrintable(error));
        unknownAsf_ = fixtures_.filePath(QStringLiteral("unknown.asf"));
        QVERIFY2(makeUnknownDuration(plainAsf_, unknownAsf_, &error), qPrintable(error));
        corruptAsf_ = fixtures_.filePath(QStringLiteral("corrupt.asf"));
        QVERIFY2(makeCorrupt(plainAsf_, corruptAsf_, &error), qPrintable(error));

        // Starts from no recordings folder, so the window must create it (checked below) and no
        // leftover file can take a name.
        QDir(recordingsFolder()).removeRecursively();
        window_ = tvxtest::recorderWindow();
        QVERIFY(window_->created());
        window_->show();
        QVERIFY(QDir(recordingsFolder()).exists());
        QVERIFY(encoder());
        // Reports more often than every 500 ms, so short fixtures show progress.
        encoder()->setProgressInterval(50);
    }

    // An "older" file already holds 14_05_09.mp4, so the output becomes 14_05_091.mp4. The number
    // is appended to the base "…14_05_09", and the older file keeps its bytes.
    void finishedTaskReplacesTheSource() {
        MessageBoxes messages;
        resetStatus();
        const QString source = place(longAsf_, QStringLiteral("2018-04-23 14_05_09.asf"));
        // A file of the output's name is never overwritten: the number goes on.
        QFile existing(inFolder(QStringLiteral("2018-04-23 14_05_09.mp4")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("older");
        existing.close();

        window_->convertFile(source);
        QVERIFY(encoder()->Running());
        QVERIFY(window_->conversionHoldsFile(source));
        bool sawProgress = false;
        int lastPercent = 0;
        bool percentsRise = true;
        // Sampled on every poll while the conversion is under way: the progress text must show at
        // least once, and the gauge must never fall below its previous sample.
        QVERIFY(waitFor(
            [&] {
                if (window_->conversionUnderWay()) {
                    sawProgress |= label()->text() == kProgressText;
                    percentsRise &= gauge()->value() >= lastPercent;
                    lastPercent = gauge()->value();
                }
                return label()->text() == kFinishedText;
            },
            kConversionTimeoutMs));
        QVERIFY(sawProgress);
        QVERIFY(percentsRise);
        QCOMPARE(gauge()->value(), 100);
        QVERIFY(!window_->conversionUnderWay());
        // A successful task deletes its source, and the re-read list shows the MP4 in place of the
        // ASF.
        QVERIFY(!QFile::exists(source));
        const QString output = inFolder(QStringLiteral("2018-04-23 14_05_091.mp4"));
        const Probe probe = ffprobe(output);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.stream(QStringLiteral("video"))->codec, QStringLiteral("h264"));
        QCOMPARE(probe.stream(QStringLiteral("audio"))->codec, QStringLiteral("aac"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("older"));
        QVERIFY(listed().contains(QStringLiteral("2018-04-23 14_05_091.mp4")));
        QVERIFY(!listed().contains(QStringLiteral("2018-04-23 14_05_09.asf")));
        QVERIFY(waitFor([&] { return encoderIdle(); }));
        // Checked only after the encoder is idle, since the task holds its source until it
        // finishes.
        QVERIFY(!window_->conversionHoldsFile(source));
        QVERIFY(messages.boxes.empty());
    }

    // Without a known duration no progress shows, but the conversion is under
    // way from its start: a click on the start picture is refused.
    void unknownDurationShowsOnlyTheEnd() {
        // With no known duration, the conversion already counts as under way right after
        // convertFile returns. A click on the start picture then gives exactly one box with the
        // refusal text, and Timer1 is not started.
        MessageBoxes messages;
        resetStatus();
        const QString source = place(unknownAsf_, QStringLiteral("unknown.asf"));
        window_->convertFile(source);
        QVERIFY(window_->conversionUnderWay());
        window_->MYImage1Click();
        QCOMPARE(messages.boxes.size(), size_t(1));
        QCOMPARE(messages.boxes.front().text, kRecordingRefusedText);
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        bool changedEarly = false;
        bool underWayThroughout = true;
        QVERIFY(waitFor(
            [&] {
                const bool ended = label()->text() == kFinishedText;
                // Any change to the label or gauge before the finished text counts as early;
                // neither may move until the end.
                changedEarly |= !ended && (label()->text() != QStringLiteral("提示：") ||
                                           gauge()->value() != 0);
                underWayThroughout &= ended || window_->conversionUnderWay();
                return ended;
            },
            kConversionTimeoutMs));
        QVERIFY(!changedEarly);
        QVERIFY(underWayThroughout);
        QVERIFY(!window_->conversionUnderWay());
        QCOMPARE(gauge()->value(), 100);
        QVERIFY(!QFile::exists(source));
        QVERIFY(QFile::exists(inFolder(QStringLiteral("unknown.mp4"))));
        QVERIFY(waitFor([&] { return encoderIdle(); }));
        QCOMPARE(messages.boxes.size(), size_t(1));
    }

    // Something takes the output's name while the conversion runs: it stays,
    // and the output takes the next number after the source's name.
    void aNameTakenMeanwhileStays() {
        // taken.mp4 already exists, so the task plans taken1.mp4 and holds that name from the
        // start. The test then creates taken1.mp4 itself with NewOnly, which fails if the file
        // already exists, so the encoder has not made it yet. The output ends up as taken2.mp4 and
        // the test's file keeps its bytes.
        MessageBoxes messages;
        resetStatus();
        const QString source = place(longAsf_, QStringLiteral("taken.asf"));
        QFile older(inFolder(QStringLiteral("taken.mp4")));
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.close();
        window_->convertFile(source);
        QVERIFY(window_->conversionHoldsFile(inFolder(QStringLiteral("taken1.mp4"))));
        QFile meanwhile(inFolder(QStringLiteral("taken1.mp4")));
        QVERIFY(meanwhile.open(QIODevice::NewOnly));
        meanwhile.write("meanwhile");
        meanwhile.close();
        QVERIFY(waitFor([&] { return label()->text() == kFinishedText; }, kConversionTimeoutMs));
        QVERIFY(meanwhile.open(QIODevice::ReadOnly));
        QCOMPARE(meanwhile.readAll(), QByteArray("meanwhile"));
        const Probe probe = ffprobe(inFolder(QStringLiteral("taken2.mp4")));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QVERIFY(probe.stream(QStringLiteral("video")));
        QVERIFY(listed().contains(QStringLiteral("taken2.mp4")));
        QVERIFY(!QFile::exists(source));
        QVERIFY(waitFor([&] { return encoderIdle(); }));
        QVERIFY(messages.boxes.empty());
    }

    // A corrupt source gives one Warning box carrying the decoder's error text. No finished text
    // is shown, and the source stays.
    void failedTaskWarnsAndKeepsTheSource() {
        MessageBoxes messages;
        resetStatus();
        const QString source = place(corruptAsf_, QStringLiteral("corrupt.asf"));
        window_->convertFile(source);
        QVERIFY(waitFor([&] { return !messages.boxes.empty(); }, kConversionTimeoutMs));
        QCOMPARE(messages.boxes.size(), size_t(1));
        const auto &box = messages.boxes.front();
        QVERIFY2(box.text.contains(QLatin1String("Error while decoding")), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Quorilo"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(!window_->conversionUnderWay());
        QVERIFY(QFile::exists(source));
        QVERIFY(!QFile::exists(inFolder(QStringLiteral("corrupt.mp4"))));
        // filter() matches substrings, so this also catches a hidden partial output whose name
        // contains corrupt.mp4.
        QVERIFY(QDir(recordingsFolder())
                    .entryList(QDir::Hidden | QDir::Files)
                    .filter(QStringLiteral("corrupt.mp4"))
                    .isEmpty());
        QVERIFY(label()->text() != kFinishedText);
        QVERIFY(waitFor([&] { return encoderIdle(); }));
    }

    // A source that is gone when its task finishes cannot be deleted: the
    // message, and the list is not re-read.
    void undeletableSourceIsReported() {
        // The list is re-read before the conversion, so it shows vanishing.asf. Because the list
        // is not re-read after a failed delete, it still shows the ASF and not the new MP4.
        MessageBoxes messages;
        resetStatus();
        const QString source = place(longAsf_, QStringLiteral("vanishing.asf"));
        child<TFileListBox>("FileListBox1")->Update();
        window_->convertFile(source);
        // Once it reports progress the task reads on from the open file; only
        // the name goes.
        QVERIFY(waitFor([&] { return label()->text() == kProgressText; }, kConversionTimeoutMs));
        QVERIFY(QFile::remove(source));
        QVERIFY(waitFor([&] { return !messages.boxes.empty(); }, kConversionTimeoutMs));
        QCOMPARE(messages.boxes.size(), size_t(1));
        // The failure to delete comes without an icon, after the output was written in full.
        QCOMPARE(messages.boxes.front().text, QStringLiteral("Failed to delete temporary files！"));
        QCOMPARE(messages.boxes.front().title, QStringLiteral("Quorilo"));
        QCOMPARE(messages.boxes.front().icon, QMessageBox::NoIcon);
        QCOMPARE(label()->text(), kFinishedText);
        QCOMPARE(gauge()->value(), 100);
        QVERIFY(QFile::exists(inFolder(QStringLiteral("vanishing.mp4"))));
        QVERIFY(listed().contains(QStringLiteral("vanishing.asf")));
        QVERIFY(!listed().contains(QStringLiteral("vanishing.mp4")));
        QVERIFY(waitFor([&] { return encoderIdle(); }));
    }

    // Nothing shows in the window; the reason goes to stderr.
    void unreadableSourceQueuesNothing() {
        // Probing happens inside convertFile itself: TasksCount is 0 as soon as it returns.
        // ignoreMessage has to be registered before the call, and the warning names the file and
        // carries the decoder's reason.
        MessageBoxes messages;
        resetStatus();
        const QString source = inFolder(QStringLiteral("text.asf"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no media");
        f.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^tvxrec: '.*/text\\.asf' is not converted: .*"
                                               "Invalid data found")));
        window_->convertFile(source);
        QCOMPARE(encoder()->TasksCount(), 0);
        QVERIFY(!encoder()->Running());
        // Gives a queued box 200 ms to appear before checking that none did.
        QTest::qWait(200);
        QVERIFY(messages.boxes.empty());
        QVERIFY(QFile::exists(source));
        QCOMPARE(label()->text(), QStringLiteral("提示："));
    }

    // A second request while a task runs reaches the error report; the first
    // task goes on and deletes its own source, not the second file.
    void addWhileRunningIsRefused() {
        // The second request is made from the event loop while the first task runs. It yields
        // exactly one Critical box with the busy text, and the first task keeps its source until
        // it finishes.
        MessageBoxes messages;
        resetStatus();
        const QString first = place(longAsf_, QStringLiteral("first.asf"));
        const QString second = place(plainAsf_, QStringLiteral("second.asf"));
        window_->convertFile(first);
        QVERIFY(waitFor([&] { return window_->conversionUnderWay(); }, kConversionTimeoutMs));

        // As the recordings list does it, from an event handler.
        QTimer::singleShot(0, window_.get(), [this, second] { window_->convertFile(second); });
        QVERIFY(waitFor([&] { return !messages.boxes.empty(); }));
        QCOMPARE(messages.boxes.front().icon, QMessageBox::Critical);
        QCOMPARE(messages.boxes.front().text, kBusyText);
        QVERIFY(encoder()->Running());
        QVERIFY(window_->conversionHoldsFile(first));

        QVERIFY(waitFor([&] { return label()->text() == kFinishedText; }, kConversionTimeoutMs));
        QVERIFY(!QFile::exists(first));
        QVERIFY(QFile::exists(inFolder(QStringLiteral("first.mp4"))));
        // The refused file is left on disk and in the list, with no output of its own.
        QVERIFY(QFile::exists(second));
        QVERIFY(!QFile::exists(inFolder(QStringLiteral("second.mp4"))));
        QVERIFY(listed().contains(QStringLiteral("second.asf")));
        QCOMPARE(messages.boxes.size(), size_t(1));
        QVERIFY(waitFor([&] { return encoderIdle(); }));
    }

    // Closing the window stops the running task and waits for it; the
    // partial output goes, the source stays.
    void closeStopsTheConversion() {
        // close() returns only after the encoder has stopped. The folder listing, hidden files
        // included, then equals the one taken before the task, so no partial output remains. No
        // box appears within 200 ms.
        MessageBoxes messages;
        const QString source = place(longAsf_, QStringLiteral("closing.asf"));
        const QStringList before = QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden);
        window_->convertFile(source);
        QVERIFY(waitFor([&] { return window_->conversionUnderWay(); }, kConversionTimeoutMs));
        window_->close();
        QVERIFY(!encoder()->Running());
        QCOMPARE(QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(QFile::exists(source));
        QTest::qWait(200);
        QVERIFY(messages.boxes.empty());
    }
};

TVX_TEST_MAIN(TestConversionQueue)
#include "test_conversionqueue.moc"
