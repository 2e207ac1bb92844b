// A full-size screenshot from the simulated phone through the real adb server:
// the raw transfer alone, the whole screenshot (transfer and decoding), and the
// decoding against Qt's own converter, all measured in this run.
#include "device/framebufferdecoder.h"
#include "device/threadscreenshot.h"
#include "support/adbserver.h"
#include "support/framebufferreference.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int frameWidth = 1080;
constexpr int frameHeight = 2400;
constexpr int rounds = 7;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMs(const std::function<bool()> &run, bool *ok)
{
    QElapsedTimer clock;
    clock.start();
    *ok = run() && *ok;
    return clock.nsecsElapsed() / 1e6;
}

bool verdict(const char *what, double value, bool met, const char *goal)
{
    std::printf("%-44s %8.2f   %s (%s)\n", what, value, met ? "met" : "MISSED", goal);
    return met;
}

} // namespace

int main(int argc, char *argv[])
{
    lumbra::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    AdbServer adb;
    if (!adb.isRunning()) {
        std::fprintf(stderr, "adb server did not start\n");
        return 1;
    }
    SimPhone phone;
    if (!phone.isRunning() || !phone.waitAttached()) {
        std::fprintf(stderr, "simulated phone did not attach\n");
        return 1;
    }
    phone.config({{"framebuffer", QJsonObject{{"width", frameWidth}, {"height", frameHeight},
                                               {"format", "RGBA8888"}}}});

    ThreadScreenshot thread;
    FramebufferFormat format;
    QByteArray pixels;
    QString error;
    bool ok = thread.fetch(&format, &pixels, &error); // warm-up, and the pixels to decode
    if (!ok) {
        std::fprintf(stderr, "no frame: %s\n", qPrintable(error));
        return 1;
    }

    // Raw and full alternate so that both see the same machine load.
    std::vector<double> raw, full;
    for (int i = 0; i < rounds; ++i) {
        raw.push_back(timeMs([&] {
            FramebufferFormat f;
            QByteArray p;
            return thread.fetch(&f, &p, &error);
        }, &ok));
        full.push_back(timeMs([&] {
            QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
            thread.start();
            return got.wait(30000) && thread.wait(30000);
        }, &ok));
    }
    if (!ok) {
        std::fprintf(stderr, "a screenshot failed: %s\n", qPrintable(error));
        return 1;
    }

    // The decoders on the same frame: the fast path (the frame's own buffer,
    // handed over as the thread does), Qt's own converter from the raw frame
    // wrapped in an image of its format (what the program would get without a
    // decoder of its own), and, for information, the per-pixel rule.
    std::vector<double> fast, qt, generic, reference;
    QImage a, b, c, d;
    for (int i = 0; i < 5; ++i) {
        bool dummy = true;
        QByteArray own(pixels.constData(), pixels.size());
        fast.push_back(timeMs([&] { a = FramebufferDecoder::decode(std::move(own), format); return true; }, &dummy));
        qt.push_back(timeMs([&] {
            const QImage wrapped(reinterpret_cast<const uchar *>(pixels.constData()), frameWidth, frameHeight,
                                 frameWidth * 4, QImage::Format_RGBA8888);
            b = wrapped.convertToFormat(QImage::Format_RGB32);
            return true;
        }, &dummy));
        generic.push_back(timeMs([&] { c = FramebufferDecoder::decodeGeneric(pixels, format); return true; }, &dummy));
        if (i < 3)
            reference.push_back(timeMs([&] { d = lumbra::test::referenceDecode(pixels, format); return true; }, &dummy));
    }
    // The frame's alpha is not shown: compare what is.
    if (a != d || c != d || b.convertToFormat(QImage::Format_RGB32) != d) {
        std::fprintf(stderr, "decoders disagree\n");
        return 1;
    }

    const double megapixels = double(frameWidth) * frameHeight / 1e6;
    std::printf("frame %dx%d RGBA8888, %.1f MB, median of %d rounds\n", frameWidth, frameHeight,
                pixels.size() / 1e6, rounds);
    std::printf("%-44s %8.2f ms\n", "raw framebuffer transfer", median(raw));
    std::printf("%-44s %8.2f ms\n", "full screenshot (transfer + decode)", median(full));
    std::printf("%-44s %8.2f ms  (%.0f Mpixel/s)\n", "decode, fast path", median(fast),
                megapixels / median(fast) * 1000);
    std::printf("%-44s %8.2f ms  (%.0f Mpixel/s)\n", "decode, Qt convertToFormat (baseline)", median(qt),
                megapixels / median(qt) * 1000);
    std::printf("%-44s %8.2f ms  (%.0f Mpixel/s)\n", "decode, per-pixel rule into scan lines",
                median(generic), megapixels / median(generic) * 1000);
    std::printf("%-44s %8.2f ms  (%.0f Mpixel/s)\n", "decode, per-pixel rule with setPixel",
                median(reference), megapixels / median(reference) * 1000);
    bool met = verdict("ratio full / raw", median(full) / median(raw), median(full) <= 1.2 * median(raw),
                       "goal <= 1.2");
    met = verdict("ratio Qt convertToFormat / fast", median(qt) / median(fast), median(qt) >= 1.0 * median(fast),
                  "goal >= 1.0") && met;
    std::printf("%-44s %8.2f   (for information)\n", "ratio per-pixel rule (setPixel) / fast",
                median(reference) / median(fast));
    return met ? 0 : 1;
}
