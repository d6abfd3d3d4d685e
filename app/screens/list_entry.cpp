/*
 * Derives what the message list needs to know about an entry without laying it out or painting it:
 * its identity, a hash of its shown content, its border and corners, and the fonts and colours of
 * the view. key() and revision() belong together: the first stays the same while the second
 * follows the content, which tells a changed entry from a different one. Both read `layout` unless
 * `pending` is set, so one of the two must be there.
 */
#include "screens/list_entry.h"

#include "app_theme.h"
#include "l10n.h"
#include "screens/reaction_views.h"

#include <QWidget>

namespace velmora {

namespace {

// Chains the values into the seed, so their order counts. An absent file, quote or groupware
// notice adds nothing; of a game or poll only the presence is hashed, not the content.
size_t hashMessage(size_t seed, const Message& m) {
    seed = qHashMulti(seed, m.displayBody(), m.kind, m.createdAt.toMSecsSinceEpoch(), m.senderName,
                      m.shownTranslation().value_or(QString()), bool(m.game), bool(m.poll));
    if (m.file)
        seed = qHashMulti(seed, m.file->id, m.file->name, m.file->mimeType, m.file->sizeBytes);
    if (m.replyTo)
        seed = qHashMulti(seed, m.replyTo->seq, m.replyTo->senderName, m.replyTo->kind, m.replyTo->body);
    for (const Mention& mention : m.mentions)
        seed = qHashMulti(seed, mention.userId, mention.displayName);
    for (const Reaction& r : m.reactions) {
        seed = qHashMulti(seed, r.emoji);
        for (const Mention& u : r.users)
            seed = qHashMulti(seed, u.userId, u.displayName);
    }
    if (m.groupware)
        seed = qHashMulti(seed, m.groupware->opens(false));
    return seed;
}

} // namespace

bool HitRegion::ownMenu() const {
    switch (action) {
    case Action::fileCard:
    case Action::fileSave:
    case Action::fileSaveAs:
    case Action::fileOpen:
    case Action::fileOpenFolder:
    case Action::picture:
    case Action::sticker:
    case Action::voice:
        return true;
    default:
        return false;
    }
}

QString ListEntry::key() const {
    // The prefix keeps client ids apart from seqs, which are plain numbers.
    return pending ? QStringLiteral("p:") + pending->clientMsgId : QString::number(layout->message.seq);
}

size_t ListEntry::revision() const {
    // The picture counts by its state, width and height, so no image data has to be read for the
    // hash.
    size_t seed = qHashMulti(0, mine, senderName, highlighted, unreadCount, myId.value_or(QString()),
                             showOriginal, savedPath.value_or(QString()), showsPicture, int(pictureState),
                             picture.width(), picture.height(), ownerBadge);
    if (hosted)
        seed = qHashMulti(seed, hosted->width(), hosted->height());
    if (sender)
        seed = qHashMulti(seed, sender->jobTitle, sender->avatarVersion, sender->displayName);
    if (pending) {
        seed = qHashMulti(seed, pending->text, int(pending->state));
        if (pending->replyTo)
            seed = qHashMulti(seed, pending->replyTo->senderName, pending->replyTo->body);
        // Returns before `layout` is read, which a pending entry need not have.
        return seed;
    }
    const MessageLayout& l = *layout;
    return qHashMulti(hashMessage(seed, l.message), l.showDayHeading, l.firstUnread, l.startsRun, l.endsRun);
}

ListStyle ListStyle::of(const QWidget* view) {
    const AppTheme& theme = themeOf(view);
    const ChatColors& chat = ChatColors::of(view);
    const qreal scale = textScaleOf(view);
    ListStyle s;
    s.body = theme.font(14, 400, scale);
    s.small = theme.font(TextRole::labelSmall, scale);
    s.name = theme.font(TextRole::labelMedium, scale);
    s.name.setWeight(QFont::Medium);
    s.jobTitle = s.small;
    s.quoteText = theme.font(TextRole::bodySmall, scale);
    s.emoji = emojiFont(14 * scale);
    s.text = theme.scheme.onSurface;
    s.secondary = theme.scheme.onSurfaceVariant;
    s.pillBackground = chat.pill;
    s.pillText = chat.onPill;
    s.error = theme.scheme.error;
    s.link = chat.accent;
    s.mine = chat.mine;
    s.onMine = chat.onMine;
    s.theirs = chat.theirs;
    s.onTheirs = chat.onTheirs;
    s.theirsBorder = chat.theirsBorder;
    s.primary = theme.scheme.primary;
    s.readCount = chat.unread;
    // An invalid colour means the scheme does not set this role; the plain error colour then takes
    // its place.
    s.errorContainer =
        theme.scheme.errorContainer.isValid() ? theme.scheme.errorContainer : theme.scheme.error;
    s.onErrorContainer =
        theme.scheme.onErrorContainer.isValid() ? theme.scheme.onErrorContainer : theme.scheme.onError;
    s.placeholder = theme.scheme.surfaceContainerHighest.isValid() ? theme.scheme.surfaceContainerHighest
                                                                   : theme.scheme.surface;
    s.surface = theme.scheme.surface;
    s.onSurface = theme.scheme.onSurface;
    s.myReaction = chat.accentSoft;
    s.onMyReaction = chat.onAccentSoft;
    s.accentSoft = chat.accentSoft;
    s.onAccentSoft = chat.onAccentSoft;
    s.selection = theme.scheme.primary;
    // Translucent, so that what it is drawn over shows through.
    s.selection.setAlphaF(0.3);
    s.id = int(qHashMulti(0, s.body.toString(), s.small.toString(), s.name.toString(), s.text.rgba(),
                          s.secondary.rgba(), s.pillBackground.rgba(), s.link.rgba(), s.mine.rgba(),
                          s.theirs.rgba(), s.primary.rgba(), s.onMine.rgba(), s.onTheirs.rgba(),
                          s.onErrorContainer.rgba()));
    return s;
}

// The pointer leads into `parts` and is valid only until that list changes. With several parts of
// a kind the first is returned, with none null.
const PartRect* EntryGeometry::part(EntryPart which) const {
    for (const PartRect& p : parts) {
        if (p.part == which)
            return &p;
    }
    return nullptr;
}

QList<const PartRect*> EntryGeometry::selectable() const {
    QList<const PartRect*> out;
    for (const PartRect& p : parts) {
        if (p.part == EntryPart::body || p.part == EntryPart::translation)
            out.append(&p);
    }
    return out;
}

BubbleBorder bubbleBorder(const ListEntry& entry) {
    if (entry.pending || !entry.layout || entry.layout->message.kind == u"recalled")
        return BubbleBorder::none;
    // Tested before the mention and before `mine`: a highlighted message that also mentions the
    // user shows the highlight, and a user's own message can be highlighted too.
    if (entry.highlighted)
        return BubbleBorder::highlight;
    if (entry.layout->message.mentionsUser(entry.myId))
        return BubbleBorder::mention;
    return entry.mine ? BubbleBorder::none : BubbleBorder::theirs;
}

bool showsInlinePicture(const ListEntry& entry) {
    // A picture still idle or loading counts as well; a failed load does not.
    return entry.layout && entry.layout->message.kind != u"recalled" && entry.showsPicture &&
           entry.layout->message.file && entry.pictureState != PictureState::failed;
}

BubbleCorners bubbleCorners(const ListEntry& entry) {
    BubbleCorners c;
    if (entry.layout && entry.layout->startsRun && entry.layout->message.kind != u"recalled") {
        // An own message that starts a run gets 4 at the top right and 14 at the other three
        // corners; another person's has the 4 at the top left.
        if (entry.mine)
            c.topRight = kRunCorner;
        else
            c.topLeft = kRunCorner;
    }
    return c;
}

QString reactionNames(const Reaction& reaction) {
    QStringList names;
    for (const Mention& user : reaction.users)
        names.append(user.displayName);
    if (names.size() <= 5)
        return names.join(QStringLiteral(", "));
    // With seven users, five names are joined and 2 is passed as the number left out.
    return L10n::current().chatNamesAndMore(names.mid(0, 5).join(QStringLiteral(", ")),
                                            int(names.size() - 5));
}

} // namespace velmora
