/*
 * Opens a library and looks up its symbols, recording the first failure in Opened::error instead
 * of throwing.
 */
#include "support/memory/shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tamrik::shared_library {

Opened open(const char* file, std::string_view what) {
    Opened library;
    library.file = file;
    library.what = what;
    library.handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
        const char* why = ::dlerror();
        library.error = fmt::format("the {} library {} could not be loaded: {}", what, file, why ? why : "");
    }
    return library;
}

void* find(Opened& library, const char* symbol) {
    // After a failed open the null handle is not passed to dlsym, and the error from open is kept
    // because it is not empty.
    void* address = library.handle ? ::dlsym(library.handle, symbol) : nullptr;
    if (!address && library.error.empty())
        library.error = fmt::format("the {} library {} has no {}", library.what, library.file, symbol);
    return address;
}

}  // namespace tamrik::shared_library
