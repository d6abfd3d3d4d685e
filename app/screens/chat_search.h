#pragma once

// The search bar of a conversation: the query field, the position of the current result, the step
// buttons and the close button. The screen runs the search; the bar shows where it stands.

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace velmora {

class ChatSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatSearchBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QString counterText() const;
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* closeButton() const { return close_; }

    // results: how many; index: the current one from 0; searched: a search answered (for "No results").
    void showState(int results, int index, bool searched);
    void retranslate();

    std::function<void()> onRun;
    std::function<void(int step)> onStep;
    std::function<void()> onClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void styleField();

    QLineEdit* field_;
    QLabel* counter_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* close_;
};

} // namespace velmora
