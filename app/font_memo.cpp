#include "font_memo.h"

#include <QFontMetricsF>
#include <QHash>

#include <cmath>

namespace velmora {

namespace {

struct Known {
    QString key;
    qreal line = 0;
};

// Hashing a font's description costs a fraction of writing its key. Painting and measuring happen on the
// interface thread alone; a handful of fonts are in use at a time, and the memo starts again should the
// text size or the fonts change many times. Never destroyed: fonts must not be released after the
// application has gone at exit.
Known known(const QFont& font) {
    static auto* const fonts = new QHash<QFont, Known>;
    if (const auto found = fonts->constFind(font); found != fonts->constEnd())
        return *found;
    if (fonts->size() >= 64)
        fonts->clear();
    return *fonts->insert(font, {font.key(), std::ceil(QFontMetricsF(font).height())});
}

} // namespace

QString fontKey(const QFont& font) {
    return known(font).key;
}

qreal fontLine(const QFont& font) {
    return known(font).line;
}

} // namespace velmora
