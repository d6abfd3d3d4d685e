#pragma once

// The texts of the message list's entries: how a message's text is cut into mentions and links, wrapped
// and styled, and the fonts of the smaller texts. Shared by the layout, the painting and the selection so
// all three see the same lines.

#include "models.h"
#include "screens/list_entry.h"

#include <QTextLayout>

class QPainter;

namespace velmora {

// A mention or a link inside a message text, [start, end).
struct TextSpan {
    int start = 0;
    int end = 0;
    bool mention = false;
    bool me = false; // a mention of the user
    QString target;  // the user id of a mention, the address of a link
};

// A message's shown text (line breaks as line separators) with its mentions and links.
struct MessageText {
    QString text;
    QList<TextSpan> spans;
};
MessageText messageText(const Message& message, const std::optional<QString>& myId);

// The colour of text and of links on a bubble of the tone.
QColor textColor(const ListStyle& style, PartTone tone);
QColor linkColor(const ListStyle& style, PartTone tone);

// Weights and colours of the mentions and links, and the selected characters [from, to) when not empty.
QList<QTextLayout::FormatRange> textFormats(const MessageText& text, const ListStyle& style, PartTone tone,
                                            std::pair<int, int> selection);
// The selection alone, for plain texts.
QList<QTextLayout::FormatRange> selectionFormats(const ListStyle& style, PartTone tone,
                                                 std::pair<int, int> selection);

// 1.5 times the font's pixel size.
qreal lineHeightOf(const QFont& font);
// A word longer than this (characters between two places a line may break) makes its text break anywhere.
inline constexpr qsizetype kLongestWrappedWord = 400;
// The text has such a word.
bool hasLongUnbrokenRun(const QString& text);
// The characters of a text that the two lines of a quote are taken from.
inline constexpr qsizetype kQuotedCharacters = 2048;
// Wraps the text into lines of at most `width`, lines `lineHeight` apart (0: the font's own height);
// answers the height of the lines.
qreal wrapText(QTextLayout& layout, qreal width, qreal lineHeight);
qreal naturalWidth(const QTextLayout& layout);
// The rectangles that the characters [start, end) cover, one per line.
QList<QRectF> spanRects(const QTextLayout& layout, int start, int end);
// Draws a text on one line at the left of the rectangle, centred in its height and cut at its edges, in
// the painter's font and pen: as drawText with AlignLeft | AlignVCenter | TextSingleLine, but from glyphs
// placed once per font and text, as the short texts of the entries (names, times, counts) repeat.
void drawLine(QPainter& painter, const QRectF& rect, const QString& text);
// As drawLine, but pixel for pixel as drawText with AlignLeft | AlignVCenter | TextSingleLine on a painter
// that lays out left to right (of a text without separators of lines or paragraphs), from a layout kept
// once per font and text: for texts that drawLine's placing would move by a pixel, those of fallback fonts
// of other heights and any text on a scaled painter, such as the reaction chips' emoji and counts.
void drawLaidLine(QPainter& painter, const QRectF& rect, const QString& text);

// The text in at most two lines of `width`, the second cut with an ellipsis.
QStringList quoteLines(const QString& text, const QFont& font, qreal width);

QFont senderFont(const ListStyle& style);
QFont quoteNameFont(const ListStyle& style);
QFont switchFont(const ListStyle& style);
QFont groupwareFont(const ListStyle& style);
QFont fileNameFont(const ListStyle& style);
QFont fileActionFont(const ListStyle& style);
QFont chipCountFont(const ListStyle& style);
QFont readCountFont(const ListStyle& style);

} // namespace velmora
