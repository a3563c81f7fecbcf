#include "input/dry_run.h"
#include "input/input_sink.h"
#include "scoped_display.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct NoDisplayCase {
    const char* label;
    // DISPLAY for the attempt; nullptr leaves it unset.
    const char* display;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) {
    *os << c.label;
}

class BestSinkWithoutDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(BestSinkWithoutDisplayTest, FallsBackToDryRunAndSaysSo) {
    const ScopedDisplay display(GetParam().display);
    ::testing::internal::CaptureStdout();
    const auto sink = best_sink(1.8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[input] synth недоступен — DRY-RUN\n");
    EXPECT_NE(dynamic_cast<DryRun*>(sink.get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         BestSinkWithoutDisplayTest,
                         ::testing::Values(NoDisplayCase{"unset", nullptr},
                                           NoDisplayCase{"no_server_there", ":32123"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DryRunTest, WritesEachEventAsOneDebugLine) {
    DryRun sink;
    ::testing::internal::CaptureStdout();
    sink.apply(event::Move{3, -1.5});
    sink.apply(event::Text{"привет"});
    sink.apply(event::Click{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[dry] Move { dx: 3.0, dy: -1.5 }\n"
                                                        "[dry] Text { s: \"привет\" }\n"
                                                        "[dry] Click { button: None }\n");
}

} // namespace
} // namespace velto
