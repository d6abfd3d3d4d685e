#pragma once

// Shared by the screen tests: a StateFixture (fake server, virtual time, in-memory secure store) plus a
// top-level window at the sign-in size that holds the screen under test, and small helpers to find, type
// and press as a user would. English texts unless a test switches.
//
//   class MyScreenTest : public velmora::test::ScreenFixture {};
//   TEST_F(MyScreenTest, Something) {
//       auto* screen = show<LoginScreen>();
//       type(field("loginId"), "alice");
//       press(button("signIn"));
//       waitFor([&] { return state->me().has_value(); });
//   }

#include "state_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace velmora::test {

class ScreenFixture : public StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        L10n::use(QStringLiteral("en"));
    }
    void TearDown() override {
        window.reset();
        settle(10);
        StateFixture::TearDown();
    }

    // Builds the screen on `on` (the fixture's state unless given) in a fresh 340 × 520 window, shown and
    // active.
    template <typename Screen, typename... Args> Screen* show(Args&&... args) {
        return showOn<Screen>(*state, std::forward<Args>(args)...);
    }
    template <typename Screen, typename... Args> Screen* showOn(AppState& on, Args&&... args) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new Screen(on, std::forward<Args>(args)..., window.get());
        layout->addWidget(screen);
        window->resize(340, 520);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle(20);
        return screen;
    }

    // A named child of the window (dialogs opened by the screen included); fails the test when missing.
    template <typename T = QWidget> T* child(const QString& name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no " << name.toStdString();
        return found;
    }
    QLineEdit* field(const QString& name) const { return child<QLineEdit>(name); }
    QAbstractButton* button(const QString& name) const { return child<QAbstractButton>(name); }

    // The error line of a screen or dialog: its text while shown, else the empty text.
    static QString errorOf(const QWidget* scope) {
        const auto* line = scope->findChild<QLabel*>(QStringLiteral("error"));
        return line && !line->isHidden() ? line->text() : QString();
    }

    // The pop-up menu showing over the window (the last one opened); nullptr when none shows.
    QMenu* shownMenu() const {
        QMenu* shown = nullptr;
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            if (menu->isVisible())
                shown = menu;
        }
        return shown;
    }

    static void type(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }
    static void pressEnter(QWidget* target) { QTest::keyClick(target, Qt::Key_Return); }
    // The window manager's close button on a top-level widget, as the window system reports it.
    static void closeFromTheWindowManager(QWidget* window) {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window->windowHandle(), &close);
    }
    void press(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
        button->click();
        settle(5);
    }

    std::unique_ptr<QWidget> window;
};

} // namespace velmora::test
