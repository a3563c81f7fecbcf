// The pad page's cost per pointer-move event on the interface thread: a mouse move and a
// one-finger touch move delivered to the page's touch surface, through the gesture rules and
// the facade into velto_input, on a live loopback session with the product's agent service
// (velto_bench_serve, dry-run sink). Next to it, in the same run, the bare velto_input call
// with a ready JSON text, the facade's move() alone, and the page with no core behind it (its
// own share). At 1000 events/s the interface thread has 1000 us per event; the page keeps up
// while its mean cost per event stays below that. Run inside scripts/sandbox.sh.
#include "agent_process.h"
#include "pad/pad_page.h"
#include "pad/remote_session.h"
#include "pad/touch_surface.h"
#include "stats.h"
#include "support/temp_dir.h"
#include "velto_ffi/input_json.h"
#include "velto_ffi/velto.h"

#include <QApplication>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTest>
#include <QTouchEvent>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <map>
#include <optional>

namespace velto::bench {
namespace {

// The real facade, counting the moves the page hands it so that a path that sends nothing
// cannot pass for a fast one.
class CountingVelto : public app::Velto {
  public:
    using Velto::Velto;
    int move(double dx, double dy) override {
        ++moves;
        return Velto::move(dx, dy);
    }
    long long moves = 0;
};

// A facade whose moves go nowhere: the page's own share of an event. Its session opens at once.
class NoCore : public app::Velto {
  public:
    int move(double /*dx*/, double /*dy*/) override { return 0; }
    int sessionState() override { return 0; }
    void
    connect(const QString&, const QString&, const QString&, QObject*, ConnectDone done) override {
        done(QJsonObject{{QStringLiteral("ok"), true}});
    }
};

constexpr int runs = 3;

std::string us(double value) {
    return text("%.1f us", value);
}

// Per-event times of each kind of event, run after run.
class Timings {
  public:
    // Times `count` calls of `one(i)`, each on its own.
    Distribution timed(const std::string& kind, int count, const std::function<void(int)>& one) {
        std::vector<double> samples;
        samples.reserve(static_cast<std::size_t>(count));
        double total = 0;
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            one(i);
            samples.push_back(micros(Clock::now() - start));
            total += samples.back();
        }
        means_[kind].push_back(total / count);
        return distribution(std::move(samples));
    }

    // The mean cost per event, median over the runs: what decides whether a rate is kept up.
    double mean(const std::string& kind) { return median(means_[kind]); }

    void print(const std::string& kind, const Distribution& d) {
        std::printf("  %-18s mean %7.1f  p50 %7.1f  p99 %7.1f  p99.9 %8.1f  max %8.1f us (%zu)\n",
                    kind.c_str(), mean(kind), d.p50, d.p99, d.p999, d.max, d.count);
    }

  private:
    std::map<std::string, std::vector<double>> means_;
};

// Opens `session` with the agent on this machine, as the home screen does before the pad.
bool connect(app::RemoteSession& session) {
    std::optional<std::optional<QJsonObject>> answer;
    app::VeltoAgent agent;
    agent.name = QStringLiteral("bench");
    agent.addr = QStringLiteral("127.0.0.1:45400");
    session.open(agent, QStringLiteral("bench-pad"), QStringLiteral("123456"),
                 [&](std::optional<QJsonObject> result) { answer = std::move(result); });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 30'000) || !answer->has_value()) {
        std::fprintf(stderr, "connect: no answer\n");
        return false;
    }
    if (!(*answer)->value(QStringLiteral("ok")).toBool()) {
        std::fprintf(stderr, "connect: %s\n",
                     qPrintable((*answer)->value(QStringLiteral("error")).toString()));
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::TempDir dirs;
    std::filesystem::create_directory(dirs / "agent");
    std::filesystem::create_directory(dirs / "pad");
    // No display for the agent: the dry-run sink, so the figures are the controller's.
    ::unsetenv("DISPLAY");
    AgentProcess agent("velto_bench_serve", {dirs / "agent"});

    CountingVelto core(std::make_shared<app::CoreBinding>());
    core.setDataDir(QString::fromStdString(dirs / "pad"));
    app::RemoteSession session({.core = core});
    if (!connect(session)) {
        return 1;
    }
    void* library = ::dlopen("libvelto_core.so", RTLD_NOW | RTLD_NOLOAD);
    auto* input =
        library ? reinterpret_cast<int (*)(const char*)>(::dlsym(library, "velto_input")) : nullptr;
    if (input == nullptr) {
        std::fprintf(stderr, "velto_input not found\n");
        return 1;
    }

    app::PadPage page(core, session, QStringLiteral("bench"));
    page.resize(480, 720);
    page.show();
    auto* surface = page.findChild<app::TouchSurface*>();
    QPointingDevice* touchscreen = QTest::createTouchDevice();

    // Every event moves one point to the side and back, so each passes the move threshold.
    const int count = scaled(20'000, 2'000);
    const QByteArray jsons[2] = {app::input_json::move(1, 0).toUtf8(),
                                 app::input_json::move(-1, 0).toUtf8()};
    const QPointF spots[2] = {{101, 100}, {100, 100}};
    Timings timings;

    NoCore nowhere;
    app::RemoteSession nowhereSession({.core = nowhere});
    connect(nowhereSession);
    app::PadPage alone(nowhere, nowhereSession, QStringLiteral("bench"));
    alone.resize(480, 720);
    alone.show();

    // One run of each kind; the kinds take turns so that a disturbance of the machine does
    // not fall on one of them only.
    const auto bareRun = [&] {
        return timings.timed("bare velto_input", count,
                             [&](int i) { input(jsons[i % 2].constData()); });
    };
    const auto facadeRun = [&] {
        return timings.timed("facade move()", count,
                             [&](int i) { core.Velto::move(i % 2 ? -1.0 : 1.0, 0.0); });
    };
    const auto mouseRun = [&](app::PadPage& on, const std::string& kind) {
        auto* target = on.findChild<app::TouchSurface*>();
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button,
                              Qt::MouseButtons held) {
            QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, spots[1], Qt::LeftButton, Qt::LeftButton);
        const Distribution d = timings.timed(kind, count, [&](int i) {
            send(QEvent::MouseMove, spots[i % 2], Qt::NoButton, Qt::LeftButton);
        });
        send(QEvent::MouseButtonRelease, spots[1], Qt::LeftButton, Qt::NoButton);
        return d;
    };
    // Touch arrives through the window system, as a touch screen's does.
    const auto finger = [&](QEventPoint::State state, QPointF at) {
        const QPointF global = surface->mapToGlobal(at);
        qt_handleTouchEventv2(page.windowHandle(), touchscreen,
                              {QEventPoint(0, state, page.mapFromGlobal(global), global)});
        QCoreApplication::processEvents();
    };
    const auto touchRun = [&] {
        finger(QEventPoint::Pressed, spots[1]);
        const Distribution d = timings.timed(
            "page: touch move", count, [&](int i) { finger(QEventPoint::Updated, spots[i % 2]); });
        finger(QEventPoint::Released, spots[1]);
        return d;
    };
    std::vector<Distribution> bareRuns, facadeRuns, mouseRuns, touchRuns, ownRuns;
    for (int r = 0; r < runs; ++r) {
        bareRuns.push_back(bareRun());
        facadeRuns.push_back(facadeRun());
        mouseRuns.push_back(mouseRun(page, "page: mouse move"));
        touchRuns.push_back(touchRun());
        ownRuns.push_back(mouseRun(alone, "page, no core"));
    }
    const Distribution bare = median_of(bareRuns);
    const Distribution facade = median_of(facadeRuns);
    const Distribution mouse = median_of(mouseRuns);
    const Distribution touch = median_of(touchRuns);
    const Distribution own = median_of(ownRuns);

    std::printf("pad move events on a live loopback session, %d per run, median of %d runs:\n",
                count, runs);
    timings.print("bare velto_input", bare);
    timings.print("facade move()", facade);
    timings.print("page: mouse move", mouse);
    timings.print("page: touch move", touch);
    timings.print("page, no core", own);
    if (core.moves != 2 * runs * count) {
        std::fprintf(stderr, "the page sent %lld moves for %d events\n", core.moves,
                     2 * runs * count);
        return 1;
    }

    report({"pad mouse move -> velto_input p50", us(mouse.p50), us(bare.p50) + " bare",
            ratio_text(mouse.p50, bare.p50), "<= x2 bare", mouse.p50 <= 2 * bare.p50});
    report({"pad touch move -> velto_input p50", us(touch.p50), us(bare.p50) + " bare",
            ratio_text(touch.p50, bare.p50), "<= x2 bare", touch.p50 <= 2 * bare.p50});
    report({"pad page's own share of a move p50", us(own.p50), us(bare.p50) + " bare",
            ratio_text(own.p50, bare.p50), "<= x0.1 bare", own.p50 <= 0.1 * bare.p50});
    // At 1000 events/s the interface thread has 1000 us per event: the mean cost is the
    // share of that thread the pad takes, and below 1000 us no backlog builds up.
    const double worst =
        std::max(timings.mean("page: mouse move"), timings.mean("page: touch move"));
    report({"pad move mean cost (1000 Hz budget)", us(worst),
            us(timings.mean("bare velto_input")) + " bare",
            ratio_text(worst, timings.mean("bare velto_input")), "<= 1000 us", worst <= 1000});
    std::printf("  at 1000 Hz the page keeps the interface thread %.0f%% busy\n", worst / 10);
    session.close();
    const bool closed =
        QTest::qWaitFor([&] { return session.state() == app::RemoteSession::State::Idle; }, 5'000);
    return closed ? 0 : 1;
}

} // namespace
} // namespace velto::bench

int main(int argc, char** argv) {
    try {
        return velto::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pad: %s\n", e.what());
        return 1;
    }
}
