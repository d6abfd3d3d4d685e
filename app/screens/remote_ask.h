#pragma once

// How the directory's person card asks to see another user's screen. The owner of the process's viewing
// side sets it; without it the card offers no such button.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// None when the request was made; else the text to show.
using RemoteAsk = std::function<QCoro::Task<std::optional<QString>>(QString userId)>;

void setRemoteAsk(RemoteAsk ask);
const RemoteAsk& remoteAsk();

} // namespace velmora
