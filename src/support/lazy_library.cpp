#include "support/lazy_library.hpp"

#include <dlfcn.h>

#include <vector>

#include <fmt/format.h>

namespace tamrik::lazy_library {

std::string open(const char* soname, std::string_view role, std::initializer_list<Lookup> lookups) {
    // RTLD_LOCAL: the library's names do not join the global scope, so they cannot stand in for the
    // same names of a library that WebKit or GTK load later.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return fmt::format("the {} library {} could not be loaded: {}", role, soname, why ? why : "");
    }
    std::vector<void*> found;
    found.reserve(lookups.size());
    for (const Lookup& l : lookups) {
        void* address = dlsym(library, l.name);
        if (!address) return fmt::format("the {} library {} has no {}", role, soname, l.name);
        found.push_back(address);
    }
    std::size_t i = 0;
    for (const Lookup& l : lookups) *l.slot = found[i++];
    return {};
}

}  // namespace tamrik::lazy_library
