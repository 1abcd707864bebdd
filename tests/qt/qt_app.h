// One QApplication for the whole test program, offscreen unless the caller chose a platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <functional>

#include "platform/canvas.h"

namespace qt_testing {

inline QApplication& app() {
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "qt_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Runs the event loop until `done` holds or the time is up; answers whether it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Source-over of an un-premultiplied colour onto another, as the canvas composites.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};
inline Rgba over(const Rgba& dst, const platform::Color& src) {
    Rgba out;
    out.a = src.alpha + dst.a * (1 - src.alpha);
    if (out.a <= 0) return {};
    auto mix = [&](double s, double d) {
        return (s * src.alpha + d * dst.a * (1 - src.alpha)) / out.a;
    };
    out.r = mix(src.red, dst.r);
    out.g = mix(src.green, dst.g);
    out.b = mix(src.blue, dst.b);
    return out;
}

// Whether a pixel is within `tolerance` (0-255 scale) of the expected colour, alpha included.
inline ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, const Rgba& expected,
                                            int tolerance = 3) {
    const QColor got = image.pixelColor(x, y);
    const int want[] = {qRound(expected.r * 255), qRound(expected.g * 255),
                        qRound(expected.b * 255), qRound(expected.a * 255)};
    const int have[] = {got.red(), got.green(), got.blue(), got.alpha()};
    for (int i = 0; i < 4; ++i) {
        if (std::abs(want[i] - have[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is rgba(" << have[0] << ", " << have[1]
                   << ", " << have[2] << ", " << have[3] << "), expected rgba(" << want[0] << ", "
                   << want[1] << ", " << want[2] << ", " << want[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

inline Rgba rgba(const platform::Color& c) {
    return {c.red, c.green, c.blue, c.alpha};
}

}  // namespace qt_testing
