// The live transcript under load: appending caption rows to the window's caption list while a
// TranscriptView follows it, one row at a time; and the time of the frame that shows a new row
// while rows arrive at 20 a second (one row per 50 ms, each followed by the frame showing it).
// Runs offscreen with the software renderer.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <memory>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace {

constexpr int kRowsAppended = 10'000;
constexpr int kRowsBeforeFrames = 1'000;
constexpr int kFramesMeasured = 200;

const char* const kTranscriptQml = R"(
import QtQuick
import Velsor.Native
import Velsor.Ui
Window {
    width: 1000
    height: 700
    visible: true
    TranscriptView {
        anchors.fill: parent
        rows: App.caption_rows
        follow_newest: true
    }
}
)";

QVariantMap caption(int n) {
  return {{QStringLiteral("mine"), n % 3 == 0},
          {QStringLiteral("original"), QStringLiteral("Caption number %1 as it was heard").arg(n)},
          {QStringLiteral("translation"), QStringLiteral("第 %1 条字幕的译文").arg(n)}};
}

// A window with a transcript that follows the window's caption rows.
struct Transcript {
  velsor::ui::AppWindow app;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;

  Transcript() {
    velsor::ui::prepare_engine(engine, app);
    QQmlComponent component(&engine);
    component.setData(kTranscriptQml, QUrl(QStringLiteral("qrc:/bench/Transcript.qml")));
    root.reset(component.create());
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    QCoreApplication::processEvents();
  }
  QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(root.get()); }
};

void BM_AppendCaptionRows(benchmark::State& state) {
  double per_row_us = 0;
  for (auto _ : state) {
    Transcript transcript;
    QVariantList rows;
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < kRowsAppended; ++n) {
      rows.append(caption(n));
      transcript.app.set_caption_rows(rows);
      QCoreApplication::processEvents();
    }
    per_row_us = static_cast<double>(timer.nsecsElapsed()) / 1e3 / kRowsAppended;
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.SetItemsProcessed(state.iterations() * kRowsAppended);
  state.counters["per_row_us"] = per_row_us;
}
BENCHMARK(BM_AppendCaptionRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame per arriving row: the row is appended, then the window is rendered, which lays
// out the new row and follows it. The simulated clock (20 rows a second) only decides the
// order; the measured time is the frame's own.
void BM_FrameWhileRowsArrive(benchmark::State& state) {
  Transcript transcript;
  QVariantList rows;
  for (int n = 0; n < kRowsBeforeFrames; ++n) rows.append(caption(n));
  transcript.app.set_caption_rows(rows);
  transcript.window()->grabWindow();
  int next = kRowsBeforeFrames;
  for (auto _ : state) {
    rows.append(caption(next++));
    QElapsedTimer timer;
    timer.start();
    transcript.app.set_caption_rows(rows);
    QCoreApplication::processEvents();
    const QImage frame = transcript.window()->grabWindow();
    benchmark::DoNotOptimize(frame.constBits());
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["rows_per_second"] = 20;
}
BENCHMARK(BM_FrameWhileRowsArrive)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramesMeasured);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
