// The one boundary of the launcher's slots and callbacks: whatever a slot, a queued call or a
// timer throws, a standard exception or an int, gives one console line, and the event loop goes
// on. Under it, the application object catches what an unguarded handler throws.
#include "host/guarded_application.h"
#include "platform/boundary.h"
#include "tests/support/standin.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace vorn {
namespace {

using testing::CapturedOutput;

// A signal to connect slots to.
class Sender : public QObject {
    Q_OBJECT
signals:
    void fired(int value);
};

enum class Throws { standard, other };
enum class Way { signal, queued_call, timer, unguarded_timer };

struct BoundaryCase {
    std::string name;
    Way way;
    Throws throws;
    std::string line;
};

void throw_one(Throws what) {
    if (what == Throws::standard) {
        throw std::runtime_error("the slot broke");
    }
    throw 42;
}

class Boundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(Boundary, OneLineAndTheLoopGoesOn) {
    const BoundaryCase& row = GetParam();
    Sender sender;
    int ran = 0;
    const auto work = [&, what = row.throws](int value) {
        ran += value;
        throw_one(what);
    };
    CapturedOutput output;
    switch (row.way) {
    case Way::signal:
        QObject::connect(&sender, &Sender::fired, &sender, guard("a test slot", work));
        QTimer::singleShot(0, &sender, [&] { emit sender.fired(1); });
        break;
    case Way::queued_call:
        QMetaObject::invokeMethod(&sender, guard("a test slot", [&] { work(1); }), Qt::QueuedConnection);
        break;
    case Way::timer:
        QTimer::singleShot(0, &sender, guard("a test slot", [&] { work(1); }));
        break;
    case Way::unguarded_timer:
        QTimer::singleShot(0, &sender, [&] { work(1); });
        break;
    }
    // Work queued after the throwing one still runs, and the loop ends normally.
    bool after = false;
    QTimer::singleShot(50, &sender, [&] {
        after = true;
        QCoreApplication::exit(3);
    });
    EXPECT_EQ(QCoreApplication::exec(), 3);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(after);
    EXPECT_EQ(output.text(), row.line + "\n");
}

const std::string STANDARD = "RuntimeError('the slot broke')";
const std::string OTHER = "UnknownError('an exception that is not a standard one')";

INSTANTIATE_TEST_SUITE_P(
    Rows, Boundary,
    ::testing::Values(
        BoundaryCase{"SignalStandard", Way::signal, Throws::standard, "[VORN] Error in a test slot: " + STANDARD},
        BoundaryCase{"SignalInt", Way::signal, Throws::other, "[VORN] Error in a test slot: " + OTHER},
        BoundaryCase{"QueuedCallStandard", Way::queued_call, Throws::standard,
                     "[VORN] Error in a test slot: " + STANDARD},
        BoundaryCase{"QueuedCallInt", Way::queued_call, Throws::other, "[VORN] Error in a test slot: " + OTHER},
        BoundaryCase{"TimerInt", Way::timer, Throws::other, "[VORN] Error in a test slot: " + OTHER},
        BoundaryCase{"UnguardedTimerStandard", Way::unguarded_timer, Throws::standard,
                     "[VORN] Error in an event handler: " + STANDARD},
        BoundaryCase{"UnguardedTimerInt", Way::unguarded_timer, Throws::other,
                     "[VORN] Error in an event handler: " + OTHER}),
    [](const auto& info) { return info.param.name; });

// What engine callbacks that answer get when they throw: the fallback, after the line.
TEST(BoundaryAnswer, FallbackWhenTheWorkThrows) {
    CapturedOutput output;
    EXPECT_EQ(guarded_or("a navigation", 7, [] { return 1; }), 1);
    EXPECT_EQ(guarded_or("a navigation", 7, []() -> int { throw 42; }), 7);
    EXPECT_EQ(output.text(), "[VORN] Error in a navigation: " + OTHER + "\n");
}

} // namespace
} // namespace vorn

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vorn::GuardedApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "boundary_test.moc"
