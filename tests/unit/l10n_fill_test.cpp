/*
 * Runs a table of patterns through fillPlaceholders and compares each result with the expected
 * text. A case holds its arguments as strings; the loop turns them into views and passes them on
 * as a braced list. Together the cases require a single pass over the pattern, with text that
 * matches no argument left as written.
 */
#include "l10n/fill_placeholders.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(FillPlaceholders, OnePassCases) {
    struct Case {
        QString pattern;
        QStringList args;
        QString expected;
    };
    const Case cases[] = {
        {"{0} and {1}", {"A", "B"}, "A and B"},
        {"{1} {0}", {"PM", "3:05"}, "3:05 PM"},                              // reordered
        {"{0} days, {1}, {0} days", {"30", "4/1"}, "30 days, 4/1, 30 days"}, // repeated
        {"{0}", {"{1}"}, "{1}"}, // an argument is never filled again
        {"{0}/{1}", {"%1", "%2"}, "%1/%2"},
        {"{0}{1}", {"{1}", "x"}, "{1}x"},
        {"{0}", {""}, ""}, // an empty argument leaves nothing
        {"'s screen {0}", {""}, "'s screen "},
        {"no placeholders", {}, "no placeholders"},
        {"{2} {x} { } {} {0", {"a", "b"}, "{2} {x} { } {} {0"}, // not placeholders: kept literally
        {"{{0}}", {"a"}, "{a}"},
        {"{10}", {"a", "b"}, "{10}"},
        {"{99999999999999999999}", {"a"}, "{99999999999999999999}"},
        {"\n{0}\n", {"t"}, "\nt\n"},
        {"한국어 {0}명", {"1234567"}, "한국어 1234567명"},
    };
    for (const Case& c : cases) {
        QList<QStringView> views;
        for (const QString& a : c.args)
            views.append(a);
        QString got;
        // A braced list has a fixed length, so each argument count needs its own call. The default
        // branch passes two views; a case with three arguments would lose its third.
        switch (views.size()) {
        case 0:
            got = fillPlaceholders(c.pattern, {});
            break;
        case 1:
            got = fillPlaceholders(c.pattern, {views[0]});
            break;
        default:
            got = fillPlaceholders(c.pattern, {views[0], views[1]});
            break;
        }
        EXPECT_EQ(got, c.expected) << c.pattern.toStdString();
    }
}

} // namespace
