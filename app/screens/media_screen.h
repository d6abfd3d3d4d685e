#pragma once

// The media, files and links of one conversation: the page of a media window.

#include <QString>
#include <QWidget>

namespace velmora {

class AppState;

class MediaScreen : public QWidget {
    Q_OBJECT
public:
    MediaScreen(AppState& state, QString conversationId, QWidget* parent = nullptr);
    const QString& conversationId() const { return conversationId_; }

private:
    AppState& state_;
    QString conversationId_;
};

} // namespace velmora
