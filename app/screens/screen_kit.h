#pragma once

// The small pieces every screen and dialog builds from: failure and size texts, icons as pictures and the
// icon button, labels and the error line, the plain buttons and fields, the dialog frame, and the settings
// rows that the settings tabs and the lock screen share. Pieces of one screen stay with that screen.

#include "app_icons.h"
#include "screens/confirm_dialog.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

struct AppTheme;
enum class TextRole;

// ---- Texts

// The text shown for a failed request: the server's message of an ApiException, else `fallback`. Addresses
// and credentials in the message never show (see withoutAddresses).
QString errorText(std::exception_ptr error, const QString& fallback);

// The text with every address ("scheme://…"), bearer credential and token-like "name=value" cut to "…": a
// message from a server or proxy may quote the address it was asked for, ticket and all.
QString withoutAddresses(const QString& text);

// A size in bytes as the program writes it: whole KB below 1 MiB (rounded up), MB with one decimal below
// 1 GiB, else GB with two.
QString formatFileSize(qint64 bytes);

// ---- Icons

// An icon of the program's set drawn into a pixmap of `size` logical pixels at the device pixel ratio.
QPixmap iconPixmap(const AppIconData& icon, const QColor& colour, int size, qreal ratio = 1.0);
// The same as an icon for buttons, actions and fields.
QIcon iconOf(const AppIconData& icon, const QColor& colour, int size, qreal ratio = 2.0);

// Makes Enter (the main key or the keypad's) press the button while it has the keyboard's focus, as Space
// does. The button makers below and IconButton do this themselves.
void pressOnEnter(QAbstractButton* button);
// Whether a key press is Enter without Shift, Control or Alt (the keypad's counts).
bool isEnterPress(const QKeyEvent* event);

// An icon-only button: exactly `box` pixels square, the icon painted centred at `iconSize` in
// on-surface-variant (or the colour given), a round hover and press shade behind it. The tooltip is also
// its accessible name. Enter and Space press it.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(QString tooltip, AppIconData icon, qreal iconSize, std::function<void()> onPressed,
               QWidget* parent = nullptr, int box = 32);
    void setLook(const QString& tooltip, const AppIconData& icon, std::optional<QColor> color = std::nullopt);
    QSize sizeHint() const override { return {box_, box_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIconData icon_;
    qreal iconSize_;
    int box_;
    std::optional<QColor> color_;
    bool hovered_ = false;
};

// ---- Labels

// A label for texts from outside or of the catalogue: plain text.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A label for texts of the program: plain text, word-wrapped, at `pixelSize`.
QLabel* makeText(QWidget* parent, const QString& objectName, double pixelSize, bool centred = false);
// The same at 12 pixels in the placeholder colour.
QLabel* smallText(QWidget* parent, const QString& objectName);
// Paints a label's text in a colour.
void tint(QWidget* widget, const QColor& colour);

// One line of plain text, cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    ElidedLabel(const QString& text, QWidget* parent);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// One paragraph in the small body style (14 pixels with `regularSize`) and the error colour, named "error";
// hidden while there is no error or it is empty.
class ErrorLine : public QLabel {
    Q_OBJECT
public:
    explicit ErrorLine(QWidget* parent = nullptr, bool regularSize = false);
    void setError(const std::optional<QString>& error);
};

// A label (medium label style, 500) above a child at full width. The label also becomes the child's
// accessible name.
class Labeled : public QWidget {
    Q_OBJECT
public:
    Labeled(QWidget* child, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QWidget* child() const { return child_; }

private:
    QLabel* label_;
    QWidget* child_;
};

// The theme's text style of a role on a widget, following the text size and the theme (setTextFont).
void setRoleFont(QWidget* widget, TextRole role);

// ---- Buttons and fields

// Gives a widget a style sheet made from the theme around it, now and again whenever the theme changes (a new
// palette reaches it): a sheet's colours are fixed when it is set.
void followTheme(QWidget* widget, std::function<QString(const AppTheme&)> sheet);

// A line edit of a form; obscured ones show "•".
QLineEdit* makeField(QWidget* parent, const QString& objectName, bool obscured = false);
// A plain text button. These buttons answer Enter as well as Space.
QPushButton* makeTextButton(QWidget* parent, const QString& objectName);
// The same with its text (a dialog's "no" or "cancel").
QPushButton* flatButton(QWidget* parent, const QString& objectName, const QString& text);
// The filled main button of a dialog.
QPushButton* filledButton(QWidget* parent, const QString& objectName);
// A button with an icon at 18 in front of its text: filled (the theme's main button) or outlined.
QPushButton* iconTextButton(QWidget* parent, const QString& objectName, const AppIconData& icon,
                            bool outlined);

// ---- Dialogs

// The layout of a small dialog with its title (large title style) at the top; the title is also the
// dialog's window title and accessible name.
QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title);
// The actions of a dialog at its bottom right, in the order given. `pushDown`: free space goes above them
// (a dialog whose body does not grow).
void addActions(QVBoxLayout* layout, const QList<QPushButton*>& buttons, bool pushDown = true);
// The first two pages of a list area: a centred progress line, then the error text above a retry button
// (object names "progress", "error" and "retry").
void addProgressAndErrorPages(QStackedWidget* pages, QLabel*& errorText, QPushButton*& retry);

// Shows a dialog; when it was accepted, `take` gives the result. The dialog goes afterwards.
template <typename Result, typename Dialog, typename Take>
QCoro::Task<std::optional<Result>> dialogResult(Dialog* created, Take take,
                                                OutsideClick outside = OutsideClick::ignored) {
    QPointer<Dialog> dialog = created;
    const int result = co_await showDialog(dialog, outside);
    std::optional<Result> out;
    if (dialog) {
        if (result == QDialog::Accepted)
            out = take(*dialog);
        dialog->deleteLater();
    }
    co_return out;
}

// ---- Settings rows, placed in the settings tabs and by the lock screen's security sections

// A section of a settings tab: its title, the subtitle in smaller text when given, then its controls.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(QString title, std::optional<QString> subtitle, QWidget* child,
                    QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    QWidget* child() const { return child_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* child_;
};

// An outlined button with its icon (17 pixels) before the label; disabled without an action.
class SettingsButton : public QPushButton {
    Q_OBJECT
public:
    SettingsButton(QString label, QIcon icon, std::function<void()> onPressed, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> onPressed);

private:
    std::function<void()> onPressed_;
};

} // namespace velmora
