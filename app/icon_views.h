#pragma once

// Views of the program's icons that follow the applied theme: icon menus, the icon card of selected text and
// the wordmark view.

#include "app_icons.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QMouseEvent;

namespace velmora {

// One row of an icon menu or card: icon at 18, a gap of 12 and the label at 14, 34 pixels high; icon in
// on-surface-variant and label in on-surface, both in the error colour when `danger`.
struct IconMenuEntry {
    QVariant value;
    AppIconData icon;
    QString label;
    bool danger = false;
    std::function<void()> onTap; // for IconMenuCard rows
};
// A menu entry; none in a list of entries is a divider 7 pixels high.
IconMenuEntry iconMenuItem(QVariant value, AppIconData icon, QString label, bool danger = false);

// A pop-up menu of icon entries whose corner is at `globalPos` (at least 150 wide, 4 pixels of padding above
// and below). Answers the chosen entry's value, or none when dismissed. `context` owns the menu.
QCoro::Task<std::optional<QVariant>> showIconMenu(QWidget* context, QPoint globalPos,
                                                  QList<std::optional<IconMenuEntry>> entries);
// The menu showIconMenu opens, built but not shown (for painting and tests). Owned by the caller.
QMenu* buildIconMenu(QWidget* context, const QList<std::optional<IconMenuEntry>>& entries);

// A card of icon rows and dividers (the menu of selected text): rounded, in the menu colour, as wide as its
// widest row but 150..280 pixels. A tap on a row runs its onTap.
class IconMenuCard : public QWidget {
    Q_OBJECT
public:
    explicit IconMenuCard(QList<std::optional<IconMenuEntry>> items, QWidget* parent = nullptr);
    const QList<std::optional<IconMenuEntry>>& items() const { return items_; }
    // The rows' rectangles, top to bottom (dividers included).
    QList<QRect> rowRects() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowAt(QPoint pos) const;
    QList<std::optional<IconMenuEntry>> items_;
    int hovered_ = -1;
};

// The wordmark in the theme's colours at `height`, as wide as it naturally is.
class AppWordmark : public QWidget {
    Q_OBJECT
public:
    explicit AppWordmark(qreal height, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    qreal naturalWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal height_;
};

} // namespace velmora
