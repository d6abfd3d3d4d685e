/*
 * Draws icon-and-label rows and uses them in two places: a pop-up QMenu whose rows are embedded
 * widgets, and a card that paints and hit-tests its rows itself. It also draws the wordmark. A
 * menu choice travels through dynamic properties on the QMenu: the row writes them and closes the
 * menu, and the waiting coroutine reads them when the menu hides. Measuring and painting of rows
 * share the same constants and font, so a change to one must be matched in the other.
 */
#include "icon_views.h"

#include "app_theme.h"

#include <QCoro/QCoroSignal>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

namespace velmora {

namespace {

constexpr int kRowHeight = 34;
constexpr int kDividerHeight = 7;
constexpr int kRowPadding = 14;
constexpr int kRowIcon = 18;
constexpr int kRowGap = 12;
constexpr int kLabelSize = 14;
constexpr int kMenuMinWidth = 150;
constexpr int kCardMaxWidth = 280;

// rowWidth measures and paintRow draws with this one font, which follows the text scale. With two
// different fonts, labels would be cut short or leave a gap.
QFont rowFont(const QWidget* context) {
    return themeOf(context).font(kLabelSize, 400, textScaleOf(context));
}

void paintRow(QPainter& painter, const QWidget* context, const IconMenuEntry& entry, const QRectF& row,
              bool hovered) {
    const AppTheme& theme = themeOf(context);
    if (hovered)
        painter.fillRect(row, theme.highlightColor);
    const QColor iconColor = entry.danger ? theme.scheme.error : theme.scheme.onSurfaceVariant;
    const QColor labelColor = entry.danger ? theme.scheme.error : theme.scheme.onSurface;
    const QRectF iconArea(row.left() + kRowPadding, row.top() + (row.height() - kRowIcon) / 2, kRowIcon,
                          kRowIcon);
    paintIcon(painter, entry.icon, iconArea, kRowIcon, iconColor);
    painter.setFont(rowFont(context));
    painter.setPen(labelColor);
    // The label gets what the icon and the paddings leave: in a row 150 wide starting at x 0 the
    // icon ends at 32, the label starts at 44 and has 92 pixels.
    const QRectF label(iconArea.right() + kRowGap, row.top(),
                       row.right() - kRowPadding - iconArea.right() - kRowGap, row.height());
    const QString text = QFontMetricsF(painter.font()).elidedText(entry.label, Qt::ElideRight, label.width());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text);
}

// Adds the 58 fixed pixels (14 + 18 + 12 + 14) to the label's advance. This mirrors the label area
// in paintRow, so a row of this width shows its whole label.
qreal rowWidth(const QWidget* context, const IconMenuEntry& entry) {
    return kRowPadding + kRowIcon + kRowGap + QFontMetricsF(rowFont(context)).horizontalAdvance(entry.label) +
           kRowPadding;
}

// One entry of a pop-up icon menu: paints itself and closes the menu with its value.
class IconMenuRow : public QWidget {
public:
    IconMenuRow(IconMenuEntry entry, QMenu* menu)
        : QWidget(menu)
        , entry_(std::move(entry))
        , menu_(menu) {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(kRowHeight);
        // Rounded up, because losing a fraction of a pixel would be enough to elide the label.
        setMinimumWidth(qCeil(rowWidth(menu, entry_)));
        setAccessibleName(entry_.label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The highlight of the entry the pointer or the arrows reach is the menu's, beneath.
        paintRow(painter, this, entry_, QRectF(rect()), false);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release after dragging off the row chooses nothing.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        choose();
    }

public:
    // Closes the menu with this entry's value: a click on the row, or its action triggered by the keyboard
    // or an assistive tool (the menu shows its actions to those, not the rows).
    void choose() {
        // The choice must be stored before close(), because hiding is what wakes showIconMenu to
        // read it. The separate flag marks a choice even when the value is an invalid QVariant,
        // which setProperty keeps as no property at all.
        menu_->setProperty("velmoraChosen", QVariant::fromValue(entry_.value));
        menu_->setProperty("velmoraHasChoice", true);
        // The callback runs while the menu is still open and must leave it alive, since menu_ is
        // used right after.
        if (entry_.onTap)
            entry_.onTap();
        menu_->close();
    }

private:
    IconMenuEntry entry_;
    QMenu* menu_;
};

} // namespace

IconMenuEntry iconMenuItem(QVariant value, AppIconData icon, QString label, bool danger) {
    return IconMenuEntry{std::move(value), std::move(icon), std::move(label), danger, {}};
}

QMenu* buildIconMenu(QWidget* context, const QList<std::optional<IconMenuEntry>>& entries) {
    auto* menu = new QMenu(context);
    menu->setMinimumWidth(kMenuMinWidth);
    for (const auto& entry : entries) {
        if (!entry) {
            menu->addSeparator();
            continue;
        }
        auto* action = new QWidgetAction(menu);
        auto* row = new IconMenuRow(*entry, menu);
        // The action takes ownership of the row and the menu owns the action, so deleting the menu
        // frees them all.
        action->setDefaultWidget(row);
        action->setText(entry->label);
        QObject::connect(action, &QAction::triggered, row, &IconMenuRow::choose);
        menu->addAction(action);
    }
    return menu;
}

QCoro::Task<std::optional<QVariant>> showIconMenu(QWidget* context, QPoint globalPos,
                                                  QList<std::optional<IconMenuEntry>> entries) {
    // Held weakly, because context owns the menu and may be destroyed during the wait. The pointer
    // is then null and the answer is none.
    QPointer<QMenu> menu = buildIconMenu(context, entries);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    animatePopup(menu);
    menu->popup(globalPos);
    // popup() returns at once, and the wait begins before control goes back to the event loop, so
    // a dismissal by the user cannot be missed.
    auto hiding = qCoro(menu.data(), &QMenu::aboutToHide);
    co_await std::move(hiding);
    if (!menu)
        co_return std::nullopt;
    std::optional<QVariant> chosen;
    if (menu->property("velmoraHasChoice").toBool())
        chosen = menu->property("velmoraChosen");
    // Covers a menu that was hidden without being closed, which WA_DeleteOnClose does not act on.
    // The delete is deferred because the menu is still in the middle of hiding.
    menu->deleteLater();
    co_return chosen;
}

// ---- IconMenuCard
// --------------------------------------------------------------------------------------------

IconMenuCard::IconMenuCard(QList<std::optional<IconMenuEntry>> items, QWidget* parent)
    : QWidget(parent)
    , items_(std::move(items)) {
    // Without tracking, move events come only while a button is held and the highlight would not
    // follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

// The height starts with the 4 pixels above and below the rows that rowRects leaves: three entries
// and a divider give 8 + 3 * 34 + 7 = 117. Beyond a width of 280, paintRow elides the labels.
QSize IconMenuCard::sizeHint() const {
    qreal width = kMenuMinWidth;
    int height = 8;
    for (const auto& item : items_) {
        height += item ? kRowHeight : kDividerHeight;
        if (item)
            width = std::max(width, rowWidth(this, *item));
    }
    return {int(std::clamp<qreal>(std::ceil(width), kMenuMinWidth, kCardMaxWidth)), height};
}

// Gives one rectangle per item, so its indices match items_, which rowAt and paintEvent rely on.
// An entry, a divider and an entry start at y 4, 38 and 45.
QList<QRect> IconMenuCard::rowRects() const {
    QList<QRect> rows;
    int y = 4;
    for (const auto& item : items_) {
        const int h = item ? kRowHeight : kDividerHeight;
        rows.append(QRect(0, y, width(), h));
        y += h;
    }
    return rows;
}

// Dividers and the padding give -1, the value hovered_ uses for no row.
int IconMenuCard::rowAt(QPoint pos) const {
    const QList<QRect> rows = rowRects();
    for (int i = 0; i < rows.size(); ++i)
        if (items_[i] && rows[i].contains(pos))
            return i;
    return -1;
}

void IconMenuCard::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Moved in by half a pixel so that the one-pixel border falls on whole pixels inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.setPen(QPen(theme.borderColor, 1));
    painter.setBrush(theme.scheme.surface);
    painter.drawPath(shape);
    // Keeps a row's highlight from spilling over the rounded corners.
    painter.setClipPath(shape);
    const QList<QRect> rows = rowRects();
    for (int i = 0; i < items_.size(); ++i) {
        if (items_[i]) {
            paintRow(painter, this, *items_[i], rows[i], i == hovered_);
        } else {
            // The middle line of the 7-pixel divider, with three pixels above it and three below.
            painter.fillRect(QRectF(0, rows[i].center().y(), width(), 1), theme.scheme.outlineVariant);
        }
    }
}

void IconMenuCard::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    if (row != hovered_) {
        hovered_ = row;
        update();
    }
}

void IconMenuCard::leaveEvent(QEvent*) {
    // Otherwise the last row would stay highlighted after the pointer has gone.
    hovered_ = -1;
    update();
}

void IconMenuCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int row = rowAt(event->position().toPoint());
    // The card does not close itself; whatever should follow a tap is up to the callback.
    if (row >= 0 && items_[row]->onTap)
        items_[row]->onTap();
}

// ---- AppWordmark
// ---------------------------------------------------------------------------------------------

AppWordmark::AppWordmark(qreal height, QWidget* parent)
    : QWidget(parent)
    , height_(height) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

qreal AppWordmark::naturalWidth() const {
    // Must use the same height and font role as paintEvent, or the hinted width would not fit the
    // drawing.
    return appWordmarkWidth(height_, themeOf(this).font(TextRole::bodyMedium));
}

QSize AppWordmark::sizeHint() const {
    return {qCeil(naturalWidth()), qCeil(height_)};
}

void AppWordmark::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeOf(this);
    QPainter painter(this);
    const QColor color = theme.isDark() ? theme.scheme.onSurface : QColor::fromRgba(0xFF1B4FA3);
    paintAppWordmark(painter, QRectF(rect()), height_, color, theme.font(TextRole::bodyMedium));
}

} // namespace velmora
