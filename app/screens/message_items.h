#pragma once

// What the conversation's message items do beyond drawing: links out of message texts, inline pictures
// (decoding them for the list, opening them in the picture window).

#include "models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>

#include <functional>

class QWidget;

namespace velmora {

class AppState;

// Inline pictures are decoded at twice the size they are shown at: within kPictureDecodeBox on each
// side. Pictures of more pixels than kMaxPicturePixels are not decoded at all.
inline constexpr int kPictureDecodeBox = 460;
inline constexpr qint64 kMaxPicturePixels = 40'000'000;

// The picture decoded for the list; a null image when the bytes are no readable picture or too large.
QImage decodeChatPicture(const QByteArray& bytes);

// Opens an "http" or "https" address of a message through the state's launcher; anything else, or an
// address the platform did not open, shows "Couldn't open the link.".
void openMessageLink(QWidget* context, const AppState& state, const QString& target);

// Hands a picture to a window of its own, with a forward action when given; false when no window took it.
// The program sets it at its start: the picture window belongs to the program's shell, above the screens.
using PictureWindowOpener =
    std::function<QCoro::Task<bool>(FileInfo file, QByteArray bytes, std::function<void()> forward)>;
void setPictureWindowOpener(PictureWindowOpener opener);

// Shows the picture in the picture window, with a forward action when given; when no window took it and
// `context` still exists, in a dialog inside the window of `context` until that closes.
QCoro::Task<> showPicture(QWidget* context, AppState& state, FileInfo file, QByteArray bytes,
                          std::function<void()> onForward);

} // namespace velmora
