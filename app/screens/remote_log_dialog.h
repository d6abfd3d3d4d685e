#pragma once

// The server's record of remote-support sessions for administrators, newest first, in pages of 50 that
// follow one another by the last row's creation time.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class AppState;

// The subtitle of one row: local creation time, status, minutes and control, each only when known.
QString remoteLogSubtitle(const RemoteSession& s);
// Whole seconds from acceptance to end, divided by 60, rounded up; none unless both are known.
std::optional<int> remoteLogMinutes(const RemoteSession& s);

class RemoteLogDialog : public QDialog {
    Q_OBJECT
public:
    // Fetches the page before a time (none: the newest).
    using Loader = std::function<QCoro::Task<QList<RemoteSession>>(std::optional<QDateTime> before)>;

    explicit RemoteLogDialog(Loader loader, QWidget* parent = nullptr);

    const QList<RemoteSession>& rows() const { return rows_; }
    bool loading() const { return loading_; }
    bool hasMore() const { return hasMore_; }
    bool failed() const { return failed_; }

    static constexpr int kPageSize = 50;

private:
    QCoro::Task<> load();
    void refresh();

    Loader loader_;
    QList<RemoteSession> rows_;
    bool loading_ = true;
    bool hasMore_ = false;
    bool failed_ = false;
    int shownRows_ = 0;
    bool closed_ = false;

    QStackedWidget* pages_;
    QLabel* empty_;
    QPushButton* retry_;
    QVBoxLayout* list_;
    QPushButton* more_;
};

// Opens the record over the window and completes when it closes.
QCoro::Task<> showRemoteLog(QWidget* context, AppState& state);

} // namespace velmora
