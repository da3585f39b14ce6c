// Dragging one layer over a 1920 × 1080 canvas of 30 mixed layers: pictures
// with alpha, shapes with gradients and soft shadows, text. Each mouse move is
// followed by its redraw, as the event loop would run it; prints the press,
// the first move and the median and worst of the others. Each time is given
// as elapsed time and as the processor time of this thread, which other
// programs busy on the machine do not inflate. Then one repaint of a magnifier
// at growing zooms.
// Run on a desktop: scripts/with-desktop build/bin/layers_bench

#include "imageenview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int moves = 300;

QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(30, 60, 120));
    g.setColorAt(1, QColor(220, 180, 90));
    p.fillRect(image.rect(), g);
    return image;
}

QImage spot(int w, int h, const QColor &color) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QRadialGradient g(w / 2.0, h / 2.0, std::min(w, h) / 2.0);
    g.setColorAt(0, color);
    g.setColorAt(1, Qt::transparent);
    p.fillRect(image.rect(), g);
    return image;
}

void fill(TImageEnView &view) {
    TIELayer &bg = view.Layers(0);
    bg.Picture = photo(1920, 1080);
    bg.Width = 1920;
    bg.Height = 1080;
    for (int i = 0; i < 30; ++i) {
        const TIELayerKind kind = i % 3 == 0 ? ielkImage : i % 3 == 1 ? ielkShape : ielkText;
        TIELayer &l = view.Layers(view.LayersAdd(kind));
        l.PosX = 60 * i % 1600;
        l.PosY = 35 * i % 800;
        l.Width = 320;
        l.Height = 220;
        switch (kind) {
        case ielkImage:
            l.Picture = spot(320, 220, QColor::fromHsv(i * 12, 200, 230));
            break;
        case ielkShape:
            l.Shape = i * 7 % 100;
            l.FillColor = QColor::fromHsv(i * 12, 180, 240);
            l.FillColor2 = Qt::white;
            l.FillGradient = i % 6;
            l.SoftShadowEnabled = true;
            break;
        default:
            l.Text = QStringLiteral("水印 Quorilo %1").arg(i);
            l.FontSize = 28;
            l.FontColor = Qt::white;
            l.SoftShadowEnabled = i % 2 == 0;
            break;
        }
    }
    view.Update();
}

void mouse(TImageEnView &view, QEvent::Type type, QPoint at) {
    QMouseEvent e(
        type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &e);
}

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Elapsed and processor milliseconds of one step.
struct Took {
    double wall;
    double cpu;
};

Took timed(const std::function<void()> &step) {
    QElapsedTimer clock;
    const double cpu = threadMs();
    clock.start();
    step();
    return {clock.nsecsElapsed() / 1e6, threadMs() - cpu};
}

void report(const char *what, std::vector<double> times) {
    const auto worst = std::max_element(times.begin(), times.end());
    const long worstMove = worst - times.begin() + 2;
    std::sort(times.begin(), times.end());
    std::printf("  %s: median %.2f ms, worst %.2f ms (move %ld), %zu over 16 ms\n", what,
                times[times.size() / 2], times.back(), worstMove,
                size_t(std::count_if(times.begin(), times.end(), [](double t) { return t > 16; })));
}

// Drags a layer, selected by the press, there and back. The first move goes
// past the drag distance, so that it starts the drag.
void dragAndReport(TImageEnView &view, const char *what, int layer,
                   const std::function<void()> &redraw) {
    QPoint at = view.canvasToView(QRectF(view.Layers(layer).rect()).center()).toPoint();
    const QPoint start = at;
    const Took press = timed([&] {
        mouse(view, QEvent::MouseButtonPress, at);
        redraw();
    });
    const QPoint pastDragDistance(QApplication::startDragDistance() + 1, 0);
    std::vector<Took> took;
    for (int i = 0; i < moves; ++i) {
        at += i == 0 ? pastDragDistance : QPoint(i <= moves / 2 ? 4 : -4, i <= moves / 2 ? 2 : -2);
        took.push_back(timed([&] {
            mouse(view, QEvent::MouseMove, at);
            redraw();
        }));
    }
    mouse(view, QEvent::MouseButtonRelease, at);
    view.Undo();
    if (view.canvasToView(QRectF(view.Layers(layer).rect()).center()).toPoint() != start)
        std::printf("undo did not bring the layer back\n");
    std::printf("%s:\n  press (selects the layer; composes the layers under and over it unless "
                "they are kept from before): "
                "%.2f ms, processor %.2f ms\n  first move (starts the drag): %.2f ms, processor "
                "%.2f ms\n",
                what, press.wall, press.cpu, took.front().wall, took.front().cpu);
    std::vector<double> wall, cpu;
    for (size_t i = 1; i < took.size(); ++i) {
        wall.push_back(took[i].wall);
        cpu.push_back(took[i].cpu);
    }
    std::printf("  %zu further moves\n", wall.size());
    report("elapsed", wall);
    report("processor", cpu);
}

// A picture layer over the whole background magnifying the canvas, the view
// zoomed in with the zoom filter: one repaint at each scale.
void magnifierAndReport(TImageEnView &view) {
    TIELayer &lens = view.Layers(view.LayersAdd(ielkImage));
    lens.PosX = lens.PosY = 0;
    lens.Width = 1920;
    lens.Height = 1080;
    lens.Magnify = {true, 2, iemEllipse, iemCanvas};
    view.setZoomFilter(rfLanczos3);
    view.Update();
    std::printf("a magnifier of the canvas over the whole view, one repaint:\n");
    for (const double zoom : {1.0, 4.0, 8.0, 16.0, 32.0}) {
        view.setZoom(zoom);
        // The first repaint at a scale draws the layers at it; the next one
        // finds them drawn.
        const Took first = timed([&] { view.repaint(); });
        const Took again = timed([&] { view.repaint(); });
        std::printf("  zoomed %g times: %.2f ms, processor %.2f ms; again %.2f ms, processor "
                    "%.2f ms\n",
                    zoom, first.wall, first.cpu, again.wall, again.cpu);
    }
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    TImageEnView view;
    view.resize(1920, 1080);
    view.setMouseInteract(miMoveLayers | miResizeLayers);
    fill(view);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!view.windowHandle() || !view.windowHandle()->isExposed() || wait.elapsed() < 500)
        app.processEvents();

    // The middle layer, a shape with gradient and shadow.
    dragAndReport(view, "redrawing the whole view", 15, [&] { view.repaint(); });
    // The redraw the event loop runs next, of the region the move marked.
    const auto changed = [&] { QCoreApplication::sendPostedEvents(&view, QEvent::UpdateRequest); };
    dragAndReport(view, "redrawing what changed", 15, changed);
    // Twice as large, drawn at the view's scale: a picture layer in view.
    view.setZoomFilter(rfLanczos3);
    view.setZoom(2.0);
    view.repaint();
    dragAndReport(view, "zoomed 2 times, drawn sharp, redrawing what changed", 6, changed);
    magnifierAndReport(view);
    return 0;
}
