#include "lazy_library.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace velmora {

void* LazyLibrary::find(const char* name, std::string& why) {
    // Local: the functions are looked up through this handle only, so a library of the same names that
    // something else loads can neither take their place nor be taken by them. Lazy: binding every function of
    // the library and of all it loads in turn (the secret service brings GIO) costs more than the few calls
    // made, and the store's search does this while the main thread loads Qt's plugins.
    std::call_once(opened_, [this] {
        handle_ = dlopen(fileName_, RTLD_LAZY | RTLD_LOCAL);
        if (!handle_) {
            const char* error = dlerror();
            openError_ = error ? error : fileName_;
        }
    });
    if (!handle_) {
        why = openError_;
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* error = dlerror();
        why = error ? error : std::string(fileName_) + ": " + name;
    }
    return address;
}

void* LazyLibrary::function(const char* name) {
    std::string why;
    void* address = find(name, why);
    if (!address) {
        std::fprintf(stderr, "velmora: cannot load %s from %s: %s\n", name, fileName_, why.c_str());
        std::abort();
    }
    return address;
}

} // namespace velmora
