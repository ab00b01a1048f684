// The whole program doing a run, as the user sees it: the real main window with the real engine
// engines and the real page fetcher, drawn (offscreen, or on the X server QT_QPA_PLATFORM names),
// mining the seed keywords of bench/seeds.txt on Baidu at delay 0 against the loopback page
// server that http_proxy names (scripts/bench starts bench/page_server and runs
// bench/harvest_script.py on the same pages beside this). Reports the process CPU per page,
// the wall time per page, the repaints during the run, a bare libcurl loop over the same pages,
// and the CPU used during a 3 s delay.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harvest/Engines.h"
#include "harvest/RunState.h"
#include "mining/MainWindow.h"
#include "net/PageFetcher.h"
#include "text/CodePage.h"
#include "ui/Dialogs.h"
#include "ui/EventPump.h"
#include "ui/FetchWait.h"
#include "ui/Widgets.h"

using namespace sowmere;

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Every message box is answered at once: the run's end and nothing else.
class AnsweringDialogs final : public ui::Dialogs {
public:
    bool message(std::string_view, ui::Buttons) override {
        ++shown;
        return true;
    }
    void openAddress(std::string_view) override {}
    int shown = 0;
};

// The real fetcher as the program uses it: each page converted straight out of the receive
// buffer, which the fetcher keeps for the next page, and the windows kept alive while a fetch
// waits, as the program's start-up sets it up. Taking fetchPage apart here (fetchText, then the
// conversion) would hand the buffer out with every page and measure reallocations and page
// faults the program does not have. The addresses are kept for the bare libcurl loop.
class MeasuredFetcher final : public net::PageSource {
public:
    MeasuredFetcher() {
        m_fetcher.setWaitHook([this] {
            m_wait.step();
            return net::WaitAnswer::KeepWaiting;
        });
    }
    text::Text fetchText(std::string_view url) override { return m_fetcher.fetchText(url); }
    text::Text fetchPage(std::string_view url) override {
        urls.emplace_back(url);
        QElapsedTimer wall;
        wall.start();
        const double start = threadCpuMs();
        text::Text page = m_fetcher.fetchPage(url);
        fetchCpuMs += threadCpuMs() - start;
        fetchWallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
        gbkBytes += page.size();
        return page;
    }
    std::vector<std::string> urls;
    double fetchCpuMs = 0;  // the fetch and the page's conversion, on the window's thread
    double fetchWallMs = 0;
    std::size_t gbkBytes = 0;

private:
    net::PageFetcher m_fetcher;
    ui::FetchWait m_wait;
};

// Counts the paint events of the main window's widgets, and of the result table's rows.
class PaintCounter final : public QObject {
public:
    PaintCounter(QWidget* window, QWidget* tableRows) : m_window(window), m_rows(tableRows) {
        qApp->installEventFilter(this);
    }
    int windowPaints = 0;
    int tablePaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->window() == m_window) ++windowPaints;
            if (widget == m_rows) ++tablePaints;
        }
        return false;
    }

private:
    QWidget* m_window;
    QWidget* m_rows;
};

struct Program {
    harvest::RunState state;
    AnsweringDialogs dialogs;
    ui::ToolkitEventPump pump;
    MeasuredFetcher fetcher;
    mining::MainWindow main{state, dialogs, pump, "/nonexistent"};
    std::array<std::unique_ptr<harvest::EngineSlot>, 6> engines =
        harvest::makeEngineSlots(fetcher, state, main.harvestHost());

    Program() {
        std::array<harvest::EngineSlot*, 6> raw{};
        for (std::size_t i = 0; i < engines.size(); ++i) raw[i] = engines[i].get();
        main.setEngineSlots(raw);
        main.open();
        pump.delayWithEvents(200);  // shown and drawn once before anything is measured
    }
    template <typename T>
    T* find(const char* name) {
        return main.window().widget()->findChild<T*>(QString::fromUtf8(name));
    }
};

Program& program() {
    static Program* const instance = new Program;  // kept: the toolkit outlives statics
    return *instance;
}

std::string seedLines() {
    std::ifstream file(SOWMERE_BENCH_DIR "/seeds.txt");
    std::string line, lines;
    while (std::getline(file, line)) {
        if (!line.empty()) lines += line + "\n";
    }
    return lines;
}

void BM_WindowRun(benchmark::State& state) {
    if (std::getenv("http_proxy") == nullptr) {
        state.SkipWithError("http_proxy must name the page server (scripts/bench starts it)");
        return;
    }
    Program& p = program();
    p.find<QPlainTextEdit>("keywordBox")->setPlainText(QString::fromStdString(seedLines()));
    p.find<QLineEdit>("delayBox")->setText(QStringLiteral("0"));
    PaintCounter paints(p.main.window().widget(), p.find<QTableView>("resultTable")->viewport());
    for (auto _ : state) {
        const double cpuStart = cpuMs();
        QElapsedTimer wall;
        wall.start();
        p.find<QAbstractButton>("startButton")->click();
        const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        const double cpu = cpuMs() - cpuStart;
        const auto pages = static_cast<double>(p.fetcher.urls.size());
        state.counters["pages"] = pages;
        state.counters["rows"] = p.main.resultTable().rowCount();
        state.counters["gbk_KB/page"] = static_cast<double>(p.fetcher.gbkBytes) / 1024.0 / pages;
        state.counters["cpu_ms/page"] = cpu / pages;
        state.counters["net_cpu_ms/page"] = p.fetcher.fetchCpuMs / pages;
        state.counters["wall_ms/page"] = wallMs / pages;
        state.counters["net_wall_ms/page"] = p.fetcher.fetchWallMs / pages;
        state.counters["table_paints"] = paints.tablePaints;
        state.counters["window_paint_events"] = paints.windowPaints;
    }
}
BENCHMARK(BM_WindowRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same pages fetched by a bare libcurl loop (one handle, the body gathered in memory): the
// floor the window's run is measured against.
void BM_BareCurlLoop(benchmark::State& state) {
    const std::vector<std::string>& urls = program().fetcher.urls;
    if (urls.empty()) {
        state.SkipWithError("runs after BM_WindowRun, over its pages");
        return;
    }
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    for (auto _ : state) {
        const double cpuStart = cpuMs();
        QElapsedTimer wall;
        wall.start();
        std::size_t bytes = 0;
        for (const std::string& url : urls) {
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_perform(curl);
            bytes += body.size();
        }
        const auto pages = static_cast<double>(urls.size());
        state.counters["pages"] = pages;
        state.counters["KB/page"] = static_cast<double>(bytes) / 1024.0 / pages;
        state.counters["cpu_ms/page"] = (cpuMs() - cpuStart) / pages;
        state.counters["wall_ms/page"] = static_cast<double>(wall.nsecsElapsed()) / 1e6 / pages;
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shown main window waiting through a 3 s delay, as between keyword lines.
void BM_DelayCpu(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        const double cpuStart = cpuMs();
        QElapsedTimer wall;
        wall.start();
        p.pump.delayWithEvents(3000);
        const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        const double cpu = cpuMs() - cpuStart;
        state.counters["wall_ms"] = wallMs;
        state.counters["cpu_ms"] = cpu;
        state.counters["cpu_%_of_wall"] = 100.0 * cpu / wallMs;
    }
}
BENCHMARK(BM_DelayCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
