#pragma once
// Libraries the first screen does not need (the database, the crypto library, the desktop's secret
// service) are opened at their first use: loaded with the program, they and everything they load in turn
// would cost every start time before the window shows.
//
// A module that calls such a library keeps calling the functions its header declares; a forwarding file
// (lazy_*_functions.cpp) defines each one, hidden inside this library, to look the real one up on its
// first call.

#include <mutex>
#include <string>

namespace velmora {

class LazyLibrary {
public:
    // `fileName` is the library's versioned name (its soname), as the dynamic loader would look for it.
    explicit LazyLibrary(const char* fileName)
        : fileName_(fileName) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the function `name`. A library or function that is missing ends the program with a
    // message naming it, as the dynamic loader would have done at start-up: the installation is broken.
    void* function(const char* name);
    // The same without ending the program: null, and `why` says what is missing.
    void* find(const char* name, std::string& why);

private:
    const char* fileName_;
    std::once_flag opened_;
    void* handle_ = nullptr; // never closed: the functions found stay in use until the program ends
    std::string openError_;
};

template <typename Function> Function* lazyFunction(LazyLibrary& library, const char* name) {
    return reinterpret_cast<Function*>(library.function(name));
}

} // namespace velmora

// Defines `name`, which the library's header declares, as a call of the library's own function. A definition
// that does not match the header's declaration does not compile (a C function has one signature).
#define VELMORA_FORWARD(library, result, name, parameters, arguments)                                        \
    result name parameters {                                                                                 \
        static auto* const real = ::velmora::lazyFunction<decltype(name)>(library, #name);                   \
        return real arguments;                                                                               \
    }
