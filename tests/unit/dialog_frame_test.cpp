// Dialogs in windows of their own: where a dialog opens over its window (centred, wholly on the screen,
// also after it grows), frameless dialogs moved by their own header, and Enter pressing the focused button.

#include "dialog_fixture.h"

#include "screens/confirm_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace velmora;
using namespace velmora::test;

namespace {

TEST(DialogPlace, CentredOverItsWindowAndWhollyInTheArea) {
    const QRect area(0, 0, 1920, 1040);
    const struct {
        const char* what;
        QRect owner;
        QSize size;
        QRect placed;
    } cases[] = {
        {"centred", {100, 100, 1000, 700}, {400, 300}, {400, 300, 400, 300}},
        {"past the right edge", {1500, 100, 400, 300}, {600, 200}, {1320, 150, 600, 200}},
        {"past the lower edge", {100, 900, 400, 300}, {300, 400}, {150, 640, 300, 400}},
        {"past the left and upper edges", {-300, -200, 400, 300}, {300, 200}, {0, 0, 300, 200}},
        {"larger than the area", {0, 0, 1920, 1040}, {2000, 1200}, {0, 0, 1920, 1040}},
        {"window off the screen", {2400, 1200, 400, 300}, {200, 100}, {1720, 940, 200, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeOver(c.owner, c.size, area), c.placed) << c.what;
    // An area that does not start at the origin (a second screen, a panel on the left).
    EXPECT_EQ(placeOver({1900, 0, 400, 300}, {300, 200}, {1920, 40, 1280, 984}), QRect(1950, 50, 300, 200));
}

// A dialog that grows as its content arrives, as a post does once it has loaded.
class GrowingDialog : public QDialog {
public:
    explicit GrowingDialog(QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("growing"));
        auto* column = new QVBoxLayout(this);
        header = new QLabel(QStringLiteral("Title"), this);
        header->setFixedHeight(40);
        column->addWidget(header);
        content = new QWidget(this);
        content->setFixedSize(120, 60);
        column->addWidget(content);
        ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setAutoDefault(false);
        column->addWidget(ok);
    }
    void grow(QSize to) {
        content->setFixedSize(to);
        adjustSize();
    }
    QLabel* header;
    QWidget* content;
    QPushButton* ok;
};

class DialogFrameTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The window stands wholly on the (800 × 600) offscreen screen.
        screenArea = window->screen()->availableGeometry();
        window->setGeometry(QRect(screenArea.topLeft() + QPoint(300, 200), QSize(480, 360)));
        settle(10);
    }
    GrowingDialog* openGrowing() {
        auto* dialog = new GrowingDialog(window.get());
        useOwnTitleBar(dialog, dialog->header);
        dialog->open();
        settle(20);
        return dialog;
    }
    QRect screenArea;
};

TEST_F(DialogFrameTest, AGrowingDialogStaysCentredOverItsWindowAndOnTheScreen) {
    GrowingDialog* dialog = openGrowing();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(usesOwnTitleBar(dialog));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - window->frameGeometry().center().x()), 1);
    EXPECT_LE(std::abs(dialog->frameGeometry().center().y() - window->frameGeometry().center().y()), 1);

    // Its content arrives: it grows about its middle, and where that would cross the screen's edge it moves
    // back onto the screen.
    dialog->grow({500, 420});
    settle(20);
    const QRect grown = dialog->frameGeometry();
    EXPECT_TRUE(screenArea.contains(grown))
        << grown.x() << "," << grown.y() << " " << grown.width() << "x" << grown.height();
    EXPECT_GE(grown.width(), 500);
    EXPECT_LE(std::abs(grown.center().x() - window->frameGeometry().center().x()), 1);
    EXPECT_EQ(grown.bottom(), screenArea.bottom());

    // Made larger than the screen (sized to a larger window): cut to it.
    dialog->content->setMinimumSize(0, 0);
    dialog->content->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->resize(screenArea.size() + QSize(300, 200));
    settle(20);
    EXPECT_EQ(dialog->frameGeometry(), screenArea);
    delete dialog;
}

TEST_F(DialogFrameTest, TheHeaderMovesAFramelessDialogWhichThenStaysWhereItWasPut) {
    GrowingDialog* dialog = openGrowing();
    const QPoint before = dialog->pos();
    QWindow* handle = dialog->windowHandle();
    const QPoint at = dialog->header->mapTo(dialog, QPoint(10, 10));
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(5, 5));
    QTest::mouseMove(handle, at + QPoint(-60, -40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(-60, -40));
    settle(20);
    EXPECT_EQ(dialog->pos(), before + QPoint(-60, -40));

    // Moved by the user, it is no longer centred when it grows, only kept on the screen.
    const QPoint moved = dialog->pos();
    dialog->grow({160, 80});
    settle(20);
    EXPECT_EQ(dialog->pos(), moved);

    // A press below the header moves nothing.
    const QPoint below = dialog->content->mapTo(dialog, QPoint(5, 5));
    QTest::mousePress(handle, Qt::LeftButton, {}, below);
    QTest::mouseMove(handle, below + QPoint(40, 40));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, below + QPoint(40, 40));
    settle(20);
    EXPECT_EQ(dialog->pos(), moved);
    delete dialog;
}

TEST_F(DialogFrameTest, EnterPressesTheFocusedButtonAndFieldsKeepTheirEnter) {
    auto* dialog = new QDialog(window.get());
    auto* column = new QVBoxLayout(dialog);
    auto* field = new QLineEdit(dialog);
    auto* box = new QCheckBox(QStringLiteral("Box"), dialog);
    auto* plain = new QPushButton(QStringLiteral("Plain"), dialog);
    plain->setAutoDefault(false);
    auto* main = new QPushButton(QStringLiteral("Main"), dialog);
    main->setAutoDefault(false);
    main->setDefault(true);
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(box), static_cast<QWidget*>(plain),
                       static_cast<QWidget*>(main)})
        column->addWidget(w);
    useOwnTitleBar(dialog);
    int plainPressed = 0;
    int mainPressed = 0;
    QObject::connect(plain, &QPushButton::clicked, [&] { ++plainPressed; });
    QObject::connect(main, &QPushButton::clicked, [&] { ++mainPressed; });
    dialog->open();
    settle(20);

    plain->setFocus(Qt::TabFocusReason);
    QTest::keyClick(plain, Qt::Key_Return);
    QTest::keyClick(plain, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitFor([&] { return plainPressed == 2; }));
    EXPECT_EQ(mainPressed, 0);
    // Held down, the key presses once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(plain, &repeat);
    settle(300);
    EXPECT_EQ(plainPressed, 2);

    // Enter in a field or on a check box is the dialog's: it presses the dialog's main button, as dialogs
    // do; Space ticks the box.
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return mainPressed == 1; }));
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return mainPressed == 2; }));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(plainPressed, 2);
    delete dialog;
}

} // namespace
