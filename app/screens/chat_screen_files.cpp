// Files into a conversation (attach, drop, paste) and file messages back onto the disk.

#include "chat_screen.h"

#include <QDragEnterEvent>
#include <QIODevice>

namespace velmora {

// Slots: sending and saving files land with the attachments.
QCoro::Task<> ChatScreen::attach() {
    co_return;
}

QCoro::Task<> ChatScreen::pasteImage() {
    co_return;
}

QCoro::Task<> ChatScreen::confirmAndSend(QList<OutgoingFile>) {
    co_return;
}

QCoro::Task<> ChatScreen::sendFile(QString, std::optional<qint64>,
                                   std::function<std::unique_ptr<QIODevice>()>) {
    co_return;
}

QCoro::Task<> ChatScreen::download(FileInfo, bool) {
    co_return;
}

void ChatScreen::dragEnterEvent(QDragEnterEvent* event) {
    QWidget::dragEnterEvent(event);
}

void ChatScreen::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
}

void ChatScreen::dropEvent(QDropEvent* event) {
    QWidget::dropEvent(event);
}

} // namespace velmora
