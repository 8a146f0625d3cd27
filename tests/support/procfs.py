# SPDX-License-Identifier: GPL-3.0-or-later
"""What /proc tells about the real program's processes, for the tests and benchmarks that watch it
from outside: its UI process and the processes below it (WebKit's web and network processes and
the sandbox's helpers).

Every reader takes a process that has ended meanwhile as having nothing: a process may end between
listing the tree and reading it, and that is no error.

Scripts outside this folder import it after adding it to sys.path; set sys.dont_write_bytecode
first, so no cache is written into the source tree.
"""
import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The kernel keeps the first 15 bytes of a command's name.
WEB_PROCESS = "WebKitWebProces"


def process_tree(root):
    """Ids of root and every process below it, root first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
            # The name in parentheses may hold spaces and parentheses itself; the parent's id is
            # the second field after its last ")".
            children.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(entry))
        except (OSError, ValueError):
            pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def command_name(pid):
    """The process's command name; "" once it has ended."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def is_web_process(pid):
    return command_name(pid).startswith(WEB_PROCESS)


def status_kb(pid, field):
    """A figure in kB from /proc/PID/status (VmRSS, RssAnon, VmHWM, ...); 0 when there is none."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return next((int(line.split()[1]) for line in status if line.startswith(field + ":")), 0)
    except OSError:
        return 0


def memory_kb(pid):
    """{"Rss": kB, "Pss": kB} from /proc/PID/smaps_rollup; PSS shares each page among the processes
    that map it, so the PSS of several processes adds up where their RSS would count shared pages
    twice."""
    found = {"Rss": 0, "Pss": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name = line.split(":", 1)[0]
                if name in found:
                    found[name] = int(line.split()[1])
    except OSError:
        pass
    return found


def cpu_seconds(pid):
    """CPU time the process has used so far, user and system together."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime
