#pragma once

#include <thread>

namespace velmora::host {

// Loads the font configuration on another thread while the application object is being set up. The first
// text a window lays out would otherwise wait for it on the main thread (parsing every configuration file
// and mapping the font caches takes longer than the rest of that first layout).
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once the configuration is loaded. Call it before the toolkit first asks for a font, so the two
    // threads never load it twice.
    void wait();

private:
    std::thread thread_;
};

} // namespace velmora::host
