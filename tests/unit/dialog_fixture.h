#pragma once

// Shared by the tests of the settings, report and backup dialogs: a ScreenFixture whose window stands in
// for the main window (1100 × 720), dialogs opened over it, and ways to find and answer the dialogs they
// open in turn. English texts.

#include "screen_fixture.h"

#include <QDialog>
#include <QPushButton>

namespace velmora::test {

// A file or folder dialog's answer, in a string of its own as a real dialog gives.
inline QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> answer) {
    std::optional<QString> chosen;
    if (answer)
        chosen = QString(answer->constData(), answer->size());
    co_return chosen;
}

class DialogFixture : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1100, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle(10);
    }

    // Builds a dialog over the window, shown without a nested event loop.
    template <typename Dialog, typename... Args> Dialog* open(Args&&... args) {
        auto* dialog = new Dialog(std::forward<Args>(args)..., window.get());
        dialog->open();
        settle(20);
        return dialog;
    }

    // The shown dialog of a name below the window (dialogs opened from dialogs included); nullptr when none.
    QDialog* shownDialog(const QString& name = {}) const {
        for (QDialog* d : window->findChildren<QDialog*>(name)) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    // Waits for the newest shown dialog that is not one of `besides`.
    QDialog* waitForDialog(const QList<QDialog*>& besides = {}) {
        QDialog* found = nullptr;
        waitFor([&] {
            for (QDialog* d : window->findChildren<QDialog*>()) {
                if (d->isVisible() && !besides.contains(d))
                    found = d;
            }
            return found != nullptr;
        });
        return found;
    }

    static QPushButton* buttonLabelled(const QWidget* scope, const QString& text) {
        for (QPushButton* b : scope->findChildren<QPushButton*>()) {
            if (b->text() == text && b->isVisible())
                return b;
        }
        return nullptr;
    }
};

} // namespace velmora::test
