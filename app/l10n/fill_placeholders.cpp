/*
 * Scans the pattern once, copying literal stretches and arguments to the output; inserted text is
 * never scanned again.
 */
#include "l10n/fill_placeholders.h"

namespace velmora {

QString fillPlaceholders(QStringView pattern, std::initializer_list<QStringView> args) {
    const QStringView* const values = args.begin();
    const qsizetype count = qsizetype(args.size());
    qsizetype total = pattern.size();
    for (QStringView a : args)
        total += a.size();
    QString out;
    out.reserve(total);

    qsizetype copied = 0; // pattern[copied, i) is still to be copied
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != u'{') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype index = 0;
        // Stopping once index reaches count keeps long digit runs from overflowing: with two
        // arguments, "{123}" stops at 12 and stays literal.
        while (j < pattern.size() && pattern[j].isDigit() && pattern[j].unicode() < 0x80 && index < count) {
            index = index * 10 + (pattern[j].unicode() - u'0');
            ++j;
        }
        // Only the brace is passed over, so a placeholder right behind it is still found: "{{0}"
        // with "x" gives "{x".
        if (j == i + 1 || j >= pattern.size() || pattern[j] != u'}' || index >= count) {
            ++i;
            continue;
        }
        out.append(pattern.mid(copied, i - copied));
        out.append(values[index]);
        i = j + 1;
        copied = i;
    }
    out.append(pattern.mid(copied));
    return out;
}

} // namespace velmora
