// The option-string parser on its own: words, tool options, library options.

#include "ffoptions.h"

#include <QtTest>

using namespace tvx::ff;

// Runs each parser entry point on literal option strings and checks the split words, the filled
// option fields and the wording of errors.
class TestFFOptions : public QObject {
    Q_OBJECT

private slots:
    void splitsLikeAShell_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("blanks") << "  -b:a 64k\t-r  25 " << QStringList{"-b:a", "64k", "-r", "25"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("single quotes")
            << "-vf 'scale=1:2, hflip'" << QStringList{"-vf", "scale=1:2, hflip"};
        // The source text is 'a\"b' in single quotes, so the backslash survives and the result is
        // one word, a\"b.
        QTest::newRow("single quotes keep backslashes") << "'a\\\"b'" << QStringList{"a\\\"b"};
        QTest::newRow("double quotes") << "-metadata \"title=a \\\"b\\\" \\\\ \\x\""
                                       << QStringList{"-metadata", "title=a \"b\" \\ \\x"};
        // The pieces a, 'b c', "d e" and f touch with no blank between them, so they join into the
        // single word "ab cd ef".
        QTest::newRow("joined parts") << "a'b c'\"d e\"f" << QStringList{"ab cd ef"};
        // A pair of quotes with nothing inside still produces a word, the empty string, so the
        // result has three words.
        QTest::newRow("empty word") << "-x '' y" << QStringList{"-x", "", "y"};
        QTest::newRow("escaped blank") << "a\\ b c" << QStringList{"a b", "c"};
        QTest::newRow("unicode") << "-title '录屏 1'" << QStringList{"-title", "录屏 1"};
    }

    void splitsLikeAShell() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QStringList got;
        QString error;
        // The error text is shown when a row fails, so a wrong split can be diagnosed from the
        // test log.
        QVERIFY2(splitArguments(text, &got, &error), qPrintable(error));
        QCOMPARE(got, words);
    }

    // These three inputs end while a quote or an escape is still open, so the splitter must reject
    // them.
    void refusesBrokenQuoting_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("open single") << "-vf 'hflip";
        QTest::newRow("open double") << "-vf \"hflip";
        QTest::newRow("trailing backslash") << "-vf hflip\\";
    }

    void refusesBrokenQuoting() {
        QFETCH(QString, text);
        QStringList got;
        QString error;
        QVERIFY(!splitArguments(text, &got, &error));
        // Each failure must come with a non-empty reason, not just a false result.
        QVERIFY(!error.isEmpty());
    }

    void parsesTheRecorderProfile() {
        OutputOptions o;
        QString error;
        QVERIFY2(parseOutputOptions(QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn"), &o, &error),
                 qPrintable(error));
        QCOMPARE(o.frameRate.num, 25);
        QCOMPARE(o.frameRate.den, 1);
        QVERIFY(o.noSubtitles);
        QVERIFY(!o.noAudio && !o.noVideo);
        // Only -b:a and -b:v become library options, both stored under the plain name "b" and told
        // apart by their stream specifier. The -r and -sn options are consumed into their own
        // fields instead.
        QCOMPARE(o.libraryOptions.size(), size_t(2));
        QCOMPARE(o.libraryOptions[0].name, QStringLiteral("b"));
        QCOMPARE(o.libraryOptions[0].value, QStringLiteral("64k"));
        QVERIFY(o.libraryOptions[0].streams.matches(AVMEDIA_TYPE_AUDIO, 0, 1));
        QVERIFY(!o.libraryOptions[0].streams.matches(AVMEDIA_TYPE_VIDEO, 0, 0));
        QVERIFY(o.libraryOptions[1].streams.matches(AVMEDIA_TYPE_VIDEO, 0, 0));
        // The bitrate option is classed as a codec option, which is checked with the codec flag.
        QVERIFY(o.libraryOptions[0].codec);
    }

    void parsesToolOptions() {
        OutputOptions o;
        QString error;
        QVERIFY2(parseOutputOptions(QStringLiteral("-vcodec libx264 -c:a copy -s hd720 -ar 48000 "
                                                   "-ac 2 -ss 1:02.5 -t 10 -f mp4 -vf hflip -af "
                                                   "volume=2 -vn -an -r 30000/1001 -vb 1M -ab 96k"),
                                    &o, &error),
                 qPrintable(error));
        // The size name hd720 expands to 1280 by 720.
        QCOMPARE(o.width, 1280);
        QCOMPARE(o.height, 720);
        QCOMPARE(o.sampleRate, 48000);
        QCOMPARE(o.channels, 2);
        // The start time 1:02.5 is 62.5 seconds, which is 62500000 microseconds. The duration of
        // 10 seconds is 10000000 microseconds.
        QCOMPARE(o.startUs, 62500000);
        QCOMPARE(o.durationUs, 10000000);
        QCOMPARE(o.format, QStringLiteral("mp4"));
        QCOMPARE(o.videoFilters, QStringLiteral("hflip"));
        QCOMPARE(o.audioFilters, QStringLiteral("volume=2"));
        QVERIFY(o.noVideo && o.noAudio);
        // The rate 30000/1001 is kept as an exact fraction rather than being rounded.
        QCOMPARE(o.frameRate.num, 30000);
        QCOMPARE(o.frameRate.den, 1001);
        QCOMPARE(o.codecFor(AVMEDIA_TYPE_VIDEO, 0, 0)->value, QStringLiteral("libx264"));
        QCOMPARE(o.codecFor(AVMEDIA_TYPE_AUDIO, 0, 1)->value, QStringLiteral("copy"));
        // No subtitle codec was given, so codecFor returns null for that stream.
        QVERIFY(!o.codecFor(AVMEDIA_TYPE_SUBTITLE, 0, 2));
        QCOMPARE(o.libraryOptions.size(), size_t(2));
        // The -vb option is stored under the library name "b", but it keeps the spelling the user
        // typed so that errors can quote it.
        QCOMPARE(o.libraryOptions[0].option, QStringLiteral("-vb"));
        QCOMPARE(o.libraryOptions[0].name, QStringLiteral("b"));
    }

    // The option -c copy applies to every stream. The later -c:v overrides it for video only, so
    // audio still maps to copy.
    void laterCodecChoiceWins() {
        OutputOptions o;
        QString error;
        QVERIFY(parseOutputOptions(QStringLiteral("-c copy -c:v libx264"), &o, &error));
        QCOMPARE(o.codecFor(AVMEDIA_TYPE_VIDEO, 0, 0)->value, QStringLiteral("libx264"));
        QCOMPARE(o.codecFor(AVMEDIA_TYPE_AUDIO, 0, 1)->value, QStringLiteral("copy"));
    }

    void knowsLibraryOptions() {
        OutputOptions o;
        QString error;
        QVERIFY2(parseOutputOptions(QStringLiteral("-preset:v fast -movflags +faststart -g 50"), &o,
                                    &error),
                 qPrintable(error));
        // The -preset:v and -g options are codec options, while -movflags is a format option. Each
        // entry sets exactly one of the two flags.
        QCOMPARE(o.libraryOptions.size(), size_t(3));
        QVERIFY(o.libraryOptions[0].codec);
        QVERIFY(!o.libraryOptions[0].format);
        QVERIFY(o.libraryOptions[1].format);
        QVERIFY(!o.libraryOptions[1].codec);
        QVERIFY(o.libraryOptions[2].codec);
    }

    void parsesInputOptions() {
        InputOptions o;
        QString error;
        // An empty string parses successfully and leaves the start time unset, at kNoTime.
        QVERIFY(parseInputOptions(QString(), &o, &error));
        QCOMPARE(o.startUs, kNoTime);
        QVERIFY(parseInputOptions(QStringLiteral("-f asf -ss 3 -t 2.5"), &o, &error));
        QCOMPARE(o.format, QStringLiteral("asf"));
        QCOMPARE(o.startUs, 3000000);
        QCOMPARE(o.durationUs, 2500000);
        // Output-only options mean nothing on an input.
        QVERIFY(!parseInputOptions(QStringLiteral("-vf hflip"), &o, &error));
        // The error names the refused option in single quotes. The rows below rely on this format.
        QVERIFY(error.contains(QLatin1String("'-vf'")));
    }

    // Each row gives text that must fail and a substring the error must contain. The substring is
    // usually the offending word in single quotes.
    void refusesBadOptions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("unknown") << "-b:a 64k -frobnicate 1"
                                 << "'-frobnicate'";
        QTest::newRow("missing value") << "-r 25 -b:v"
                                       << "'-b:v'";
        QTest::newRow("missing tool value") << "-s"
                                            << "'-s'";
        QTest::newRow("bad rate") << "-r fast"
                                  << "'-r'";
        // A frame rate of zero and a duration of zero are refused, as are a fractional sample rate
        // and a negative channel count.
        QTest::newRow("zero rate") << "-r 0"
                                   << "'-r'";
        QTest::newRow("bad size") << "-s big"
                                  << "'-s'";
        QTest::newRow("bad sample rate") << "-ar 44.1k"
                                         << "'-ar'";
        QTest::newRow("bad channels") << "-ac -2"
                                      << "'-ac'";
        QTest::newRow("bad time") << "-ss soon"
                                  << "'-ss'";
        QTest::newRow("zero duration") << "-t 0"
                                       << "'-t'";
        QTest::newRow("bad pixel format") << "-pix_fmt rainbow"
                                          << "'-pix_fmt'";
        // The :x suffix is not a recognised stream type. The -f option is file-wide, so it takes
        // no specifier, and -r refuses an audio specifier.
        QTest::newRow("bad specifier") << "-b:x 1M"
                                       << "'-b:x'";
        QTest::newRow("specifier on a file option") << "-f:v mp4"
                                                    << "'-f:v'";
        QTest::newRow("wrong type for rate") << "-r:a 25"
                                             << "'-r:a'";
        QTest::newRow("filter without type") << "-filter hflip"
                                             << "'-filter'";
        // The extra word 30 follows an option that has already taken its value, so the error names
        // the word itself.
        QTest::newRow("stray word") << "-r 25 30"
                                    << "'30'";
        QTest::newRow("lone dash") << "-"
                                   << "'-'";
        // A quoting error from the splitter passes through the option parser, and its message
        // mentions the quote.
        QTest::newRow("quoting") << "-vf 'hflip"
                                 << "quote";
    }

    void refusesBadOptions() {
        QFETCH(QString, text);
        QFETCH(QString, named);
        OutputOptions o;
        QString error;
        QVERIFY(!parseOutputOptions(text, &o, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }
};

// This test runs without a GUI application object, since the parser needs no windowing.
QTEST_GUILESS_MAIN(TestFFOptions)
#include "test_ffoptions.moc"
