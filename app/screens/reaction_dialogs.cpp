// The dialogs of who reacted to a message and who has read it.

#include "app_icons.h"
#include "app_theme.h"
#include "l10n.h"
#include "screens/chat_screen_parts.h"
#include "screens/reaction_views.h"
#include "screens/screen_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr QSize kContent{320, 380};
constexpr qreal kReactorAvatar = 32;
constexpr qreal kRowEmoji = 16;

// One person of a list: avatar, name with the job title under it, and the emoji at the end.
QWidget* personRow(AppState& state, const QString& userId, const QString& name, qint64 avatarVersion,
                   const QString& jobTitle, const QString& emoji, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("person"));
    row->setAccessibleName(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 6, 16, 6);
    line->setSpacing(12);
    line->addWidget(new PersonAvatar(state, userId, name, avatarVersion, kReactorAvatar, false, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // The name and the job title use labels that are given their full text, so a long one can be
    // shortened to the width the row leaves it.
    auto* nameLabel = new ElidedLabel(row);
    nameLabel->setObjectName(QStringLiteral("name"));
    nameLabel->setFullText(name);
    texts->addWidget(nameLabel);
    // The second label is made only when there is a job title, so a row without one holds no blank
    // line.
    if (!jobTitle.isEmpty()) {
        auto* job = new ElidedLabel(row);
        job->setObjectName(QStringLiteral("jobTitle"));
        setRoleFont(job, TextRole::bodySmall);
        job->setFullText(jobTitle);
        tint(job, themeOf(row).scheme.onSurfaceVariant);
        texts->addWidget(job);
    }
    // The stretch gives the texts all the spare width, which pushes the emoji to the row's far
    // end.
    line->addLayout(texts, 1);
    if (!emoji.isEmpty()) {
        auto* mark = new QLabel(emoji, row);
        mark->setObjectName(QStringLiteral("emoji"));
        // QLabel guesses at rich text by default; the emoji come with the message's data and must
        // show as they are.
        mark->setTextFormat(Qt::PlainText);
        mark->setFont(emojiFont(kRowEmoji));
        line->addWidget(mark);
    }
    return row;
}

// A scrolling column of rows; with none, an empty pane says so instead (when a text is given).
QWidget* personList(const QList<QWidget*>& rows, const QString& emptyText, QWidget* parent) {
    // Without an empty text the list falls through to an empty scroll area. ReactionsDialog passes
    // none, while ReadersDialog gives a text for each of its tabs.
    if (rows.isEmpty() && !emptyText.isEmpty()) {
        auto* pane = new EmptyPane(icons::people, emptyText, parent);
        pane->setObjectName(QStringLiteral("empty"));
        return pane;
    }
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column takes the width of the viewport, so long names have to fit it; with the
    // horizontal bar off there is no way to scroll to an overflow.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (QWidget* row : rows) {
        // The rows were made as children of the dialog. From here the column owns them, so they
        // scroll and are deleted with it.
        row->setParent(column);
        layout->addWidget(row);
    }
    // Takes the height left over, so a few rows stay together at the top instead of spreading over
    // the pane.
    layout->addStretch(1);
    scroll->setWidget(column);
    return scroll;
}

// The frame both dialogs share: tabs in a 320 × 380 area without margin, and a close button.
QTabWidget* tabbedFrame(QDialog* dialog) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tabs = new QTabWidget(dialog);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setDocumentMode(true);
    tabs->setFixedSize(kContent);
    // Tabs keep their own width and their whole text. When a message has more reactions than fit
    // in 320 pixels, the bar scrolls with buttons instead of cutting off an emoji or its count.
    tabs->tabBar()->setExpanding(false);
    tabs->tabBar()->setUsesScrollButtons(true);
    tabs->tabBar()->setElideMode(Qt::ElideNone);
    layout->addWidget(tabs);
    auto* close = flatButton(dialog, QStringLiteral("close"), L10n::current().close());
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 12);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    return tabs;
}

} // namespace

// Merges the reactions in one pass, keeping for each user id the position of its entry in the
// result. With a thumb from A and B and a heart from B and C, the result is A with the thumb, B
// with both, and C with the heart.
QList<ReactedUser> reactedUsers(const QList<Reaction>& reactions) {
    QList<ReactedUser> users;
    // Holds positions, not pointers: appending to the list may move its entries, but their
    // positions stay the same.
    QHash<QString, qsizetype> at;
    for (const Reaction& reaction : reactions) {
        for (const Mention& user : reaction.users) {
            const auto found = at.constFind(user.userId);
            if (found != at.constEnd()) {
                users[*found].emoji << reaction.emoji;
                continue;
            }
            // The size before the append is the position the new entry is about to get, so these
            // two lines must keep their order.
            at.insert(user.userId, users.size());
            users.append(ReactedUser{user, {reaction.emoji}});
        }
    }
    return users;
}

// A member has read the message when their last read number has reached its own: for a message
// with seq 12, a member at 11 is unread and one at 12 has read it.
ReadersSplit splitReaders(const QList<Member>& members, const Message& message) {
    ReadersSplit split;
    for (const Member& member : members) {
        // A message without a sender id leaves nobody out.
        if (message.senderId && member.userId == *message.senderId)
            continue;
        (member.lastReadSeq < message.seq ? split.unread : split.read).append(member);
    }
    return split;
}

ReactionsDialog::ReactionsDialog(AppState& state, const Message& message,
                                 const QHash<QString, Member>& members, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("reactionsDialog"));
    tabs_ = tabbedFrame(this);
    const AppLocalizations& l = L10n::current();
    const auto row = [&](const Mention& user, const QString& emoji) {
        // value() gives a default Member for an id that isn't in the map. The name is taken from
        // the mention, so such a person still gets a named row.
        const Member member = members.value(user.userId);
        return personRow(state, user.userId, user.displayName, member.avatarVersion, member.jobTitle, emoji,
                         this);
    };
    const QList<ReactedUser> everyone = reactedUsers(message.reactions);
    // A widget has only one parent, so each tab gets rows of its own, even for the same person.
    QList<QWidget*> all;
    for (const ReactedUser& user : everyone)
        all << row(user.user, user.emoji.join(u' '));
    // Counts people, not reactions: someone who used two emoji adds one here, but one to each of
    // the two emoji's tabs.
    tabs_->addTab(personList(all, {}, tabs_), l.chatAllTab(int(everyone.size())));
    for (const Reaction& reaction : message.reactions) {
        QList<QWidget*> rows;
        for (const Mention& user : reaction.users)
            rows << row(user, reaction.emoji);
        tabs_->addTab(personList(rows, {}, tabs_),
                      reaction.emoji + u' ' + QString::number(reaction.users.size()));
    }
    setWindowTitle(tabs_->tabText(0));
}

ReadersDialog::ReadersDialog(AppState& state, const QList<Member>& unread, const QList<Member>& read,
                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("readersDialog"));
    tabs_ = tabbedFrame(this);
    const AppLocalizations& l = L10n::current();
    const auto rows = [&](const QList<Member>& people) {
        QList<QWidget*> out;
        for (const Member& m : people)
            out << personRow(state, m.userId, m.displayName, m.avatarVersion, m.jobTitle, {}, this);
        return out;
    };
    // An empty unread list means that everyone has read the message, hence the text for its pane.
    // This tab is added first, so the dialog opens on it and takes its title from it.
    tabs_->addTab(personList(rows(unread), l.chatAllRead(), tabs_), l.chatUnreadTab(int(unread.size())));
    tabs_->addTab(personList(rows(read), l.chatNobodyRead(), tabs_), l.chatReadTab(int(read.size())));
    setWindowTitle(tabs_->tabText(0));
}

} // namespace velmora
