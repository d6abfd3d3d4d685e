#include "message_list_text.h"

#include "app_theme.h"
#include "font_memo.h"
#include "message_layout.h"

#include <QCache>
#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>
#include <QTextBoundaryFinder>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QFont sized(const QFont& base, qreal pixels, int weight) {
    QFont f = base;
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

qreal pixelsOf(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontMetricsF(font).height() / 1.2;
}

} // namespace

MessageText messageText(const Message& message, const std::optional<QString>& myId) {
    MessageText out;
    for (const MessagePart& part : splitMentions(message.displayBody(), message.mentions)) {
        const int at = int(out.text.size());
        if (part.mention) {
            out.text += part.text;
            out.spans.append({at, int(out.text.size()), true, myId && part.mention->userId == *myId,
                              part.mention->userId});
            continue;
        }
        for (const TextPiece& piece : splitLinks(part.text)) {
            const int start = int(out.text.size());
            out.text += piece.text;
            if (piece.link)
                out.spans.append({start, int(out.text.size()), false, false, *piece.link});
        }
    }
    out.text = withLineSeparators(out.text);
    return out;
}

QColor textColor(const ListStyle& style, PartTone tone) {
    switch (tone) {
    case PartTone::mine:
        return style.onMine;
    case PartTone::failed:
        return style.onErrorContainer;
    case PartTone::theirs:
        break;
    }
    return style.onTheirs;
}

QColor linkColor(const ListStyle& style, PartTone tone) {
    return tone == PartTone::theirs ? style.link : textColor(style, tone);
}

QList<QTextLayout::FormatRange> selectionFormats(const ListStyle& style, PartTone tone,
                                                 std::pair<int, int> selection) {
    if (selection.second <= selection.first)
        return {};
    QTextCharFormat format;
    QColor background = style.selection;
    if (tone == PartTone::mine) {
        background = Qt::white;
        background.setAlphaF(0.35);
    }
    format.setBackground(background);
    return {{selection.first, selection.second - selection.first, format}};
}

QList<QTextLayout::FormatRange> textFormats(const MessageText& text, const ListStyle& style, PartTone tone,
                                            std::pair<int, int> selection) {
    QList<QTextLayout::FormatRange> formats;
    const QColor link = linkColor(style, tone);
    for (const TextSpan& span : text.spans) {
        QTextCharFormat format;
        format.setForeground(link);
        if (span.mention) {
            format.setFontWeight(QFont::DemiBold);
            if (span.me) {
                QColor mark = link;
                mark.setAlphaF(0.14);
                format.setBackground(mark);
            }
        } else {
            format.setFontUnderline(true);
        }
        formats.append({span.start, span.end - span.start, format});
    }
    return formats + selectionFormats(style, tone, selection);
}

qreal lineHeightOf(const QFont& font) {
    return std::ceil(1.5 * pixelsOf(font));
}

bool hasLongUnbrokenRun(const QString& text) {
    // White space first: most texts have no long run without it, and need not be looked at closer.
    qsizetype run = 0;
    bool longRun = false;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWrappedWord) {
            longRun = true;
            break;
        }
    }
    if (!longRun)
        return false;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype last = 0;
    for (qsizetype at = lines.toNextBoundary(); at >= 0; at = lines.toNextBoundary()) {
        if (at - last > kLongestWrappedWord)
            return true;
        last = at;
    }
    return false;
}

qreal wrapText(QTextLayout& layout, qreal width, qreal lineHeight) {
    QTextOption option;
    // Breaking at word boundaries looks through a whole word for every line it makes of it: a word of many
    // lines takes time with the square of its length. Such a text breaks anywhere.
    option.setWrapMode(hasLongUnbrokenRun(layout.text()) ? QTextOption::WrapAnywhere
                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        const qreal h = std::max(lineHeight, line.height());
        // The extra leading of a taller line is shared above and below the text.
        line.setPosition(QPointF(0, y + (h - line.height()) / 2));
        y += h;
    }
    layout.endLayout();
    return std::ceil(y);
}

qreal naturalWidth(const QTextLayout& layout) {
    qreal w = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        w = std::max(w, layout.lineAt(i).naturalTextWidth());
    return std::ceil(w);
}

QList<QRectF> spanRects(const QTextLayout& layout, int start, int end) {
    QList<QRectF> out;
    // Lines follow the text in order: the span's first line is looked up, not walked to, since a text may
    // hold a thousand spans over hundreds of lines.
    int low = 0;
    int high = layout.lineCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTextLine line = layout.lineAt(middle);
        if (line.textStart() + line.textLength() <= start)
            low = middle + 1;
        else
            high = middle;
    }
    for (int i = low; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.textStart() >= end)
            break;
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to)
            continue;
        const qreal x1 = line.cursorToX(from);
        const qreal x2 = line.cursorToX(to);
        out.append(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
    }
    return out;
}

void drawLine(QPainter& painter, const QRectF& rect, const QString& text) {
    if (text.isEmpty())
        return;
    // Painting happens on the interface thread alone. Never destroyed: its texts hold font engines, which
    // must not be released after the application has gone at exit.
    static auto* const placed = new QCache<QString, QStaticText>(512);
    const QFont& font = painter.font();
    const QString key = fontKey(font) + QChar(0) + text;
    QStaticText* line = placed->object(key);
    if (!line) {
        QString flat = text;
        flat.replace(u'\n', u' ').replace(QChar::LineSeparator, u' ');
        line = new QStaticText(flat);
        line->setTextFormat(Qt::PlainText);
        line->prepare(QTransform(), font);
        placed->insert(key, line);
    }
    const QSizeF size = line->size();
    const QPointF at(rect.left(), rect.top() + (rect.height() - size.height()) / 2);
    if (size.width() <= rect.width() && size.height() <= rect.height()) {
        painter.drawStaticText(at, *line);
        return;
    }
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawStaticText(at, *line);
    painter.restore();
}

void drawLaidLine(QPainter& painter, const QRectF& rect, const QString& text) {
    if (text.isEmpty())
        return;
    struct Laid {
        QTextLayout layout;
        qreal width = 0;
        qreal height = 0;
    };
    // Painting happens on the interface thread alone. Never destroyed, as drawLine's texts.
    static auto* const kept = new QCache<QString, Laid>(512);
    const QFont& font = painter.font();
    const QString key = fontKey(font) + QChar(0) + text;
    Laid* laid = kept->object(key);
    if (!laid) {
        // Laid out as drawText lays out a single line: returns, line breaks and tabs read as blanks, and of
        // a text of several length variants the first. Separators of lines and paragraphs, which would
        // break it into lines there, read as blanks too.
        QString flat = text;
        if (const qsizetype variants = flat.indexOf(QChar(0x9C)); variants >= 0)
            flat.truncate(variants);
        for (QChar& c : flat) {
            if (c == u'\r' || c == u'\n' || c == u'\t' || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = u' ';
        }
        laid = new Laid;
        laid->layout.setText(flat);
        laid->layout.setFont(font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        laid->layout.setTextOption(option);
        laid->layout.setCacheEnabled(true);
        laid->layout.beginLayout();
        QTextLine line = laid->layout.createLine();
        if (line.isValid()) // none when no text is left
            line.setLineWidth(0x01000000);
        laid->layout.endLayout();
        if (line.isValid()) {
            laid->width = line.naturalTextWidth();
            laid->height = line.ascent() + line.descent();
        }
        kept->insert(key, laid);
    }
    const QPointF at(rect.left(), rect.top() + (rect.height() - laid->height) / 2);
    if (rect.contains(QRectF(at, QSizeF(laid->width, laid->height)))) {
        laid->layout.draw(&painter, at);
        return;
    }
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    laid->layout.draw(&painter, at);
    painter.restore();
}

QStringList quoteLines(const QString& text, const QFont& font, qreal width) {
    // Line breaks of a quoted text count as blanks: the quote shows at most two lines anyway.
    // Two lines never need more than the text's beginning, however long the text.
    QString flat = text.left(kQuotedCharacters);
    flat.replace(u'\n', u' ').replace(QChar::LineSeparator, u' ');
    QTextLayout layout(flat, font);
    wrapText(layout, width, 0);
    QStringList lines;
    if (layout.lineCount() == 0)
        return {QString()};
    const QTextLine first = layout.lineAt(0);
    lines.append(flat.mid(first.textStart(), first.textLength()).trimmed());
    if (layout.lineCount() > 1) {
        const QString rest = flat.mid(layout.lineAt(1).textStart()).trimmed();
        lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

QFont senderFont(const ListStyle& style) {
    QFont f = style.name;
    f.setWeight(QFont::Medium);
    return f;
}

QFont quoteNameFont(const ListStyle& style) {
    return sized(style.small, pixelsOf(style.small), QFont::DemiBold);
}

QFont switchFont(const ListStyle& style) {
    QFont f = sized(style.body, 11 * pixelsOf(style.body) / 14, QFont::Normal);
    f.setUnderline(true);
    return f;
}

QFont groupwareFont(const ListStyle& style) {
    return sized(style.body, 13 * pixelsOf(style.body) / 14, QFont::DemiBold);
}

QFont fileNameFont(const ListStyle& style) {
    return sized(style.body, pixelsOf(style.body), QFont::Medium);
}

QFont fileActionFont(const ListStyle& style) {
    return sized(style.small, pixelsOf(style.small), QFont::DemiBold);
}

QFont chipCountFont(const ListStyle& style) {
    return sized(style.small, pixelsOf(style.small), QFont::DemiBold);
}

QFont readCountFont(const ListStyle& style) {
    return sized(style.small, pixelsOf(style.small), QFont::DemiBold);
}

} // namespace velmora
