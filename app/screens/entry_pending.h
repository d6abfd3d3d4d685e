#pragma once

// A text the server has not confirmed yet: the user's bubble, faded while it is sending with "Sending"
// beside it, in the error colours with Resend and Delete once it failed.

namespace velmora {

class EntryKind;

const EntryKind& pendingKind();

} // namespace velmora
