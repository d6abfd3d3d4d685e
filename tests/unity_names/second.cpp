#include <QString>

namespace velmora {

namespace {

QString label(const QString& text) {
    return text.trimmed();
}

} // namespace

// A public name of the same spelling in another file is the linker's business, not a batch's.
int kMargin = 8;

QString secondLabel() {
    return label(QStringLiteral(" x "));
}

} // namespace velmora
