#include "screen_channel.h"

#include "region_selection.h"
#include "remote_channel.h"
#include "screen_capture.h"
#include "x11_connection.h"

#include "method_channel.h"

namespace velmora::host {

void replyCaptureFailed(const MethodResult& result) {
    result.error(QStringLiteral("capture_failed"), QStringLiteral("The screen could not be captured."));
}

void handleScreenCall(const QString& method, const QVariant&, const MethodResult& result) {
    const bool known = method == QLatin1String("captureRegion") || method == QLatin1String("capture");
    if (!known)
        return result.notImplemented();
    if (!qtX11())
        return replyUnsupported(result);
    if (method == QLatin1String("captureRegion")) {
        // The reply waits in the callback until the selection ends; it is dropped unused when the
        // selection cannot start, and the error goes out now.
        const bool started = RegionCapture::start([result](const QByteArray& png) {
            if (png.isEmpty())
                result.success();
            else
                result.success(png);
        });
        if (!started)
            replyCaptureFailed(result);
        return;
    }
    const QByteArray png = captureScreenPng();
    if (png.isEmpty())
        return replyCaptureFailed(result);
    result.success(png);
}

} // namespace velmora::host
