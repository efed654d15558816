// Preloaded into the shell by end-to-end tests (LD_PRELOAD): ends the process with a line on standard
// error, a backtrace and SIGABRT when the shell's own code, while a GObject signal is being emitted, lets
// go of the last reference of a web view, a web context or a user content manager, or of any reference of
// a JavaScript context. A last reference runs a finalizer that tears down WebKit and JavaScriptCore state
// (a JavaScript context takes its virtual machine with it) which the object emitting the signal, or the
// signal's caller, may still be using. Whether a JavaScript context's reference is the last depends on
// WebKit (it drops its own hold on its shared context when that has been idle a while), so none is let go
// there at all.
//
// Only releases made by the program itself are judged (the caller's address is in the program): GTK and
// WebKit release such objects in their own signal handlers as they see fit. A library function that ends
// in a tail call of g_object_unref looks like its caller; such releases are never the last reference.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <glib-object.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kLastReferenceTypes[] = {"JSCVirtualMachine", "WebKitWebView", "WebKitWebContext",
                                                  "WebKitUserContentManager"};
enum { kMaxFrames = 128 };

static uintptr_t program_start, program_end;

// The address range of the program's own loaded segments: the first object dl_iterate_phdr reports.
static int find_program(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
        const uintptr_t end = start + segment->p_memsz;
        if (program_start == 0 || start < program_start) program_start = start;
        if (end > program_end) program_end = end;
    }
    return 1;  // the program alone
}

__attribute__((constructor)) static void start_guard(void) {
    dl_iterate_phdr(find_program, NULL);
    // The programs the shell starts are not ours to watch.
    unsetenv("LD_PRELOAD");
}

static int watched(gpointer object) {
    const char* name = G_OBJECT_TYPE_NAME(object);
    if (strcmp(name, "JSCContext") == 0) return 1;
    if (g_atomic_int_get(&((GObject*)object)->ref_count) != 1) return 0;
    for (size_t i = 0; i < sizeof kLastReferenceTypes / sizeof kLastReferenceTypes[0]; ++i)
        if (strcmp(name, kLastReferenceTypes[i]) == 0) return 1;
    return 0;
}

static int inside_signal_emission(void) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_sname && strncmp(info.dli_sname, "g_signal_emit", 13) == 0) return 1;
    }
    return 0;
}

void g_object_unref(gpointer object) {
    static void (*real_unref)(gpointer) = NULL;
    // POSIX guarantees that the object pointer dlsym gives converts to the function's pointer.
    if (!real_unref) *(void**)&real_unref = dlsym(RTLD_NEXT, "g_object_unref");
    const uintptr_t caller = (uintptr_t)__builtin_return_address(0);
    if (object && G_IS_OBJECT(object) && caller >= program_start && caller < program_end && watched(object) && inside_signal_emission()) {
        fprintf(stderr, "release-guard: the program let go of a reference of a %s inside a signal emission\n",
                G_OBJECT_TYPE_NAME(object));
        void* frames[kMaxFrames];
        backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), 2);
        fflush(stderr);
        abort();
    }
    real_unref(object);
}
