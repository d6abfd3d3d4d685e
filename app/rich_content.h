#pragma once

// Which files the conversation view shows as something richer than a file card: a picture shown inline,
// or a voice message with its player. The media views use the same rules.

#include "models.h"

namespace velmora {

// Pictures larger than this are offered as files only.
inline constexpr qint64 kMaxPictureBytes = 31'457'280;

// An "image/" type other than "image/svg+xml", at most kMaxPictureBytes.
bool canShowPicture(const FileInfo& file);

// An "audio/" type, or a recording named "voice-....m4a" (both tests case-sensitive).
bool isVoiceMessage(const FileInfo& file);

} // namespace velmora
