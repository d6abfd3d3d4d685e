#include "app_theme.h"
#include "desktop_style.h"
#include "test_support.h"
#include "window_pipes.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The look is the process's own (palette, font, style, the themes themeOf() finds): a test that ends in the
// dark look or another font would hand it to whichever tests its shard runs next. Once a test has set a look,
// each test ends in the light look of the default font; a program whose tests set none keeps Qt's own.
class LookReset : public ::testing::EmptyTestEventListener {
public:
    LookReset()
        : initialPalette_(QApplication::palette())
        , initialFont_(QApplication::font()) {}

    void OnTestEnd(const ::testing::TestInfo&) override {
        using namespace velmora;
        const QPalette palette = QApplication::palette();
        const QFont font = QApplication::font();
        if (palette == initialPalette_ && font == initialFont_)
            return; // no look was set
        const AppTheme light = buildTheme(Brightness::light, QString());
        if (palette != light.palette() || font != light.font(TextRole::bodyMedium))
            applyTheme(light);
    }

private:
    const QPalette initialPalette_;
    const QFont initialFont_;
};

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora-tests"));
    velmora::setWindowProgram(velmora::test::kWindowProgram);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LookReset);
    return RUN_ALL_TESTS();
}
