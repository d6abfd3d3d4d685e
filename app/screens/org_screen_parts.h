#pragma once

// Small views shared by the directory, its dialogs and user administration. Internal to org_screen and
// admin_screen.

#include "app_icons.h"
#include "screens/confirm_dialog.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class AppState;
struct User;

namespace orgparts {

// A label for texts from outside or of the catalogue: plain text.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A button with an icon in front: filled (the theme's main button) or outlined.
QPushButton* iconButton(QWidget* parent, const QString& objectName, const AppIconData& icon, bool outlined);
// The layout of a dialog with its title (large title style) at the top; the title is also the dialog's
// window title and accessible name.
QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title);
// The actions of a dialog at its bottom right, in the order given. `pushDown`: free space goes above them
// (a dialog whose body does not grow).
void addActions(QVBoxLayout* layout, const QList<QPushButton*>& buttons, bool pushDown = true);
// A plain text button of a dialog (its "no" or "cancel").
QPushButton* flatButton(QWidget* parent, const QString& objectName, const QString& text);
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

// Paints a label in a colour role of its palette.
void tint(QWidget* widget, const QColor& colour);

// One line of text cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, QWidget* parent);
    void setFullText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
};

} // namespace orgparts

// The people of a chooser as check-box lines (name, job title below), ticked when chosen. With avatars, a
// 32-pixel picture stands in front and an empty job title takes no line.
class PersonCheckList : public QWidget {
    Q_OBJECT
public:
    PersonCheckList(AppState& state, bool avatars, std::function<void(const User&, bool)> onToggled,
                    QWidget* parent = nullptr);
    void setPeople(const QList<User>& people, const QStringList& chosen);

private:
    AppState& state_;
    bool avatars_;
    std::function<void(const User&, bool)> onToggled_;
    QVBoxLayout* column_;
    QWidget* host_ = nullptr;
};

} // namespace velmora
