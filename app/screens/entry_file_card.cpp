/*
 * Lays out a file's card and paints its pieces. BubbleRowKind::measureBody() calls fill() between
 * the quote and the groupware row, and addCard() then turns the file into parts and click regions.
 * Whether the entry has a saved path decides the two actions, the data their regions carry and
 * whether room is kept for a download icon. paintPart() later draws from the stored rectangles,
 * texts and details alone, so what addCard() writes into a part is a contract between the two.
 */
#include "entry_file_card.h"

#include "app_icons.h"
#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/message_list_text.h"
#include "screens/screen_kit.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kFileIcon = 38;
constexpr qreal kFileGap = 10;
constexpr qreal kFileMinWidth = 220;
constexpr qreal kDownloadIcon = 20;

// Works out the width from the widest line first, then the height, and only then places the parts,
// since the icon and the text are centred in the final height.
void addCard(Blocks& blocks, const FileInfo& file, const std::optional<QString>& savedPath) {
    blocks.gap();
    const ListStyle& style = blocks.style();
    const PartTone tone = blocks.tone();
    const qreal max = blocks.maxWidth();
    const qreal y = blocks.top();
    const AppLocalizations& l = L10n::current();
    const qreal iconRight = kFileIcon + kFileGap;
    const qreal downloadW = savedPath ? 0 : kDownloadIcon + kFileGap;
    // The floor of 40 keeps some room for the name in a very narrow bubble: with a maximum of 100
    // and no saved path, 100 - 48 - 30 leaves 22, so 40 is used.
    const qreal maxText = std::max<qreal>(40, max - iconRight - downloadW);
    const QStringList nameLines = quoteLines(file.name, fileNameFont(style), maxText);
    const QString size = formatFileSize(file.sizeBytes);
    const QString first = savedPath ? l.open() : l.save();
    const QString second = savedPath ? l.fileOpenFolder() : l.fileSaveAs();
    const QString dot = QStringLiteral("  ·  ");
    const QFont action = fileActionFont(style);
    qreal textW = std::max(widthOf(style.small, size),
                           widthOf(action, first) + widthOf(action, dot) + widthOf(action, second));
    for (const QString& line : nameLines)
        textW = std::max(textW, widthOf(fileNameFont(style), line));
    // The lower bound is capped by max because std::clamp needs its bounds in order. An unsaved
    // file with 100 of text needs 48 + 100 + 30 = 178 and gets 220 when max is 300, but 180 when
    // max is 180.
    const qreal w = std::clamp(iconRight + textW + downloadW, std::min(kFileMinWidth, max), max);
    const qreal nameH = nameLines.size() * lineOf(fileNameFont(style));
    // The 2 and the 4 are the gaps under the name and under the size. The same sum centres the
    // text below, so both must change together.
    const qreal h = std::max(kFileIcon, nameH + 2 + lineOf(style.small) + 4 + lineOf(action));
    const QRectF card(0, y, w, h);
    blocks.add(PartRect{EntryPart::fileIcon, QRectF(0, y + (h - kFileIcon) / 2, kFileIcon, kFileIcon),
                        QString(), QString(), tone});
    // Zero when the text is taller than the icon; a stack 30 high beside the icon of 38 starts 4
    // lower.
    qreal ty = y + (h - (nameH + 2 + lineOf(style.small) + 4 + lineOf(action))) / 2;
    blocks.add(PartRect{EntryPart::fileName, QRectF(iconRight, ty, w - iconRight - downloadW, nameH),
                        nameLines.join(QChar(u'\n')), QString(), tone});
    ty += nameH + 2;
    blocks.add(PartRect{EntryPart::fileSize,
                        QRectF(iconRight, ty, widthOf(style.small, size), lineOf(style.small)), size,
                        QString(), tone});
    ty += lineOf(style.small) + 4;
    qreal x = iconRight;
    // Each call places its text at x and then moves x past it, so the order of the calls is the
    // order on screen. Without an action the text gets no region of its own.
    const auto addAction = [&](const QString& text, std::optional<HitRegion::Action> act,
                               const QString& detail) {
        const QRectF r(x, ty, widthOf(fileActionFont(style), text), lineOf(fileActionFont(style)));
        blocks.add(PartRect{EntryPart::fileAction, r, text, detail, tone});
        if (act)
            blocks.add(HitRegion{r, *act, savedPath.value_or(QString()), Qt::PointingHandCursor, QString()});
        x += r.width();
    };
    addAction(first, savedPath ? HitRegion::Action::fileOpen : HitRegion::Action::fileSave, QString());
    addAction(dot, std::nullopt, QStringLiteral("dot"));
    addAction(second, savedPath ? HitRegion::Action::fileOpenFolder : HitRegion::Action::fileSaveAs,
              QString());
    // This icon has no region of its own: a click on it falls through to the card's region. Its
    // detail tells paintPart() to draw an icon instead of text.
    if (!savedPath)
        blocks.add(
            PartRect{EntryPart::fileAction,
                     QRectF(w - kDownloadIcon, y + (h - kDownloadIcon) / 2, kDownloadIcon, kDownloadIcon),
                     QString(), QStringLiteral("download"), tone});
    // The card itself last: its actions above take their own clicks first.
    blocks.add(HitRegion{card, HitRegion::Action::fileCard, savedPath.value_or(QString()),
                         Qt::PointingHandCursor, QString()});
    blocks.grow(card);
}

class FileCardKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::fileCard; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        const ListStyle& style = how.style;
        const QColor text = textColor(style, part.tone);
        switch (part.part) {
        case EntryPart::fileIcon: {
            // The part's tone decides, not entry.mine: the user's own picture that fell back to a
            // card is laid out in the other person's tone and has to be painted that way too.
            const bool mine = part.tone == PartTone::mine;
            painter.setPen(Qt::NoPen);
            painter.setBrush(mine ? withAlpha(Qt::white, 0.2) : style.accentSoft);
            painter.drawRoundedRect(part.rect, 10, 10);
            paintIcon(painter, icons::file, part.rect, 20, mine ? QColor(Qt::white) : style.onAccentSoft);
            return true;
        }
        case EntryPart::fileName: {
            painter.setFont(fileNameFont(style));
            painter.setPen(text);
            // addCard() sized the name's rectangle with lineOf() for each line, so this step has
            // to agree with it or the second line drifts out of place.
            const qreal lineH = std::ceil(QFontMetricsF(fileNameFont(style)).height());
            qreal y = part.rect.top();
            // Undoes the join in addCard(): the line breaks were chosen while measuring and are
            // not worked out again here.
            for (const QString& line : part.text.split(u'\n')) {
                painter.drawText(QRectF(part.rect.left(), y, part.rect.width(), lineH),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
                y += lineH;
            }
            return true;
        }
        case EntryPart::fileSize:
            painter.setFont(style.small);
            painter.setPen(withAlpha(text, 0.72));
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            return true;
        case EntryPart::fileAction:
            // Three things share the fileAction part and are told apart by their detail:
            // "download" is the icon, "dot" the separator, and an empty one a clickable word.
            if (part.detail == u"download") {
                paintIcon(painter, icons::download, part.rect, 20, withAlpha(text, 0.8));
                return true;
            }
            painter.setFont(fileActionFont(style));
            // The separator is fainter than the words. The words take the link colour only in the
            // other person's tone; on the user's own bubble they keep its text colour.
            painter.setPen(part.detail == u"dot" ? withAlpha(text, 0.6)
                                                 : (part.tone == PartTone::mine ? text : style.link));
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            return true;
        default:
            return BubbleRowKind::paintPart(painter, entry, part, how, selection);
        }
    }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override {
        // The file is read without a check, so this kind may only be used for a message that has
        // one; kindOf() tests m.file before choosing it.
        addCard(blocks, *entry.layout->message.file, entry.savedPath);
    }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& fileCardKind() {
    static const FileCardKind kind;
    return kind;
}

} // namespace velmora
