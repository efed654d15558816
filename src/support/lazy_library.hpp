// Libraries that only a few commands need are opened on the first call of such a command rather than
// linked: a linked library's start-up code runs, and its relocated pages stay resident, in every shell,
// most of which never make that call. A library's functions are listed once in an X-macro; its headers
// still give their types.
//
//   #define ZLIB_FUNCTIONS(X) X(zlibVersion) X(crc32)
//   TAMRIK_LAZY_LIBRARY(Zlib, zlib, "libz.so.1", "compression", ZLIB_FUNCTIONS)
//   ... if (!zlib().error.empty()) return Failure{zlib().error};  zlib().crc32(...) ...
//
// A command whose library cannot be opened fails with `error`, which names the library and the reason;
// the other commands are not affected.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tamrik::lazy_library {

// One function to look up: its symbol name and where its address goes.
struct Lookup {
    const char* name;
    void** slot;
};

template <typename Function>
Lookup lookup(const char* name, Function*& slot) {
    // POSIX guarantees that a function's address survives the trip through void*.
    return {name, reinterpret_cast<void**>(&slot)};
}

// Opens `soname` (`role` says what it is for, in the error text) and fills every slot. Empty when all
// were found; else why not, with no slot filled. The library stays open for good.
std::string open(const char* soname, std::string_view role, std::initializer_list<Lookup> lookups);

}  // namespace tamrik::lazy_library

// A slot `member` of the type of `function`, and its lookup in the table named `api`.
#define TAMRIK_LAZY_SLOT(member, function) decltype(&::function) member = nullptr;
#define TAMRIK_LAZY_FIND(member, function) ::tamrik::lazy_library::lookup(#function, api.member),
// The same where the slot is named as the function.
#define TAMRIK_LAZY_POINTER(name) TAMRIK_LAZY_SLOT(name, name)
#define TAMRIK_LAZY_LOOKUP(name) TAMRIK_LAZY_FIND(name, name)

// The table `Table` of the functions that FUNCTIONS lists (slots named as the functions, and `error`:
// why the library is not there, empty once it is), and `accessor()`, which gives the table that its
// first caller opened.
#define TAMRIK_LAZY_LIBRARY(Table, accessor, soname, role, FUNCTIONS)                                   \
    struct Table {                                                                                     \
        FUNCTIONS(TAMRIK_LAZY_POINTER)                                                                 \
        std::string error;                                                                             \
    };                                                                                                 \
    inline const Table& accessor() {                                                                   \
        static const Table library = [] {                                                              \
            Table api;                                                                                 \
            api.error = ::tamrik::lazy_library::open(soname, role, {FUNCTIONS(TAMRIK_LAZY_LOOKUP)});    \
            return api;                                                                                \
        }();                                                                                           \
        return library;                                                                                \
    }
