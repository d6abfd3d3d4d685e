// The look on real screens in every language and both themes: one face per language, whole labels, a
// visible keyboard focus on every control with a sensible Tab order, the text size on every text, the
// contrast of secondary texts and of disabled controls, and stock widgets in the program's own look.

#include "app_chrome.h"
#include "app_icons.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "dialog_fixture.h"
#include "font_families.h"
#include "icon_views.h"
#include "l10n.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/login_screen_parts.h"
#include "screens/profile_dialog.h"
#include "screens/screen_kit.h"
#include "screens/settings_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QFocusFrame>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace {

// A plain box of one colour, for controls shown against it.
void fillWith(QWidget& box, const QColor& background) {
    // Auto-fill is needed as well as the palette: a child widget does not paint its Window colour
    // unless it is switched on.
    box.setAutoFillBackground(true);
    QPalette palette = box.palette();
    palette.setColor(QPalette::Window, background);
    box.setPalette(palette);
}

// English and Vietnamese share a face in faceOf, so these five codes exercise four faces. The
// loops that use this list open a new dialog per language.
const QStringList kLookLanguages = {QStringLiteral("ko"), QStringLiteral("en"), QStringLiteral("ja"),
                                    QStringLiteral("zh"), QStringLiteral("vi")};

// The face each interface language is drawn in.
QString faceOf(const QString& language) {
    // The codes must match the ones given to L10n::use. A code without a branch falls through to
    // Inter.
    if (language == u"ko")
        return QStringLiteral("Noto Sans CJK KR");
    if (language == u"ja")
        return QStringLiteral("Noto Sans CJK JP");
    if (language == u"zh")
        return QStringLiteral("Noto Sans CJK SC");
    return QStringLiteral("Inter");
}

// The texts a widget shows, as it draws them.
QStringList shownTexts(const QWidget* w) {
    // The casts form a chain, so a widget is read as the first matching kind. Other widgets give
    // an empty list, which callers take to mean that the widget has no text to check.
    QStringList texts;
    // Button and tab texts lose the ampersand that marks a shortcut letter, because it is not
    // drawn: "&Save" is compared as "Save".
    if (const auto* label = qobject_cast<const QLabel*>(w))
        texts << label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        texts << QString(button->text()).remove(u'&');
    else if (const auto* combo = qobject_cast<const QComboBox*>(w))
        texts << combo->currentText();
    else if (const auto* field = qobject_cast<const QLineEdit*>(w))
        texts << field->text() << field->placeholderText();
    else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            texts << QString(tabs->tabText(i)).remove(u'&');
    }
    // A null QString equals an empty one, so this also drops the text of an empty field and the
    // caption of an icon-only button. Without it, blanks would count as checked texts.
    texts.removeAll(QString());
    return texts;
}

// Relative luminance, from 0 for black to 1 for white. Alpha is ignored, so a translucent colour
// must go through blendOver first.
double luminance(const QColor& c) {
    // Undoes the sRGB curve: very dark values lie on a straight line, the others on a power curve.
    // For example 128 becomes 0.502 and then about 0.216, far less than half.
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The lighter colour always goes on top, so the order of the arguments does not matter. Equal
// colours give 1, and black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour with alpha as it shows over an opaque background.
QColor blendOver(const QColor& top, const QColor& background) {
    // Black at 60 % over white gives 0 * 0.6 + 1 * 0.4 = 0.4 in each channel. The result is
    // opaque, as contrast needs it, and the background's own alpha is not looked at.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + background.redF() * (1 - a)),
                            float(top.greenF() * a + background.greenF() * (1 - a)),
                            float(top.blueF() * a + background.blueF() * (1 - a)));
}

// Whether two colours are the same but for anti-aliasing.
bool near(const QColor& a, const QColor& b) {
    // The differences of the three channels are added up: 13 in each makes 39 and still matches,
    // 14 in each makes 42 and does not.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
}

// The strongest contrast any pixel of an image has with a background colour.
double strongestContrast(const QImage& image, const QColor& background) {
    // 1 is the lowest ratio contrast can give, so an empty image or one of pure background returns
    // 1. Taking the maximum finds the core of a stroke and passes over its softened edges.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    }
    return best;
}

// Fixture for the look tests. A test picks language and theme with useLook, puts a screen in the
// window with host or opens the settings, and then inspects live widgets or grabbed pictures. The
// window, state and server come from DialogFixture.
class LookTest : public DialogFixture {
protected:
    // The dialog was built on the fixture's state, so it must go before the base class tears down.
    // Text scale and language are set outside the fixture and would otherwise carry over into the
    // next test.
    void TearDown() override {
        if (dialog)
            delete dialog;
        setAppliedTextScale(1.0);
        L10n::use(QStringLiteral("en"));
        DialogFixture::TearDown();
    }

    // Called before the widgets under test are built, so that they start in the wanted language
    // and theme. It leaves the text scale alone; tests that need another one set it themselves.
    void useLook(const QString& language, Brightness brightness) {
        L10n::use(language);
        applyTheme(buildTheme(brightness, QString()));
        settle(5);
    }

    // Puts a screen alone in the window.
    template <typename Screen> Screen* host() {
        // A widget holds only one layout, so the old one must go before a new one can be
        // installed. Deleting it leaves the hosted widgets alive, hence the next step.
        delete window->layout();
        // Direct children only, since they delete their own descendants. A recursive list would
        // hold pointers that are already dead by the time they are reached. A screen returned by
        // an earlier host call is gone after this.
        qDeleteAll(window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new Screen(*state, window.get());
        layout->addWidget(screen);
        // A fixed size gives each hosted screen the same room, so visibility and focus pictures do
        // not depend on the screen shown before.
        window->resize(1100, 720);
        settle(20);
        return screen;
    }

    // Fills the state directly and does not notify listeners, so call it before building the
    // screen or dialog that should see the account, or notify afterwards.
    void signedInLikeHome() {
        User me;
        me.id = QStringLiteral("u2");
        me.displayName = QStringLiteral("Alice");
        state->setMe(me);
        state->connectionStatus = ConnectionStatus::online;
    }

    // At most one settings dialog exists at a time: a second call deletes the first, so pointers
    // from an earlier call must not be used any more.
    SettingsDialog* openSettings(int tab = 0) {
        if (dialog)
            delete dialog;
        dialog = open<SettingsDialog>(*state, nullptr, tab);
        return dialog;
    }

    // Every control of a window that takes the keyboard's focus by Tab, as a user can reach it.
    static QList<QWidget*> focusable(QWidget* scope) {
        // Testing the TabFocus bit also accepts strong and wheel focus, which include it. Widgets
        // with a focus proxy are left out because focus given to them lands on the proxy, and the
        // focus frame is decoration around a control. Controls scrolled out of sight still count
        // as visible here.
        QList<QWidget*> out;
        for (QWidget* w : scope->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
                !qobject_cast<QFocusFrame*>(w))
                out << w;
        }
        return out;
    }

    // Identifies a widget in failure messages. The three values go into one arg call, so a percent
    // sign with a digit inside a name is not taken for a placeholder.
    static QString describe(const QWidget* w) {
        return QStringLiteral("%1 \"%2\" (%3)")
            .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->accessibleName());
    }

    // Focus on each control in turn from the keyboard: the picture of the window around it changes.
    void expectEveryFocusShows(QWidget* scope, const QString& where) {
        // A widget receives the application's focus only while its window is active. Without this
        // the hasFocus check below would fail.
        QApplication::setActiveWindow(scope->window());
        settle(2);
        // The list is taken once, so the controls must outlive the walk: moving focus must not
        // rebuild the screen.
        const QList<QWidget*> controls = focusable(scope);
        // With no controls the loop would check nothing and the test would pass silently.
        EXPECT_FALSE(controls.isEmpty()) << where.toStdString();
        for (QWidget* w : controls) {
            // The first picture must show the control without focus. If it still held the focus,
            // setFocus would change nothing and both pictures would be equal.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            settle(2);
            // Tab scrolls a control into view; focus given directly does not.
            for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
                // The climb goes on past the first scroll area, because an inner area may itself
                // lie outside the visible part of an outer one.
                if (auto* scroll = qobject_cast<QScrollArea*>(a))
                    scroll->ensureWidgetVisible(w);
            }
            settle(2);
            // The margin of 4 pixels catches a focus ring drawn outside the control, and the cut
            // keeps the picture inside the scope. A 100 by 30 control at the top left corner grows
            // to 108 by 38 and is cut to 104 by 34.
            const QRect area = QRect(w->mapTo(scope, QPoint(0, 0)), w->size())
                                   .adjusted(-4, -4, 4, 4)
                                   .intersected(scope->rect());
            const QImage before = scope->grab(area).toImage();
            // The reason matters: a control can tell Tab from a mouse click by it and draw the
            // focus for the keyboard only.
            w->setFocus(Qt::TabFocusReason);
            settle(2);
            // A failed assertion leaves only this helper, not the calling test. The remaining
            // controls of this scope then go unchecked, while the test goes on with its next
            // screen.
            ASSERT_TRUE(w->hasFocus()) << describe(w).toStdString();
            const QImage after = scope->grab(area).toImage();
            // One differing pixel in the area is enough. The check proves that something changes,
            // not that the change is strong.
            EXPECT_NE(before, after) << where.toStdString() << ": focus on " << describe(w).toStdString()
                                     << " does not show";
        }
    }

    // Walks the Tab order from the first control: each stop is showing and named; Shift+Tab walks back.
    QList<QWidget*> tabStops(QWidget* scope) {
        // Presses real Tab keys instead of reading the focus chain, so key handling inside the
        // controls is tested too. The stops are returned in the order visited.
        QList<QWidget*> stops;
        scope->activateWindow();
        QApplication::setActiveWindow(scope);
        // Starts the walk from the window itself and not from a control left focused by an earlier
        // step.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QTest::keyClick(scope, Qt::Key_Tab);
        // The Tab order is a ring, so the walk normally ends when it meets a stop it already has.
        // It also ends when nothing has focus, and the limit of 80 bounds it in any case.
        for (int i = 0; i < 80; ++i) {
            QWidget* w = QApplication::focusWidget();
            if (!w || stops.contains(w))
                break;
            stops << w;
            QTest::keyClick(w, Qt::Key_Tab);
        }
        return stops;
    }

    // The accessible name wins, otherwise the first text the widget shows. A line edit without
    // content falls back to its placeholder this way. An empty result means unnamed.
    static QString nameOf(const QWidget* w) {
        if (!w->accessibleName().isEmpty())
            return w->accessibleName();
        const QStringList texts = shownTexts(w);
        return texts.isEmpty() ? QString() : texts.first();
    }

    void expectSensibleTabOrder(QWidget* scope, const QString& where) {
        const QList<QWidget*> stops = tabStops(scope);
        // The Shift+Tab check below indexes the second stop, so fewer than two must end the helper
        // here.
        ASSERT_GE(stops.size(), 2) << where.toStdString();
        for (QWidget* w : stops) {
            EXPECT_TRUE(w->isVisible() && w->width() > 0 && w->height() > 0)
                << where.toStdString() << ": invisible stop " << describe(w).toStdString();
            EXPECT_FALSE(nameOf(w).isEmpty())
                << where.toStdString() << ": unnamed stop " << describe(w).toStdString();
        }
        // Shift+Tab from the second stop comes back to the first.
        stops[1]->setFocus(Qt::TabFocusReason);
        // Qt reports Shift+Tab as a key of its own, Backtab, so that is the key to send.
        QTest::keyClick(stops[1], Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), stops[0]) << where.toStdString();
    }

    // Clears itself when the dialog is deleted elsewhere, as the text size test does, so TearDown
    // and openSettings never delete it twice.
    QPointer<SettingsDialog> dialog;
};

} // namespace

// Walks the visible widgets of both sign-in screens and each settings tab, and asks which font
// families really draw each text. A single glyph borrowed from a fallback font adds a second
// family and fails the comparison.
TEST_F(LookTest, EachLanguageDrawsItsInterfaceTextsInOneFace) {
    for (const QString& language : kLookLanguages) {
        const QString face = faceOf(language);
        // Skipping leaves the whole test, so later languages are not checked either; those before
        // the missing face already were.
        if (!QFontDatabase::hasFamily(face))
            GTEST_SKIP() << face.toStdString() << " is not installed (scripts/install-deps)";
        useLook(language, Brightness::light);
        EXPECT_EQ(interfaceFamily(), face);
        state->serverAddress = QStringLiteral("127.0.0.1:") + QString::number(server.port());
        int checked = 0;
        auto check = [&](QWidget* scope) {
            for (QWidget* w : scope->findChildren<QWidget*>()) {
                // Hidden widgets are passed over, such as the settings pages behind the current
                // tab.
                if (!w->isVisible())
                    continue;
                for (const QString& text : shownTexts(w)) {
                    ++checked;
                    EXPECT_EQ(drawingFamilies(w->font(), text), QStringList{face})
                        << language.toStdString() << ": \"" << text.toStdString() << "\" in "
                        << describe(w).toStdString();
                }
            }
        };
        host<ServerSetupScreen>();
        check(window.get());
        host<LoginScreen>();
        check(window.get());
        SettingsDialog* settings = openSettings();
        // Each tab is made current in turn, because only the current page's widgets are visible to
        // the check.
        for (int tab = 0; tab < settings->tabs()->count(); ++tab) {
            settings->tabs()->setCurrentIndex(tab);
            settle(5);
            check(settings);
        }
        // Guards against passing on empty screens: the three places together must have given more
        // than 30 texts in each language.
        EXPECT_GT(checked, 30) << language.toStdString();
    }
}

TEST_F(LookTest, VersionLabelsShowTheirWholeTextInEveryLanguageAndSize) {
    for (const qreal scale : {1.0, 1.25}) {
        for (const QString& language : kLookLanguages) {
            useLook(language, Brightness::light);
            // The scale is set before the dialog is built, so this covers labels laid out at that
            // size from the start, not ones resized later.
            setAppliedTextScale(scale);
            SettingsDialog* settings = openSettings(4);
            settle(10);
            int shown = 0;
            for (const char* row : {"appVersion", "serverVersion", "updateStatus"}) {
                // The labels carry the row's name plus "Label", for example "appVersionLabel".
                // They must exist even when hidden.
                auto* label =
                    settings->findChild<QLabel*>(QString::fromLatin1(row) + QStringLiteral("Label"));
                ASSERT_NE(label, nullptr) << row;
                if (!label->isVisible())
                    continue;
                ++shown;
                // Measures the text as one line and compares it with the room inside the label's
                // margins, so a label that relied on wrapping would fail too.
                const qreal needed = QFontMetricsF(label->font()).horizontalAdvance(label->text());
                EXPECT_LE(needed, label->contentsRect().width())
                    << language.toStdString() << " at " << scale << ": \"" << label->text().toStdString()
                    << "\" is cut";
            }
            // One of the three rows may be hidden, but two must show, or the width check would
            // prove little.
            EXPECT_GE(shown, 2) << language.toStdString();
        }
    }
}

TEST_F(LookTest, AllSixSettingsTabsShowWithoutScrolling) {
    signedInLikeHome();
    state->serverAddress = QStringLiteral("gw.quenrith.example");
    // Changes a copy and hands it back through setMe. The user is dereferenced here, so
    // signedInLikeHome has to come first.
    User me = *state->me();
    me.managed = true;
    state->setMe(me);
    state->notifyListeners();
    // Vietnamese runs at both sizes and the others at the largest only. English is not here,
    // because its bar scrolls at that size and the next test covers it.
    const struct {
        const char* language;
        qreal scale;
    } cases[] = {{"vi", 1.25}, {"vi", 1.0}, {"ko", 1.25}, {"ja", 1.25}, {"zh", 1.25}};
    for (const auto& c : cases) {
        const QString where = QStringLiteral("%1 at %2").arg(QString::fromLatin1(c.language)).arg(c.scale);
        SCOPED_TRACE(where.toStdString());
        useLook(QString::fromLatin1(c.language), Brightness::light);
        setAppliedTextScale(c.scale);
        SettingsDialog* settings = openSettings(5);
        settle(10);
        QTabBar* bar = settings->tabs()->tabBar();
        ASSERT_EQ(bar->count(), 6);
        for (int i = 0; i < bar->count(); ++i) {
            // In a scrolled bar some tabs lie partly or wholly outside its rectangle, so
            // containment of each tab rules that out.
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i)))
                << bar->tabText(i).toStdString() << " is not wholly in the bar";
            // The titles stay whole, for tests and screen readers alike.
            EXPECT_FALSE(bar->tabText(i).contains(u'\n'));
        }
        // The scroll arrows are child widgets of the bar and exist even when not needed, so the
        // test looks at their visibility and not at their number.
        for (const QWidget* arrow : bar->findChildren<QWidget*>())
            EXPECT_FALSE(arrow->isVisible()) << "the bar scrolls";
        // Vietnamese at the largest size fits only with a title on two lines, and the bar has the room of
        // both.
        if (c.language == std::string_view("vi") && c.scale > 1)
            EXPECT_GE(bar->height(), 2 * QFontMetrics(bar->font()).height());
    }
}

// English titles are single words that cannot go onto two lines: at the largest text size the bar scrolls,
// and its arrows, the fade of the cut title and the base line under the arrows are the program's own.
TEST_F(LookTest, AScrollingSettingsTabBarKeepsTheProgramsLook) {
    signedInLikeHome();
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
        useLook(QStringLiteral("en"), b);
        setAppliedTextScale(1.25);
        const ColorScheme& scheme = appliedTheme(b).scheme;
        SettingsDialog* settings = openSettings(0);
        settle(10);
        QTabBar* bar = settings->tabs()->tabBar();
        QList<QToolButton*> arrows;
        // Only visible buttons count, since a tab bar keeps its arrows hidden while the titles
        // fit.
        for (QToolButton* arrow : bar->findChildren<QToolButton*>()) {
            if (arrow->isVisible())
                arrows << arrow;
        }
        ASSERT_EQ(arrows.size(), 2) << "the bar does not scroll";
        // findChildren promises no order by position, and the code below takes the last one for
        // the right arrow.
        std::sort(arrows.begin(), arrows.end(), [](auto* l, auto* r) { return l->x() < r->x(); });
        const QImage image = bar->grab().toImage();
        const QRect buttons = arrows[0]->geometry().united(arrows[1]->geometry());

        // Each arrow is a chevron as tall as the drop-downs' one, in the secondary text's colour.
        const QRect right = arrows[1]->geometry();
        // Grows into the bounding box of the pixels in the arrow's colour. A null rectangle united
        // with another gives the other, so no special first step is needed. The button's last row
        // is left out because the base line can run there.
        QRect ink;
        for (int y = right.top(); y < right.bottom(); ++y)
            for (int x = right.left(); x <= right.right(); ++x)
                if (near(image.pixelColor(x, y), scheme.onSurfaceVariant))
                    ink |= QRect(x, y, 1, 1);
        EXPECT_GE(ink.height(), 7) << "the arrow is drawn too small";
        EXPECT_GE(ink.width(), 3);

        // The base line runs on under the arrows.
        const QColor line = image.pixelColor(buttons.center().x(), bar->height() - 1);
        EXPECT_TRUE(near(line, appliedTheme(b).borderColor)) << line.name().toStdString();

        // The cut title fades out: the last column before the arrows is the dialog's background.
        const QRect title =
            bar->tabRect(bar->count() - 1).intersected(QRect(0, 0, buttons.left(), bar->height()));
        // Counts the rows whose pixel just left of the arrows is not background. A title cut off
        // hard would leave letter strokes in that column.
        int inked = 0;
        for (int y = title.top(); y < title.bottom(); ++y)
            inked += !near(image.pixelColor(buttons.left() - 1, y), scheme.surfaceContainerLow);
        EXPECT_EQ(inked, 0) << "the cut title ends in a hard edge";
        // The dark round should also start at the normal size and then grow, as the light one did.
        setAppliedTextScale(1.0);
    }
}

// Goes through set-up, sign-in, home and two settings tabs in each theme, comparing pictures with
// and without focus.
TEST_F(LookTest, EveryFocusableControlShowsTheKeyboardFocusInBothThemes) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const QString theme = b == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        useLook(QStringLiteral("en"), b);
        state->serverAddress = QStringLiteral("127.0.0.1:") + QString::number(server.port());
        host<ServerSetupScreen>();
        expectEveryFocusShows(window.get(), theme + QStringLiteral(" set-up"));
        host<LoginScreen>();
        expectEveryFocusShows(window.get(), theme + QStringLiteral(" sign-in"));
        // Must come before the home screen is built, as it needs an account to show and no
        // listener is told of the change.
        signedInLikeHome();
        host<HomeScreen>();
        expectEveryFocusShows(window.get(), theme + QStringLiteral(" home"));
        for (int tab : {0, 1}) {
            SettingsDialog* settings = openSettings(tab);
            expectEveryFocusShows(settings, theme + QStringLiteral(" settings tab ") + QString::number(tab));
        }
        // Signs out again, so that the next theme's set-up and sign-in screens are not shown with
        // an account present.
        state->setMe(std::nullopt);
    }
}

TEST_F(LookTest, TabVisitsOnlyShowingNamedControlsAndReachesTheAccountButton) {
    useLook(QStringLiteral("en"), Brightness::light);
    state->serverAddress = QStringLiteral("127.0.0.1:") + QString::number(server.port());
    host<ServerSetupScreen>();
    expectSensibleTabOrder(window.get(), QStringLiteral("set-up"));
    host<LoginScreen>();
    expectSensibleTabOrder(window.get(), QStringLiteral("sign-in"));
    signedInLikeHome();
    host<HomeScreen>();
    expectSensibleTabOrder(window.get(), QStringLiteral("home"));
    auto* account = window->findChild<AccountMenu*>(QStringLiteral("railAccount"));
    ASSERT_NE(account, nullptr);
    // The walk is repeated because expectSensibleTabOrder keeps its list of stops to itself.
    EXPECT_TRUE(tabStops(window.get()).contains(account))
        << "the rail's account button is not reached by Tab";

    // Space on the focused button opens the account card, and so does the accessibility press action.
    for (int way = 0; way < 2; ++way) {
        account->setFocus(Qt::TabFocusReason);
        if (way == 0) {
            QTest::keyClick(account, Qt::Key_Space);
        } else {
            // The interface belongs to Qt's accessibility cache and must not be deleted here.
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(account);
            ASSERT_NE(face, nullptr);
            ASSERT_NE(face->actionInterface(), nullptr);
            face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // A guarded pointer, because the card may delete itself after closing. The check after
        // reject accepts both a hidden card and a deleted one.
        QPointer<ProfileCardMenu> card;
        ASSERT_TRUE(waitFor([&] {
            card = window->findChild<ProfileCardMenu*>();
            return card && card->isVisible();
        })) << (way == 0 ? "Space" : "press action");
        card->reject();
        settle(20);
        EXPECT_TRUE(!card || !card->isVisible());
    }
}

TEST_F(LookTest, SecondaryTextsMeetTheContrastRatiosAndDisabledControlsLookFainter) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        useLook(QStringLiteral("en"), b);
        const AppTheme& theme = appliedTheme(b);
        // Secondary texts of real screens over the colour behind them.
        state->serverAddress = QStringLiteral("127.0.0.1:") + QString::number(server.port());
        host<LoginScreen>();
        SettingsDialog* settings = openSettings(1);
        // Pairs each label with the colour expected behind it: the window's surface for the
        // screen, the lower container colour for the dialog. The pixels themselves are not
        // sampled.
        QList<std::pair<QWidget*, QColor>> texts;
        for (QLabel* label : window->findChildren<QLabel*>())
            texts.append({label, theme.scheme.surface});
        for (QLabel* label : settings->findChildren<QLabel*>())
            texts.append({label, theme.scheme.surfaceContainerLow});
        int secondary = 0;
        // A secondary text is recognised by its palette role, so a label that is merely painted
        // paler without that role is not checked.
        for (const auto& [label, background] : texts) {
            if (!label->isVisible() || static_cast<QLabel*>(label)->text().isEmpty() ||
                label->foregroundRole() != QPalette::PlaceholderText)
                continue;
            ++secondary;
            const QColor text = blendOver(label->palette().color(QPalette::PlaceholderText), background);
            // Large text may have the lower ratio: at 18 pixels 3.0 is enough, at 17 pixels 4.5 is
            // needed.
            const bool large = label->font().pixelSize() >= 18;
            EXPECT_GE(contrast(text, background), large ? 3.0 : 4.5)
                << (b == Brightness::light ? "light: " : "dark: ") << describe(label).toStdString();
        }
        EXPECT_GT(secondary, 2);
        // A field's placeholder over the field.
        QLineEdit field(window.get());
        // The field is never shown, and the style normally prepares a widget only when it first
        // shows. Without this call the palette read next might not be the final one.
        field.ensurePolished();
        const QColor fieldBackground = field.palette().color(QPalette::Base);
        EXPECT_GE(contrast(blendOver(field.palette().color(QPalette::PlaceholderText), fieldBackground),
                           fieldBackground),
                  4.5);

        // A disabled control is fainter than the enabled one beside it.
        const QColor background = theme.scheme.surface;
        // Each maker is called twice to get twins that differ only in being enabled. std::function
        // gives the lambdas, each of its own type, a common one.
        std::function<QPushButton*(QWidget*)> makers[] = {
            [](QWidget* p) { return iconTextButton(p, QStringLiteral("b"), icons::monitor, true); },
            [](QWidget* p) { return iconTextButton(p, QStringLiteral("b"), icons::monitor, false); },
            [](QWidget* p) { return filledButton(p, QStringLiteral("b")); },
            [](QWidget* p) {
                return new SettingsButton(
                    QStringLiteral("Record"), QIcon(), [] {}, p);
            },
        };
        for (const auto& make : makers) {
            QWidget box;
            fillWith(box, background);
            auto* layout = new QVBoxLayout(&box);
            QPushButton* enabled = make(&box);
            QPushButton* disabled = make(&box);
            for (QPushButton* button : {enabled, disabled}) {
                button->setText(QStringLiteral("Record"));
                layout->addWidget(button);
            }
            disabled->setEnabled(false);
            box.show();
            settle(2);
            // Both buttons are cut from the same box and compared by their most contrasting pixel.
            // If the enabled one reaches 10, the disabled one must stay below 9.
            const double on = strongestContrast(box.grab(enabled->geometry()).toImage(), background);
            const double off = strongestContrast(box.grab(disabled->geometry()).toImage(), background);
            EXPECT_LT(off, on * 0.9) << "disabled is not fainter";
        }
    }
}

TEST_F(LookTest, TextSizeReachesSignInTextsAndDialogsAtOnce) {
    useLook(QStringLiteral("en"), Brightness::light);
    state->serverAddress = QStringLiteral("127.0.0.1:") + QString::number(server.port());
    // Maps each visible widget with text to its font size in pixels. The widget pointers are the
    // keys, so later maps can be matched with the first one.
    auto sizes = [](QWidget* scope) {
        QMap<QWidget*, int> out;
        for (QWidget* w : scope->findChildren<QWidget*>()) {
            if (!shownTexts(w).isEmpty() && w->isVisible())
                out[w] = w->font().pixelSize();
        }
        return out;
    };
    // host is not used here, because the sign-in screen has to sit inside a TextSizeScope for its
    // texts to follow the state.
    delete window->layout();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scope = new TextSizeScope(*state, new LoginScreen(*state), window.get());
    layout->addWidget(scope);
    settle(20);
    SettingsDialog* settings = openSettings(1);
    const QMap<QWidget*, int> normal = sizes(scope);
    const QMap<QWidget*, int> normalDialog = sizes(settings);
    ASSERT_GT(normal.size(), 4);

    // Changes the state and notifies instead of calling setAppliedTextScale, so the whole path
    // from the setting to the fonts is tested on widgets that are already open.
    state->fontScale = 1.25;
    state->notifyListeners();
    settle(10);
    const QMap<QWidget*, int> larger = sizes(scope);
    const QMap<QWidget*, int> largerDialog = sizes(settings);
    for (const auto& [normalSizes, largerSizes, where] :
         {std::tuple{&normal, &larger, "sign-in"}, std::tuple{&normalDialog, &largerDialog, "settings"}}) {
        for (auto it = normalSizes->constBegin(); it != normalSizes->constEnd(); ++it) {
            // A font sized in points reports -1 here, and scaling that would mean nothing.
            ASSERT_GT(it.value(), 0) << describe(it.key()).toStdString();
            // The tolerance allows for whole pixels: 13 * 1.25 is 16.25, and 16 passes. A widget
            // that is missing or hidden after the change reads as 0 and fails.
            EXPECT_NEAR(largerSizes->value(it.key()), it.value() * 1.25, 1.0)
                << where << ": " << describe(it.key()).toStdString() << " \""
                << shownTexts(it.key()).value(0).toStdString() << "\" does not follow the text size";
        }
    }
    state->fontScale = 1.0;
    state->notifyListeners();
    settle(10);
    // Going back must restore the exact sizes on the same widgets. Repeated scaling that rounded
    // each time would show up here.
    EXPECT_EQ(sizes(scope), normal);
    EXPECT_EQ(sizes(settings), normalDialog);
    delete settings;
    delete scope;
}

// A pop-up icon menu is a window of its own: it takes the text size as dialogs do, and its rows are wide
// enough for their labels at every size.
TEST_F(LookTest, IconMenusFollowTheTextSizeAndShowTheirWholeLabels) {
    useLook(QStringLiteral("vi"), Brightness::light);
    const QString label = QStringLiteral("Mở trong cửa sổ mới");
    // Builds a new menu for each scale, because the question is what size a menu takes when it
    // opens. The smart pointer deletes it before the window, its parent, goes.
    auto rowWidth = [&](qreal scale) {
        setAppliedTextScale(scale);
        std::unique_ptr<QMenu> menu(buildIconMenu(window.get(), {iconMenuItem(1, icons::chat, label)}));
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        settle(5);
        const auto* action = qobject_cast<QWidgetAction*>(menu->actions().value(0));
        // The row's width comes from the widget inside the action. 0 stands for a row that has
        // none, and the assertion below catches it.
        const int width = action && action->defaultWidget() ? action->defaultWidget()->width() : 0;
        menu->close();
        return width;
    };
    const int normal = rowWidth(1.0);
    const int larger = rowWidth(1.25);
    setAppliedTextScale(1.0);
    ASSERT_GT(normal, 0);
    // Asks for 15 % and not the full 25 %, since parts of a row need not grow with the text. A row
    // of 200 pixels must become wider than 230.
    EXPECT_GT(larger, normal * 1.15) << "the menu's rows do not follow the text size";
}

// The profile card's labels share a column as wide as the widest of them, at the text size in force when it
// opens and after the size changes while it is open.
TEST_F(LookTest, TheProfileCardsLabelsStayWholeAtEveryTextSize) {
    useLook(QStringLiteral("vi"), Brightness::light);
    delete window->layout();
    auto* layout = new QVBoxLayout(window.get());
    // The scope holds an empty widget, because only the card's labels are examined.
    auto* scope = new TextSizeScope(*state, new QWidget, window.get());
    layout->addWidget(scope);
    settle(5);
    User bob;
    bob.id = QStringLiteral("u3");
    bob.displayName = QStringLiteral("Bob Lee");
    bob.email = QStringLiteral("bob@example.test");
    // Compares each caption's width with its text at the caption's current font, so the same check
    // serves before and after a size change. The assertion leaves only this lambda.
    auto expectWhole = [](QDialog* card, const char* when) {
        const auto captions = card->findChildren<QLabel*>(QStringLiteral("caption"));
        ASSERT_GE(captions.size(), 2) << when;
        for (const QLabel* caption : captions) {
            EXPECT_GE(caption->width(), QFontMetrics(caption->font()).horizontalAdvance(caption->text()))
                << when << ": \"" << caption->text().toStdString() << "\" is cut";
        }
    };
    // Opened at 1.25 the later change is no change, so that round tests the opening. Opened at 1.0
    // the card has to widen its column while it is showing.
    for (qreal opening : {1.25, 1.0}) {
        state->fontScale = opening;
        state->notifyListeners();
        settle(5);
        std::unique_ptr<QDialog> card(buildProfileDialog(*state, {bob, QString()}, false, window.get()));
        card->show();
        settle(10);
        expectWhole(card.get(), opening > 1 ? "opened at the largest size" : "opened at the normal size");
        state->fontScale = 1.25;
        state->notifyListeners();
        settle(10);
        expectWhole(card.get(), "after the size grew");
    }
    state->fontScale = 1.0;
    state->notifyListeners();
    settle(5);
    delete scope;
}

TEST_F(LookTest, OpenSettingsFollowTheThemeAtOnce) {
    useLook(QStringLiteral("en"), Brightness::light);
    SettingsDialog* settings = openSettings(1);
    // Takes the pixel in the middle, 6 rows from the top. The lightness runs from 0 to 255, hence
    // the limits of 200 for light and 60 for dark.
    auto backgroundLightness = [&] { // the dialog's own background, above the title
        return settings->grab().toImage().pixelColor(settings->width() / 2, 6).lightness();
    };
    EXPECT_GT(backgroundLightness(), 200);
    // Applies the theme directly, with the language untouched, because the open dialog itself has
    // to change; it is not built again.
    applyTheme(buildTheme(Brightness::dark, QString()));
    settle(10);
    EXPECT_LT(backgroundLightness(), 60) << "the dialog kept the light background";
    // Its texts stay readable on it: the tabs' labels are light.
    const QImage tabs = settings->tabs()->tabBar()->grab().toImage();
    EXPECT_GT(strongestContrast(tabs, appliedTheme(Brightness::dark).scheme.surfaceContainerLow), 4.5);
    applyTheme(buildTheme(Brightness::light, QString()));
    settle(10);
    EXPECT_GT(backgroundLightness(), 200);
}

TEST_F(LookTest, StockWidgetsTakeTheProgramsLookInBothThemes) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        useLook(QStringLiteral("en"), b);
        const AppTheme& theme = appliedTheme(b);
        // The dark round uses the chat background, against which the empty part of the progress
        // track is hardest to see.
        const QColor background =
            b == Brightness::dark ? ChatColors::dark().background : theme.scheme.surface;
        QWidget box;
        fillWith(box, background);
        auto* layout = new QVBoxLayout(&box);
        auto* tabs = new QTabBar(&box);
        tabs->addTab(QStringLiteral("General"));
        tabs->addTab(QStringLiteral("Look"));
        auto* bar = new QProgressBar(&box);
        bar->setTextVisible(false);
        // At value 50 the first 100 of the 200 pixels are filled, so column 10 below lies in the
        // done part and column 190 in the empty part. Row 2 is inside the height of 4.
        bar->setFixedSize(200, 4);
        bar->setRange(0, 100);
        bar->setValue(50);
        layout->addWidget(tabs);
        layout->addWidget(bar);
        box.resize(300, 120);
        box.show();
        settle(5);
        // The chosen tab is marked in the primary colour; the other is not.
        const QImage tabImage = tabs->grab().toImage();
        // One matching pixel within the tab is enough, wherever the style puts its mark.
        auto hasPrimary = [&](const QRect& r) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (near(tabImage.pixelColor(x, y), theme.scheme.primary))
                        return true;
            return false;
        };
        EXPECT_TRUE(hasPrimary(tabs->tabRect(0)));
        EXPECT_FALSE(hasPrimary(tabs->tabRect(1)));
        // The empty part of a transfer track shows on the darkest background.
        const QImage track = bar->grab().toImage();
        const QColor empty = track.pixelColor(190, 2);
        // The track is no text, so it only has to stand out a little from the background; 1.0
        // would mean that it cannot be seen.
        EXPECT_GE(contrast(empty, background), 1.2) << "the track's empty part vanishes";
        EXPECT_TRUE(near(track.pixelColor(10, 2), theme.scheme.primary))
            << "the done part is the primary colour";
    }
}

TEST_F(LookTest, TheAccountCardIsSquareAndOpaqueWhereNothingBlendsItsCorners) {
    useLook(QStringLiteral("en"), Brightness::dark);
    // The rest holds only where windows are not translucent, so the test stops here if that is not
    // so.
    ASSERT_FALSE(translucentWindows()); // offscreen pictures are not blended with anything
    signedInLikeHome();
    auto* card = new ProfileCardMenu(*state, false, window.get());
    card->show();
    settle(10);
    EXPECT_FALSE(card->testAttribute(Qt::WA_TranslucentBackground));
    const QImage picture = card->grab().toImage();
    // The corners are the card's own border, not see-through (black on a desktop without a compositor).
    const QColor corner = picture.pixelColor(0, 0);
    EXPECT_EQ(corner.alpha(), 255);
    // A ratio below 1.2 means nearly the same brightness as the border colour, which leaves room
    // for small drawing differences.
    EXPECT_LT(contrast(corner, appliedTheme(Brightness::dark).borderColor), 1.2);
    card->close();
    delete card;
}

TEST_F(LookTest, TheLanguageDropDownShowsTheLanguageInUseWhenTheServerDoesNotOfferIt) {
    // Vietnamese is missing from the offer and English is in it, so the two rounds cover the
    // placeholder and the chosen entry. It is set before the dialog is built.
    state->serverLanguages = {QStringLiteral("ko"), QStringLiteral("en")};
    for (const QString& language : {QStringLiteral("vi"), QStringLiteral("en")}) {
        useLook(language, Brightness::light);
        SettingsDialog* settings = openSettings(0);
        auto* combo = settings->findChild<QComboBox*>(QStringLiteral("language"));
        ASSERT_NE(combo, nullptr);
        // What the box shows: the chosen entry, else its placeholder.
        const QString shown = combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
        EXPECT_EQ(shown, login::LanguagePick::ownName(language)) << language.toStdString();
        // The language in use must not be added as a third entry, since choosing it would pick
        // something the server does not offer.
        EXPECT_EQ(combo->count(), 2) << "the list stays the server's languages";
    }
}
