#pragma once

// The painted message list as assistive technology sees it: a list whose items are the entries in view.

namespace velmora {

class MessageList;

// Gives the list's viewport its list interface (it drops a plain one made while the list was being built).
void makeMessageListAccessible(MessageList* list);

} // namespace velmora
