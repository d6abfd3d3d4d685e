#include "message_list_geometry.h"

#include "app_theme.h"
#include "chat_backup.h"
#include "l10n.h"
#include "rich_content.h"
#include "screens/message_list_text.h"
#include "screens/reaction_views.h"
#include "screens/region_tooltip.h"
#include "screens/screen_kit.h"

#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kPillSpace = 10; // above and below a pill
constexpr qreal kPillPadX = 12;  // inside a pill
constexpr qreal kPillPadY = 4;
constexpr qreal kPillIcon = 14;
constexpr qreal kMetaGap = 6;        // between the body and the meta column
constexpr qreal kRecalledSlots = 60; // the two empty 30-pixel slots beside a recalled message's meta
constexpr qreal kNameGap = 4;        // under the sender row
constexpr qreal kChipGap = 4;
constexpr qreal kChipPadX = 8;
constexpr qreal kChipPadY = 3;
constexpr qreal kContentGap = 6; // between the blocks inside a bubble
constexpr qreal kQuotePad = 8;
constexpr qreal kQuoteBar = 3;
constexpr qreal kFileIcon = 38;
constexpr qreal kFileGap = 10;
constexpr qreal kFileMinWidth = 220;
constexpr qreal kDownloadIcon = 20;
constexpr qreal kSwitchIcon = 12;
constexpr qreal kStatusGap = 6;
constexpr qreal kPlaceholderW = 200;
constexpr qreal kPlaceholderH = 150;

qreal widthOf(const QFont& font, const QString& text) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

qreal lineOf(const QFont& font) {
    return std::ceil(QFontMetricsF(font).height());
}

// A pill centred across the width, with its space above and below; answers the bottom of that space.
qreal addPill(EntryGeometry& g, EntryPart part, const QString& text, qreal top, qreal width,
              const ListStyle& style, bool icon = false) {
    const qreal iconW = icon ? kPillIcon + 4 : 0;
    QTextLayout layout(text, style.small);
    const qreal textH = wrapText(layout, std::max<qreal>(1, width - 2 * kPillPadX - iconW), 0);
    const qreal w = std::min(width, naturalWidth(layout) + 2 * kPillPadX + iconW);
    const qreal h = textH + 2 * kPillPadY;
    g.parts.append({part, QRectF((width - w) / 2, top + kPillSpace, w, h), text});
    return top + kPillSpace + h + kPillSpace;
}

// Builds a bubble's blocks from its top left corner (0, 0); the caller moves them into place.
class Blocks {
public:
    Blocks(const ListStyle& style, PartTone tone, qreal maxWidth)
        : style_(style)
        , tone_(tone)
        , max_(maxWidth) {}

    void gap() {
        if (y_ > 0)
            y_ += kContentGap;
    }
    void quote(const ReplyPreview& preview, bool coloured, std::optional<qint64> jumpSeq) {
        gap();
        const QString name = preview.senderName;
        const QString text = preview.text();
        const qreal inner = max_ - kQuoteBar - 2 * kQuotePad;
        const QStringList lines = quoteLines(text, style_.quoteText, inner);
        qreal textW = widthOf(quoteNameFont(style_), name);
        for (const QString& l : lines)
            textW = std::max(textW, widthOf(style_.quoteText, l));
        const qreal w = std::min(max_, kQuoteBar + 2 * kQuotePad + textW);
        const QRectF rect(0, y_, w, quoteHeight(text, max_, style_));
        g_.parts.append({EntryPart::quote, rect, name, text, coloured ? PartTone::mine : PartTone::theirs});
        if (jumpSeq)
            g_.hits.append(
                {rect, HitRegion::Action::quote, QString(), Qt::PointingHandCursor, QString(), *jumpSeq});
        grow(rect);
        quotes_.append(int(g_.parts.size()) - 1);
    }
    // The message text with its mentions and links, or a plain text.
    void text(const QString& text, const MessageText* rich, EntryPart part = EntryPart::body) {
        gap();
        QTextLayout layout(text, style_.body);
        if (rich)
            layout.setFormats(textFormats(*rich, style_, tone_, {}));
        const qreal h = std::max(wrapText(layout, max_, lineHeightOf(style_.body)), lineOf(style_.body));
        const QRectF rect(0, y_, std::max<qreal>(naturalWidth(layout), 1), h);
        g_.parts.append({part, rect, text, rich ? QString() : QStringLiteral("plain"), tone_, max_});
        if (rich) {
            for (const TextSpan& span : rich->spans) {
                for (const QRectF& r : spanRects(layout, span.start, span.end)) {
                    const QRectF at = r.translated(rect.topLeft());
                    if (span.mention)
                        g_.hits.append(
                            {at, HitRegion::Action::mention, span.target, Qt::PointingHandCursor, QString()});
                    else
                        g_.hits.append({at, HitRegion::Action::openLink, span.target, Qt::PointingHandCursor,
                                        span.target});
                }
            }
        }
        grow(rect);
    }
    void translation(const QString& translated, bool showOriginal, const QString& original,
                     const MessageText& rich) {
        text(translated, nullptr, EntryPart::translation);
        const AppLocalizations& l = L10n::current();
        const QString label = l.chatTranslated() + QStringLiteral(" · ") +
                              (showOriginal ? l.chatHideOriginal() : l.chatShowOriginal());
        gap();
        const QFont font = switchFont(style_);
        const QRectF row(0, y_, std::min(max_, kSwitchIcon + 4 + widthOf(font, label)),
                         std::max(kSwitchIcon, lineOf(font)));
        g_.parts.append({EntryPart::translationSwitch, row, label, QString(), tone_});
        g_.hits.append({row, HitRegion::Action::translation, QString(), Qt::PointingHandCursor, QString()});
        grow(row);
        if (showOriginal) {
            gap();
            const QRectF line(0, y_, 40, 1);
            g_.parts.append({EntryPart::divider, line, QString(), QString(), tone_});
            grow(line);
            text(original, &rich);
        }
    }
    void groupwareRow() {
        gap();
        const QString label = L10n::current().chatOpenInGroupware();
        const QFont font = groupwareFont(style_);
        const QRectF row(0, y_, widthOf(font, label) + 14, lineOf(font));
        g_.parts.append({EntryPart::groupwareRow, row, label, QString(), tone_});
        g_.hits.append({row, HitRegion::Action::groupware, QString(), Qt::PointingHandCursor, QString()});
        grow(row);
    }
    void fileCard(const FileInfo& file, const std::optional<QString>& savedPath) {
        gap();
        const AppLocalizations& l = L10n::current();
        const qreal iconRight = kFileIcon + kFileGap;
        const qreal downloadW = savedPath ? 0 : kDownloadIcon + kFileGap;
        const qreal maxText = std::max<qreal>(40, max_ - iconRight - downloadW);
        const QStringList nameLines = quoteLines(file.name, fileNameFont(style_), maxText);
        const QString size = formatFileSize(file.sizeBytes);
        const QString first = savedPath ? l.open() : l.save();
        const QString second = savedPath ? l.fileOpenFolder() : l.fileSaveAs();
        const QString dot = QStringLiteral("  ·  ");
        const QFont action = fileActionFont(style_);
        qreal textW = std::max(widthOf(style_.small, size),
                               widthOf(action, first) + widthOf(action, dot) + widthOf(action, second));
        for (const QString& line : nameLines)
            textW = std::max(textW, widthOf(fileNameFont(style_), line));
        const qreal w = std::clamp(iconRight + textW + downloadW, std::min(kFileMinWidth, max_), max_);
        const qreal nameH = nameLines.size() * lineOf(fileNameFont(style_));
        const qreal h = std::max(kFileIcon, nameH + 2 + lineOf(style_.small) + 4 + lineOf(action));
        const QRectF card(0, y_, w, h);
        g_.parts.append({EntryPart::fileIcon, QRectF(0, y_ + (h - kFileIcon) / 2, kFileIcon, kFileIcon),
                         QString(), QString(), tone_});
        qreal ty = y_ + (h - (nameH + 2 + lineOf(style_.small) + 4 + lineOf(action))) / 2;
        g_.parts.append({EntryPart::fileName, QRectF(iconRight, ty, w - iconRight - downloadW, nameH),
                         nameLines.join(QChar(u'\n')), QString(), tone_});
        ty += nameH + 2;
        g_.parts.append({EntryPart::fileSize,
                         QRectF(iconRight, ty, widthOf(style_.small, size), lineOf(style_.small)), size,
                         QString(), tone_});
        ty += lineOf(style_.small) + 4;
        qreal x = iconRight;
        const auto addAction = [&](const QString& text, std::optional<HitRegion::Action> action,
                                   const QString& detail) {
            const QRectF r(x, ty, widthOf(action ? fileActionFont(style_) : fileActionFont(style_), text),
                           lineOf(fileActionFont(style_)));
            g_.parts.append({EntryPart::fileAction, r, text, detail, tone_});
            if (action)
                g_.hits.append(
                    {r, *action, savedPath.value_or(QString()), Qt::PointingHandCursor, QString()});
            x += r.width();
        };
        addAction(first, savedPath ? HitRegion::Action::fileOpen : HitRegion::Action::fileSave, QString());
        addAction(dot, std::nullopt, QStringLiteral("dot"));
        addAction(second, savedPath ? HitRegion::Action::fileOpenFolder : HitRegion::Action::fileSaveAs,
                  QString());
        if (!savedPath)
            g_.parts.append(
                {EntryPart::fileAction,
                 QRectF(w - kDownloadIcon, y_ + (h - kDownloadIcon) / 2, kDownloadIcon, kDownloadIcon),
                 QString(), QStringLiteral("download"), tone_});
        // The card itself last: its actions above take their own clicks first.
        g_.hits.append({card, HitRegion::Action::fileCard, savedPath.value_or(QString()),
                        Qt::PointingHandCursor, QString()});
        grow(card);
    }
    void recalled() {
        const QString text = L10n::current().modelDeletedMessage();
        const QRectF row(0, y_, 16 + 6 + std::min(max_ - 22, widthOf(style_.body, text)),
                         std::max<qreal>(16, lineHeightOf(style_.body)));
        g_.parts.append({EntryPart::recalled, row, text, QString(), tone_});
        grow(row);
    }

    qreal width() const { return w_; }
    qreal height() const { return y_; }
    // Moves the blocks to `origin` into `out`; quotes stretch across the content's width.
    void placeInto(EntryGeometry& out, QPointF origin) {
        for (int i : quotes_)
            g_.parts[i].rect.setWidth(w_);
        for (HitRegion& h : g_.hits) {
            if (h.action == HitRegion::Action::quote)
                h.rect.setWidth(w_);
        }
        for (PartRect p : g_.parts) {
            p.rect.translate(origin);
            out.parts.append(p);
        }
        for (HitRegion h : g_.hits) {
            h.rect.translate(origin);
            out.hits.append(h);
        }
    }

private:
    void grow(const QRectF& r) {
        w_ = std::max(w_, std::ceil(r.right()));
        y_ = std::ceil(r.bottom());
    }
    const ListStyle& style_;
    PartTone tone_;
    qreal max_;
    qreal w_ = 0;
    qreal y_ = 0;
    EntryGeometry g_;
    QList<int> quotes_;
};

struct Padding {
    qreal x, y;
};
constexpr Padding kBubblePad{12, 8};

// A bubble of the blocks at (x, y): the bubble part first, then its content.
QRectF placeBubble(EntryGeometry& g, Blocks& blocks, const QString& kind, PartTone tone, qreal x, qreal y) {
    const QRectF bubble(x, y, blocks.width() + 2 * kBubblePad.x, blocks.height() + 2 * kBubblePad.y);
    g.parts.append({EntryPart::bubble, bubble, kind, QString(), tone});
    blocks.placeInto(g, bubble.topLeft() + QPointF(kBubblePad.x, kBubblePad.y));
    return bubble;
}

// The chips of the reactions, wrapped within `maxWidth`, from (0, 0).
QList<PartRect> layoutChips(const ListEntry& entry, qreal maxWidth, const ListStyle& style,
                            QList<HitRegion>& hits, QSizeF& size) {
    QList<PartRect> chips;
    const QFont count = chipCountFont(style);
    const qreal h = std::max(lineOf(style.emoji), lineOf(count)) + 2 * kChipPadY;
    qreal x = 0, y = 0, w = 0;
    for (const Reaction& r : entry.layout->message.reactions) {
        const QString n = QString::number(r.users.size());
        const qreal cw = 2 * kChipPadX + widthOf(style.emoji, r.emoji) + 4 + widthOf(count, n);
        if (x > 0 && x + cw > maxWidth) {
            x = 0;
            y += h + kChipGap;
        }
        const QRectF rect(x, y, cw, h);
        const bool mine = entry.myId && r.by(*entry.myId);
        chips.append({EntryPart::chip, rect, r.emoji, n, mine ? PartTone::mine : PartTone::theirs});
        hits.append({rect, HitRegion::Action::reaction, r.emoji, Qt::PointingHandCursor, reactionNames(r), 0,
                     kChipToolTipDelay});
        x += cw + kChipGap;
        w = std::max(w, rect.right());
    }
    size = chips.isEmpty() ? QSizeF() : QSizeF(w, y + h);
    return chips;
}

// The picture's size on screen: its proportions inside kMaxPictureSide × kMaxPictureSide.
QSizeF shownPictureSize(const QImage& picture) {
    QSizeF s = picture.size();
    if (s.isEmpty())
        return {kPlaceholderW, kPlaceholderH};
    s.scale(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
    return QSizeF(std::max<qreal>(1, std::round(s.width())), std::max<qreal>(1, std::round(s.height())));
}

bool isSlotKind(const Message& m) {
    // Stickers, voice messages, polls and games are shown by their own views; until those land they show
    // their preview text.
    return m.kind == u"sticker" || (m.kind == u"game" && m.game) || (m.kind == u"poll" && m.poll);
}

void layoutMessageRow(EntryGeometry& g, const ListEntry& entry, qreal width, qreal y,
                      const ListStyle& style) {
    const MessageLayout& layout = *entry.layout;
    const Message& m = layout.message;
    const AppLocalizations& l = L10n::current();
    const bool mine = entry.mine;
    y += layout.startsRun ? kRunStartGap : kInRunGap;
    const qreal left = mine ? 0 : kAvatarSize + kAvatarGap;
    const qreal rowTop = y;
    if (!mine && layout.startsRun) {
        const QString name = entry.senderName.isEmpty() ? m.senderName : entry.senderName;
        const QFont nameFont = senderFont(style);
        const QString job = entry.sender ? entry.sender->jobTitle : QString();
        const qreal room = width - left;
        const qreal nameW = std::min(room, widthOf(nameFont, name));
        g.parts.append({EntryPart::senderName, QRectF(left, y, nameW, lineOf(nameFont)),
                        QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, nameW + 1)});
        if (!job.isEmpty() && room - nameW - 6 > 20) {
            const qreal jobW = std::min(room - nameW - 6, widthOf(style.jobTitle, job));
            g.parts.append({EntryPart::jobTitle,
                            QRectF(left + nameW + 6, y + lineOf(nameFont) - lineOf(style.jobTitle), jobW,
                                   lineOf(style.jobTitle)),
                            QFontMetricsF(style.jobTitle).elidedText(job, Qt::ElideRight, jobW + 1)});
        }
        y += lineOf(nameFont) + kNameGap;
    }

    // The meta column: unread count and, at a run's end, the time.
    const QString count = entry.unreadCount > 0 ? QString::number(entry.unreadCount) : QString();
    const QString time = layout.endsRun ? velmora::time(m.createdAt) : QString();
    const QFont countFont = readCountFont(style);
    const qreal countW = count.isEmpty() ? 0 : widthOf(countFont, count) + 10;
    const qreal metaW = std::max(countW, time.isEmpty() ? 0 : widthOf(style.small, time));
    const bool recalled = m.kind == u"recalled";
    const qreal room = width - left - metaW - kMetaGap - (recalled ? kRecalledSlots : 0);
    const qreal bubbleMax = std::clamp<qreal>(room, 60, kMaxBubbleWidth);
    const qreal contentMax = bubbleMax - 2 * kBubblePad.x;
    const PartTone tone = mine ? PartTone::mine : PartTone::theirs;

    // The body, laid out from x = 0 and moved to its side once its width is known.
    EntryGeometry body;
    QRectF frame;
    const auto bubbleOf = [&](Blocks& blocks, const QString& kind, PartTone t) {
        frame = placeBubble(body, blocks, kind, t, 0, 0);
    };
    const bool picture = showsInlinePicture(entry);
    if (recalled) {
        Blocks blocks(style, tone, contentMax);
        blocks.recalled();
        bubbleOf(blocks, QStringLiteral("recalled"), tone);
    } else if (picture) {
        qreal py = 0;
        if (m.replyTo) {
            Blocks quote(style, PartTone::theirs, kMaxPictureSide);
            quote.quote(*m.replyTo, false, m.replyTo->seq);
            quote.placeInto(body, QPointF(0, 0));
            py = quote.height() + kContentGap;
        }
        if (entry.pictureState == PictureState::loaded && !entry.picture.isNull()) {
            frame = QRectF(QPointF(0, py), shownPictureSize(entry.picture));
            body.parts.append({EntryPart::picture, frame, m.file->name});
            body.hits.append({frame, HitRegion::Action::picture, QString(), Qt::PointingHandCursor,
                              m.file->name, 0, kSlowToolTipDelay});
        } else {
            frame = QRectF(0, py, kPlaceholderW, kPlaceholderH);
            body.parts.append({EntryPart::picturePlaceholder, frame, m.file->name});
            body.hits.append({frame, HitRegion::Action::picture, QString(), Qt::ArrowCursor, QString()});
        }
    } else {
        // Text or file bubble; a picture that failed falls back to its card, drawn as another person's.
        const bool fallback = entry.showsPicture && m.file;
        const PartTone t = fallback ? PartTone::theirs : tone;
        Blocks blocks(style, t, contentMax);
        if (m.replyTo)
            blocks.quote(*m.replyTo, t == PartTone::mine, m.replyTo->seq);
        const bool voice = m.file && isVoiceMessage(*m.file);
        if (isSlotKind(m) || voice) {
            blocks.text(m.kind == u"sticker" ? l.modelSentSticker()
                                             : (voice ? m.file->name : previewText(m.kind, m.body)),
                        nullptr);
        } else if (m.file) {
            blocks.fileCard(*m.file, entry.savedPath);
        } else {
            const MessageText rich = messageText(m, entry.myId);
            if (const auto translated = m.shownTranslation())
                blocks.translation(withLineSeparators(*translated), entry.showOriginal, rich.text, rich);
            else
                blocks.text(rich.text, &rich);
        }
        if (m.groupware && m.groupware->opens(false))
            blocks.groupwareRow();
        bubbleOf(blocks, t == PartTone::mine ? QStringLiteral("mine") : QStringLiteral("theirs"), t);
        if (voice || m.kind == u"sticker")
            body.hits.prepend({frame, voice ? HitRegion::Action::voice : HitRegion::Action::sticker,
                               QString(), Qt::ArrowCursor, QString()});
    }

    // Reaction chips under the bubble, on the sender's side.
    QSizeF chipsSize;
    QList<HitRegion> chipHits;
    QList<PartRect> chips = layoutChips(entry, bubbleMax, style, chipHits, chipsSize);
    const qreal bubbleBottom = frame.bottom();
    // The bubble, or a picture under its quote, is one block: its parts keep their places within it, and
    // the block as a whole goes to the sender's side of the body.
    qreal blockW = frame.right();
    for (const PartRect& p : body.parts)
        blockW = std::max(blockW, p.rect.right());
    const qreal bodyW = std::max(blockW, chipsSize.width());
    if (!chips.isEmpty()) {
        const QPointF at(mine ? bodyW - chipsSize.width() : 0, bubbleBottom + kChipGap);
        for (PartRect& c : chips)
            c.rect.translate(at);
        for (HitRegion& h : chipHits)
            h.rect.translate(at);
        body.parts += chips;
        body.hits = chipHits + body.hits;
    }
    const qreal bodyH = chips.isEmpty() ? bubbleBottom : bubbleBottom + kChipGap + chipsSize.height();
    // The body keeps to its side: an own block is right-aligned within it, above chips that are wider.
    const qreal bodyX = mine ? width - bodyW : left;
    const qreal shift = mine ? bodyW - blockW : 0;
    for (PartRect& p : body.parts)
        p.rect.translate(bodyX + (p.part == EntryPart::chip ? 0 : shift), y);
    for (HitRegion& h : body.hits)
        h.rect.translate(bodyX + (h.action == HitRegion::Action::reaction ? 0 : shift), y);
    frame.translate(bodyX + shift, y);
    g.frame = frame;
    g.body = QRectF(bodyX, y, bodyW, bodyH);
    g.parts += body.parts;
    g.hits += body.hits;

    // The meta column beside the body, aligned to its bottom.
    qreal metaBottom = g.body.bottom();
    const qreal metaX = mine ? g.body.left() - kMetaGap - metaW : g.body.right() + kMetaGap;
    if (!time.isEmpty()) {
        const qreal w = widthOf(style.small, time);
        const QRectF r(mine ? metaX + metaW - w : metaX, metaBottom - lineOf(style.small), w,
                       lineOf(style.small));
        g.parts.append({EntryPart::time, r, time});
        metaBottom = r.top();
    }
    if (!count.isEmpty()) {
        const QRectF r(mine ? metaX + metaW - countW : metaX, metaBottom - lineOf(countFont), countW,
                       lineOf(countFont));
        g.parts.append({EntryPart::readCount, r, count});
        g.hits.append(
            {r, HitRegion::Action::readers, QString(), Qt::PointingHandCursor, l.chatShowReaders()});
    }

    if (!mine && layout.startsRun) {
        const QRectF avatar(0, rowTop, kAvatarSize, kAvatarSize);
        g.parts.append({EntryPart::avatar, avatar, m.senderName});
        if (m.senderId)
            g.hits.append({avatar, HitRegion::Action::profile, *m.senderId, Qt::PointingHandCursor,
                           l.chatShowProfile(), 0, kSlowToolTipDelay});
    }
    g.height = std::ceil(std::max(
        g.body.bottom(), g.part(EntryPart::avatar) ? g.part(EntryPart::avatar)->rect.bottom() : 0.0));
}

void layoutPending(EntryGeometry& g, const ListEntry& entry, qreal width, qreal y, const ListStyle& style) {
    const PendingMessage& p = *entry.pending;
    const AppLocalizations& l = L10n::current();
    const bool failed = p.state == PendingState::failed;
    y += kRunStartGap;
    struct Status {
        QString text;
        std::optional<HitRegion::Action> action;
    };
    const QList<Status> status = failed ? QList<Status>{{l.chatResend(), HitRegion::Action::retry},
                                                        {l.delete_(), HitRegion::Action::discard}}
                                        : QList<Status>{{l.chatSending(), std::nullopt}};
    qreal statusW = 0;
    for (const Status& s : status)
        statusW += widthOf(style.small, s.text) + (statusW > 0 ? kStatusGap : 0);
    const qreal bubbleMax = std::clamp<qreal>(width - statusW - kStatusGap, 60, kMaxBubbleWidth);
    const PartTone tone = failed ? PartTone::failed : PartTone::mine;
    Blocks blocks(style, tone, bubbleMax - 2 * kBubblePad.x);
    if (p.replyTo)
        blocks.quote(*p.replyTo, !failed, std::nullopt);
    blocks.text(withLineSeparators(p.text), nullptr);
    const qreal bubbleW = blocks.width() + 2 * kBubblePad.x;
    const QRectF bubble = placeBubble(
        g, blocks, failed ? QStringLiteral("failed") : QStringLiteral("sending"), tone, width - bubbleW, y);
    g.frame = bubble;
    qreal x = bubble.left() - kStatusGap - statusW;
    const qreal top = bubble.bottom() - kBubblePad.y - lineOf(style.small);
    for (const Status& s : status) {
        const QRectF r(x, top, widthOf(style.small, s.text), lineOf(style.small));
        g.parts.append({EntryPart::status, r, s.text, s.action ? QStringLiteral("button") : QString()});
        if (s.action)
            g.hits.append({r, *s.action, QString(), Qt::PointingHandCursor, s.text});
        x += r.width() + kStatusGap;
    }
    g.height = std::ceil(bubble.bottom());
}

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
    return pending ? QStringLiteral("p:") + pending->clientMsgId : QString::number(layout->message.seq);
}

size_t ListEntry::revision() const {
    size_t seed = qHashMulti(0, mine, senderName, highlighted, unreadCount, myId.value_or(QString()),
                             showOriginal, savedPath.value_or(QString()), showsPicture, int(pictureState),
                             picture.width(), picture.height(), ownerBadge);
    if (sender)
        seed = qHashMulti(seed, sender->jobTitle, sender->avatarVersion, sender->displayName);
    if (pending) {
        seed = qHashMulti(seed, pending->text, int(pending->state));
        if (pending->replyTo)
            seed = qHashMulti(seed, pending->replyTo->senderName, pending->replyTo->body);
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
    s.selection.setAlphaF(0.3);
    s.id = int(qHashMulti(0, s.body.toString(), s.small.toString(), s.name.toString(), s.text.rgba(),
                          s.secondary.rgba(), s.pillBackground.rgba(), s.link.rgba(), s.mine.rgba(),
                          s.theirs.rgba(), s.primary.rgba()));
    return s;
}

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
    if (entry.highlighted)
        return BubbleBorder::highlight;
    if (entry.layout->message.mentionsUser(entry.myId))
        return BubbleBorder::mention;
    return entry.mine ? BubbleBorder::none : BubbleBorder::theirs;
}

qreal quoteHeight(const QString& text, qreal width, const ListStyle& style) {
    const QStringList lines = quoteLines(text, style.quoteText, width - kQuoteBar - 2 * kQuotePad);
    return std::ceil(2 * kQuotePad / 1.5 + lineOf(quoteNameFont(style)) +
                     lines.size() * lineOf(style.quoteText));
}

bool showsInlinePicture(const ListEntry& entry) {
    return entry.layout && entry.layout->message.kind != u"recalled" && entry.showsPicture &&
           entry.layout->message.file && entry.pictureState != PictureState::failed;
}

BubbleCorners bubbleCorners(const ListEntry& entry) {
    BubbleCorners c;
    if (entry.layout && entry.layout->startsRun && entry.layout->message.kind != u"recalled") {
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
    return L10n::current().chatNamesAndMore(names.mid(0, 5).join(QStringLiteral(", ")),
                                            int(names.size() - 5));
}

EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style) {
    EntryGeometry g;
    width = std::max<qreal>(width, 80);
    qreal y = 0;
    const AppLocalizations& l = L10n::current();
    if (entry.layout) {
        const MessageLayout& layout = *entry.layout;
        if (layout.showDayHeading)
            y = addPill(g, EntryPart::dayHeading, formatDateHeading(layout.message.createdAt), y, width,
                        style);
        if (layout.firstUnread)
            y = addPill(g, EntryPart::unreadLine, l.chatReadUpToHere(), y, width, style, true);
        if (layout.message.kind == u"system") {
            g.height = addPill(g, EntryPart::systemLine, systemText(layout.message.body), y, width, style);
            return g;
        }
        layoutMessageRow(g, entry, width, y, style);
        return g;
    }
    layoutPending(g, entry, width, y, style);
    return g;
}

void HeightCache::update(const QList<ListEntry>& entries, qreal width, const ListStyle& style) {
    if (width != width_ || style.id != style_) {
        cache_.clear();
        width_ = width;
        style_ = style.id;
    }
    measured_ = 0;
    heights_.assign(size_t(entries.size()), 0);
    sums_.assign(size_t(entries.size()) + 1, 0);
    QHash<Key, qreal> kept;
    kept.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ListEntry& e = entries[i];
        Key key{e.key(), e.revision()};
        auto found = cache_.constFind(key);
        qreal h;
        if (found != cache_.constEnd()) {
            h = *found;
        } else {
            h = layoutEntry(e, width, style).height;
            ++measured_;
            ++totalMeasured_;
        }
        kept.insert(key, h);
        heights_[size_t(i)] = h;
        sums_[size_t(i) + 1] = sums_[size_t(i)] + h;
    }
    // Only entries still shown are kept, so the cache never outgrows the list.
    cache_ = std::move(kept);
}

std::optional<std::pair<qsizetype, qsizetype>> HeightCache::range(qreal from, qreal to) const {
    if (heights_.empty() || to <= from || to <= 0 || from >= total())
        return std::nullopt;
    // First entry whose older edge lies beyond `from`; last entry whose newer edge lies before `to`.
    const auto first = std::upper_bound(sums_.begin() + 1, sums_.end(), from) - (sums_.begin() + 1);
    const auto last = std::lower_bound(sums_.begin(), sums_.end() - 1, to) - sums_.begin() - 1;
    if (first > last)
        return std::nullopt;
    return std::make_pair(qsizetype(first), qsizetype(last));
}

} // namespace velmora
