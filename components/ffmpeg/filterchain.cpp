/*
 * Builds the FFmpeg filter-graph text for a converted video or audio stream. The chain starts with
 * an optional trim and timestamp shift for the time window, then adds the user's filters. Size and
 * format constraints come next, taken from the open encoder when there is one, else from the
 * output options or the codec's supported lists. Items are joined with commas, and an empty chain
 * becomes the pass-through filter null or anull.
 */
#include "filterchain.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include <QStringList>

namespace tvx::ff {

namespace {

// Microseconds as seconds with six decimals: 1500000 gives "1.500000".
QString secondsText(int64_t us) {
    return QString::number(double(us) / AV_TIME_BASE, 'f', 6);
}

// In filter options, '|' separates the alternatives of a list.
QString join(const QStringList &items) {
    return items.join(QLatin1Char('|'));
}

// Cuts the stream to the converted part and makes it start at 0.
QStringList timeWindowFilters(const ChainSpec &spec, const QString &trim, const QString &setpts) {
    const int64_t start = spec.output.windowStartUs;
    const int64_t end = spec.output.windowEndUs;
    // Nothing to cut: no forced trim, no start after 0 and no end.
    if (!spec.trimBeforeStart && start <= 0 && end == kNoTime)
        return {};
    // Example: a window from 2 s to 10 s gives
    // "trim=start=2.000000:end=10.000000,setpts=PTS-2.000000/TB".
    QStringList args{QStringLiteral("start=") + secondsText(start)};
    if (end != kNoTime)
        args << QStringLiteral("end=") + secondsText(end);
    QStringList chain{trim + QLatin1Char('=') + args.join(QLatin1Char(':'))};
    // The shift is added only when the start is after 0; a forced trim from 0 needs none.
    if (start > 0)
        chain << setpts + QStringLiteral("=PTS-%1/TB").arg(secondsText(start));
    return chain;
}

} // namespace

QString videoFilterChain(const ChainSpec &spec) {
    QStringList chain = timeWindowFilters(spec, QStringLiteral("trim"), QStringLiteral("setpts"));
    const OutputOptions &o = spec.output.options;
    if (!o.videoFilters.isEmpty())
        chain << o.videoFilters;
    // An open encoder's size wins, so a chain rebuilt mid-stream keeps the frames the encoder was
    // opened for. Otherwise o.height is used as given next to a positive o.width.
    if (spec.openEncoder)
        chain << QStringLiteral("scale=%1:%2")
                     .arg(spec.openEncoder->width)
                     .arg(spec.openEncoder->height);
    else if (o.width > 0)
        chain << QStringLiteral("scale=%1:%2").arg(o.width).arg(o.height);
    QStringList formats;
    if (spec.openEncoder)
        formats << QLatin1String(av_get_pix_fmt_name(spec.openEncoder->pix_fmt));
    else if (!o.pixelFormat.isEmpty())
        formats << o.pixelFormat;
    else if (const AVPixelFormat *f = spec.codec->pix_fmts)
        for (; *f != AV_PIX_FMT_NONE; ++f)
            formats << QLatin1String(av_get_pix_fmt_name(*f));
    if (!formats.isEmpty())
        chain << QStringLiteral("format=pix_fmts=") + join(formats);
    if (o.frameRate.num > 0)
        // Starting at 0 repeats a first frame that comes late, as the
        // ffmpeg tool's constant frame rate does.
        chain << QStringLiteral("fps=%1/%2:start_time=0").arg(o.frameRate.num).arg(o.frameRate.den);
    return chain.isEmpty() ? QStringLiteral("null") : chain.join(QLatin1Char(','));
}

QString audioFilterChain(const ChainSpec &spec) {
    QStringList chain = timeWindowFilters(spec, QStringLiteral("atrim"), QStringLiteral("asetpts"));
    const OutputOptions &o = spec.output.options;
    if (!o.audioFilters.isEmpty())
        chain << o.audioFilters;
    const AVCodec *codec = spec.codec;
    QStringList formats, rates, layouts;
    // With an open encoder, each list holds exactly the one value it was opened with.
    if (spec.openEncoder) {
        formats << QLatin1String(av_get_sample_fmt_name(spec.openEncoder->sample_fmt));
        rates << QString::number(spec.openEncoder->sample_rate);
        layouts << channelLayoutName(spec.openEncoder->ch_layout);
    } else {
        // Otherwise the sample formats always come from the codec's list.
        if (const AVSampleFormat *f = codec->sample_fmts)
            for (; *f != AV_SAMPLE_FMT_NONE; ++f)
                formats << QLatin1String(av_get_sample_fmt_name(*f));
        if (o.sampleRate > 0)
            rates << QString::number(o.sampleRate);
        else if (const int *r = codec->supported_samplerates)
            for (; *r; ++r)
                rates << QString::number(*r);
        if (o.channels > 0) {
            // The default layout for the option's channel count; it is uninitialised after naming
            // to release what it holds.
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, o.channels);
            layouts << channelLayoutName(layout);
            av_channel_layout_uninit(&layout);
        } else if (const AVChannelLayout *l = codec->ch_layouts) {
            // The codec's layout list ends with an entry of zero channels.
            for (; l->nb_channels; ++l)
                layouts << channelLayoutName(*l);
        }
    }
    QStringList args;
    if (!formats.isEmpty())
        args << QStringLiteral("sample_fmts=") + join(formats);
    if (!rates.isEmpty())
        args << QStringLiteral("sample_rates=") + join(rates);
    if (!layouts.isEmpty())
        args << QStringLiteral("channel_layouts=") + join(layouts);
    if (!args.isEmpty())
        chain << QStringLiteral("aformat=") + args.join(QLatin1Char(':'));
    return chain.isEmpty() ? QStringLiteral("anull") : chain.join(QLatin1Char(','));
}

QString channelLayoutName(const AVChannelLayout &layout) {
    // Names longer than the 128-byte buffer come back cut short.
    char name[128] = {};
    AVChannelLayout known{};
    // A layout with unspecified order is replaced by the default layout of its channel count; any
    // other is copied, so the caller's layout is never changed.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&known, layout.nb_channels);
    else
        av_channel_layout_copy(&known, &layout);
    av_channel_layout_describe(&known, name, sizeof name);
    av_channel_layout_uninit(&known);
    return QString::fromUtf8(name);
}

} // namespace tvx::ff
