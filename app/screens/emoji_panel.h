#pragma once

// The emoji and sticker picker that the composer floats over its sticker button: a tab per drawn sticker
// pack, a tab per groupware pack and an emoji tab with four groups. A choice goes back through a callback;
// the panel sends nothing and never closes itself, its owner decides.

#include "clock.h"
#include "models.h"
#include "screens/stickers.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace velmora {

class AppState;
class IconButton;

// The tab numbers of a panel with `gwPacks` groupware packs: 0 to 4 the drawn packs in catalogue order, then
// one per groupware pack in list order, then the emoji tab. A remembered number is clamped to the tabs there
// are, so it always names one.
struct EmojiTabs {
    static constexpr int kBuiltIn = 5;

    int tab = 0;
    int gwPacks = 0;

    int emojiTab() const { return kBuiltIn + gwPacks; }
    int shown() const;
    bool onEmoji() const { return shown() == emojiTab(); }
    // The groupware pack shown (its index in the list), when the shown tab is one.
    std::optional<int> gwPack() const;
};

// The four emoji groups in order: the localized name and the emojis, each one item (variation selectors
// included).
QList<QPair<QString, QStringList>> emojiGroups();

class EmojiPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 44;
    static constexpr int kTabStripHeight = 52;
    static constexpr int kTabWidth = 46;
    static constexpr int kStickerCellWidth = 84;
    static constexpr int kStickerCellHeight = 92;
    static constexpr int kGwCellSide = 84;
    static constexpr int kEmojiCellSide = 38;
    static constexpr int kCellGap = 2;
    static constexpr Millis kTooltipDelay{600};
    static constexpr Millis kTabFade{200};
    // The room around the card for its shadow: the widget is this much larger than the card on each side.
    static constexpr int kShadowMargin = 6;

    // `state` gives the groupware pictures; none shows their "cannot show" text.
    EmojiPanel(AppState* state, QList<GwStickerPack> gwPacks, QWidget* parent = nullptr);
    ~EmojiPanel() override;

    std::function<void(const QString&)> onEmojiPicked;
    std::function<void(const QString&)> onStickerPicked;
    std::function<void()> onClose;

    // The groupware packs changed: the tabs behind the drawn packs shift, the remembered number stays.
    void setGwPacks(QList<GwStickerPack> gwPacks);
    // Chooses a tab: the process's last tab becomes it, and this panel shows it.
    void choose(int tab);
    void chooseGroup(int group);

    // The last tab chosen in any panel of this process; a new panel opens on it.
    static int lastTab();
    static void setLastTab(int tab); // a new process starts at 0 (tests reset it)

    const EmojiTabs& tabs() const { return tabs_; }
    int group() const { return group_; }
    const std::optional<QString>& hovered() const { return hovered_; }
    QString title() const;

    // The pointer entered or left a drawn sticker's cell.
    void hoverSticker(const QString& name, bool entered);
    // The language changed: every text again.
    void retranslate();
    // Gives the keyboard's focus to the chosen tab (the panel opened from the keyboard).
    void focusTabs();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape anywhere in the panel asks its owner to close it.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go round the panel's own controls: the close button, the tabs, the groups, the grid.
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* chosenTab() const;
    // Whether the keyboard's focus is in this part of the panel.
    bool holdsFocus(const QWidget* part) const;
    void buildTabs();
    void buildBody();
    QWidget* buildStickers(const StickerPack& pack);
    QWidget* buildGwStickers(const GwStickerPack& pack);
    QWidget* buildEmoji();
    void refreshTabs();
    void applyTexts();
    void rememberScroll();
    QString scrollKey() const;

    AppState* state_;
    QList<GwStickerPack> gwPacks_;
    EmojiTabs tabs_;
    int group_ = 0;
    std::optional<QString> hovered_;
    QHash<QString, int> scrolls_; // by pack key: "kim", "gw:" and a groupware pack's id
    QString bodyKey_;             // the pack whose grid the body shows now

    QLabel* title_;
    IconButton* close_;
    QScrollArea* strip_;
    QWidget* tabRow_;
    QHBoxLayout* tabLayout_ = nullptr;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QScrollArea* grid_ = nullptr;
};

} // namespace velmora
