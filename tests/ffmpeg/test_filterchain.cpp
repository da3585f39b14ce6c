// The filter chain of a converted stream, from the options alone: no
// conversion runs.

#include "ffcommon.h"
#include "filterchain.h"

#include <QSize>
#include <QtTest>

using namespace tvx::ff;

// Data-driven test: Qt Test runs chainFromOptions once for each row that chainFromOptions_data
// adds, with the columns fetched by name.
class TestFilterChain : public QObject {
    Q_OBJECT

private slots:
    void chainFromOptions_data();
    void chainFromOptions();
};

// Times are in microseconds and the chain prints them in seconds. For example, startUs 2000000 and
// endUs 5000000 give trim=start=2.000000:end=5.000000 and then setpts=PTS-2.000000/TB, which
// shifts the kept part back to zero.
void TestFilterChain::chainFromOptions_data() {
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QString>("options");
    QTest::addColumn<qint64>("startUs");
    QTest::addColumn<qint64>("endUs");
    QTest::addColumn<bool>("trimBeforeStart");
    QTest::addColumn<QSize>("openSize"); // valid: the encoder is open at this size
    QTest::addColumn<QString>("chain");

    // An endUs of kNoTime leaves the window open, so those rows expect a trim with no end, or no
    // trim at all.
    const qint64 open = kNoTime;
    QTest::newRow("video, no options")
        << "mpeg4"
        << "" << qint64(0) << open << false << QSize() << "format=pix_fmts=yuv420p";
    QTest::newRow("size and frame rate")
        << "mpeg4"
        << "-s 640x360 -r 25" << qint64(0) << open << false << QSize()
        << "scale=640:360,format=pix_fmts=yuv420p,fps=25/1:start_time=0";
    QTest::newRow("the user's filters first, then the pixel format")
        << "mpeg4"
        << "-vf hflip -pix_fmt yuv444p" << qint64(0) << open << false << QSize()
        << "hflip,format=pix_fmts=yuv444p";
    QTest::newRow("a part of the time line")
        << "mpeg4"
        << "" << qint64(2000000) << qint64(5000000) << false << QSize()
        << "trim=start=2.000000:end=5.000000,setpts=PTS-2.000000/TB,format=pix_fmts=yuv420p";
    // With trimBeforeStart set, a start of 0 still yields trim=start=0.000000, but with no setpts
    // and no end.
    QTest::newRow("sought to the start") << "mpeg4"
                                         << "" << qint64(0) << open << true << QSize()
                                         << "trim=start=0.000000,format=pix_fmts=yuv420p";
    // A valid openSize wins over the options: -s 640x360 is asked for, but the chain scales to the
    // open encoder's 320x240.
    QTest::newRow("rebuilt for an open encoder")
        << "mpeg4"
        << "-s 640x360" << qint64(0) << open << false << QSize(320, 240)
        << "scale=320:240,format=pix_fmts=yuv420p";
    QTest::newRow("sound rate and channels")
        << "aac"
        << "-ar 44100 -ac 1" << qint64(0) << open << false << QSize()
        << "aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=mono";
    QTest::newRow("sound filters and an end")
        << "aac"
        << "-af volume=2 -ar 48000 -ac 2" << qint64(0) << qint64(3000000) << false << QSize()
        << "atrim=start=0.000000:end=3.000000,volume=2,aformat=sample_fmts=fltp:sample_rates="
           "48000:channel_layouts=stereo";
}

void TestFilterChain::chainFromOptions() {
    QFETCH(QString, encoder);
    QFETCH(QString, options);
    QFETCH(qint64, startUs);
    QFETCH(qint64, endUs);
    QFETCH(bool, trimBeforeStart);
    QFETCH(QSize, openSize);
    QFETCH(QString, chain);

    OutputPlan plan;
    QString error;
    // The option string must parse before any chain is built; on failure the parser's error text
    // is shown.
    QVERIFY2(parseOutputOptions(options, &plan.options, &error), qPrintable(error));
    plan.windowStartUs = startUs;
    plan.windowEndUs = endUs;
    const AVCodec *codec = avcodec_find_encoder_by_name(encoder.toUtf8().constData());
    QVERIFY(codec);
    // The context stays null unless openSize is valid, so the other rows pass a null context in
    // the spec.
    CodecContextPtr context;
    if (openSize.isValid()) {
        context.reset(avcodec_alloc_context3(codec));
        context->width = openSize.width();
        context->height = openSize.height();
        // The open context's pixel format is fixed at yuv420p, which is the format these rows
        // expect in the chain.
        context->pix_fmt = AV_PIX_FMT_YUV420P;
    }
    const ChainSpec spec{plan, trimBeforeStart, codec, context.get()};
    // The encoder's media type picks the builder: mpeg4 rows go through videoFilterChain and aac
    // rows through audioFilterChain.
    QCOMPARE(codec->type == AVMEDIA_TYPE_VIDEO ? videoFilterChain(spec) : audioFilterChain(spec),
             chain);
}

QTEST_APPLESS_MAIN(TestFilterChain)
#include "test_filterchain.moc"
