#pragma once

// A card that the message list hosts at a message's place (a poll's, a game's): the list keeps one per
// message while the conversation is shown and the screen hands it every replaced message, so its own state
// (picks, a vote in flight) survives updates and scrolling.

namespace velmora {

struct Message;

class HostedItem {
public:
    virtual ~HostedItem() = default;
    virtual void setMessage(const Message& message) = 0;

protected:
    HostedItem() = default;
    HostedItem(const HostedItem&) = default;
    HostedItem& operator=(const HostedItem&) = default;
};

} // namespace velmora
