#include <QString>

#include <ostream>

namespace velmora {
namespace {

// Also private to second.cpp: in one batch the two would collide.
QString label(int count) {
    return QString::number(count);
}

constexpr int kMargin = 4;

// How a test failure prints this file's own type: GoogleTest finds PrintTo by the type, so each file has one.
struct First {};
void PrintTo(const First&, std::ostream* out) {
    *out << "first";
}

} // namespace

QString firstLabel() {
    return label(kMargin);
}

} // namespace velmora
