"""The processes of this machine as /proc tells them at the moment of the call: who is whose child, and
whether a process still runs. Shared by the end-to-end harness and the benchmarks that start the shell."""

import os


def children_by_parent():
    """{parent pid: [(child pid, program), ...]} of every process; the program is the base name of the first
    word of its command line ("" for a kernel thread or a process that ended meanwhile)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
        except OSError:
            program = ""
        # The program's name in the stat line stands in parentheses and may hold any character.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), program))
    return children


def descendants(pid):
    """pid and every process below it (a shell's WebKit web and network processes, say)."""
    children, tree, todo = children_by_parent(), [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(child for child, _ in children.get(current, []))
    return tree


def web_processes_of(pid):
    """Each WebKit web process below the process pid, as (its pid, the names of the programs between): in
    WebKit's sandbox bubblewrap stands between the shell and its web processes, without it none."""
    children = children_by_parent()
    found = []

    def walk(parent, between):
        for child, program in children.get(parent, []):
            if program == "WebKitWebProcess":
                found.append((child, between))
            walk(child, between + [program])

    walk(pid, [])
    return found


def running(pid):
    """True while the process runs: an ended one that is not yet reaped (a zombie) does not."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"
