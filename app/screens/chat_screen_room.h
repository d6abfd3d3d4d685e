#pragma once

// The conversation's members panel and the dialogs of its room actions.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AppState;

// The first `count` user-perceived characters of `text`; never cuts inside a character.
QString leadingGraphemes(const QString& text, int count);

// The members of a conversation in a card over the top of the conversation body, with an invite footer when
// inviting is offered. A press outside it (and outside `keepOpenOn`, the header's member line) runs
// onDismiss.
class MembersPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 360;
    static constexpr int kSideMargin = 12;
    static constexpr int kTopMargin = 6;

    MembersPanel(AppState& state, QString conversationId, QWidget* keepOpenOn, QWidget* parent);
    ~MembersPanel() override;

    // Follows the member list; the invite footer shows where inviting is offered.
    void refresh();
    bool canInvite() const { return canInvite_; }

    std::function<void(const QString& userId)> onShowProfile;
    std::function<void(const Member&)> onManage;
    std::function<void()> onInvite;
    std::function<void()> onDismiss;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* row(const Member& member, bool mine, bool manage);
    void place();

    AppState& state_;
    QString conversationId_;
    QPointer<QWidget> keepOpenOn_;
    bool canInvite_ = false;
    bool built_ = false;
    QList<Member> shownMembers_;
    QString shownMe_;
    const void* shownLanguage_ = nullptr;
    QScrollArea* scroll_;
    QWidget* rows_ = nullptr;
    QWidget* footer_;
};

// Asks for the name of a new group; an empty field answers the suggestion.
class RoomNameDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 100;
    explicit RoomNameDialog(QString suggestion, QWidget* parent = nullptr);
    // The trimmed field, or the suggestion when that is empty.
    QString answer() const;

private:
    QString suggestion_;
    QLineEdit* nameInput_;
};

// The two things the owner may do with a member.
enum class MemberAction { transfer, remove };

// The choice dialog of one member, titled with the name; none when dismissed.
QCoro::Task<std::optional<MemberAction>> chooseMemberAction(QWidget* parent, QString name);

} // namespace velmora
