#pragma once

// A conversation's board: the list of posts (newest first, paged), one post with its actions, and the
// dialog that writes or edits a post. Every change goes to the server; each open board or post dialog of
// the conversation reloads when the state reports a board change for it, and only its latest load counts.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppState;
class ErrorLine;

// The board's time text: "2026.3.5 3:00 PM".
QString boardTime(const QDateTime& time);

class BoardDialog : public QDialog {
    Q_OBJECT
public:
    BoardDialog(AppState& state, QString conversationId, QWidget* parent = nullptr);

    const QList<BoardPost>& posts() const { return posts_; }
    bool hasMore() const { return hasMore_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }
    // Shown over the whole of a window narrower than kNarrowWidth.
    static constexpr int kNarrowWidth = 600;
    static constexpr QSize kMaxSize{560, 620};
    bool narrow() const { return narrow_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    QCoro::Task<> load(bool more = false);
    void refresh();
    QCoro::Task<> write();

    AppState& state_;
    QString conversationId_;
    QList<BoardPost> posts_;
    bool hasMore_ = false;
    bool loading_ = true;
    bool failed_ = false;
    int generation_ = 0;
    qsizetype pagedFrom_ = -1; // the number of posts when More was pressed
    QVBoxLayout* list_;
    QPointer<QWidget> beneath_;
    bool narrow_ = false;
};

class PostDialog : public QDialog {
    Q_OBJECT
public:
    PostDialog(AppState& state, QString conversationId, qint64 postId, QWidget* parent = nullptr);

    const std::optional<BoardPost>& post() const { return post_; }
    bool gone() const { return gone_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }

private:
    QCoro::Task<> load();
    void refresh();
    QCoro::Task<bool> act(QCoro::Task<> action, QString failure);
    QCoro::Task<> remove();
    QCoro::Task<> toggleNotice();
    QCoro::Task<> edit();

    AppState& state_;
    QString conversationId_;
    qint64 postId_;
    std::optional<BoardPost> post_;
    bool gone_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    int generation_ = 0;
    QString focusedButton_; // the button the keyboard was on
    bool parked_ = false;   // it waits on Close while its action runs
    QVBoxLayout* content_;
};

class EditPostDialog : public QDialog {
    Q_OBJECT
public:
    // `post` none: a new post.
    EditPostDialog(AppState& state, QString conversationId, std::optional<BoardPost> post,
                   QWidget* parent = nullptr);

private:
    void refresh();
    QCoro::Task<> save();

    AppState& state_;
    QString conversationId_;
    std::optional<BoardPost> post_;
    bool busy_ = false;
    QLineEdit* title_;
    QLabel* counter_;
    QPlainTextEdit* body_;
    QCheckBox* notice_;
    QLabel* replaces_;
    ErrorLine* error_;
    QPushButton* cancel_;
    QPushButton* save_;
};

// Open the board or one of its posts over `parent`; complete when closed.
QCoro::Task<> showBoard(QWidget* parent, AppState& state, QString conversationId);
QCoro::Task<> showBoardPost(QWidget* parent, AppState& state, QString conversationId, qint64 postId);

} // namespace velmora
