// The pieces every screen shares: confirmations awaited without a nested event loop, the transient bar of
// a window, the debounce of searches, Enter during input-method composition and physical-key shortcuts.

#include "screens/confirm_dialog.h"
#include "screens/debounce.h"
#include "screens/key_input.h"
#include "screens/snack_bar_host.h"

#include "l10n.h"
#include "spawn.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Starts a confirmation and keeps its answer; none while it is still open.
struct PendingConfirm {
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
    explicit PendingConfirm(QWidget* parent) {
        auto run = [](QWidget* parent, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
            QCoro::Task<bool> asking =
                confirm(parent, "Disable account", "They will be signed out.", "Disable");
            *answer = co_await std::move(asking);
        };
        spawn(run(parent, answer));
        runUntil([&] { return parent->findChild<QDialog*>() != nullptr; }, 2000);
    }
};

QPushButton* buttonLabelled(QWidget* scope, const QString& text) {
    for (QPushButton* b : scope->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

TEST(ConfirmDialog, OnlyAnExplicitYesProceeds) {
    L10n::use("en");
    enum class Way { yes, no, escape, closed, parentGone };
    const QList<std::pair<Way, bool>> table = {{Way::yes, true},
                                               {Way::no, false},
                                               {Way::escape, false},
                                               {Way::closed, false},
                                               {Way::parentGone, false}};
    for (const auto& [way, expected] : table) {
        auto parent = std::make_unique<QWidget>();
        parent->show();
        PendingConfirm pending(parent.get());
        auto* dialog = parent->findChild<QDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(pending.answer->has_value()) << "the caller waits without a nested event loop";
        auto* yes = buttonLabelled(dialog, "Disable");
        auto* no = buttonLabelled(dialog, "Cancel");
        ASSERT_TRUE(yes && no);
        EXPECT_TRUE(no->isFlat()) << "no is the plain button";
        switch (way) {
        case Way::yes:
            yes->click();
            break;
        case Way::no:
            no->click();
            break;
        case Way::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Way::closed:
            dialog->close();
            break;
        case Way::parentGone:
            parent.reset();
            break;
        }
        ASSERT_TRUE(runUntil([&] { return pending.answer->has_value(); }, 2000)) << int(way);
        EXPECT_EQ(**pending.answer, expected) << int(way);
    }
    L10n::use("ko");
}

TEST(SnackBarHost, OneBarPerWindowReplacedByTheNextAndGoneAfterItsTime) {
    ScopedVirtualTime vt;
    QWidget window;
    auto* inner = new QWidget(&window);
    window.resize(400, 300);
    window.show();
    SnackBarHost::show(inner, "Couldn't load. Check your connection.");
    SnackBarHost* host = SnackBarHost::of(&window);
    EXPECT_EQ(SnackBarHost::of(inner), host) << "one host per window";
    EXPECT_EQ(host->currentText(), "Couldn't load. Check your connection.");
    EXPECT_LE(host->geometry().bottom(), window.height());
    vt.time.advance(3000ms);
    SnackBarHost::show(&window, "Saved");
    EXPECT_EQ(host->currentText(), "Saved");
    vt.time.advance(3999ms);
    EXPECT_EQ(host->currentText(), "Saved");
    vt.time.advance(1ms);
    EXPECT_EQ(host->currentText(), "");
}

TEST(Debounce, RunsOnceAfterTheLastChangeWithTheTrimmedText) {
    ScopedVirtualTime vt;
    QStringList runs;
    Debounce search(Debounce::kListSearch, [&](const QString& text) { runs << text; });
    search.changed(" a");
    vt.time.advance(299ms);
    search.changed(" ab ");
    vt.time.advance(299ms);
    EXPECT_TRUE(runs.isEmpty());
    vt.time.advance(1ms);
    EXPECT_EQ(runs, QStringList{"ab"});

    Debounce chooser(
        0ms, [&](const QString& text) { runs << text; }, false);
    chooser.changed(" x ");
    vt.time.runDue();
    EXPECT_EQ(runs.last(), " x ") << "untrimmed when asked";
}

TEST(KeyInput, EnterNeverActsWhileAnInputMethodComposes) {
    QLineEdit field;
    field.show();
    int submits = 0;
    onEnter(&field, [&] { ++submits; });
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QApplication::sendEvent(&field, &composing);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(submits, 0);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("한"));
    QApplication::sendEvent(&field, &committed);
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Enter);
    EXPECT_EQ(submits, 2);
    EXPECT_EQ(field.text(), "한");
}

TEST(KeyInput, CtrlShortcutOnThePhysicalKey) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    int opened = 0;
    new PhysicalShortcut(&window, Qt::Key_K, [&] { ++opened; });
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_K);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(field->text(), "k") << "the plain key still types";
    // On X11 the scan code decides: the key that carries K on a US keyboard (keycode 45), whatever the
    // layout's letter.
    QKeyEvent otherLayout(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, 45, 0, 0);
    QKeyEvent sameLetterOtherKey(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, 24, 0, 0);
    if (QGuiApplication::platformName() == u"xcb") {
        EXPECT_TRUE(isPhysicalKey(&otherLayout, Qt::Key_K));
        EXPECT_FALSE(isPhysicalKey(&sameLetterOtherKey, Qt::Key_K));
    } else {
        EXPECT_TRUE(isPhysicalKey(&sameLetterOtherKey, Qt::Key_K));
    }
}

} // namespace
