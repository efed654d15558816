// Preloaded into the shell by the exit tests (LD_PRELOAD): holds writes in flight, so that a test can end
// the shell while they run without guessing when they do. TAMRIK_WRITE_HOLD lists name pieces separated
// by "|"; the first write() into a file whose path holds the k-th piece creates "{k}.held" in the folder
// TAMRIK_WRITE_HOLD_DIR and then never returns. Every other write goes through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxPieces = 16 };

static int held[kMaxPieces];

// The index of the piece the path holds, or -1.
static int piece_of(const char* path) {
    const char* pieces = getenv("TAMRIK_WRITE_HOLD");
    if (!pieces) return -1;
    int k = 0;
    for (const char* start = pieces; k < kMaxPieces; ++k) {
        const char* end = strchr(start, '|');
        const size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length > 0 && memmem(path, strlen(path), start, length)) return k;
        if (!end) break;
        start = end + 1;
    }
    return -1;
}

static void hold(int k) {
    char marker[PATH_MAX];
    const char* dir = getenv("TAMRIK_WRITE_HOLD_DIR");
    snprintf(marker, sizeof marker, "%s/%d.held", dir ? dir : ".", k);
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    for (;;) pause();
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write) *(void**)&real_write = dlsym(RTLD_NEXT, "write");
    if (fd > 2 && size > 0 && getenv("TAMRIK_WRITE_HOLD")) {
        char link[64], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            const int k = piece_of(path);
            if (k >= 0 && !__atomic_exchange_n(&held[k], 1, __ATOMIC_SEQ_CST)) hold(k);
        }
    }
    return real_write(fd, data, size);
}
