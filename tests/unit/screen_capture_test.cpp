// Screen capture requests over the in-process screen channel: hiding the window around them in virtual time,
// the answers the host can give, and the names captures are sent under.

#include "api_fixture.h"
#include "method_channel.h"
#include "screens/screen_capture.h"
#include "spawn.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// What the host answers to "capture" or "captureRegion".
enum class CaptureAnswer { png, empty, nothing, unsupported };

// A window that writes down what is asked of it with the virtual time since the start.
class FakeWindow final : public CaptureWindow {
public:
    FakeWindow(QStringList& calls, qint64 start, bool failHide, Millis showTakes)
        : calls_(calls)
        , start_(start)
        , failHide_(failHide)
        , showTakes_(showTakes) {}
    QCoro::Task<> hide() override {
        calls_ << at("hide");
        if (failHide_)
            throw AppException(QStringLiteral("refused"));
        co_return;
    }
    QCoro::Task<> show() override {
        calls_ << at("show");
        QCoro::Task<> showing = Scheduler::current().sleep(showTakes_);
        co_await std::move(showing);
    }
    void focus() override { calls_ << at("focus"); }
    QString at(const char* what) const {
        return QStringLiteral("%1@%2").arg(QLatin1String(what)).arg(Clock::current().nowMs() - start_);
    }

private:
    QStringList& calls_;
    qint64 start_;
    bool failHide_;
    Millis showTakes_;
};

const QByteArray kCapturedPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x');

struct Case {
    const char* name;
    bool region;
    bool hide;
    CaptureAnswer answer;
    bool failHide = false;
    Millis showTakes{0};
    // "png", "none", or the code of the failure.
    QString outcome;
    QStringList calls;
    qint64 answeredAt = 0; // virtual ms after the start
};

} // namespace

TEST(ScreenCapture, TheWindowIsHiddenAroundTheRequestAndAlwaysComesBack) {
    const QList<Case> cases = {
        {"no hiding: the window is left alone",
         false,
         false,
         CaptureAnswer::png,
         false,
         0ms,
         "png",
         {"capture@0"},
         0},
        {"no hiding, region", true, false, CaptureAnswer::png, false, 0ms, "png", {"captureRegion@0"}, 0},
        {"hidden, then 350 ms, the capture, shown and focused",
         false,
         true,
         CaptureAnswer::png,
         false,
         0ms,
         "png",
         {"hide@0", "capture@350", "show@350", "focus@350"},
         350},
        {"an empty picture fails and the window still comes back",
         false,
         true,
         CaptureAnswer::empty,
         false,
         0ms,
         "capture_failed",
         {"hide@0", "capture@350", "show@350", "focus@350"},
         350},
        {"no picture at all fails the same way",
         false,
         true,
         CaptureAnswer::nothing,
         false,
         0ms,
         "capture_failed",
         {"hide@0", "capture@350", "show@350", "focus@350"},
         350},
        {"the host's own failure comes through unchanged",
         false,
         true,
         CaptureAnswer::unsupported,
         false,
         0ms,
         "unsupported",
         {"hide@0", "capture@350", "show@350", "focus@350"},
         350},
        {"a cancelled region answers nothing and shows the window",
         true,
         true,
         CaptureAnswer::empty,
         false,
         0ms,
         "none",
         {"hide@0", "captureRegion@350", "show@350", "focus@350"},
         350},
        {"a region failure comes through and shows the window",
         true,
         true,
         CaptureAnswer::unsupported,
         false,
         0ms,
         "unsupported",
         {"hide@0", "captureRegion@350", "show@350", "focus@350"},
         350},
        {"a refused hide still captures, at once, and shows nothing",
         false,
         true,
         CaptureAnswer::png,
         true,
         0ms,
         "png",
         {"hide@0", "capture@0"},
         0},
        {"the answer does not wait for the window to come back",
         false,
         true,
         CaptureAnswer::png,
         false,
         100ms,
         "png",
         {"hide@0", "capture@350", "show@350", "focus@450"},
         350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualTime vt;
        test::LogCapture log;
        const qint64 start = Clock::current().nowMs();
        QStringList calls;
        MethodChannel channel(QStringLiteral("velmora/screen"));
        channel.setMethodCallHandler([&](const QString& method, const QVariant&, MethodResult result) {
            calls << QStringLiteral("%1@%2").arg(method).arg(Clock::current().nowMs() - start);
            switch (c.answer) {
            case CaptureAnswer::png:
                return result.success(kCapturedPng);
            case CaptureAnswer::empty:
                return result.success(QByteArray());
            case CaptureAnswer::nothing:
                return result.success();
            case CaptureAnswer::unsupported:
                return result.error(QStringLiteral("unsupported"), QStringLiteral("Not here."));
            }
        });
        auto window = std::make_shared<FakeWindow>(calls, start, c.failHide, c.showTakes);

        std::optional<QString> outcome;
        qint64 answeredAt = -1;
        spawn([](const Case& c, std::shared_ptr<CaptureWindow> window,
                 std::optional<QString>& outcome) -> QCoro::Task<> {
            try {
                if (c.region) {
                    const std::optional<QByteArray> png = co_await captureRegion(c.hide, window);
                    outcome = !png                   ? QStringLiteral("none")
                              : *png == kCapturedPng ? QStringLiteral("png")
                                                     : QStringLiteral("?");
                } else {
                    const QByteArray png = co_await captureScreen(c.hide, window);
                    outcome = png == kCapturedPng ? QStringLiteral("png") : QStringLiteral("?");
                }
            } catch (const PlatformException& e) {
                outcome = e.code();
            }
        }(c, window, outcome));
        for (int ms = 0; ms < 1000; ++ms) {
            QCoreApplication::processEvents();
            if (outcome && answeredAt < 0)
                answeredAt = Clock::current().nowMs() - start;
            vt.time.advance(1ms);
        }
        EXPECT_EQ(outcome.value_or("unanswered"), c.outcome);
        EXPECT_EQ(answeredAt, c.answeredAt);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(log.mentions(QStringLiteral("window not hidden for capture: AppException")), c.failHide);
    }
}

TEST(ScreenCapture, WithoutTheChannelTheCallFailsAndTheWindowComesBack) {
    ScopedVirtualTime vt;
    QStringList calls;
    auto window = std::make_shared<FakeWindow>(calls, Clock::current().nowMs(), false, 0ms);
    bool failed = false;
    spawn([](std::shared_ptr<CaptureWindow> window, bool& failed) -> QCoro::Task<> {
        try {
            co_await captureScreen(true, window);
        } catch (const MissingPluginException&) {
            failed = true;
        }
    }(window, failed));
    vt.time.advance(400ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(failed);
    EXPECT_EQ(calls, QStringList({"hide@0", "show@350", "focus@350"}));
}

TEST(ScreenCapture, TheNameTable) {
    const struct {
        QDateTime time;
        QString name;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3)), "screenshot-20260305-090703.png"},
        {QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)), "screenshot-20270101-000000.png"},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)), "screenshot-20261231-235959.png"},
        {QDateTime(QDate(2026, 10, 10), QTime(13, 10, 10)), "screenshot-20261010-131010.png"},
        {QDateTime(QDate(987, 6, 2), QTime(4, 5, 6)), "screenshot-9870602-040506.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenshotName(c.time), c.name) << c.time.toString(Qt::ISODate).toStdString();
}
