#pragma once

// The held sticker's strip: a dark band over the lower edge of the message area showing the sticker chosen
// for the next send, with a button that lets it go. It follows the width and lower edge of the widget it
// lies over, as that widget's sibling: a child of the message area's page stack would be hidden from
// assistive technology, which sees only the stack's pages.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class AppState;
class IconButton;
class StickerView;

class StickerStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kStickerSize = 92;
    static constexpr int kStickerLeft = 56;

    // Lies over `area` (beside it, in its parent); `state` gives a groupware sticker's picture.
    StickerStrip(std::function<void()> onCancel, QWidget* area, AppState* state = nullptr);

    // Shows a held sticker, or hides with none.
    void setReference(const std::optional<QString>& reference);
    StickerView* view() const { return view_; }
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    IconButton* close_;
    QWidget* area_;
    AppState* state_;
    StickerView* view_ = nullptr;
};

} // namespace velmora
