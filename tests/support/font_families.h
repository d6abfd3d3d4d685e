#pragma once

// Which installed faces really draw a text: the check behind the tests of the interface's one face per
// language.

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>

namespace velmora::test {

// The families that draw a text in a font, in the order of the runs.
inline QStringList drawingFamilies(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (!families.contains(run.rawFont().familyName()))
            families << run.rawFont().familyName();
    }
    return families;
}

} // namespace velmora::test
