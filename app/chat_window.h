#pragma once

// A conversation window or a media window as a process of its own: its own session restored from the
// shared secure store, the main process's lines on standard input, activity notices on standard output,
// and sounds for announced messages while the window does not have the focus.

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmora {

class AppState;
struct Message;
struct WindowCommands;

// The pages of a conversation or media window, in the order in which their conditions are tested.
enum class ChatWindowPage { progress, updateRequired, signIn, lock, media, chat };
ChatWindowPage chatWindowPageFor(const AppState& state, bool media);

// The sound an announced message plays in a conversation or media window: none while the window has the
// focus or sounds are off, else its conversation's sound, "default" for a conversation not in the list.
std::optional<QString> chatWindowSound(const AppState& state, const Message& message);

// Carries out what the main process asked in one chunk: focus the window, set the theme mode, reload the
// device settings.
void followWindowCommands(AppState& state, QWidget* window, const WindowCommands& commands);

// The application view of a conversation or media window: the look, the language, the text size, the
// activity watch and the title bar with the pin around the page. The page is replaced only when another
// page is due, so the conversation keeps its typed text across notifications. Escape that no page or dialog
// takes closes the window.
class ChatWindowApp : public QWidget {
    Q_OBJECT
public:
    ChatWindowApp(AppState& state, QString conversationId, bool media, QWidget* parent = nullptr);
    ~ChatWindowApp() override;
    ChatWindowPage page() const { return page_; }
    QWidget* pageView() const { return view_; }
    const QString& conversationId() const { return conversationId_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void closeWindow();
    AppState& state_;
    QString conversationId_;
    bool media_;
    QWidget* body_ = nullptr;
    ChatWindowPage page_ = ChatWindowPage::progress;
    bool built_ = false;
    QPointer<QWidget> view_;
    QString language_;
    const QEvent* lastPress_ = nullptr;
};

// The conversation and media window role.
QCoro::Task<> runChatWindow(QString conversationId, std::optional<QPointF> at, bool media);

} // namespace velmora
