// Dialogs over a window, with the pointer and keys going through the window system as real input does: a
// dialog that a press beneath dismisses keeps the window beneath from taking input, closes with no answer
// on a press there (which, with its release, reaches nothing), not on one inside; every other dialog, the
// backup dialog included, stays open.

#include "dialog_fixture.h"

#include "screens/backup_dialog.h"
#include "screens/confirm_dialog.h"
#include "spawn.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>

using namespace velmora;
using namespace velmora::test;

namespace {

// Fills its window and records the input that reaches it.
class Recorder : public QWidget {
public:
    explicit Recorder(QWidget* window)
        : QWidget(window) {
        setGeometry(window->rect());
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        show();
    }
    QList<QEvent::Type> seen;

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
            seen.append(event->type());
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
};

class ConfirmDialogTest : public DialogFixture {
protected:
    // Shows a dialog through showDialog; the answer lands in `answer` once it has ended.
    void showOver(QDialog* dialog, OutsideClick outside) {
        answer = std::make_shared<std::optional<int>>();
        spawn([](QDialog* d, OutsideClick o, std::shared_ptr<std::optional<int>> out) -> QCoro::Task<> {
            const int result = co_await showDialog(d, o);
            out->emplace(result);
        }(dialog, outside, answer));
        settle(20);
    }
    // A press (and, apart, its release) of the primary button on a window, as the window system gives it.
    static void pressOn(QWidget* window, QPoint pos) {
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, pos);
    }
    static void releaseOn(QWidget* window, QPoint pos) {
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, pos);
    }

    std::shared_ptr<std::optional<int>> answer;
};

TEST_F(ConfirmDialogTest, APressBeneathADismissibleDialogRejectsItAndGoesNowhereElse) {
    auto* recorder = new Recorder(window.get());
    auto* dialog = new QDialog(window.get());
    auto* field = new QLineEdit(dialog);
    field->setFocus();
    showOver(dialog, OutsideClick::dismisses);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), dialog);
    EXPECT_TRUE(field->hasFocus());

    // The window beneath takes no input while the dialog shows.
    QTest::mouseMove(window->windowHandle(), QPoint(30, 30));
    QTest::keyClick(window->windowHandle(), Qt::Key_A);
    settle(10);
    EXPECT_TRUE(recorder->seen.isEmpty());

    // A click inside the dialog is the dialog's own.
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
    settle(10);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(answer->has_value());

    // A press on the window beneath: no answer, and neither the press nor its release reach that window.
    pressOn(window.get(), QPoint(20, 20));
    settle(10);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    releaseOn(window.get(), QPoint(20, 20));
    settle(10);
    EXPECT_TRUE(recorder->seen.isEmpty());

    // Afterwards the window is its own again.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
    QTest::keyClick(window->windowHandle(), Qt::Key_A);
    settle(10);
    EXPECT_TRUE(recorder->seen.contains(QEvent::MouseButtonPress));
    EXPECT_TRUE(recorder->seen.contains(QEvent::MouseButtonRelease));
    delete dialog;
}

TEST_F(ConfirmDialogTest, AnsweringADismissibleDialogLeavesTheWindowBeneathAlone) {
    auto* recorder = new Recorder(window.get());
    auto* dialog = new QDialog(window.get());
    showOver(dialog, OutsideClick::dismisses);
    ASSERT_TRUE(dialog->isVisible());
    dialog->accept();
    settle(10);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, QDialog::Accepted);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(300, 200));
    settle(10);
    EXPECT_EQ(recorder->seen, (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease}));
    delete dialog;
}

TEST_F(ConfirmDialogTest, AHeldDialogTurnsAwayEscapeItsCloseButtonAndAPressBeneath) {
    for (OutsideClick outside : {OutsideClick::dismisses, OutsideClick::ignored}) {
        const char* mode = outside == OutsideClick::dismisses ? "dismissible" : "plain";
        auto* recorder = new Recorder(window.get());
        QPointer<QDialog> dialog = new QDialog(window.get());
        auto* field = new QLineEdit(dialog);
        showOver(dialog, outside);
        field->setFocus();
        holdOpen(dialog, true);
        EXPECT_TRUE(isHeldOpen(dialog));

        QTest::keyClick(field, Qt::Key_Escape);
        closeFromTheWindowManager(dialog);
        pressOn(window.get(), QPoint(20, 20));
        releaseOn(window.get(), QPoint(20, 20));
        settle(20);
        EXPECT_TRUE(dialog->isVisible()) << mode;
        EXPECT_FALSE(answer->has_value()) << mode;
        EXPECT_TRUE(recorder->seen.isEmpty()) << mode << ": the window beneath took input";

        // Released, Escape dismisses it again.
        holdOpen(dialog, false);
        QTest::keyClick(field, Qt::Key_Escape);
        settle(20);
        ASSERT_TRUE(answer->has_value()) << mode;
        EXPECT_EQ(**answer, QDialog::Rejected) << mode;
        delete dialog;
        delete recorder;
    }
}

TEST_F(ConfirmDialogTest, TheProgramStillEndsAHeldDialog) {
    for (const QByteArray way : {"reject", "close", "close its window"}) {
        auto* dialog = new QDialog(window.get());
        showOver(dialog, OutsideClick::dismisses);
        holdOpen(dialog, true);
        if (way == "reject")
            dialog->reject();
        else if (way == "close")
            dialog->close();
        else
            dialog->windowHandle()->close();
        settle(20);
        EXPECT_FALSE(dialog->isVisible()) << way.constData();
        ASSERT_TRUE(answer->has_value()) << way.constData();
        EXPECT_EQ(**answer, QDialog::Rejected) << way.constData();
        delete dialog;
    }
}

TEST_F(ConfirmDialogTest, OtherDialogsAndTheBackupDialogStayOpenOnAPressBeneath) {
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"a plain dialog", [this] { showOver(new QDialog(window.get()), OutsideClick::ignored); }},
        {"a confirmation",
         [this] {
             spawn([](QCoro::Task<bool> asking) -> QCoro::Task<> {
                 co_await std::move(asking);
             }(confirm(window.get(), "Title", "Text", "Yes")));
         }},
        {"the backup dialog", [this] { spawn(showBackup(window.get(), *state)); }},
    };
    for (const Case& c : cases) {
        c.open();
        QPointer<QDialog> dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        pressOn(window.get(), QPoint(20, 20));
        releaseOn(window.get(), QPoint(20, 20));
        settle(20);
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        dialog->reject();
        settle(20);
        EXPECT_TRUE(!dialog || !dialog->isVisible()) << c.name;
    }
}

} // namespace
