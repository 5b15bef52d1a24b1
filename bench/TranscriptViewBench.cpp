// The caption list in a long meeting: appending 5,000 lines through the model into
// the shown view, and the cost of one more line, of a new width (the panel resized,
// the assistant column opened) and of switching from compact to expanded mode
// after 100, 1,000 and 5,000 lines (none of which must grow with the number of
// lines), each until the list is drawn.
#include "Transcription/TranscriptAssembler.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptRowDelegate.h"
#include "QtBenchmarkMain.h"

#include <QApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>

namespace {

struct ShownTranscript {
    TranscriptAssembler transcript;
    TranscriptListModel model;
    TranscriptRowDelegate delegate;
    TranscriptListView view;
    int next = 0;

    ShownTranscript()
    {
        model.setSource(&transcript);
        view.setModel(&model);
        view.setRowDelegate(&delegate);
        view.resize(560, 300);
        view.show();
        QApplication::processEvents();
    }

    // One finished sentence of another speaker, shown and scrolled to.
    void appendLine()
    {
        TranscriptionEvent event;
        event.text = QStringLiteral("Sentence %1 of the meeting, long enough to wrap once or twice in a caption "
                                    "panel of the usual width.")
                         .arg(next);
        event.isFinal = true;
        event.isEndOfUtterance = true;
        event.speaker = next % 4;
        ++next;
        model.update(transcript.apply(event, QDateTime::currentDateTimeUtc()));
        view.scrollToBottom(false);
        view.viewport()->repaint();
    }
};

void BM_Append5000Lines(benchmark::State& state)
{
    for (auto _ : state) {
        ShownTranscript shown;
        for (int i = 0; i < 5000; ++i)
            shown.appendLine();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_Append5000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneMoreLine(benchmark::State& state)
{
    ShownTranscript shown;
    for (int i = 0; i < state.range(0); ++i)
        shown.appendLine();
    QApplication::processEvents();
    const qint64 measuredBefore = shown.view.measuredRows();
    for (auto _ : state) {
        shown.appendLine();
        QApplication::processEvents();
    }
    state.counters["rows measured per line"] =
        double(shown.view.measuredRows() - measuredBefore) / double(state.iterations());
}
BENCHMARK(BM_OneMoreLine)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_WidthChange(benchmark::State& state)
{
    ShownTranscript shown;
    for (int i = 0; i < state.range(0); ++i)
        shown.appendLine();
    QApplication::processEvents();
    const qint64 measuredBefore = shown.view.measuredRows();
    int step = 0;
    for (auto _ : state) {
        // A drag of the panel's edge: a new width each step.
        shown.view.resize(560 - 40 + (step++ % 80), 300);
        shown.view.viewport()->repaint();
        QApplication::processEvents();
    }
    state.counters["rows measured per step"] =
        double(shown.view.measuredRows() - measuredBefore) / double(state.iterations());
}
BENCHMARK(BM_WidthChange)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_CompactToExpanded(benchmark::State& state)
{
    ShownTranscript shown;
    for (int i = 0; i < state.range(0); ++i)
        shown.appendLine();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        shown.model.setLimit(3);
        shown.view.viewport()->repaint();
        QApplication::processEvents();
        state.ResumeTiming();
        shown.model.setLimit(std::nullopt);
        shown.view.viewport()->repaint();
        QApplication::processEvents();
    }
    if (!shown.view.isAtBottom())
        state.SkipWithError("expanded mode does not show the newest lines");
}
BENCHMARK(BM_CompactToExpanded)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
