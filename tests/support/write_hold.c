// Preloaded into the shell by the exit tests (LD_PRELOAD): holds writes in flight, so that a test can end
// the shell while they run without guessing when they do. TAMRIK_WRITE_HOLD lists name pieces separated
// by "|" (a piece may stand more than once, to hold as many writes); the first write() into a file whose
// path holds the k-th piece, and that no earlier write took, creates "{k}.held" in the folder
// TAMRIK_WRITE_HOLD_DIR and is held: until a writer opens and closes the named pipe "{k}.go" there where
// the test made one beforehand, else for ever. Every other write goes through unchanged.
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

// Takes the first piece the path holds that no write has taken yet: its index, or -1.
static int take_piece(const char* path) {
    const char* pieces = getenv("TAMRIK_WRITE_HOLD");
    if (!pieces) return -1;
    int k = 0;
    for (const char* start = pieces; k < kMaxPieces; ++k) {
        const char* end = strchr(start, '|');
        const size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length > 0 && memmem(path, strlen(path), start, length) && !__atomic_exchange_n(&held[k], 1, __ATOMIC_SEQ_CST))
            return k;
        if (!end) break;
        start = end + 1;
    }
    return -1;
}

static void hold(int k) {
    char marker[PATH_MAX], go[PATH_MAX];
    const char* dir = getenv("TAMRIK_WRITE_HOLD_DIR");
    snprintf(marker, sizeof marker, "%s/%d.held", dir ? dir : ".", k);
    snprintf(go, sizeof go, "%s/%d.go", dir ? dir : ".", k);
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    // Opening a pipe for reading waits for its writer; reading it ends when the writer closes it.
    const int release = open(go, O_RDONLY | O_CLOEXEC);
    if (release >= 0) {
        char byte;
        while (read(release, &byte, 1) > 0) {
        }
        close(release);
        return;
    }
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
            const int k = take_piece(path);
            if (k >= 0) hold(k);
        }
    }
    return real_write(fd, data, size);
}
