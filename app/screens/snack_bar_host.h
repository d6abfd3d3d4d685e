#pragma once

#include "clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace velmora {

// The transient bar of a window: a failed list or menu action, or a short notice, shown at the bottom of
// the window for a few seconds. One host per window; a new bar replaces the one showing.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    static constexpr Millis kShownFor{4000};

    // The host of the window that holds `widget`, created on first use as a child of that window.
    static SnackBarHost* of(QWidget* widget);
    // Shows a bar in the window of `widget`. The text is plain text.
    static void show(QWidget* widget, const QString& text);

    void showBar(const QString& text);
    // A bar with one action button; the bar still hides by itself after `shownFor`.
    void showBar(const QString& text, const QString& actionLabel, std::function<void()> action,
                 Millis shownFor = kShownFor);
    // The text of the bar being shown; empty when none is.
    QString currentText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SnackBarHost(QWidget* window);
    void place();

    QLabel* label_;
    QPushButton* action_;
    std::function<void()> onAction_;
    TimerHandle hideTimer_;
};

} // namespace velmora
