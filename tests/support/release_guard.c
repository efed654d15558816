// Preloaded into the shell by end-to-end tests (LD_PRELOAD): ends the process with a line on standard
// error and SIGABRT when the shell's own code lets go of a reference of a web view, a web context, a user
// content manager or a JavaScript context while a GObject signal is being emitted. Whether that reference
// is the last one depends on WebKit (it drops its own hold on its shared JavaScript context when that has
// been idle a while), and the last one runs a finalizer that tears down WebKit and JavaScriptCore state (a
// JavaScript context takes its virtual machine with it) which the object emitting the signal, or the
// signal's caller, may still be using. So no such reference is let go there at all.
//
// Only releases made by the program itself are judged: GTK and WebKit release such objects in their own
// signal handlers as they see fit.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <glib-object.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kWatchedTypes[] = {"JSCContext", "JSCVirtualMachine", "WebKitWebView", "WebKitWebContext",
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
    for (size_t i = 0; i < sizeof kWatchedTypes / sizeof kWatchedTypes[0]; ++i)
        if (strcmp(name, kWatchedTypes[i]) == 0) return 1;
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
        fflush(stderr);
        abort();
    }
    real_unref(object);
}
