#pragma once

// The media, files and links of one conversation: three tabs, each paging through the server's media list
// newest first under day headings; saving a shared file into the download folder; and the picture shown
// large (the viewer of the picture window, the dialog inside a window when no picture window can be used).

#include "models.h"
#include "screens/file_saving.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QTabBar;

namespace velmora {

class AppState;
class EmptyPane;

// One heading with the neighbouring messages of that day.
struct MediaDay {
    QString heading;
    QList<Message> messages;
};
// Groups neighbouring messages by their day heading, in order: a day that comes again after another one
// starts a group of its own.
QList<MediaDay> mediaByDay(const QList<Message>& items);

// A picture decoded for a tile: at most 150 pixels wide (never wider than the picture), proportions kept;
// a null image for bytes that are no readable picture or one too large to decode.
QImage decodeMediaTile(const QByteArray& bytes);

// The painted list of one tab: day headings with picture tiles, file rows or link rows, and the More or
// Retry button below them.
class MediaListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kTile = 130;
    static constexpr int kGap = 8;

    MediaListView(AppState& state, QString kind, QWidget* parent = nullptr);

    // The items and the button's state: none, "more" or "retry" (disabled while loading).
    enum class Button { none, more, retry };
    void setItems(const QList<Message>& items, Button button, bool loading);

    QPushButton* button() const { return button_; }
    const QList<Message>& messages() const { return messages_; }
    // What is laid out, for tests: one entry per heading, tile and row.
    struct Item {
        enum class Kind { heading, tile, file, link } kind;
        QRect rect; // in content coordinates
        qsizetype message = -1;
        QString text; // the heading, or the link's text
        QString link; // the link's target
    };
    const QList<Item>& items() const { return layout_; }
    int contentHeight() const { return contentHeight_; }
    // A tile's picture: whether it was asked for, whether bytes came, the decoded picture.
    struct Tile {
        bool asked = false;
        bool loading = false;
        std::optional<QByteArray> bytes;
        QImage image;
    };
    const QHash<qint64, Tile>& tiles() const { return tiles_; }
    // Runs what a tap on the item at a content point does (tests; the mouse comes here too).
    void tapAt(QPoint contentPoint);
    // The rectangle of an item in viewport coordinates.
    QRect viewRect(const Item& item) const;

    // The keyboard: while the list has the focus, one tile or row is current (ringed, announced as focused);
    // the arrows move through them by their places on the screen, Home and End go to the first and the
    // last, Page Up and Page Down by a view's height, and Enter or Space does what a tap does. The focus
    // arriving makes the first tile or row in view current when none is.
    qsizetype current() const { return current_; }
    // Makes an item (a place in items(), never a heading) current and scrolls it into view.
    void setCurrent(qsizetype place);
    // The item a key moves to from `from` (-1: the first in view); -1 when there is none.
    qsizetype itemFor(int key, qsizetype from) const;

    // Called by the tab for the button.
    std::function<void()> onButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void relayout();
    void placeButton();
    qsizetype itemAt(QPoint contentPoint) const;
    void askForPicture(const Message& message);
    QCoro::Task<> fetchPicture(qint64 seq, QString fileId);
    void paintTile(QPainter& p, const Item& item, const Message& message);
    void paintRow(QPainter& p, const Item& item, const Message& message, bool hovered);

    AppState& state_;
    QString kind_;
    QList<Message> messages_;
    QList<Item> layout_;
    int laidOutWidth_ = -1;
    int contentHeight_ = 0;
    Button buttonState_ = Button::none;
    QPushButton* button_;
    QHash<qint64, Tile> tiles_;
    qsizetype pressed_ = -1;
    qsizetype hovered_ = -1;
    qsizetype current_ = -1;
};

// One tab of the media screen (kind "image", "file" or "link"): it loads its first page when first shown
// and keeps its items, paging and scroll position while the user is on another tab.
class MediaList : public QWidget {
    Q_OBJECT
public:
    MediaList(AppState& state, QString conversationId, QString kind, QWidget* parent = nullptr);

    const QString& kind() const { return kind_; }
    const QList<Message>& messages() const { return items_; }
    bool hasMore() const { return hasMore_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }
    MediaListView* view() const { return view_; }
    EmptyPane* emptyPane() const { return empty_; }
    // Which of the pages shows: the progress indicator, the empty pane or the list.
    enum class Page { progress, empty, list };
    Page page() const;

    // Loads the next page: before the last item held, or the first page when none is held.
    QCoro::Task<> load();
    // Shows the texts of the current language.
    void refreshTexts();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QString emptyText() const;

    AppState& state_;
    QString conversationId_;
    QString kind_;
    QList<Message> items_;
    bool hasMore_ = false;
    bool loading_ = true;
    bool failed_ = false;
    bool started_ = false;
    QStackedLayout* pages_;
    QWidget* progress_;
    EmptyPane* empty_;
    MediaListView* view_;
};

// The media of one conversation: its title, the tabs pictures and videos, files and links. `onBack`, when
// given, adds a back button (the screen shown as a page over the conversation).
class MediaScreen : public QWidget {
    Q_OBJECT
public:
    MediaScreen(AppState& state, QString conversationId, QWidget* parent = nullptr);
    const QString& conversationId() const { return conversationId_; }
    QTabBar* tabBar() const { return tabs_; }
    MediaList* list(int tab) const;
    QString title() const;
    void setOnBack(std::function<void()> onBack);

private:
    void refreshTitle();
    void refreshTexts();

    AppState& state_;
    QString conversationId_;
    QLabel* title_;
    QWidget* back_;
    QTabBar* tabs_;
    QStackedWidget* pages_;
    std::function<void()> onBack_;
};

// Shows the media screen as a page over `over` (filling it, following its size) with a back button that
// closes the page.
MediaScreen* showMediaPage(QWidget* over, AppState& state, const QString& conversationId);

} // namespace velmora
