// The Debian package as a user gets it: unpacked with dpkg-deb into a folder
// of the test's own, its programs started on a real X server with a HOME of the
// test's own. A package's program folder is a system installation: the user's
// files go to the user's folders. A copy of the programs in a writable folder
// is a portable installation: everything stays beside the programs.
#include "frmconverter.h"
#include "placement.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

using tvx::recorder::contentBoxLeft;
using tvx::recorder::TfrmConverter;
using tvx::recorder::WatermarkPosition;
using tvx::recorder::watermarkPosition;

using tvxtest::waitFor;

namespace {

// Made while the process still has one thread, before main: the mounts this
// test makes vanish with the process, whatever becomes of it.
const bool privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

const QString kMainTitle = "Quorilo V1.1(";
// Where the start picture and the first line of the recordings list lie in the
// recorder's client area, counted from the content box's left edge.
const QPoint kStartPicture(242 + 175 + 75, 24 + 42 + 120 + 75);
const QPoint kFirstRecording(748 + 40, 24 + 42 + 8);
// The recordings list's menu: 播放, 打开文件夹, 重命名, 删除.
constexpr int kDeleteMenuLine = 4;

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(180000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

QString packageFile() {
    const QDir dir(qEnvironmentVariable("TVX_PACKAGE_DIR"));
    const QStringList debs = dir.entryList({"quorilo_*.deb"}, QDir::Files, QDir::Time);
    return debs.isEmpty() ? QString() : dir.filePath(debs.first());
}

bool copyTree(const QString &from, const QString &to) {
    int code = -1;
    run("cp", {"-a", from + "/.", to}, &code);
    return code == 0;
}

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder that its user cannot write while the object lives: a read-only bind
// mount onto itself, which binds root too; without a mount namespace of its own
// (not root), taking away the write permission does.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &folder)
        : folder_(folder), path_(QFile::encodeName(folder)) {
        if (!privateMounts) {
            permissions_ = QFile::permissions(folder);
            changed_ = QFile::setPermissions(folder, permissions_ &
                                                         ~(QFile::WriteOwner | QFile::WriteUser |
                                                           QFile::WriteGroup | QFile::WriteOther));
            readOnly_ = changed_ && ::access(path_.constData(), W_OK) != 0;
            return;
        }
        bound_ = ::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) == 0;
        readOnly_ = bound_ && ::mount(nullptr, path_.constData(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!readOnly_)
            qWarning("read-only bind mount of %s: %s", path_.constData(), strerror(errno));
    }
    ~ReadOnlyFolder() {
        if (bound_)
            ::umount2(path_.constData(), MNT_DETACH);
        if (changed_)
            QFile::setPermissions(folder_, permissions_);
    }
    bool readOnly() const { return readOnly_; }

private:
    QString folder_;
    QByteArray path_;
    QFile::Permissions permissions_;
    bool bound_ = false;
    bool changed_ = false;
    bool readOnly_ = false;
};

// A user of the desktop: a HOME of its own whose videos folder has the name a
// Chinese desktop gives it, set in user-dirs.dirs as xdg-user-dirs writes it.
struct User {
    QTemporaryDir home;
    User() {
        QDir(home.path()).mkpath(".config");
        QFile dirs(home.filePath(".config/user-dirs.dirs"));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_VIDEOS_DIR=\"$HOME/视频\"\n");
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.remove("XDG_DATA_HOME");
        // No recorder of a test asks an update server.
        env.insert("TVX_UPDATE_INFO_URL", "off");
        return env;
    }
    QString videos() const { return home.filePath("视频"); }
    QString data() const { return home.filePath(".local/share/quorilo"); }
};

QStringList xdotool(const QStringList &args) {
    return run("xdotool", args).split('\n', Qt::SkipEmptyParts);
}

// The visible window of a process whose title starts so.
QString windowOf(qint64 pid, const QString &titleStart) {
    for (const QString &id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}))
        if (xdotool({"getwindowname", id}).value(0).startsWith(titleStart))
            return id;
    return {};
}

void click(QPoint at, int button) {
    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                    QString::number(button)});
}

struct Program {
    QProcess process;
    Program(const QString &path, const QProcessEnvironment &env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(path, {});
    }
    QString window(const QString &titleStart) {
        QString id;
        waitFor([&] { return !(id = windowOf(process.processId(), titleStart)).isEmpty(); }, 30000);
        return id;
    }
    bool ends() {
        process.terminate();
        return process.waitForFinished(30000);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// xwininfo, not xdotool, which counts the window manager's frame twice.
QPoint windowOrigin(const QString &id) {
    QPoint origin;
    for (const QString &line : run("xwininfo", {"-id", id}).split('\n')) {
        const QString value = line.section(':', 1).trimmed();
        if (line.contains("Absolute upper-left X"))
            origin.setX(value.toInt());
        if (line.contains("Absolute upper-left Y"))
            origin.setY(value.toInt());
    }
    return origin;
}

QStringList recordings(const QString &folder) {
    return QDir(folder).entryList({"*.asf", "*.mp4"}, QDir::Files, QDir::Name);
}

QImage lastFrame(const QString &file) {
    QTemporaryDir dir;
    const QString png = dir.filePath("frame.png");
    run("ffmpeg", {"-v", "error", "-sseof", "-0.5", "-i", file, "-frames:v", "1", "-y", png});
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 &&
           qAbs(qBlue(a) - qBlue(b)) < 40;
}

// The Exec line of an installed launcher entry, as a path in the unpacked tree.
QString launcherCommand(const QString &root, const QString &entry) {
    QSettings desktop(root + "/usr/share/applications/" + entry, QSettings::IniFormat);
    const QString exec = desktop.value("Desktop Entry/Exec").toString();
    return exec.startsWith('/') ? root + exec : root + "/usr/bin/" + exec;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
    QTemporaryDir root_;
    QString deb_;
    QString programs_;
    tvxtest::XKeyboard kb_;

    // The package's programs in a folder of their own, without the marker.
    QString unmarkedCopy(QTemporaryDir &dir) {
        if (!copyTree(programs_, dir.path()))
            return {};
        QFile::remove(dir.filePath("system-installation"));
        return dir.path();
    }

private slots:
    void initTestCase() {
        deb_ = packageFile();
        QVERIFY2(!deb_.isEmpty(), "no package: cpack -G DEB in the build folder makes it");
        int code = -1;
        const QString out = run("dpkg-deb", {"-x", deb_, root_.path()}, &code);
        QVERIFY2(code == 0, qPrintable(out));
        programs_ = root_.filePath("usr/lib/quorilo");
    }

    void packageHoldsTheInstallation_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        for (const char *program : {"tvxrec", "tvxlogo", "tvxplay"})
            QTest::newRow(program)
                << QString("usr/bin/") + program << QString("usr/lib/quorilo/") + program;
        QTest::newRow("player launcher command") << "usr/bin/tvxplay-recordings"
                                                 << "usr/lib/quorilo/tvxplay-recordings";
        QTest::newRow("default picture") << "usr/lib/quorilo/logo.png"
                                         << "";
        QTest::newRow("marker") << "usr/lib/quorilo/system-installation"
                                << "";
        QTest::newRow("copyright") << "usr/share/doc/quorilo/copyright"
                                   << "";
        QTest::newRow("scalable icon")
            << "usr/share/icons/hicolor/scalable/apps/com.quorilo.Recorder.svg"
            << "";
    }
    void packageHoldsTheInstallation() {
        QFETCH(QString, path);
        QFETCH(QString, target);
        const QFileInfo file(root_.filePath(path));
        QVERIFY2(file.exists(), qPrintable(path));
        if (!target.isEmpty()) {
            QVERIFY(file.isSymLink());
            QCOMPARE(file.canonicalFilePath(),
                     QFileInfo(root_.filePath(target)).canonicalFilePath());
            QVERIFY(QFileInfo(root_.filePath(target)).isExecutable());
        }
    }

    // Installed on a standard Debian desktop, the programs are native Wayland
    // clients in a Wayland session, and the description says which sessions
    // they run in.
    void packageBringsWhatASessionNeeds() {
        int code = -1;
        const QString depends = run("dpkg-deb", {"-f", deb_, "Depends"}, &code);
        QVERIFY2(code == 0, qPrintable(depends));
        QStringList names;
        for (const QString &dependency : depends.split(',', Qt::SkipEmptyParts))
            names << dependency.trimmed().section(' ', 0, 0);
        for (const char *needed : {"qt6-qpa-plugins", "qt6-wayland"})
            QVERIFY2(names.contains(needed), qPrintable(depends));
        const QString description =
            run("dpkg-deb", {"-f", deb_, "Description"}, &code).simplified();
        QVERIFY2(code == 0, qPrintable(description));
        QVERIFY2(!description.contains("X11 desktop session is needed"), qPrintable(description));
        for (const char *said :
             {"X11 session", "Wayland session", "screen-cast portal", "PipeWire"})
            QVERIFY2(description.contains(said), qPrintable(description));
    }

    void iconsHaveTheirSizes() {
        const QString hicolor = root_.filePath("usr/share/icons/hicolor");
        const QStringList sizes = QDir(hicolor).entryList({"*x*"}, QDir::Dirs);
        QVERIFY(sizes.size() >= 6);
        for (const QString &size : sizes) {
            const int n = size.section('x', 0, 0).toInt();
            const QImage icon(hicolor + "/" + size + "/apps/com.quorilo.Recorder.png");
            QCOMPARE(icon.size(), QSize(n, n));
        }
    }

    void validatorsPass_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        const QString apps = root_.filePath("usr/share/applications/");
        QTest::newRow("recorder entry")
            << "desktop-file-validate" << QStringList{apps + "com.quorilo.Recorder.desktop"};
        QTest::newRow("player entry")
            << "desktop-file-validate" << QStringList{apps + "com.quorilo.Player.desktop"};
        QTest::newRow("metainfo") << "appstreamcli"
                                  << QStringList{
                                         "validate", "--no-net",
                                         root_.filePath("usr/share/metainfo/"
                                                        "com.quorilo.Recorder.metainfo.xml")};
        QTest::newRow("lintian") << "lintian"
                                 << QStringList{"--fail-on", "error", "--allow-root", deb_};
    }
    void validatorsPass() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        int code = -1;
        const QString out = run(program, args, &code);
        QVERIFY2(code == 0, qPrintable(out));
    }

    // The first start seeds the watermark picture; the next one reads it there,
    // records into the recordings folder, and its list deletes there.
    void recorderKeepsTheUserFilesInTheirPlace_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("system");
        QTest::newRow("package, read-only") << "package" << true;
        QTest::newRow("read-only copy without marker") << "read-only" << true;
        QTest::newRow("portable copy") << "portable" << false;
    }
    void recorderKeepsTheUserFilesInTheirPlace() {
        QFETCH(QString, how);
        QFETCH(bool, system);
        QTemporaryDir copy;
        QString programs = programs_;
        QString command = launcherCommand(root_.path(), "com.quorilo.Recorder.desktop");
        if (how != "package") {
            programs = unmarkedCopy(copy);
            QVERIFY(!programs.isEmpty());
            command = programs + "/tvxrec";
        }
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (system) {
            readOnly = std::make_unique<ReadOnlyFolder>(programs);
            if (!privateMounts && !readOnly->readOnly())
                QSKIP("root without a mount namespace of its own can write any folder");
            QVERIFY(readOnly->readOnly());
        }
        User user;
        const QString recordingsFolder = system ? user.videos() + "/Quorilo" : programs + "/mp4";
        const QString picture = (system ? user.data() : programs) + "/logo.png";

        {
            Program recorder(command, user.environment());
            QVERIFY(!recorder.window(kMainTitle).isEmpty());
            // The folder exists only where no permission message stopped its making.
            QVERIFY(waitFor([&] { return QFileInfo(recordingsFolder).isDir(); }));
            QCOMPARE(fileBytes(picture), fileBytes(programs_ + "/logo.png"));
            QVERIFY(recorder.ends());
        }
        QCOMPARE(QFileInfo::exists(user.data()), system);
        QCOMPARE(QFileInfo::exists(user.videos()), system);
        // Seeded through a temporary file that does not stay behind.
        const QStringList seeded = system ? QStringList{"logo.png"} : QStringList{};
        QCOMPARE(QDir(user.data()).entryList(QDir::Files | QDir::Hidden), seeded);

        // A picture of the user's own, to be found in the recording.
        const QRgb mark = qRgb(230, 20, 200);
        QImage own(60, 40, QImage::Format_RGB32);
        own.fill(mark);
        QVERIFY(own.save(picture));

        Program recorder(command, user.environment());
        const QString window = recorder.window(kMainTitle);
        QVERIFY(!window.isEmpty());
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QPoint content =
            windowOrigin(window) +
            QPoint(contentBoxLeft(screen->geometry().width(), TfrmConverter::kContentWidth), 0);
        click(content + kStartPicture, 1);
        QVERIFY2(
            waitFor([&] { return windowOf(recorder.process.processId(), kMainTitle).isEmpty(); },
                    30000),
            "the recording does not start");
        QTest::qWait(2000);
        kb_.tap(XK_Escape);
        QVERIFY(waitFor(
            [&] {
                const QStringList files = recordings(recordingsFolder);
                return files.size() == 1 && files.first().endsWith(".mp4");
            },
            120000));
        const QString mp4 = recordingsFolder + "/" + recordings(recordingsFolder).first();

        const QImage frame = lastFrame(mp4);
        QCOMPARE(frame.size(), screen->geometry().size());
        const WatermarkPosition at =
            watermarkPosition(frame.width(), frame.height(), own.width(), own.height());
        QVERIFY(near(frame.pixel(at.left + own.width() / 2, at.top + own.height() / 2), mark));

        QVERIFY(!recorder.window(kMainTitle).isEmpty());
        click(content + kFirstRecording, 1);
        const auto windows = [&] {
            return xdotool({"search", "--onlyvisible", "--pid",
                            QString::number(recorder.process.processId())})
                .size();
        };
        const qsizetype before = windows();
        click(content + kFirstRecording, 3);
        QVERIFY2(waitFor([&] { return windows() > before; }, 15000),
                 "the list's menu does not open");
        for (int i = 0; i < kDeleteMenuLine; ++i)
            kb_.tap(XK_Down);
        kb_.tap(XK_Return);
        QVERIFY2(waitFor([&] { return recordings(recordingsFolder).isEmpty(); }, 15000),
                 "the list's 删除 did not delete the recording");
        QVERIFY(recorder.ends());
    }

    // The player's launcher starts it in the recordings folder of a system
    // installation: the player lists its working folder.
    void playerLauncherStartsInTheRecordingsFolder() {
        User user;
        Program player(launcherCommand(root_.path(), "com.quorilo.Player.desktop"),
                       user.environment());
        QVERIFY(!player.window("Talvex").isEmpty());
        const QString proc = "/proc/" + QString::number(player.process.processId());
        QCOMPARE(QFileInfo(proc + "/exe").symLinkTarget(),
                 QFileInfo(programs_ + "/tvxplay").canonicalFilePath());
        QCOMPARE(QFileInfo(proc + "/cwd").symLinkTarget(), user.videos() + "/Quorilo");
        QVERIFY(player.ends());
    }
};

TVX_TEST_MAIN(TestPackage)
#include "test_package.moc"
