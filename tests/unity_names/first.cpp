#include <QString>

namespace velmora {
namespace {

// Also private to second.cpp: in one batch the two would collide.
QString label(int count) {
    return QString::number(count);
}

constexpr int kMargin = 4;

} // namespace

QString firstLabel() {
    return label(kMargin);
}

} // namespace velmora
