"""Fills N bytes of fresh private memory set up for huge pages, as the shell sets up a large answer's
buffer (support/memory/huge_pages.cpp), and does nothing else: file_read.sh's bare baseline for what a
first touch of that much memory costs on this machine.

Usage: fill_memory.py N
"""

import mmap
import sys

size = int(sys.argv[1])
memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
memory.madvise(mmap.MADV_HUGEPAGE)
chunk = b"x" * (1 << 20)
for at in range(0, size, len(chunk)):
    memory[at:at + len(chunk)] = chunk[:size - at]
