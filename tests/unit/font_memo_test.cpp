// The memo of what the painting code asks of a font: the same answers as the font itself gives, for equal
// fonts whoever made them, for a font changed after it was asked about, and after the memo starts again.

#include "font_memo.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

using namespace velmora;

TEST(FontMemo, AnswersAsTheFontItselfDoes) {
    const auto check = [](const QFont& font) {
        EXPECT_EQ(fontKey(font), font.key());
        EXPECT_EQ(fontLine(font), std::ceil(QFontMetricsF(font).height())) << font.key().toStdString();
    };
    QFont font;
    font.setPixelSize(13);
    check(font);
    // Made again, not copied: the same font.
    QFont same;
    same.setPixelSize(13);
    check(same);
    // Changed after it was asked about: its new description answers.
    font.setPixelSize(26);
    font.setWeight(QFont::Bold);
    check(font);
    font.setItalic(true);
    check(font);
    // Many sizes in turn (the text size changed again and again): the memo starts again and still answers.
    for (int size = 8; size < 120; ++size) {
        QFont sized;
        sized.setPixelSize(size);
        check(sized);
    }
    check(same);
}
