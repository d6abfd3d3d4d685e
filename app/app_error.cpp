/*
 * Turns a caught exception into text for log lines by rethrowing it, so the handlers, ordered from
 * most to least derived, pick the description.
 */
#include "app_error.h"

namespace velmora {

// The bytes are converted here and kept because what() hands out a pointer into them.
AppException::AppException(QString message)
    : message_(std::move(message))
    , utf8_(message_.toUtf8()) {}

QString exceptionTypeName(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.typeName();
    } catch (const std::exception&) {
        return QStringLiteral("std::exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message().isEmpty() ? e.typeName() : e.typeName() + QStringLiteral(": ") + e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace velmora
