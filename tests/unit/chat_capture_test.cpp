// The composer's screen capture: the capture menu and its stored check entry, and a capture taken with the
// window hidden, edited (the editor opening once the window has the keyboard back) and sent as a file;
// failures and a cancelled region.

#include "chat_fixture.h"
#include "method_channel.h"
#include "screens/capture_editor.h"
#include "screens/chat_screen_capture.h"
#include "screens/screen_capture.h"
#include "spawn.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPushButton>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Encodes a one-colour picture to PNG in memory. The bytes serve twice: as the platform's answer
// on the channel, and as what the fake server must hold after an unedited capture is sent.
QByteArray solidCapturePng(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatCaptureTest : public test::ChatFixture {
protected:
    // Puts a handler in place of the platform's screen capture. It notes the method, the virtual
    // time and whether the window shows before it answers, so a test can check how things stood at
    // the moment of the call.
    void SetUp() override {
        ChatFixture::SetUp();
        channel = std::make_unique<MethodChannel>(QStringLiteral("velmora/screen"));
        channel->setMethodCallHandler([this](const QString& method, const QVariant&, MethodResult result) {
            calls << method;
            callTimes << Clock::current().nowMs();
            windowShownAtCall = window && window->isVisible();
            // A null answer becomes a success without a value. The tests use it for a full-screen
            // capture that fails and for a region the user cancels.
            if (answer.isNull())
                result.success();
            else
                result.success(answer);
        });
    }
    void TearDown() override {
        // The handler holds this fixture and reads its window, so the channel goes before the base
        // class takes the rest down.
        channel.reset();
        ChatFixture::TearDown();
    }

    // Presses the button and polls until a menu shows. If none appears in time the result is null,
    // since the outcome of the wait is not checked here.
    QMenu* openMenu() {
        press(button("captureButton"));
        QMenu* menu = nullptr;
        waitFor([&] { return (menu = shownMenu()) != nullptr; });
        return menu;
    }
    // Finds an entry by its exact text. A missing one is recorded as a failure, which does not end
    // the test, and null comes back.
    static QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // Moves virtual time on in small steps while the capture waits for the hidden window.
    void runCapture() {
        // At most 60 steps of 10 ms, so 600 ms of virtual time. The loop stops at the first
        // recorded call, so calls must be empty beforehand or no time passes at all.
        for (int i = 0; i < 60 && calls.isEmpty(); ++i)
            advance(10ms);
        // Lets the answer travel back to the screen without moving virtual time further.
        settle(30);
    }
    // Looks for a visible editor only; one that is closed but still a child of the window does not
    // count.
    CaptureEditor* shownEditor() const {
        for (CaptureEditor* e : window->findChildren<CaptureEditor*>()) {
            if (e->isVisible())
                return e;
        }
        return nullptr;
    }
    // Names of the file messages stored on the fake server, in their stored order. Reading the
    // server rather than the screen shows that a send really arrived.
    QStringList fileMessages(const QString& conversationId) {
        QStringList names;
        for (const QJsonObject& m : server.data().messages.value(conversationId)) {
            if (m.value("kind").toString() == u"file")
                names << m.value("file").toObject().value("name").toString();
        }
        return names;
    }

    std::unique_ptr<MethodChannel> channel;
    QByteArray answer;
    // Method names in the order they were called. Besides being checked, this list is what ends
    // the loop in runCapture.
    QStringList calls;
    QList<qint64> callTimes;
    // Starts as true, so a test expecting a hidden window passes only if the handler ran and saw
    // it hidden.
    bool windowShownAtCall = true;
};

} // namespace

TEST_F(ChatCaptureTest, TheMenuOffersRegionAndFullScreenAndItsCheckEntryTogglesTheStoredSetting) {
    openChat(QStringLiteral("r1"));
    ASSERT_TRUE(state->captureHidesWindow);
    EXPECT_EQ(button("captureButton")->accessibleName(), "Send screen capture");

    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({"Select area", "Full screen", "", "Hide window while capturing"}));
    // It opens upwards from the button's top edge.
    const QPoint buttonTop = button("captureButton")->mapToGlobal(QPoint(0, 0));
    // QRect::bottom() is the last row inside the rectangle, hence the 1: a menu at y 100 with
    // height 80 has bottom 179 and touches a button whose top is 180.
    EXPECT_EQ(menu->geometry().bottom() + 1, buttonTop.y());
    EXPECT_EQ(menu->geometry().left(), buttonTop.x());
    QAction* hide = entry(menu, "Hide window while capturing");
    ASSERT_TRUE(hide);
    EXPECT_TRUE(hide->isCheckable());
    EXPECT_TRUE(hide->isChecked());
    hide->trigger();
    // The setting changes some time after the trigger, so the test waits for it; the expectation
    // below reports a wait that ran out.
    waitFor([&] { return !state->captureHidesWindow; });
    EXPECT_FALSE(state->captureHidesWindow);
    EXPECT_TRUE(calls.isEmpty());

    // The next time the check follows the stored setting, and the choice goes back on.
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    hide = entry(menu, "Hide window while capturing");
    ASSERT_TRUE(hide);
    EXPECT_FALSE(hide->isChecked());
    hide->trigger();
    waitFor([&] { return state->captureHidesWindow; });
    EXPECT_TRUE(state->captureHidesWindow);

    // A dismissed menu does nothing.
    menu = openMenu();
    menu->close();
    // Leaves time for a capture to start, so that the empty call list means something.
    settle(30);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(state->captureHidesWindow);
}

TEST_F(ChatCaptureTest, AFullScreenCaptureHidesTheWindowThenOpensTheEditorAndSendsWhatItAnswers) {
    openChat(QStringLiteral("r1"));
    answer = solidCapturePng({64, 48}, Qt::darkGreen);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Taken before the trigger, so the difference from the recorded call time covers the whole
    // wait for the window to disappear.
    const qint64 chosenAt = Clock::current().nowMs();
    entry(menu, "Full screen")->trigger();
    runCapture();
    ASSERT_EQ(calls, QStringList({"capture"}));
    EXPECT_FALSE(windowShownAtCall);
    EXPECT_GE(callTimes.first() - chosenAt, kCaptureHideWait.count());
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));

    CaptureEditor* editor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (editor = shownEditor()) != nullptr; }));
    // runCapture stops moving the clock once the call is made, so the time read here still gives
    // the name the editor was opened with.
    const QString name = screenshotName(Clock::current().now().toLocalTime());
    EXPECT_EQ(editor->name(), name);
    EXPECT_EQ(editor->pictureSize(), QSizeF(64, 48));
    editor->findChild<QPushButton*>("captureSend")->click();
    ASSERT_TRUE(waitFor([&] { return fileMessages(QStringLiteral("r1")) == QStringList{name}; }));
    const QString fileId = server.data()
                               .messages.value(QStringLiteral("r1"))
                               .last()
                               .value("file")
                               .toObject()
                               .value("id")
                               .toString();
    // With nothing drawn in the editor, the file must equal the platform's bytes exactly, not
    // merely look the same.
    EXPECT_EQ(server.data().fileContents.value(fileId), answer);
}

TEST_F(ChatCaptureTest, TheEditorHasTheKeyboardAfterTheHiddenWindowComesBack) {
    openChat(QStringLiteral("r1"));
    answer = solidCapturePng({64, 48}, Qt::darkGreen);
    for (const char* kind : {"Full screen", "Select area"}) {
        SCOPED_TRACE(kind);
        // Each round starts with the chat window active, whatever the round before left behind.
        QApplication::setActiveWindow(window.get());
        entry(openMenu(), QString::fromLatin1(kind))->trigger();
        runCapture();
        CaptureEditor* editor = nullptr;
        ASSERT_TRUE(waitFor([&] { return (editor = shownEditor()) != nullptr; }));
        // The window asks for the keyboard again once it is back; that must not take it from the editor.
        settle(100);
        EXPECT_EQ(QApplication::activeWindow(), editor)
            << "the active window is " << (QApplication::activeWindow() ? "the chat window" : "none");
        QWidget* focus = QApplication::focusWidget();
        // An active editor window is not enough: a widget inside it must hold the focus.
        // isAncestorOf is false for the editor itself.
        EXPECT_TRUE(focus && editor->isAncestorOf(focus));
        editor->findChild<QPushButton*>("captureCancel")->click();
        ASSERT_TRUE(waitFor([&] { return shownEditor() == nullptr; }));
        // Without this the second round's runCapture would see the old call and return without
        // moving time, leaving the window's hiding wait unfinished.
        calls.clear();
    }
}

TEST_F(ChatCaptureTest, TheWaitForTheKeyboardEndsWhenTheWindowHasAskedAndHasItOrAfterASecond) {
    openChat(QStringLiteral("r1"));
    // A second top-level window that can take the active state away from the chat window.
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    struct Case {
        const char* name;
        bool active;      // the window has the keyboard
        int askedAfter;   // milliseconds of virtual time after which the window has asked for it; -1: never
        qint64 doneAfter; // milliseconds of virtual time after which the wait ends
    };
    const Case cases[] = {
        {"asked and active: at once", true, 0, 0},
        {"active before it asked: once it asked", true, 300, 300},
        {"asked but kept elsewhere: after a second", false, 0, kKeyboardBackWait.count()},
        {"never asked: after a second", true, -1, kKeyboardBackWait.count()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.active) {
            window->activateWindow();
            ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(waitFor([&] { return elsewhere.isActiveWindow(); }));
        }
        const qint64 start = Clock::current().nowMs();
        bool asked = false;
        bool done = false;
        // The lambda captures nothing and takes its state as parameters, because a coroutine
        // outlives the temporary lambda it came from. The two references point to locals of this
        // loop round, which must live until the wait has ended.
        spawn([](QPointer<QWidget> w, bool& asked, bool& done) -> QCoro::Task<> {
            QCoro::Task<> waiting = keyboardBack(w, [&asked] { return asked; });
            co_await std::move(waiting);
            done = true;
        }(window.get(), asked, done));
        qint64 doneAt = -1;
        // Checks before each 50 ms step, so a wait that ends at once gives 0. With askedAfter 300,
        // six steps pass, asked turns true at ms 300 and doneAt becomes 300. The range runs past
        // the longest expected wait; if nothing ends, doneAt stays -1 and fails.
        for (int ms = 0; ms <= 1200 && doneAt < 0; ms += 50) {
            asked = c.askedAfter >= 0 && ms >= c.askedAfter;
            settle(25);
            if (done)
                doneAt = Clock::current().nowMs() - start;
            else
                advance(50ms);
        }
        EXPECT_EQ(doneAt, c.doneAfter);
        // Takes the other window away so that the next case can activate the chat window.
        elsewhere.hide();
    }
}

TEST_F(ChatCaptureTest, AFailedCaptureSaysSoAndACancelledRegionOrClosedEditorIsSilent) {
    openChat(QStringLiteral("r1"));

    // An empty picture: the bar and the log line, the window back, no editor.
    answer = QByteArray();
    entry(openMenu(), "Full screen")->trigger();
    runCapture();
    EXPECT_TRUE(waitFor([&] { return snackText() == "Couldn't capture the screen."; }));
    EXPECT_TRUE(log.mentions(QStringLiteral("screen capture failed: PlatformException")));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_EQ(shownEditor(), nullptr);

    // A cancelled region: nothing shown, the window back.
    SnackBarHost::of(window.get())->hide();
    calls.clear();
    entry(openMenu(), "Select area")->trigger();
    runCapture();
    // The answer is still null here, but for a region that means the user cancelled, so it is no
    // failure.
    EXPECT_EQ(calls, QStringList({"captureRegion"}));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
    settle(50);
    EXPECT_EQ(shownEditor(), nullptr);

    // A region picked, the editor closed: nothing is sent.
    answer = solidCapturePng({20, 10}, Qt::red);
    calls.clear();
    entry(openMenu(), "Select area")->trigger();
    runCapture();
    CaptureEditor* editor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (editor = shownEditor()) != nullptr; }));
    editor->findChild<QPushButton*>("captureCancel")->click();
    settle(50);
    EXPECT_TRUE(fileMessages(QStringLiteral("r1")).isEmpty());
    // The request count is checked beside the stored messages, as an upload the server had turned
    // down would leave no message either.
    EXPECT_EQ(callsTo("POST", QStringLiteral("/api/v1/conversations/r1/files")), 0);
}

TEST_F(ChatCaptureTest, WithHidingOffTheWindowStaysAndTheCaptureIsAtOnce) {
    openChat(QStringLiteral("r1"));
    test::await(state->setCaptureHidesWindow(false));
    answer = solidCapturePng({8, 8}, Qt::blue);
    const qint64 chosenAt = Clock::current().nowMs();
    entry(openMenu(), "Full screen")->trigger();
    // runCapture is not used here because it moves virtual time, and the call must carry exactly
    // the time at which the entry was chosen.
    waitFor([&] { return !calls.isEmpty(); });
    ASSERT_EQ(calls, QStringList({"capture"}));
    EXPECT_TRUE(windowShownAtCall);
    EXPECT_EQ(callTimes.first(), chosenAt);
    ASSERT_TRUE(waitFor([&] { return shownEditor() != nullptr; }));
    // Closes the editor so that the test does not end with it open.
    shownEditor()->reject();
}
