// The screen kit's shared pieces where a fault would hide in every screen at once: the failure text never
// shows an address or a credential, the people search answers only its newest search, and every kind of
// button the kit makes answers Enter as it answers Space.

#include "state_fixture.h"

#include "api.h"
#include "screens/people_picker.h"
#include "screens/screen_kit.h"
#include "spawn.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test {
namespace {

TEST(ErrorText, TheServersWordsWithoutAddressesOrCredentialsElseTheFallback) {
    const QString fallback = QStringLiteral("Couldn't do it.");
    const auto api = [](const char* message) {
        return std::make_exception_ptr(
            ApiException(403, QStringLiteral("forbidden"), QString::fromUtf8(message)));
    };
    const std::pair<std::exception_ptr, const char*> cases[] = {
        {api("Not yours."), "Not yours."},
        {api(""), ""},
        {api("Error transferring wss://chat.example.com/api/v1/ws?ticket=SECRET - server replied: Forbidden"),
         "Error transferring … - server replied: Forbidden"},
        {api("proxy http://bob:hunter2@proxy.local:3128/ refused"), "proxy … refused"},
        {api("see https://h/files/7?token=abc#x and ws://a/"), "see … and …"},
        {api("Authorization: Bearer eyJhbGciOi.J9-x_y== rejected"), "Authorization: Bearer … rejected"},
        {api("bad request: token=abc123&ticket=t-9 key=K password=pw"),
         "bad request: token=…&ticket=… key=… password=…"},
        {api("Host chat.example.com not found"), "Host chat.example.com not found"},
        {api("받는 사람이 없습니다."), "받는 사람이 없습니다."},
        {std::make_exception_ptr(AppException(QStringLiteral("internal https://h/?token=x"))),
         "Couldn't do it."},
        {std::make_exception_ptr(std::runtime_error("boom")), "Couldn't do it."},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(errorText(error, fallback), QString::fromUtf8(expected)) << expected;
}

class PeopleSearchTest : public StateFixture {
protected:
    const QString usersPath = QStringLiteral("/api/v1/users");

    // Starts a search and keeps what it answers: unset while running, then the answer or none.
    struct Pending {
        std::shared_ptr<std::optional<std::optional<PeopleSearch::Answer>>> out =
            std::make_shared<std::optional<std::optional<PeopleSearch::Answer>>>();
        bool done() const { return out->has_value(); }
        bool dropped() const { return done() && !out->value().has_value(); }
        const PeopleSearch::Answer& answer() const { return *out->value(); }
    };
    Pending start(PeopleSearch& search, const QString& text, QSet<QString> leaveOut = {}) {
        Pending p;
        auto run = [](PeopleSearch* s, QString t, QSet<QString> l, auto out) -> QCoro::Task<> {
            *out = co_await s->find(t, l);
        };
        spawn(run(&search, text, std::move(leaveOut), p.out));
        return p;
    }
    static QStringList ids(const QList<User>& people) {
        QStringList out;
        for (const User& u : people)
            out << u.id;
        return out;
    }
};

TEST_F(PeopleSearchTest, AnOutrunAnswerOrFailureIsDroppedAndTheNewestAnswersWithoutTheLeftOut) {
    signInSettled();
    struct Case {
        const char* name;
        bool firstFails;
    };
    const Case cases[] = {{"outrun answer", false}, {"outrun failure", true}};
    for (const Case& c : cases) {
        PeopleSearch search(api);
        // The first search's answer arrives after the second's.
        server.delayNext("GET", usersPath, std::chrono::seconds(1));
        Pending first = start(search, QStringLiteral("a"));
        waitFor([&] { return server.requestsTo("GET", usersPath).size() == 1; });
        Pending second = start(search, QString(), {kAlice.id});
        waitFor([&] { return second.done(); });
        if (c.firstFails)
            server.cutConnections(); // the held request loses its connection
        advance(std::chrono::seconds(1));
        waitFor([&] { return first.done(); });
        EXPECT_TRUE(first.dropped()) << c.name;
        ASSERT_FALSE(second.dropped()) << c.name;
        EXPECT_FALSE(second.answer().failure) << c.name;
        EXPECT_FALSE(second.answer().people.isEmpty()) << c.name;
        EXPECT_FALSE(ids(second.answer().people).contains(kAlice.id)) << c.name;
        server.clearRequests();
    }
}

TEST_F(PeopleSearchTest, AFailureAnswersWithItAndAResetOrTheEndOfTheSearchDropsTheAnswer) {
    signInSettled();
    {
        PeopleSearch search(api);
        server.failNext("GET", usersPath, 500, QStringLiteral("error"));
        Pending failed = start(search, QStringLiteral("a"));
        waitFor([&] { return failed.done(); });
        ASSERT_FALSE(failed.dropped());
        EXPECT_TRUE(failed.answer().failure);
        EXPECT_TRUE(failed.answer().people.isEmpty());

        server.delayNext("GET", usersPath, std::chrono::seconds(1));
        Pending reset = start(search, QStringLiteral("a"));
        waitFor([&] { return server.requestsTo("GET", usersPath).size() == 2; });
        search.reset();
        advance(std::chrono::seconds(1));
        waitFor([&] { return reset.done(); });
        EXPECT_TRUE(reset.dropped());
    }
    Pending orphan;
    {
        PeopleSearch search(api);
        server.delayNext("GET", usersPath, std::chrono::seconds(1));
        orphan = start(search, QStringLiteral("a"));
        waitFor([&] { return server.requestsTo("GET", usersPath).size() == 3; });
    }
    advance(std::chrono::seconds(1));
    waitFor([&] { return orphan.done(); });
    EXPECT_TRUE(orphan.dropped());
}

TEST(KitButtons, EnterPressesAFocusedButtonOnceAsSpaceDoes) {
    struct Maker {
        const char* what;
        std::function<QAbstractButton*(QWidget*)> make;
    };
    const QList<Maker> makers{
        {"icon button",
         [](QWidget* p) { return new IconButton(QStringLiteral("Close"), icons::close, 18, {}, p); }},
        {"filled button", [](QWidget* p) { return filledButton(p, QStringLiteral("save")); }},
        {"flat button",
         [](QWidget* p) { return flatButton(p, QStringLiteral("cancel"), QStringLiteral("Cancel")); }},
        {"text button", [](QWidget* p) { return makeTextButton(p, QStringLiteral("more")); }},
        {"icon and text button",
         [](QWidget* p) { return iconTextButton(p, QStringLiteral("write"), icons::edit, true); }},
    };
    struct Press {
        const char* what;
        std::function<void(QWidget*)> keys;
        int clicks;
    };
    const auto click = [](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [key, mods](QWidget* w) { QTest::keyClick(w, key, mods); };
    };
    const QList<Press> presses{
        {"Enter", click(Qt::Key_Return), 1},
        {"the keypad's Enter", click(Qt::Key_Enter, Qt::KeypadModifier), 1},
        {"Space", click(Qt::Key_Space), 1},
        {"Shift+Enter", click(Qt::Key_Return, Qt::ShiftModifier), 0},
        {"Ctrl+Enter", click(Qt::Key_Return, Qt::ControlModifier), 0},
        {"a held Enter repeating",
         [](QWidget* w) {
             QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
             QCoreApplication::sendEvent(w, &repeat);
         },
         0},
        {"a letter", click(Qt::Key_A), 0},
    };
    QWidget window;
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    for (const Maker& maker : makers) {
        for (const Press& press : presses) {
            QAbstractButton* button = maker.make(&window);
            button->show();
            int clicked = 0;
            QObject::connect(button, &QAbstractButton::clicked, [&clicked] { ++clicked; });
            button->setFocus(Qt::TabFocusReason);
            press.keys(button);
            EXPECT_EQ(clicked, press.clicks) << maker.what << ", " << press.what;
            // A disabled button is pressed by nothing.
            button->setEnabled(false);
            clicked = 0;
            press.keys(button);
            EXPECT_EQ(clicked, 0) << maker.what << " disabled, " << press.what;
            delete button;
        }
    }
}

} // namespace
} // namespace velmora::test
