// Making the sign-in page, as a fresh user's window shows it first: the welcome showcase with
// its demo and the sign-in card, in a 1440 × 900 window. Each iteration makes the page anew and
// draws its first frame; the making and the frame are reported apart (the first iteration pays
// the process's one-time costs: compiled markup, fonts, glyphs). Offscreen, software renderer.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace {

constexpr int kPagesMade = 20;

void report_range(benchmark::State& state, const std::string& name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

const char* const kSignInPageQml = R"(
import QtQuick
import Velsor.Native
import Velsor.Ui
Window {
    width: 1440
    height: 900
    visible: true
    RootState { id: state }
    SignInPage {
        anchors.fill: parent
        root_state: state
    }
}
)";

void BM_SignInPageFirstFrame(benchmark::State& state) {
  velsor::ui::AppWindow app;
  QQmlEngine engine;
  velsor::ui::prepare_engine(engine, app);
  std::vector<double> make_ms, frame_ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QQmlComponent component(&engine);
    component.setData(kSignInPageQml, QUrl(QStringLiteral("qrc:/bench/SignInPageWindow.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
      state.SkipWithError(qPrintable(component.errorString()));
      return;
    }
    const qint64 made = timer.nsecsElapsed();
    const QImage frame = qobject_cast<QQuickWindow*>(root.get())->grabWindow();
    benchmark::DoNotOptimize(frame.constBits());
    const qint64 drawn = timer.nsecsElapsed();
    make_ms.push_back(static_cast<double>(made) / 1e6);
    frame_ms.push_back(static_cast<double>(drawn - made) / 1e6);
    state.SetIterationTime(static_cast<double>(drawn) / 1e9);
    root.reset();
    QCoreApplication::processEvents();
  }
  state.counters["first_make_ms"] = make_ms.front();
  state.counters["first_frame_ms"] = frame_ms.front();
  report_range(state, "make_ms", make_ms);
  report_range(state, "frame_ms", frame_ms);
}
BENCHMARK(BM_SignInPageFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPagesMade);

}  // namespace
