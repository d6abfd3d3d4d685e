#include "rich_content.h"

namespace velmora {

bool canShowPicture(const FileInfo& file) {
    // Vector pictures can script and reach out; they are offered as files.
    return file.mimeType.startsWith(u"image/") && file.mimeType != u"image/svg+xml" &&
           file.sizeBytes <= kMaxPictureBytes;
}

bool isVoiceMessage(const FileInfo& file) {
    return file.mimeType.startsWith(u"audio/") ||
           (file.name.startsWith(u"voice-") && file.name.endsWith(u".m4a"));
}

} // namespace velmora
