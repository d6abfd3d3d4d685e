#pragma once

// Files kept by the fake server: what an upload stores and a download serves.

#include "fake_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace velmora::fake {

// Stores a file in a conversation as an upload does and returns its record as the server answers it
// ("id", "name", "mime_type", "size_bytes").
QJsonObject storeFile(FakeData& data, const QString& conversationId, const QString& uploaderId,
                      const QString& name, const QByteArray& bytes);

} // namespace velmora::fake
