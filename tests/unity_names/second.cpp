#include <QString>

#include <ostream>

namespace velmora {

namespace {

QString label(const QString& text) {
    return text.trimmed();
}

// How a test failure prints this file's own type: GoogleTest finds PrintTo by the type, so each file has one.
struct Second {};
void PrintTo(const Second&, std::ostream* out) {
    *out << "second";
}

} // namespace

// A public name of the same spelling in another file is the linker's business, not a batch's.
int kMargin = 8;

QString secondLabel() {
    return label(QStringLiteral(" x "));
}

} // namespace velmora
