// The look's own views: the icon sheet, the colours, the small views, the title bar's states and the
// avatars.

#include "app_chrome.h"
#include "app_theme.h"
#include "gallery.h"
#include "icon_views.h"
#include "l10n.h"
#include "models_people.h"
#include "secure_store.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora::gallery {
namespace {

// Gathers named gallery views: each constant pairs a name and a size with a callback that either
// paints straight onto a QPainter or builds a widget and returns it. Colours and fonts come from
// the brightness and text scale of the ViewContext, and translated words from L10n, so one
// callback serves light and dark runs. The painted sheets walk a list and turn a running index
// into a column and a row. The widget views either give each case an AppState of its own or change
// the context's state, and they do so before they create the widgets that read it.
QLabel* caption(const QString& text, QWidget* context, TextRole role = TextRole::bodyMedium) {
    auto* label = new QLabel(text, context);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(context, role));
    return label;
}

// ---- Icons
// -----------------------------------------------------------------------------------------------------

const Registration iconSheet{
    "icons/sheet", {880, 620}, [](QPainter& p, ViewContext& ctx) {
        // The theme is picked by the run's brightness on each call, so nothing may be cached
        // between runs.
        const AppTheme& theme = appliedTheme(ctx.brightness());
        p.setRenderHint(QPainter::TextAntialiasing);
        // The numbers fit the registered size: nine columns of 96 after a 16 px margin end at 880,
        // the full width. An eighth row's captions end at 16 + 7 * 76 + 64 = 612, so up to 72
        // icons fit in the height of 620.
        constexpr int columns = 9;
        constexpr int cellW = 96;
        constexpr int cellH = 76;
        int i = 0;
        // Just the glyphs grow with the text scale; the cells and the 20 px caption strip keep
        // their size.
        QFont font = theme.font(TextRole::labelSmall, ctx.textScale());
        p.setFont(font);
        for (const auto& [name, icon] : icons::all()) {
            // The remainder gives the column and the whole quotient the row. Icon 10 has 10 % 9 =
            // 1 and 10 / 9 = 1, so its cell starts at x = 112, y = 92.
            const QRect cell(16 + (i % columns) * cellW, 16 + (i / columns) * cellH, cellW, cellH);
            paintIcon(p, *icon, QRectF(cell.x(), cell.y() + 6, cellW, 32), 28, theme.scheme.onSurface);
            // The pen is set again for each caption, so its colour does not depend on what
            // paintIcon leaves in the painter.
            p.setPen(theme.scheme.onSurfaceVariant);
            p.drawText(QRect(cell.x(), cell.y() + 44, cellW, 20), Qt::AlignHCenter | Qt::AlignTop, name);
            ++i;
        }
    }};

// Each icon at 24 with its 24-unit square outlined: shows strokes that leave the square.
const Registration iconGrid{"icons/grid", {900, 330}, [](QPainter& p, ViewContext& ctx) {
                                // Sixteen squares a row at a step of 54 end at 16 + 15 * 54 + 48 =
                                // 874, inside the width of 900. Four whole rows, or 64 icons, fit
                                // in 330: the fourth ends at 286, and a fifth would run to 360.
                                const AppTheme& theme = appliedTheme(ctx.brightness());
                                int i = 0;
                                for (const auto& [name, icon] : icons::all()) {
                                    const QRectF square(16 + (i % 16) * 54, 16 + (i / 16) * 74, 48, 48);
                                    p.setPen(QPen(theme.scheme.outlineVariant, 1));
                                    // Cleared in each turn, so that a brush left from the icon
                                    // before cannot fill the square and hide the outline's
                                    // purpose.
                                    p.setBrush(Qt::NoBrush);
                                    p.drawRect(square);
                                    // The icon is given the very square that was outlined and is
                                    // painted after it, so a stroke that crosses the edge lies on
                                    // top of the line and can be seen.
                                    paintIcon(p, *icon, square, 48, theme.scheme.primary);
                                    ++i;
                                }
                            }};

// ---- Colours
// ---------------------------------------------------------------------------------------------------

const Registration colours{"theme/colors", {760, 520}, [](QPainter& p, ViewContext& ctx) {
                               const ColorScheme& s = colorScheme(ctx.brightness());
                               const ChatColors& c = ChatColors::forBrightness(ctx.brightness());
                               // The names are typed by hand beside the values, so a renamed or
                               // added colour must be changed here too. The 29 entries fill six
                               // rows of five but for one place. A seventh row would start at 496
                               // and its swatch would end at 536, past the registered height of
                               // 520.
                               const QList<std::pair<const char*, QColor>> swatches = {
                                   {"primary", s.primary},
                                   {"onPrimary", s.onPrimary},
                                   {"primaryContainer", s.primaryContainer},
                                   {"onPrimaryContainer", s.onPrimaryContainer},
                                   {"secondaryContainer", s.secondaryContainer},
                                   {"surface", s.surface},
                                   {"surfaceContainerHigh", s.surfaceContainerHigh},
                                   {"surfaceContainerHighest", s.surfaceContainerHighest},
                                   {"onSurface", s.onSurface},
                                   {"onSurfaceVariant", s.onSurfaceVariant},
                                   {"outline", s.outline},
                                   {"outlineVariant", s.outlineVariant},
                                   {"error", s.error},
                                   {"errorContainer", s.errorContainer},
                                   {"background", c.background},
                                   {"mine", c.mine},
                                   {"theirs", c.theirs},
                                   {"theirsBorder", c.theirsBorder},
                                   {"pill", c.pill},
                                   {"onPill", c.onPill},
                                   {"selected", c.selected},
                                   {"accentSoft", c.accentSoft},
                                   {"onAccentSoft", c.onAccentSoft},
                                   {"rail", c.rail},
                                   {"composer", c.composer},
                                   {"composerBorder", c.composerBorder},
                                   {"accent", c.accent},
                                   {"unread", c.unread},
                                   {"searchField", c.searchField}};
                               const AppTheme& theme = appliedTheme(ctx.brightness());
                               p.setFont(theme.font(TextRole::labelSmall, ctx.textScale()));
                               int i = 0;
                               for (const auto& [name, colour] : swatches) {
                                   // Entry 7 lands in column 2, row 1, at x = 312, y = 96. The 80
                                   // px step holds a 40 px swatch and two text lines that start 44
                                   // and 58 px below the cell's top.
                                   const QRect cell(16 + (i % 5) * 148, 16 + (i / 5) * 80, 136, 70);
                                   // The border keeps a swatch visible when its colour equals the
                                   // one behind it, as with surface tones.
                                   p.setPen(QPen(theme.borderColor, 1));
                                   p.setBrush(colour);
                                   p.drawRoundedRect(QRectF(cell.x(), cell.y(), 136, 40), 8, 8);
                                   p.setPen(theme.scheme.onSurface);
                                   p.drawText(QRect(cell.x(), cell.y() + 44, 136, 14), Qt::AlignLeft,
                                              QString::fromLatin1(name));
                                   p.setPen(theme.scheme.onSurfaceVariant);
                                   // HexArgb puts the alpha first, so a translucent colour can be
                                   // told from an opaque one: opaque white reads #FFFFFFFF.
                                   p.drawText(QRect(cell.x(), cell.y() + 58, 136, 14), Qt::AlignLeft,
                                              colour.name(QColor::HexArgb).toUpper());
                                   ++i;
                               }
                           }};

// ---- Small views
// -----------------------------------------------------------------------------------------------

QWidget* typography(QWidget* context) {
    auto* box = new QWidget(context);
    // Giving box to the layout's constructor installs the layout, and widgets added later become
    // children of box.
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const AppLocalizations& t = L10n::current();
    // The texts are borrowed from existing translations, so they change with the language. The
    // last sample is fixed: it mixes Korean, Latin, Japanese, Chinese and Vietnamese letters with
    // an emoji, which shows font fallback within a single line.
    const QList<std::pair<TextRole, QString>> samples = {
        {TextRole::titleLarge, t.chromeSearchHint()},
        {TextRole::titleMedium, t.themeFontSystem()},
        {TextRole::bodyMedium, t.chromePin() + QStringLiteral(" · ") + t.chromeUnpin()},
        {TextRole::bodySmall, t.themeScaleSmall() + QStringLiteral(" / ") + t.themeScaleLarger()},
        {TextRole::labelSmall, QStringLiteral("한국어 English 日本語 中文 Tiếng Việt 😀")}};
    for (const auto& [role, text] : samples) {
        // The label starts as a child of context, which supplies the theme font; addWidget below
        // moves it to box.
        QLabel* label = caption(text, context, role);
        // The palette is copied, changed and set back, because palette() gives read-only access.
        // WindowText is the role a QLabel draws its text with, and the other roles stay as they
        // were.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, themeOf(context).text(role).color);
        label->setPalette(p);
        column->addWidget(label);
    }
    return box;
}

// The small controls are built one after another and handed to sheet() with their captions. Each
// is shown at rest with callbacks that do nothing, so using one changes no state.
const Registration smallViews{
    "theme/small-views", {900, 640}, [](ViewContext& ctx) -> QWidget* {
        const AppLocalizations& t = L10n::current();
        auto* empty = new EmptyPane(icons::chat, t.chromeSearchHint(), ctx.host());
        // A fixed size, so the pane cannot take more room than its cell needs.
        empty->setFixedSize(240, 130);
        // The dropdown wants its own Item type, so the pairs from fontChoices() and, below,
        // fontScales() are copied over in their order.
        QList<SmallDropdown::Item> fonts;
        for (const auto& [value, label] : fontChoices())
            fonts.append({value, label});
        QList<SmallDropdown::Item> scales;
        for (const auto& [value, label] : fontScales())
            scales.append({value, label});
        auto* switches = new QWidget(ctx.host());
        auto* row = new QHBoxLayout(switches);
        row->setContentsMargins(0, 0, 0, 0);
        // The switches are made without a parent and become children of the row's widget when
        // added. The third gets no callback; it is the one the caption calls disabled.
        row->addWidget(new SmallSwitch(true, [](bool) {}));
        row->addWidget(new SmallSwitch(false, [](bool) {}));
        row->addWidget(new SmallSwitch(true));
        // The labels are words that already have translations, so they do not belong to the icons
        // beside them. The list holds optionals, and std::nullopt is a place between entries that
        // has no item.
        const QList<std::optional<IconMenuEntry>> menu = {
            iconMenuItem(1, icons::copy, t.chromePin()), iconMenuItem(2, icons::reply, t.search()),
            std::nullopt, iconMenuItem(3, icons::close, t.close(), true)};
        auto* logos = new QWidget(ctx.host());
        auto* logoRow = new QHBoxLayout(logos);
        logoRow->setContentsMargins(0, 0, 0, 0);
        logoRow->addWidget(new AppLogo(24));
        logoRow->addWidget(new AppLogo(48));
        logoRow->addWidget(new AppLogo(96));
        auto* wordmark = new AppWordmark(20);
        // Fixed to its own hint, so that the sheet's layout cannot stretch the wordmark and blur
        // the comparison of sizes 20 and 40.
        wordmark->setFixedSize(wordmark->sizeHint());
        auto* bigWordmark = new AppWordmark(40);
        bigWordmark->setFixedSize(bigWordmark->sizeHint());
        // typography() looks up fonts and colours through the widget it is given, so page is made
        // under the host first.
        auto* page = new QWidget(ctx.host());
        QWidget* type = typography(page);
        return sheet(
            {{QStringLiteral("EmptyPane"), empty},
             {QStringLiteral("SmallSwitch on / off / disabled"), switches},
             {QStringLiteral("SmallDropdown fonts"), new SmallDropdown(
                                                         QString(), fonts, [](auto&) {}, false, ctx.host())},
             {QStringLiteral("SmallDropdown sizes"), new SmallDropdown(
                                                         1.0, scales, [](auto&) {}, false, ctx.host())},
             {QStringLiteral("IconMenuCard"), new IconMenuCard(menu, ctx.host())},
             {QStringLiteral("AppLogo 24 / 48 / 96"), logos},
             {QStringLiteral("AppWordmark 20"), wordmark},
             {QStringLiteral("AppWordmark 40"), bigWordmark},
             {QStringLiteral("Text styles"), type}},
            3);
    }};

// ---- Title bar
// -------------------------------------------------------------------------------------------------

// A window body so that the bar's edges show.
QWidget* body(const QString& text) {
    // Made without a parent; both callers pass it straight on to a new AppChrome.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The label paints no background of its own, so whatever lies beneath it shows through.
    label->setAutoFillBackground(false);
    return label;
}

// One row of the title bar matrix. It is filled by position in kChromeCases, so moving a field
// means reordering each row there; the neighbouring bools would swap without a compile error.
struct ChromeCase {
    const char* caption;
    bool primary;
    bool standalone;
    bool showSearch;
    // Anything but signedOut gets a user, so locked means signed in and locked as well.
    enum { signedOut, signedIn, locked } session;
    int width;
};

// The rows at 639 and 640 px share their other settings, so a difference between their bars comes
// from that one pixel of width.
const QList<ChromeCase> kChromeCases = {
    {"main, signed out", true, false, true, ChromeCase::signedOut, 720},
    {"main, signed in", true, false, true, ChromeCase::signedIn, 720},
    {"main, locked", true, false, true, ChromeCase::locked, 720},
    {"main, signed in, 639 px", true, false, true, ChromeCase::signedIn, 639},
    {"main, signed in, 640 px", true, false, true, ChromeCase::signedIn, 640},
    {"conversation, signed in", false, false, false, ChromeCase::signedIn, 720},
    {"conversation, signed out", false, false, false, ChromeCase::signedOut, 720},
    {"picture (standalone), signed out", false, true, false, ChromeCase::signedOut, 720},
};

// The height counts the rows of kChromeCases: 8 * 84 + 24 = 696. Each row takes 60 for the bar and
// 8 for two gaps, which leaves 16 for the caption, and 24 is the top and bottom margin. A new case
// needs the 8 raised.
const Registration chromeMatrix{
    "chrome/matrix", {780, 8 * 84 + 24}, [](ViewContext& ctx) -> QWidget* {
        auto* page = new QWidget(ctx.host());
        // Without this the page would not paint the Window colour set just below.
        page->setAutoFillBackground(true);
        QPalette pagePalette = page->palette();
        pagePalette.setColor(QPalette::Window, ChatColors::forBrightness(ctx.brightness()).background);
        page->setPalette(pagePalette);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(4);
        for (const ChromeCase& c : kChromeCases) {
            // Each case has a state of its own, owned by the page.
            auto* state = new AppState(ctx.api(), std::make_shared<MemorySecureStore>(), page);
            // Cleared by hand, as no session is being restored here; "main/restoring" sets the
            // same flag to show the opposite.
            state->restoring = false;
            state->isPrimary = c.primary;
            // The session is set up before the AppChrome exists, so the bar is built from the
            // finished state and needs no later update.
            if (c.session != ChromeCase::signedOut) {
                User user;
                user.id = QStringLiteral("u2");
                user.displayName = QStringLiteral("Kim Minji");
                state->setMe(user);
            }
            state->locked = c.session == ChromeCase::locked;
            column->addWidget(caption(QString::fromLatin1(c.caption), page, TextRole::labelSmall));
            // AppChrome takes showSearch before standalone, the reverse of their order in
            // ChromeCase. Both are bool, so a swap would go unnoticed by the compiler.
            auto* chrome = new AppChrome(*state, body(QString()), c.showSearch, c.standalone, page);
            chrome->setFixedSize(c.width, 60);
            column->addWidget(chrome);
        }
        // The stretch takes up spare height, so the rows stay together at the top.
        column->addStretch();
        return page;
    }};

// Works on the context's own state, unlike the matrix, which makes a state per case. The flags are
// set before the AppChrome is built, and locked is written after the sign-in, so the value passed
// here is the one that stands.
QWidget* window(ViewContext& ctx, bool primary, bool showSearch, bool standalone, bool signedIn,
                bool locked) {
    ctx.state().isPrimary = primary;
    if (signedIn)
        ctx.signIn();
    ctx.state().locked = locked;
    auto* chrome = new AppChrome(ctx.state(), body(L10n::current().chromeSearchHint()), showSearch,
                                 standalone, ctx.host());
    return chrome;
}

// The flags read primary, showSearch, standalone, signedIn, locked: a signed-in main window with
// search.
const Registration chromeMain{"chrome/main", {1100, 720}, [](ViewContext& ctx) -> QWidget* {
                                  return window(ctx, true, true, false, true, false);
                              }};
// Differs from "chrome/main" in the last flag alone, so the two pictures can be compared directly.
const Registration chromeMainLocked{"chrome/main-locked", {1100, 720}, [](ViewContext& ctx) -> QWidget* {
                                        return window(ctx, true, true, false, true, true);
                                    }};
// Neither primary nor with search: the "conversation, signed in" case of the matrix, at window
// size.
const Registration chromeChat{"chrome/chat", {560, 480}, [](ViewContext& ctx) -> QWidget* {
                                  return window(ctx, false, false, false, true, false);
                              }};

// ---- Avatars
// ---------------------------------------------------------------------------------------------------

QByteArray samplePicture() {
    // A new QImage holds undefined pixels, which is fine here because the gradient below covers
    // the whole rectangle. At 96 by 64 the picture is not square, so an avatar has to fit it to
    // its shape.
    QImage image(96, 64, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 96, 64);
    g.setColorAt(0, QColor(0x2E, 0xB8, 0x72));
    g.setColorAt(1, QColor(0x1B, 0x4F, 0xA3));
    p.fillRect(image.rect(), g);
    p.setBrush(Qt::white);
    // The circle sits at the exact centre, 48 of 96 and 32 of 64, so an off-centre crop is easy to
    // spot.
    p.drawEllipse(QPointF(48, 32), 14, 14);
    // Painting must be finished before the image is saved.
    p.end();
    QByteArray bytes;
    // The buffer writes into bytes directly, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const Registration avatars{
    "avatars/sheet", {760, 420}, [](ViewContext& ctx) -> QWidget* {
        // Comes before the avatars are made, since the PersonAvatars below are given this state.
        ctx.signIn();
        // The pictures below come from coroutines, so they may arrive after the widgets are built;
        // the wait leaves room for that.
        ctx.settleMs = 300;
        QList<std::pair<QString, QWidget*>> cells;
        // Names in several scripts, and at the end one of three spaces, which has no letter to
        // show.
        const QStringList names = {QStringLiteral("김민지"), QStringLiteral("Alice"),  QStringLiteral("山田"),
                                   QStringLiteral("王芳"),   QStringLiteral("Nguyễn"), QStringLiteral("Kim"),
                                   QStringLiteral("   ")};
        // The caption prints the index worked out from the name, so a changed mapping from names
        // to tones shows up as a changed number.
        for (const QString& name : names)
            cells.append({QStringLiteral("tone %1").arg(avatarToneIndex(name)), new NameAvatar(name, 44)});
        cells.append({QStringLiteral("group"), new NameAvatar(QStringLiteral("Design team"), 44, true)});
        cells.append({QStringLiteral("notifier"), new PersonAvatar(ctx.state(), AppState::kNotifierId,
                                                                   QStringLiteral("Notices"), 0, 44)});
        cells.append({QStringLiteral("owner"), new PersonAvatar(ctx.state(), QStringLiteral("u5"),
                                                                QStringLiteral("Park"), 0, 44, true)});
        // The loaders below capture these bytes by value: a reference to this local would dangle
        // if a loader ran after the callback had returned.
        const QByteArray bytes = samplePicture();
        cells.append({QStringLiteral("picture"),
                      new PictureAvatar(
                          false, QStringLiteral("user:u9:1"),
                          [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; },
                          QStringLiteral("Lee"), 44)});
        // Same key and bytes as the cell before, at 72 instead of 44, so one picture is shown at
        // two sizes.
        cells.append({QStringLiteral("picture, 72"),
                      new PictureAvatar(
                          false, QStringLiteral("user:u9:1"),
                          [bytes]() -> QCoro::Task<std::optional<QByteArray>> { co_return bytes; },
                          QStringLiteral("Lee"), 72)});
        cells.append({QStringLiteral("owner, 72"), new PersonAvatar(ctx.state(), QStringLiteral("u6"),
                                                                    QStringLiteral("최"), 0, 72, true)});
        // The loader succeeds, but its four bytes are not an image. This is the failed decoding
        // case, not the case of a loader that returns no value.
        cells.append({QStringLiteral("bad picture"),
                      new PictureAvatar(
                          false, QStringLiteral("user:u7:1"),
                          []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("nope"); },
                          QStringLiteral("Broken"), 44)});
        return sheet(cells, 7, 18);
    }};

} // namespace
} // namespace velmora::gallery
