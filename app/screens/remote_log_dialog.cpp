/*
 * Shows the log of remote sessions, loaded page by page. The constructor builds a stack of four
 * pages and starts the first load(); the retry and more buttons start the later ones, one at a
 * time. load() changes rows_, loading_, failed_ and hasMore_, and refresh() turns them into what
 * is seen, so a change to any of them has to be followed by refresh().
 */
#include "remote_log_dialog.h"

#include "api.h"
#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "confirm_dialog.h"
#include "l10n.h"
#include "screen_kit.h"
#include "spawn.h"

#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

QString statusText(const QString& status) {
    const AppLocalizations& t = L10n::current();
    if (status == QLatin1String("pending"))
        return t.remoteStatusPending();
    if (status == QLatin1String("active"))
        return t.remoteStatusActive();
    if (status == QLatin1String("rejected"))
        return t.remoteStatusRejected();
    if (status == QLatin1String("cancelled"))
        return t.remoteStatusCancelled();
    if (status == QLatin1String("expired"))
        return t.remoteStatusExpired();
    // Any status not named above reads as ended.
    return t.remoteStatusEnded();
}

QWidget* rowFor(const RemoteSession& s, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("remoteLogRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(2);
    const QString title = s.requesterName + QStringLiteral(" \u2192 ") + s.targetName;
    auto* name = makeText(row, QStringLiteral("title"), 14);
    name->setText(title);
    column->addWidget(name);
    auto* subtitle = smallText(row, QStringLiteral("subtitle"));
    subtitle->setText(remoteLogSubtitle(s));
    column->addWidget(subtitle);
    // Joins both labels, so a screen reader can announce the row as a whole.
    row->setAccessibleName(title + QStringLiteral(", ") + subtitle->text());
    return row;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    // The line is nothing but its background: without the fill, the colour set below would not be
    // painted.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, themeOf(parent).scheme.outlineVariant);
    line->setPalette(p);
    return line;
}

} // namespace

// Answers the length in minutes, rounded up: 60 seconds give (60 + 59) / 60 = 1 and 61 give 2.
// There is none while the session lacks an accepted or an ended time, and an end at or before the
// acceptance counts as 0.
std::optional<int> remoteLogMinutes(const RemoteSession& s) {
    if (!s.acceptedAt || !s.endedAt)
        return std::nullopt;
    const qint64 seconds = s.acceptedAt->secsTo(*s.endedAt);
    if (seconds <= 0)
        return 0;
    return int((seconds + 59) / 60);
}

// Adds only the parts that are known. A session with just a creation time and a status gets those
// two, with one dot between them.
QString remoteLogSubtitle(const RemoteSession& s) {
    const AppLocalizations& t = L10n::current();
    QStringList parts;
    if (s.createdAt)
        parts.append(QLocale(L10n::language())
                         .toString(s.createdAt->toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")));
    parts.append(statusText(s.status));
    if (const auto minutes = remoteLogMinutes(s))
        parts.append(t.remoteLogMinutes(*minutes));
    if (s.controlGrantedAt)
        parts.append(t.remoteLogControlUsed());
    return parts.join(QStringLiteral(" \u00B7 "));
}

RemoteLogDialog::RemoteLogDialog(Loader loader, QWidget* parent)
    : QDialog(parent)
    , loader_(std::move(loader)) {
    setObjectName(QStringLiteral("remoteLogDialog"));
    const AppLocalizations& t = L10n::current();
    auto* layout = dialogFrame(this, t.remoteLogTitle());

    pages_ = new QStackedWidget(this);
    // The stack has a fixed size, so the dialog doesn't change shape as its pages switch.
    pages_->setFixedSize(520, 460);
    // 0: loading, 1: failed with nothing shown, 2: empty, 3: the rows.
    auto* progressPage = new QWidget(pages_);
    auto* progressColumn = new QVBoxLayout(progressPage);
    auto* progress = new QProgressBar(progressPage);
    progress->setObjectName(QStringLiteral("progress"));
    // An empty range makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    progressColumn->addWidget(progress, 0, Qt::AlignCenter);
    // refresh() picks the pages by number, so the order of these addWidget() calls matters.
    pages_->addWidget(progressPage);

    auto* failedPage = new QWidget(pages_);
    auto* failedColumn = new QVBoxLayout(failedPage);
    retry_ = makeTextButton(failedPage, QStringLiteral("retry"));
    retry_->setText(t.retry());
    failedColumn->addWidget(retry_, 0, Qt::AlignCenter);
    pages_->addWidget(failedPage);

    empty_ = makeText(pages_, QStringLiteral("empty"), 14, true);
    empty_->setText(t.remoteLogEmpty());
    empty_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty_);

    auto* scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    more_ = makeTextButton(body, QStringLiteral("more"));
    // The button marks the end of the rows: refresh() inserts them in front of it, and the stretch
    // after it keeps everything at the top.
    list_->addWidget(more_, 0, Qt::AlignHCenter);
    list_->addStretch(1);
    scroll->setWidget(body);
    pages_->addWidget(scroll);
    layout->addWidget(pages_, 1);

    auto* close = makeTextButton(this, QStringLiteral("close"));
    close->setText(t.close());
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A closed dialog may live on for a while, so load() checks this flag as well as the pointer.
    connect(this, &QDialog::finished, this, [this] { closed_ = true; });
    velmora::addActions(layout, {close}, false);

    const auto again = [this] {
        // A second load during the first would start from the same cursor and append the same rows
        // twice.
        if (!loading_)
            spawn(load(), QStringLiteral("remote log"));
    };
    connect(retry_, &QPushButton::clicked, this, again);
    connect(more_, &QPushButton::clicked, this, again);
    // Comes last because load() runs at once up to its first wait and calls refresh(), which needs
    // the pages, the list and the button.
    spawn(load(), QStringLiteral("remote log"));
}

QCoro::Task<> RemoteLogDialog::load() {
    loading_ = true;
    failed_ = false;
    refresh();
    // The last row's creation time is where the next page starts; without rows there is no cursor
    // and the loader gives the first page.
    const std::optional<QDateTime> cursor = rows_.isEmpty() ? std::nullopt : rows_.last().createdAt;
    // The dialog can be deleted during the wait. This guard is a local of the coroutine, so it can
    // still be asked afterwards, before any member is touched.
    QPointer<RemoteLogDialog> self(this);
    try {
        const QList<RemoteSession> page = co_await loader_(cursor);
        if (!self || closed_)
            co_return;
        rows_.append(page);
        // A full page is taken to mean that there may be more. If the log ends exactly there, the
        // next load brings an empty page and the button goes.
        hasMore_ = page.size() == kPageSize;
        loading_ = false;
        refresh();
    } catch (...) {
        // Logs only what stands before the first colon, so the rest of the description stays out
        // of the log.
        const QString type = describeException(std::current_exception()).section(QLatin1Char(':'), 0, 0);
        qWarning().noquote() << QStringLiteral("remote log not loaded: ") + type;
        if (!self || closed_)
            co_return;
        loading_ = false;
        failed_ = true;
        refresh();
    }
}

void RemoteLogDialog::refresh() {
    const AppLocalizations& t = L10n::current();
    if (rows_.isEmpty()) {
        // These three pages serve only while there are no rows. Once some are shown, a later load
        // or failure leaves them in place and changes only the button.
        pages_->setCurrentIndex(loading_ ? 0 : failed_ ? 1 : 2);
        return;
    }
    pages_->setCurrentIndex(3);
    // Rows are only ever appended.
    for (; shownRows_ < rows_.size(); ++shownRows_) {
        const int at = list_->indexOf(more_);
        if (shownRows_ > 0)
            list_->insertWidget(at, divider(list_->parentWidget()));
        // The divider has just pushed the button one place on, so its position is looked up again.
        // Three rows end up as row, divider, row, divider, row, button.
        list_->insertWidget(list_->indexOf(more_), rowFor(rows_[shownRows_], list_->parentWidget()));
    }
    // One button serves both cases: it offers more rows, or a retry after a failed load. While
    // loading it stays in its place but can't be pressed.
    more_->setVisible(hasMore_ || failed_);
    more_->setText(failed_ ? t.retry() : t.listMore());
    more_->setEnabled(!loading_);
}

QCoro::Task<> showRemoteLog(QWidget* context, AppState& state) {
    // The loader keeps a reference to the state, which therefore has to outlive the dialog.
    auto* dialog = new RemoteLogDialog(
        [&state](std::optional<QDateTime> before) { return state.api.remoteSessionLog(before); }, context);
    QCoro::Task<std::optional<bool>> showing = dialogResult<bool>(dialog, [](QDialog&) { return true; });
    // The answer isn't used; the wait only makes this task last as long as the dialog is open.
    co_await std::move(showing);
}

} // namespace velmora
