// The yardstick of the start-up benchmark: a bare Qt Widgets window. Prints the wall-clock time of its
// first paint (seconds since the epoch) and then stays open until it is killed.
#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), palette().window());
        if (!painted_) {
            painted_ = true;
            std::printf("painted %.6f\n", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
            std::fflush(stdout);
        }
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(340, 520);
    window.show();
    return app.exec();
}
