// Libraries opened on first use rather than linked, where linking would make every process load, relocate
// and keep resident a library (and the libraries under it) that most processes never call.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::shared_library {

struct Opened {
    void* handle = nullptr;
    const char* file = "";
    std::string_view what;
    std::string error;  // why the library or one of its functions is not there; empty while all is well
};

// Opens `file` (a file name with the major version of the header compiled against) for the `what`
// library, e.g. "HTTP client": the error reads "the {what} library {file} could not be loaded: {reason}".
Opened open(const char* file, std::string_view what);

// The address of `symbol`, or null with the error "the {what} library {file} has no {symbol}" (the first
// error stays).
void* find(Opened& library, const char* symbol);

// The same, as the function pointer `function` is; false where the library lacks it.
template <typename Function>
bool find(Opened& library, const char* symbol, Function*& function) {
    function = reinterpret_cast<Function*>(find(library, symbol));
    return function != nullptr;
}

}  // namespace tamrik::shared_library

// For a function that fills `table`, a struct of function pointers with a `std::string error`, from the
// Opened `library`: looks `prefix` `name` up into table.name, and returns the table with the library's
// error where it is missing.
#define TAMRIK_FIND_FUNCTION(library, table, prefix, name)                \
    if (!::tamrik::shared_library::find(library, prefix #name, table.name)) { \
        table.error = library.error;                                      \
        return table;                                                     \
    }

// A table `Table` of the functions that FUNCTIONS lists as X(name) (a slot named as the function and of its
// type each, and `error`), and `accessor()`, which gives the table that its first caller opened from
// `file`. A command checks `error` before its first call: a library or function that is missing fails
// that command only.
#define TAMRIK_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
#define TAMRIK_LIBRARY_TABLE_FIND(name) TAMRIK_FIND_FUNCTION(library, table, "", name)
#define TAMRIK_LIBRARY_TABLE(Table, accessor, file, what, FUNCTIONS)                                     \
    struct Table {                                                                                      \
        FUNCTIONS(TAMRIK_LIBRARY_SLOT)                                                                  \
        std::string error;                                                                              \
    };                                                                                                  \
    inline const Table& accessor() {                                                                    \
        static const Table opened = [] {                                                                \
            Table table;                                                                                \
            ::tamrik::shared_library::Opened library = ::tamrik::shared_library::open(file, what);      \
            FUNCTIONS(TAMRIK_LIBRARY_TABLE_FIND)                                                        \
            return table;                                                                               \
        }();                                                                                            \
        return opened;                                                                                  \
    }
