#!/usr/bin/env python3
"""Sums up ThreadSanitizer's report files (one per process, from TSAN_OPTIONS=log_path=...).

Usage: tsan_summary.py ROOT REPORT_FILE...

A report is our own when any frame of its racing accesses (or, for a lock-order report, of the
acquisitions, or the stack printed straight under the warning: a mutex misused, a signal handler's
fault) lies in ROOT's src/, tools/, tests/ or bench/, in either stack: our code calling a library
that touches our data (a JSON value of ours, tensors over our buffers, our audio connection's
teardown) races as surely as our code touching it directly. Those are grouped by that first own
frame, with the acting frame (the first that is neither the sanitizer's interceptor nor the C++
standard library) beside it when that one is a library's. The rest happened wholly inside libraries
and are listed by their acting frame, so the suppressions file can be checked against them. Exits 1
when there is an own-code report.
"""

import collections
import os
import re
import sys

OWN_DIRS = ("src", "tools", "tests", "bench")
FRAME = re.compile(r"^\s+#\d+ (?P<function>.*?) (?P<where>\S+) \((?P<module>[^)]*)\)\s*$")
# Stacks that say where memory, a thread or a mutex came from, or where a thread slept, not who
# touched it.
NOT_AN_ACCESS = re.compile(
    r"^\s+(Location is|Thread T\d+ .*created by|Mutex M\d+ .*created at|As if synchronized)")
MATCHED = re.compile(r"^\s*(\d+) (\S+):(.*)$")


def own_path(where, root):
    """The frame's source path relative to ROOT when it lies in one of our folders."""
    path = re.sub(r":\d+(:\d+)?$", "", where)
    if not path.startswith("/"):
        # Debug information written with relative paths (the compiler cache's base folder).
        path = os.path.join(root, "build-tsan", path)
    path = os.path.normpath(path)
    rel = os.path.relpath(path, root)
    if rel.startswith(".."):
        return None
    return rel if rel.split(os.sep)[0] in OWN_DIRS else None


def parse_reports(text):
    """Each report as (kind, [(header, [frame lines])])."""
    reports = []
    for block in text.split("==================\n"):
        head = re.search(r"WARNING: ThreadSanitizer: (.*?) \(pid=\d+\)", block)
        if not head:
            continue
        # A mutex misuse or a signal handler's fault prints its stack straight under the warning,
        # with no header of its own: that stack is the report's own.
        sections = [(head.group(1), [])]
        for line in block.splitlines():
            if FRAME.match(line):
                sections[-1][1].append(line)
            elif line.startswith("  ") and not line.startswith("    "):
                sections.append((line.strip(), []))
        reports.append((head.group(1), sections))
    return reports


# The sanitizer's own interceptors and the C++ standard library act for their caller.
RUNTIME_MODULE = re.compile(r"libtsan|libstdc\+\+|libc\.so|ld-linux")
STD_HEADER = re.compile(r"^/usr/(include/c\+\+|lib/gcc)/")


def acting_frame(frames):
    """The first frame of a stack that is neither the sanitizer nor the standard library."""
    for line in frames:
        m = FRAME.match(line)
        if RUNTIME_MODULE.search(m.group("module")) or STD_HEADER.match(m.group("where")):
            continue
        return m
    return None


def describe(m, root):
    rel = own_path(m.group("where"), root)
    line_no = re.search(r":(\d+)", m.group("where"))
    if rel:
        return f"{m.group('function')} {rel}:{line_no.group(1) if line_no else '?'}"
    return f"{m.group('function')} ({os.path.basename(m.group('module').split('+')[0])})"


def first_own_frame(frames, root):
    """The first frame of a stack that lies in our folders."""
    for line in frames:
        m = FRAME.match(line)
        if own_path(m.group("where"), root):
            return m
    return None


def classify(kind, sections, root):
    """(own?, key): own when a frame of any access's stack is ours, keyed by the first such frame
    (and the acting frame when that is a library's); else keyed by the first acting frame."""
    first = None
    for header, frames in sections:
        # A leaked thread is known only by where it was started.
        leak = kind == "thread leak" and header.startswith("Thread T")
        if NOT_AN_ACCESS.match("  " + header) and not leak:
            continue
        acting = acting_frame(frames)
        own = first_own_frame(frames, root)
        if own is not None:
            key = describe(own, root)
            if acting is not None and not own_path(acting.group("where"), root):
                key = f"{key} (in {describe(acting, root)})"
            return True, key
        if acting is not None:
            first = first or describe(acting, root)
    return False, first or "(no stack)"


def main():
    root = os.path.abspath(sys.argv[1])
    own = collections.defaultdict(list)
    library = collections.Counter()
    suppressed = collections.Counter()
    total = 0
    for name in sys.argv[2:]:
        with open(name, errors="replace") as f:
            text = f.read()
        for kind, sections in parse_reports(text):
            total += 1
            is_own, key = classify(kind, sections, root)
            if is_own:
                own[f"{kind}: {key}"].append(name)
            else:
                library[f"{kind}: {key}"] += 1
        in_matched = False
        for line in text.splitlines():
            if "ThreadSanitizer: Matched" in line:
                in_matched = True
                continue
            m = MATCHED.match(line) if in_matched else None
            if m:
                suppressed[f"{m.group(2)}:{m.group(3)}"] += int(m.group(1))
            else:
                in_matched = False

    print(f"report files: {len(sys.argv) - 2}")
    print(f"reports: {total} ({sum(len(v) for v in own.values())} own-code, "
          f"{sum(library.values())} wholly inside libraries)")
    print(f"suppressed: {sum(suppressed.values())}")
    for entry, count in suppressed.most_common():
        print(f"  {count:6d}  {entry}")
    if library:
        print("wholly inside libraries, by top frame:")
        for key, count in library.most_common():
            print(f"  {count:6d}  {key}")
    if not own:
        print("no own-code report")
        return 0
    print("own-code reports, by first own frame:")
    for key, files in sorted(own.items(), key=lambda kv: -len(kv[1])):
        print(f"  {len(files):6d}  {key}")
        for name in sorted(set(files))[:3]:
            print(f"          e.g. {name}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
