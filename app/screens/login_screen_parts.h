#pragma once

// The pieces of the sign-in path's screens: the page frame, the brand, the heading, the main button, the
// language chooser, the server pill and the error wording. Internal to login_screen; the pieces other screens
// share too are in the screen kit.

#include "screens/screen_kit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace velmora {
class AppState;
} // namespace velmora

namespace velmora::login {

// The text shown for a failed request: errorText with "networkError" as the fallback.
QString describe(std::exception_ptr error);

// Whether the widget is drawn in the dark theme.
bool isDark(const QWidget* widget);
QColor errorColour(const QWidget* widget);
QColor outlineColour(const QWidget* widget);
QColor primaryColour(const QWidget* widget);
// The page frame of every full-window screen of the sign-in path: the surface colour, the product logo
// faint behind the content overhanging the bottom-right corner, the content in a column of at most 340
// pixels centred in a vertically scrolling area, and an optional footer at the bottom.
class CenteredCard : public QWidget {
public:
    explicit CenteredCard(QWidget* parent = nullptr);
    // The column the screen stacks its views into, from the top.
    QVBoxLayout* column() const { return column_; }
    // A row at the bottom of the window, below the scrolling area.
    QHBoxLayout* footer();
    // Centres the column vertically (the lock and update screens stand in the middle).
    void setCentred(bool centred);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFieldStyle();
    QVBoxLayout* outer_;
    QVBoxLayout* column_;
    QScrollArea* scroll_;
    QWidget* footerRow_ = nullptr;
    QHBoxLayout* footer_ = nullptr;
};

// The product wordmark, 26 pixels high (22 when compact), left-aligned.
class Brand : public QWidget {
public:
    explicit Brand(QWidget* parent = nullptr);
    void setCompact(bool compact);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool compact_ = false;
};

// Subtitle (small body, one line, elided; left out when compact) above the title (small headline, 800).
class Heading : public QWidget {
public:
    explicit Heading(QWidget* parent = nullptr);
    void set(const QString& title, const QString& subtitle, bool compact);
    QString title() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QLabel* subtitle_;
    QLabel* title_;
    QString subtitleText_;
};

// The main button of a screen: full width, 48 high, label 15 pixels, 600, "Pretendard".
QPushButton* makeMainButton(QWidget* parent, const QString& objectName);
// The language chooser of the sign-in footer: nothing with fewer than two languages; else a small menu
// button (globe and the current language's own name, tooltip "language") whose menu lists the languages.
// Choosing one awaits AppState::setLanguage, then runs onChanged.
class LanguagePick : public QPushButton {
public:
    LanguagePick(AppState& state, QWidget* parent = nullptr);
    void setLanguages(const QStringList& codes);
    std::function<void()> onChanged;
    // The language's own name from the fixed table; the code itself when it is not there.
    static QString ownName(const QString& code);

private:
    void openMenu();
    AppState& state_;
    QStringList codes_;
};

// The sign-in screen's link to the server as a dot: grey while checking, green when connected, red when
// not; its accessible name says which.
class LinkDot : public QWidget {
public:
    enum class Link { checking, ok, failed };
    explicit LinkDot(QWidget* parent = nullptr);
    void setLink(Link link);
    Link link() const { return link_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Link link_ = Link::checking;
};

// The stadium-shaped server button of the sign-in footer: the link dot and the server label.
class ServerPill : public QPushButton {
public:
    explicit ServerPill(QWidget* parent = nullptr);
    void set(LinkDot::Link link, const QString& label, const QString& tooltip);
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LinkDot* dot_;
    QLabel* label_;
    QString text_;
};

} // namespace velmora::login
