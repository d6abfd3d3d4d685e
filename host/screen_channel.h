#pragma once

#include <QString>
#include <QVariant>

namespace velmora {
class MethodResult;
}

namespace velmora::host {

// The error every capture failure answers.
void replyCaptureFailed(const MethodResult& result);

// Answers one call of "velmora/screen": "capture" at once, "captureRegion" when the selection ends.
void handleScreenCall(const QString& method, const QVariant& arguments, const MethodResult& result);

} // namespace velmora::host
