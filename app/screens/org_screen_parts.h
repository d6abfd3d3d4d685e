#pragma once

// Small views shared by the directory, its dialogs and user administration. Internal to org_screen and
// admin_screen.

#include "app_icons.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QDialog;
class QVBoxLayout;

namespace velmora {

class AppState;
struct User;

namespace orgparts {

// A label for texts from outside or of the catalogue: plain text.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A button with an icon in front: filled (the theme's main button) or outlined.
QPushButton* iconButton(QWidget* parent, const QString& objectName, const AppIconData& icon, bool outlined);
// The title of a dialog (large title style); also the dialog's window title and accessible name.
QLabel* dialogHeading(QDialog* dialog, const QString& text);
// The actions of a dialog at its bottom right, in the order given.
void addActions(QVBoxLayout* layout, const QList<QPushButton*>& buttons);
// A plain text button of a dialog (its "no" or "cancel").
QPushButton* flatButton(QWidget* parent, const QString& objectName, const QString& text);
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
