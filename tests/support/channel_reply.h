#pragma once

#include "method_channel.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace velmora::test {

// What a channel handler answered, caught without going through a channel.
struct ChannelReply {
    enum Kind { None = -1, Success = 0, Error = 1, NotImplemented = 2 };
    int kind = None;
    QVariant value;
    QString code;
    QString message;
};

// A result to hand to a handler, and the reply it fills in.
inline std::pair<MethodResult, std::shared_ptr<ChannelReply>> catchReply() {
    auto reply = std::make_shared<ChannelReply>();
    MethodResult result([reply](int kind, QVariant value, QString code, QString message) {
        *reply = ChannelReply{kind, std::move(value), std::move(code), std::move(message)};
    });
    return {std::move(result), reply};
}

} // namespace velmora::test
