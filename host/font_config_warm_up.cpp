/*
 * Runs FcInit() on a thread started at construction; wait() joins it once, and later calls return
 * immediately.
 */
#include "font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

namespace velmora::host {

FontConfigWarmUp::FontConfigWarmUp()
    : thread_([] { FcInit(); }) {}

FontConfigWarmUp::~FontConfigWarmUp() {
    wait();
}

void FontConfigWarmUp::wait() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace velmora::host
