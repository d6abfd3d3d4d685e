/*
 * Polls a condition while turning Qt's event loop by hand, and builds source-tree paths.
 */
#include "test_support.h"

#include <QEventLoop>
#include <QThread>

namespace velmora::test {

bool runUntil(const std::function<bool()>& predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() outside a running loop leaves deferred deletions pending, so they are
        // sent here explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

QString sourcePath(const QString& relative) {
    return QStringLiteral(VELMORA_SOURCE_DIR "/") + relative;
}

} // namespace velmora::test
