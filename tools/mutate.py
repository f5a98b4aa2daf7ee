#!/usr/bin/env python3
"""Mutation run: small faults made in src/ one at a time, each built and put through the tests.

Every mutant comes from the source as it stands, by rule, at every site a rule reaches:

  compare    a comparison relaxed or flipped: < and <=, > and >=, == and !=
  if         an if whose condition no longer holds: its statement dropped; a call in the
             condition is still made, its result ignored
  operand    one operand of a || or && chain dropped; a call in it is still made, unchecked
  return     a returned value replaced: true and false, -1 and 0, an enum's next value
  constant   an integer constant moved by one, up and down
  drop       a call or an assignment dropped

Each mutant is applied alone to a scratch copy of the tree (one per job, built once with the
preset), rebuilt incrementally and, unless it compiled to the very same object code, tested with
the preset's tests: the quick ones first, then the slow ones, each with a time limit. A mutant that
fails a test or runs out of time is killed; one that passes every test survived. Survivors that no
test can kill are listed in tools/mutants_equivalent.txt with the reason; --ci fails on any other.

A run may be bounded (--max-mutants, as CI on a small machine bounds it): when there are more
mutants than that, it tests one part of them, every Kth in file order from the Kth part's first,
K the fewest parts within the bound; which part, by the number of commits up to HEAD, so that
successive commits take the parts in turn. It names the part it tested and the ones it left.

Usage: tools/mutate.py [--preset release|windows|arm64|...] [--jobs N] [--changed-since REF]
                       [--max-mutants N] [--part I/K] [--ci] [FILE...]
"""

import argparse
import contextlib
import dataclasses
import difflib
import hashlib
import json
import os
import platform
import queue
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EQUIVALENT = os.path.join(ROOT, "tools", "mutants_equivalent.txt")
CPU_ONLY = os.path.join(ROOT, "tools", "mutants_cpu.txt")


# ---------------------------------------------------------------------------------------------
# Where mutants may go: code only, never comments, literals' text, preprocessor lines or
# compile-time checks.


def mask(text):
    """text with comments, string and char literals, preprocessor lines and static_assert
    arguments blanked out (newlines kept), so that offsets into it are offsets into text."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    masked = "".join(out)
    for m in re.finditer(r"\bstatic_assert\s*\(", masked):
        end = closing(masked, m.end() - 1)
        if end:
            masked = masked[: m.start()] + re.sub(r"[^\n]", " ", masked[m.start() : end]) + masked[end:]
    return masked


def closing(masked, open_at):
    """Offset just past the bracket that closes the one at open_at, or None."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for k in range(open_at, len(masked)):
        ch = masked[k]
        if ch in pairs:
            stack.append(pairs[ch])
        elif ch in ")]}":
            if not stack or stack.pop() != ch:
                return None
            if not stack:
                return k + 1
    return None


@dataclasses.dataclass
class Mutant:
    file: str  # relative to the tree's root
    kind: str
    start: int
    end: int
    replacement: str
    line: int = 0
    before: str = ""  # the whole lines the mutant touches, as they stand
    after: str = ""  # the same lines mutated
    where: str = ""  # the header of the function it is in, for lines that recur elsewhere
    status: str = ""
    detail: str = ""
    seconds: list = dataclasses.field(default_factory=list)  # the build's, then each stage's
    unrepeated: list = dataclasses.field(default_factory=list)  # tests that failed only once

    def key(self):
        return (self.file, self.kind, normal(self.where), normal(self.before), normal(self.after))


def normal(snippet):
    return " ".join(snippet.split())


def has_call(expr):
    return re.search(r"[\w>\]]\s*\(", expr) is not None


def booleanish(expr):
    e = expr.strip()
    return (
        e.startswith("!")
        or re.search(r"\s(==|!=|<=|>=|<|>|&&|\|\|)\s", e) is not None
        or e in ("true", "false")
    )


COMPARISONS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
STATEMENT_KEYWORDS = {
    "return", "if", "else", "for", "while", "do", "switch", "case", "default", "break",
    "continue", "goto", "using", "namespace", "template", "typedef", "public", "private",
    "protected", "struct", "class", "enum", "union", "friend", "const", "constexpr", "static",
    "inline", "extern", "auto", "virtual", "explicit", "operator", "thread_local", "volatile",
}


def enum_values(texts):
    """Every `enum class Name { a, b }` in the sources: Name -> [a, b]."""
    values = {}
    for masked in texts:
        for m in re.finditer(r"\benum\s+class\s+(\w+)[^{;]*\{([^}]*)\}", masked):
            names = [v.split("=")[0].strip() for v in m.group(2).split(",")]
            values[m.group(1)] = [v for v in names if v]
    return values


def braces(masked):
    """Every {} pair as (open, close, kind, header): kind "function" for the body of a function
    or lambda, "block" for any other block of statements, "other" for a class, namespace, enum or
    initializer; header is the text before the { back to the previous statement's end."""
    pairs, stack = [], []
    for k, ch in enumerate(masked):
        if ch == "{":
            stack.append(k)
        elif ch == "}" and stack:
            open_at = stack.pop()
            before = masked[:open_at].rstrip()
            tail = re.search(r"\)[\s\w:&*<>,]*(->[\s\w:&*<>,]*)?$", before)
            opener = open_paren(masked, tail.start()) if tail else None
            head_end = opener if opener is not None else open_at
            head_start = max(masked.rfind(c, 0, head_end) for c in ";{}") + 1
            header = masked[head_start:open_at].strip()
            lead = masked[head_start:head_end].strip()
            if re.search(r"(^|\s)(else|do|try)$", before):
                kind = "block"
            elif opener is not None:
                word = re.search(r"(\w+)\s*$", lead)
                if word and word.group(1) in ("if", "for", "while", "switch", "catch"):
                    kind = "block"
                elif re.search(r"[=(,]\s*$", lead) and "]" not in lead:
                    kind = "other"  # a braced argument list
                else:
                    kind = "function"
            elif re.search(r"\](\s*mutable)?$", before):
                kind = "function"
            else:
                kind = "other"
            pairs.append((open_at, k, kind, header))
    return pairs


def open_paren(text, close_at):
    depth = 0
    for k in range(close_at, -1, -1):
        if text[k] == ")":
            depth += 1
        elif text[k] == "(":
            depth -= 1
            if depth == 0:
                return k
    return None


def innermost(pairs, pos, kinds):
    best = None
    for open_at, close_at, kind, header in pairs:
        if open_at < pos < close_at and (best is None or open_at > best[0]):
            best = (open_at, close_at, kind, header)
    while best and best[2] not in kinds:
        outer = None
        for pair in pairs:
            if pair[0] < best[0] and best[1] < pair[1] and (outer is None or pair[0] > outer[0]):
                outer = pair
        best = outer
    return best


def in_code(pairs, pos):
    pair = innermost(pairs, pos, ("function", "block", "other"))
    return pair is not None and pair[2] != "other"


def returns_bool(pairs, pos):
    pair = innermost(pairs, pos, ("function",))
    return pair is not None and (re.search(r"(^|\s)bool\s+[\w:~]+\s*\(", pair[3]) is not None
                                 or re.search(r"->\s*bool\b", pair[3]) is not None)


def statement_starts(masked):
    """Offsets where a statement may begin: after ; { } at bracket depth 0 within a block, and
    after the header of an if, for, while or else whose body has no braces."""
    starts = []
    depth = 0  # of ( and [
    for k, ch in enumerate(masked):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch in ";{}" and depth == 0:
            starts.append(k + 1)
    for m in re.finditer(r"\b(if|for|while)\s*\(", masked):
        end = closing(masked, m.end() - 1)
        if end:
            starts.append(end)
    for m in re.finditer(r"\belse\b", masked):
        starts.append(m.end())
    return sorted(set(starts))


def statement_at(masked, start):
    """(first, end) of a simple statement beginning at or after start, ending at its ';' at
    depth 0, or None when what follows is not one."""
    m = re.compile(r"\s*").match(masked, start)
    first = m.end()
    if first >= len(masked) or masked[first] in "{};":
        return None
    depth = 0
    for k in range(first, len(masked)):
        ch = masked[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth < 0:
                return None
        elif ch == ";" and depth == 0:
            return first, k + 1
    return None


def droppable(stmt):
    """Whether a statement is a call or an assignment whose loss the rest of the code compiles
    without: an expression statement, or a declaration marked [[maybe_unused]]."""
    s = stmt.strip()
    if s.startswith("[[maybe_unused]]"):
        return "=" in s and has_call(s)
    word = re.match(r"[A-Za-z_]\w*", s)
    if word and word.group(0) in STATEMENT_KEYWORDS:
        return False
    chain = r"(\(void\)\s*)?(::)?[A-Za-z_][\w:]*(\s*(\.|->)\s*[A-Za-z_]\w*|\s*\[[^\]]*\])*"
    return re.match(chain + r"\s*(\(|=(?!=)|\+=|-=|\|=|&=)", s) is not None


def chain_bounds(masked, at):
    """The expression around the operator at `at`, up to the first unmatched bracket, ';', ','
    '?', ':', '=' or keyword on either side, as (start, end)."""
    depth, k = 0, at - 1
    while k >= 0:
        ch = masked[k]
        if ch in ")]":
            depth += 1
        elif ch in "([":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and (ch in ";,?{}" or lone_colon(masked, k) or (
                ch == "=" and masked[k - 1] not in "=!<>" and masked[k + 1] != "=")):
            break
        elif depth == 0 and masked[k - 5 : k + 1] == "return" and not masked[k + 1].isalnum():
            break
        k -= 1
    start = k + 1
    depth, k = 0, at
    while k < len(masked):
        ch = masked[k]
        if ch in "([":
            depth += 1
        elif ch in ")]":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and (ch in ";,?{}" or lone_colon(masked, k)):
            break
        k += 1
    return start, k


def lone_colon(masked, k):
    return masked[k] == ":" and masked[k - 1] != ":" and masked[k + 1 : k + 2] != ":"


def split_top(masked, start, end, op):
    """The operands of the `op` chain spanning [start, end) at depth 0, as (start, end) pairs."""
    parts, depth, k, last = [], 0, start, start
    while k < end:
        ch = masked[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0 and masked.startswith(op, k):
            parts.append((last, k))
            last = k + len(op)
            k += len(op)
            continue
        k += 1
    parts.append((last, end))
    return parts


def shifted(literal, by):
    m = re.fullmatch(r"(0[xX])([0-9a-fA-F]+)([uUlL]*)", literal)
    if m:
        value = int(m.group(2), 16) + by
        digits = format(value, "x" if m.group(2).islower() or m.group(2).isdigit() else "X")
        return m.group(1) + digits.rjust(len(m.group(2)), "0") + m.group(3) if value >= 0 else None
    m = re.fullmatch(r"(0[0-7]+)([uUlL]*)", literal)
    if m:
        value = int(m.group(1), 8) + by
        return "0" + format(value, "o") + m.group(2) if value >= 0 else None
    m = re.fullmatch(r"([0-9]+)([uUlL]*)", literal)
    value = int(m.group(1)) + by
    return str(value) + m.group(2) if value >= 0 else None


def mutants_of(path, text, enums):
    masked = mask(text)
    pairs = braces(masked)
    found = []

    def add(kind, start, end, replacement):
        found.append(Mutant(path, kind, start, end, replacement))

    for m in re.finditer(r"(?<= )(<=|>=|==|!=|<|>)(?= )", masked):
        add("compare", m.start(), m.end(), COMPARISONS[m.group(1)])

    for m in re.finditer(r"\bif\s*\(", masked):
        end = closing(masked, m.end() - 1)
        if not end:
            continue
        cond = text[m.end() : end - 1]
        if has_call(masked[m.end() : end - 1]):
            add("if", m.end(), end - 1, f"(static_cast<void>({cond}), false)")
        else:
            add("if", m.end(), end - 1, "false")

    chains = set()
    for m in re.finditer(r"&&|\|\|", masked):
        start, end = chain_bounds(masked, m.start())
        op = "||" if len(split_top(masked, start, end, "||")) > 1 else "&&"
        chains.add((start, end, op))
    for start, end, op in sorted(chains):
        parts = split_top(masked, start, end, op)
        if len(parts) < 2:
            continue
        neutral = "false" if op == "||" else "true"
        for i, (a, b) in enumerate(parts):
            operand = text[a:b].strip()
            if has_call(masked[a:b]):
                pieces = [text[x:y].strip() for x, y in parts]
                pieces[i] = f"(static_cast<void>({operand}), {neutral})"
            else:
                pieces = [text[x:y].strip() for j, (x, y) in enumerate(parts) if j != i]
            lead = text[start:end][: len(text[start:end]) - len(text[start:end].lstrip())]
            trail = text[start:end][len(text[start:end].rstrip()) :]
            add("operand", start, end, lead + f" {op} ".join(pieces) + trail)

    for m in re.finditer(r"\breturn\b([^;]*);", masked):
        a, b = m.start(1), m.end(1)
        expr = text[a:b].strip()
        lead = text[a:b][: len(text[a:b]) - len(text[a:b].lstrip())]
        if expr in ("true", "false"):
            add("return", a, b, lead + ("false" if expr == "true" else "true"))
        elif expr in ("-1", "0"):
            add("return", a, b, lead + ("0" if expr == "-1" else "-1"))
        elif re.fullmatch(r"(\w+::)*(\w+)::(\w+)", expr) and expr.split("::")[-2] in enums:
            values = enums[expr.split("::")[-2]]
            name = expr.split("::")[-1]
            if name in values and len(values) > 1:
                other = values[(values.index(name) + 1) % len(values)]
                add("return", a, b, lead + expr[: -len(name)] + other)
        elif expr and returns_bool(pairs, a) and booleanish(masked[a:b]):
            for value in ("true", "false"):
                if has_call(masked[a:b]):
                    add("return", a, b, lead + f"(static_cast<void>({expr}), {value})")
                else:
                    add("return", a, b, lead + value)

    literal = r"(?<![\w.'])(0[xX][0-9a-fA-F]+|[0-9]+)([uUlL]*)(?![\w.'])"
    for m in re.finditer(literal, masked):
        if re.search(r"\)\s*(const\s*)?=\s*$", masked[: m.start()]):
            continue  # "= 0" makes a function pure, which no build would take as a value
        for by in (1, -1):
            new = shifted(m.group(0), by)
            if new is not None:
                add("constant", m.start(), m.end(), new)

    for start in statement_starts(masked):
        stmt = statement_at(masked, start)
        if stmt and in_code(pairs, stmt[0]) and droppable(masked[stmt[0] : stmt[1] - 1]):
            add("drop", stmt[0], stmt[1], "{}")

    # Only one mutant for each different mutated file.
    unique, seen = [], set()
    for mut in sorted(found, key=lambda x: (x.start, x.end, x.kind)):
        mutated = text[: mut.start] + mut.replacement + text[mut.end :]
        if mutated == text or mutated in seen:
            continue
        seen.add(mutated)
        describe(mut, text)
        function = innermost(pairs, mut.start, ("function",))
        if function:
            mut.where = normal(function[3])
        unique.append(mut)
    return unique


def describe(mut, text):
    line_start = text.rfind("\n", 0, mut.start) + 1
    line_end = text.find("\n", mut.end)
    line_end = len(text) if line_end < 0 else line_end
    mut.line = text.count("\n", 0, mut.start) + 1
    mut.before = text[line_start:line_end]
    mut.after = text[line_start : mut.start] + mut.replacement + text[mut.end : line_end]


def diff(mut):
    lines = difflib.unified_diff(mut.before.splitlines(), mut.after.splitlines(), lineterm="", n=0)
    return "\n".join("    " + l for l in list(lines)[3:])


# ---------------------------------------------------------------------------------------------
# The table of equivalent mutants.


def table_blocks(path):
    """The blocks of one of the tables in tools/: a first line of words ('FILE KIND', or 'FILE'),
    then 'in: FUNCTION', '- LINE'..., '+ LINE'..., 'under: PRESET...', 'cpu: MACHINE FEATURE...'
    and 'why: ...', each but the first optional, a 'why:' going on over indented lines."""
    if not os.path.exists(path):
        return
    block = None
    for raw in open(path, encoding="utf-8"):
        line = raw.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("in: "):
            block["in"] = line[4:]
        elif line.startswith("- ") or line == "-":
            block["-"].append(line[2:])
        elif line.startswith("+ ") or line == "+":
            block["+"].append(line[2:])
        elif line.startswith("under: "):
            block["under"] = line[7:].split()
        elif line.startswith("cpu: "):
            block["cpu"] = line[5:].split()
        elif line.startswith("why: "):
            block["why"] = line[5:]
        elif line.startswith("  ") and block and block["why"]:
            block["why"] += " " + line.strip()
        else:
            if block:
                yield block
            block = {"head": line.split(), "in": "", "-": [], "+": [], "under": [], "cpu": [],
                     "why": ""}
    if block:
        yield block


def read_equivalents(path):
    """{key: (reason, presets)} from the table of equivalent mutants: blocks of 'FILE KIND',
    'in: FUNCTION', '- LINE'..., '+ LINE'..., an optional 'under: PRESET...' and 'why: ...'. An
    entry with presets holds only for runs of those presets."""
    table = {}
    for block in table_blocks(path):
        if not block["why"]:
            continue
        file, kind = block["head"]
        key = (file, kind, normal(block["in"]), normal("\n".join(block["-"])),
               normal("\n".join(block["+"])))
        # The same mutant may be listed once for each preset that cannot kill it.
        if key in table:
            reason, presets = table[key]
            both = [] if not presets or not block["under"] else presets + block["under"]
            table[key] = (reason + "; " + block["why"], both)
        else:
            table[key] = (block["why"], block["under"])
    return table


def read_cpu_only(path):
    """[(file, function, machine, features, reason)] from the table of code whose outcome only a
    CPU with some features shows: blocks of 'FILE', 'in: FUNCTION', 'cpu: MACHINE FEATURE...'
    and 'why: ...'. MACHINE is a pattern for platform.machine(); the features are named as
    /proc/cpuinfo names them."""
    return [(b["head"][0], normal(b["in"]), b["cpu"][0], b["cpu"][1:], b["why"])
            for b in table_blocks(path) if len(b["cpu"]) > 1 and b["why"]]


def native_preset(name):
    """Whether the preset's tests run on this machine's own CPU: no toolchain file for another
    architecture or system, whose tests run under qemu or wine, on a CPU of the emulator's."""
    presets = {p["name"]: p for p in json.load(open(os.path.join(ROOT, "CMakePresets.json")))
               ["configurePresets"]}
    while name:
        preset = presets[name]
        if "toolchainFile" in preset:
            return False
        parents = preset.get("inherits", [])
        name = parents if isinstance(parents, str) else (parents[0] if parents else None)
    return True


def cpu_features():
    """The features of the CPU this run is on, as the kernel reports them in /proc/cpuinfo (its
    'flags' on x86, 'Features' on ARM, ...), or None where it cannot tell."""
    try:
        text = open("/proc/cpuinfo", encoding="utf-8").read()
    except OSError:
        return None
    found = re.search(r"^(?:flags|Features|features|isa)\s*:(.*)$", text, re.M)
    return set(found.group(1).split()) if found else None


def not_here(mut, regions, features):
    """Why the mutant cannot be seen on this CPU: the features its code needs that this CPU
    lacks, or None when this CPU has them all (or the run cannot tell), so that a survivor is
    only ever set aside where no test run here could kill it."""
    if features is None:
        return None
    for file, function, machine, needs, reason in regions:
        if file == mut.file and function == normal(mut.where) and \
                re.fullmatch(machine, platform.machine()):
            lacking = [f for f in needs if f not in features]
            if lacking:
                return f"needs {' '.join(lacking)}, which this CPU lacks: {reason}"
    return None


def table_entry(mut):
    out = [f"{mut.file} {mut.kind}"]
    if mut.where:
        out.append("in: " + mut.where)
    out += ["- " + l.strip() for l in mut.before.splitlines()]
    out += ["+ " + l.strip() for l in mut.after.splitlines()]
    out.append("why: ")
    return "\n".join(out)


# ---------------------------------------------------------------------------------------------
# Scratch trees.


# No file a test writes comes near this; a mutant that writes for ever (a loop that no longer
# advances) fails its tests at this size instead of filling the disk or /dev/shm. A soft limit
# only: the 32-bit builds' Offsets test lifts it to make its sparse input past 2 GiB, whose
# listing goes to a FIFO (tests/large_test.cpp).
FILE_SIZE_LIMIT = 64 << 20


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, resource.RLIM_INFINITY))


class Stopped(Exception):
    """The run was told to stop (a signal): every command under way has been killed."""


stopped_by = []  # the signal that stopped the run, once one has
# Readable once a signal has come: wakes every run() waiting on a command, in any thread.
wake_read, wake_write = os.pipe()


def on_signal(signum, _frame):
    if not stopped_by:
        stopped_by.append(signum)
        os.write(wake_write, b"\0")


def run(cmd, cwd, timeout=None, limited=False, env=None):
    """(exit status, output); status None when it ran out of time. Raises Stopped when the run
    is told to stop, before or while the command runs. A limited command may write no file larger
    than FILE_SIZE_LIMIT."""
    if stopped_by:
        raise Stopped
    # Into an unnamed file, not a pipe: a process the command leaves behind cannot hold it open.
    with tempfile.TemporaryFile() as output:
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=output, stderr=subprocess.STDOUT, env=env,
                                start_new_session=True,
                                preexec_fn=limit_file_size if limited else None)
        pidfd = os.pidfd_open(proc.pid)
        try:
            ended = pidfd in select.select([pidfd, wake_read], [], [], timeout)[0]
        finally:
            kill_session(proc.pid, cwd)
            proc.wait()
            os.close(pidfd)
        if stopped_by:
            raise Stopped
        output.seek(0)
        return proc.returncode if ended else None, output.read().decode(errors="replace")


def kill_session(sid, tree):
    """Kills every process of the session sid, and every one running a program of the scratch
    tree or naming a file in it, until none is left. Whatever a command started goes with it,
    however it ended: ctest kills a test out of its time but not what the test started (a hung
    hextext under load.sh), ninja puts each compiler in a process group of its own, and a test
    that gives hextext-tree a terminal starts it through script(1) in a session of its own (a
    mutant spinning there would outlive the run). The session's leader, not reaped until after
    this, keeps its id from being taken by another."""
    inside = os.path.join(os.path.realpath(tree), "")
    while True:
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and of_the_run(entry, sid, inside):
                found.append(int(entry))
        if not found:
            return
        for pid in found:
            try:
                pidfd = os.pidfd_open(pid)
            except ProcessLookupError:
                continue
            try:
                # The pid may have passed to another process since the scan: the signal goes
                # through a pidfd, opened before the check that its process is of the session.
                if of_the_run(str(pid), sid, inside):
                    signal.pidfd_send_signal(pidfd, signal.SIGKILL)
            except ProcessLookupError:
                pass
            finally:
                os.close(pidfd)
        time.sleep(0.01)


def of_the_run(pid, sid, inside):
    """Whether a live process is of the session sid, or runs a program in the directory inside
    (ending in a slash) or names a file there in its arguments (a program under qemu-user, Node
    or a shell)."""
    session = session_of(pid)
    if session is None or session == sid:
        return session is not None
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().decode(errors="replace").split("\0")
    except OSError:
        return False
    return any(w.startswith(inside) for w in [exe, *words])


def session_of(pid):
    """The session id of a live process, None for one gone or ended (a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    state, _, _, session = stat[stat.rfind(")") + 2 :].split()[:4]
    return None if state in "ZX" else int(session)


def side_by_side(target, items):
    """target(item) for every item, each in a thread of its own, until all have returned. Raises
    Stopped once they have if the run was told to stop."""
    def guarded(item):
        with contextlib.suppress(Stopped):
            target(item)

    threads = [threading.Thread(target=guarded, args=(item,)) for item in items]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if stopped_by:
        raise Stopped


def remove(base):
    """Removes base whole. A process killed a moment ago may still be ending, and writing: the
    removal tries again a moment later."""
    for _ in range(3):
        shutil.rmtree(base, ignore_errors=True)
        if not os.path.exists(base):
            return
        time.sleep(1)
    print(f"could not remove {base}", flush=True)


def sources_in(folder):
    """The C++ files under folder, its subfolders included, relative to the tree's root."""
    found = []
    for d, _, names in os.walk(os.path.join(ROOT, folder)):
        found += [os.path.relpath(os.path.join(d, n), ROOT) for n in names
                  if n.endswith((".cpp", ".h"))]
    return sorted(found)


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=ROOT, check=True, capture_output=True).stdout.decode()
    return [f for f in out.split("\0") if f and os.path.isfile(os.path.join(ROOT, f))]


class Tree:
    def __init__(self, base, index, preset, configure_args):
        self.path = os.path.join(base, f"tree{index}")
        self.preset = preset
        self.build = os.path.join(self.path, "build", preset)
        self.configure_args = configure_args
        self.current = None  # (file, original text) now mutated in this tree
        # TMPDIR for all it runs. A test killed for its time leaves its temporary files behind:
        # they go after each mutant.
        self.tmp = os.path.join(base, f"tmp{index}")

    def run(self, cmd, timeout=None, limited=False):
        return run(cmd, self.path, timeout, limited, env=dict(os.environ, TMPDIR=self.tmp))

    def empty_tmp(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp, exist_ok=True)

    def make(self, files):
        os.makedirs(self.tmp)
        for f in files:
            dst = os.path.join(self.path, f)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, f), dst)
        # No benchmarks to relink after each mutant; a tenth of load.sh's files, as many suites
        # run at once (the mutants it would catch need only a few runs side by side); no recipes
        # on many hosts, which start namespaces and sshds for a minute and more to run the
        # program the other tests run. (Not ctest's -LE: on the command line it takes the place
        # of the test preset's own exclusion of the large tests.)
        status, out = self.run(["cmake", "--preset", self.preset, "-DHEXTEXT_BENCH=OFF",
                                "-DHEXTEXT_LOAD_FILES=200", "-DHEXTEXT_HOSTS_TESTS=OFF"]
                               + self.configure_args)
        if status == 0:
            status, out = self.run(["cmake", "--build", "--preset", self.preset])
        if status != 0:
            # In a thread of its own, where an exception would end it without a word.
            print(f"the unmutated tree does not build in {self.path}:\n{out}", flush=True)
            return
        self.objects = self.hash_objects()

    def hash_objects(self):
        hashes = {}
        for d, _, names in os.walk(self.build):
            for name in names:
                if name.endswith((".o", ".obj")):
                    p = os.path.join(d, name)
                    with open(p, "rb") as f:
                        hashes[p] = hashlib.sha256(f.read()).hexdigest()
        return hashes

    def restore(self):
        if self.current:
            file, original = self.current
            with open(os.path.join(self.path, file), "w", encoding="utf-8") as f:
                f.write(original)
            self.current = None

    def apply(self, mut, text):
        if self.current and self.current[0] != mut.file:
            self.restore()
        self.current = (mut.file, text)
        with open(os.path.join(self.path, mut.file), "w", encoding="utf-8") as f:
            f.write(text[: mut.start] + mut.replacement + text[mut.end :])

    def ctest(self, selection, timeout, per_test):
        cmd = ["ctest", "--preset", self.preset, "--stop-on-failure", "--timeout", str(per_test)]
        return self.run(cmd + selection, timeout=timeout, limited=True)


def name_regex(names):
    """A CMake regular expression matching exactly these test names."""
    def literal(name):
        return "".join(c if c.isalnum() or c in " _-/#=" else f"[{c}]" for c in name)
    return "^(" + "|".join(literal(n) for n in names) + ")$"


def failed_tests(out):
    names = re.findall(r"^\s*\d+ - (.*?) \((?:Failed|Timeout|SEGFAULT|ILLEGAL|NUMERICAL|BUS_ERROR|"
                       r"Subprocess aborted|Exception|Child aborted|Not Run)[^)]*\)", out, re.M)
    return names


def test_plan(tree, slow_seconds):
    """The preset's tests in two stages, as ctest selections: the quick ones, then the slow ones,
    from one full run of the unmutated tree, which must pass. Also the slowest quick test's time,
    the quick stage's total and the slowest test's, and how long the run took."""
    junit = os.path.join(tree.path, "baseline.xml")
    start = time.monotonic()
    status, out = tree.run(["ctest", "--preset", tree.preset, "--output-junit", junit])
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"the unmutated tree fails its tests:\n{out}")
    times = {c.get("name"): float(c.get("time", 0)) for c in ET.parse(junit).iter("testcase")
             if c.get("status") != "notrun"}
    slow = sorted(n for n, t in times.items() if t >= slow_seconds)
    quick = [t for n, t in times.items() if t < slow_seconds]
    stages = []
    if quick:
        stages.append((["-E", name_regex(slow)] if slow else [], sum(quick)))
    if slow:
        stages.append((["-R", name_regex(slow)], max(times[n] for n in slow)))
    return stages, max(quick or [0]), elapsed


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help="sources to mutate (default: every file in src/)")
    # Any configure preset of the tree: release, windows, or a cross preset, whose tests run
    # under qemu. A cross preset that needs another Debian release's compilers runs the whole
    # mutation run inside that release's chroot (docs/building.md).
    presets = [p["name"] for p in json.load(open(os.path.join(ROOT, "CMakePresets.json")))
               ["configurePresets"] if not p.get("hidden") and p["name"] != "package"]
    parser.add_argument("--preset", default="release", choices=presets)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="mutants tested side by side, one scratch tree each")
    parser.add_argument("--changed-since", metavar="REF",
                        help="only the files of src/ changed since the merge base with REF")
    parser.add_argument("--ci", action="store_true",
                        help="exit 1 when a mutant survives that the table does not list")
    parser.add_argument("--max-mutants", type=int, metavar="N",
                        help="test at most N mutants: one part of them, by the commit")
    parser.add_argument("--part", metavar="I/K",
                        help="test the Ith of K parts of the mutants (from 1), whatever their count")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--keep", action="store_true", help="keep the scratch trees")
    parser.add_argument("--log", help="write every mutant, its outcome and its times to LOG")
    parser.add_argument("--timeout", type=int,
                        help="seconds a test may take (default: ten times the slowest quick one's)")
    args = parser.parse_args()

    if args.files:
        files = [os.path.relpath(os.path.abspath(f), ROOT) for f in args.files]
    else:
        files = sources_in("src")
    if args.changed_since:
        base = subprocess.run(["git", "merge-base", args.changed_since, "HEAD"], cwd=ROOT,
                              capture_output=True, text=True)
        if base.returncode != 0:
            print(f"no merge base with {args.changed_since}: every file of src/ is mutated")
        else:
            changed = subprocess.run(["git", "diff", "--name-only", base.stdout.strip(), "--",
                                      "src"], cwd=ROOT, check=True, capture_output=True,
                                     text=True).stdout.split()
            files = [f for f in files if f in changed]

    texts = {f: open(os.path.join(ROOT, f), encoding="utf-8").read() for f in files}
    all_src = [open(os.path.join(ROOT, f), encoding="utf-8").read() for f in sources_in("src")]
    enums = enum_values([mask(t) for t in all_src])
    mutants = [m for f in files for m in mutants_of(f, texts[f], enums)]
    if args.list:
        for m in mutants:
            print(f"{m.file}:{m.line}: {m.kind}")
            print(diff(m))
        print(f"{len(mutants)} mutants")
        return 0
    if not mutants:
        print("no mutants: no file of src/ to mutate")
        return 0

    started = time.monotonic()
    configure_args = []
    if args.preset == "windows":
        # The Windows listings are compared with the Linux build's: the unmutated one.
        linux = os.path.join(ROOT, "build", "release", "hextext")
        if not os.path.exists(linux):
            raise SystemExit("the windows run compares with build/release/hextext: build it first "
                             "(cmake --workflow --preset release)")
        configure_args.append(f"-DHEXTEXT_LINUX_BINARY={linux}")
    if args.preset == "wasm":
        # The module runs the native build's end-to-end suite and is compared with its program:
        # the unmutated one of this tree, not the scratch tree's, which has no native build.
        native = os.path.join(ROOT, "build", "release")
        if not all(os.path.exists(os.path.join(native, f)) for f in ("hextext", "tests/hextext_test")):
            raise SystemExit("the wasm run takes build/release's hextext and tests/hextext_test: "
                             "build them first (cmake --workflow --preset release)")
        configure_args.append(f"-DHEXTEXT_NATIVE_BUILD={native}")
    # Ctrl-C, a hang-up or a kill (as CI cancels a job) stops every command and lets the scratch
    # trees go below, with nothing left writing into them.
    handled = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    previous = {s: signal.signal(s, on_signal) for s in handled}
    base = tempfile.mkdtemp(prefix="hextext-mutate-")
    jobs = max(1, min(args.jobs, len(mutants)))
    trees = [Tree(base, i, args.preset, configure_args) for i in range(jobs)]
    sources = tracked_files()
    done = [0]
    try:
        side_by_side(lambda t: t.make(sources), trees)
        if any(not hasattr(t, "objects") for t in trees):
            return 2
        # Sources this preset does not compile cannot be mutated through it.
        compiled = {os.path.relpath(e["file"], trees[0].path)
                    for e in json.load(open(os.path.join(trees[0].build,
                                                         "compile_commands.json")))}
        skipped = sorted({m.file for m in mutants if m.file.endswith(".cpp")
                          and m.file not in compiled})
        mutants = [m for m in mutants if m.file not in skipped]
        mutants, part = part_of(mutants, args)
        # Every tree runs one test first, so that its set-up (a wine prefix, qemu's first start)
        # is neither timed in the plan below nor counted against a mutant.
        side_by_side(lambda t: t.run(["ctest", "--preset", t.preset, "-I", "1,1"]), trees)
        stages, slowest_quick, base_time = test_plan(trees[0], 2.0)
        # A hung test is killed after ten times the slowest quick test's time, and a stage after
        # four times its time at least; either way the mutant is killed. Under an emulator the
        # first program after a quiet spell waits for wine's or qemu's own start, 20 s and more
        # with twelve suites at once: no less than a minute there.
        floor = 10 if args.preset == "release" else 60
        per_test = args.timeout or max(floor, round(10 * slowest_quick))
        limits = [max(60, 4 * t + per_test) for _, t in stages]
        setup = time.monotonic() - started
        print(f"{len(mutants)} mutants of {len(set(m.file for m in mutants))} files, {jobs} at a "
              f"time; set-up {setup:.0f} s, the unmutated suite {base_time:.0f} s", flush=True)

        work = queue.Queue()
        for m in sorted(mutants, key=lambda m: (m.file, m.start)):
            work.put(m)
        # The slow tests are few but large: even with fewer files (below) load.sh writes some
        # 400 MiB. Run at most four of those stages at once, whatever the jobs.
        heavy = threading.Semaphore(4)
        lock = threading.Lock()

        def stage(tree, k, selection, limit, mut):
            began = time.monotonic()
            with heavy if k > 0 else contextlib.nullcontext():
                status, out = tree.ctest(selection, limit, per_test)
            mut.seconds.append(time.monotonic() - began)
            return status, out

        def worker(tree):
            while True:
                try:
                    mut = work.get_nowait()
                except queue.Empty:
                    tree.restore()
                    return
                tree.apply(mut, texts[mut.file])
                began = time.monotonic()
                status, out = tree.run(["cmake", "--build", "--preset", tree.preset])
                mut.seconds.append(time.monotonic() - began)
                if status != 0:
                    mut.status = "no build"
                else:
                    now = tree.hash_objects()
                    if all(now.get(p) == h for p, h in tree.objects.items()):
                        mut.status = "same code"
                    else:
                        mut.status = "survived"
                        for k, ((selection, _), limit) in enumerate(zip(stages, limits)):
                            status, out = stage(tree, k, selection, limit, mut)
                            failed = failed_tests(out) if status else []
                            # A test can fail once for reasons of its emulator's own (wine
                            # starting no program under load): a kill stands only when the failed
                            # tests fail again alone. If they pass, the stage runs once more
                            # whole, for the tests its stop at the failure left out.
                            if failed:
                                again, _ = stage(tree, k, ["-R", name_regex(failed)], limit, mut)
                                if again == 0:
                                    mut.unrepeated += failed
                                    status, out = stage(tree, k, selection, limit, mut)
                            if status is None:
                                mut.status, mut.detail = "killed", "ran out of time"
                                break
                            if status != 0:
                                mut.status = "killed"
                                mut.detail = ", ".join(failed_tests(out)[:3]) or out[-300:]
                                break
                tree.empty_tmp()
                with lock:
                    done[0] += 1
                    if done[0] % 25 == 0:
                        print(f"  {done[0]}/{len(mutants)} after {time.monotonic() - started:.0f} s",
                              flush=True)

        side_by_side(worker, trees)
    except Stopped:
        pass
    finally:
        # Once begun, the removal is not cut short by a second Ctrl-C.
        for s in handled:
            signal.signal(s, signal.SIG_IGN)
        if not args.keep:
            remove(base)
        else:
            print(f"scratch trees kept in {base}")
        for s in handled:
            signal.signal(s, previous[s])

    if stopped_by:
        name = signal.Signals(stopped_by[0]).name
        print(f"stopped by {name} after {done[0]} of {len(mutants)} mutants", flush=True)
        # Ended by the signal, as the caller expects (a shell loop stops on Ctrl-C).
        signal.signal(stopped_by[0], signal.SIG_DFL)
        os.kill(os.getpid(), stopped_by[0])
        return 128 + stopped_by[0]
    status = report(mutants, skipped, args, time.monotonic() - started)
    if part:
        print(part)
    return status


def part_of(mutants, args):
    """The mutants this run tests, and a line saying which part they are and what was left, or
    None for all of them. Every Kth mutant in file order, so that each file is tried in every
    part and K runs of successive commits, over the same files, test them all."""
    if args.part:
        i, k = (int(n) for n in args.part.split("/"))
        if not 1 <= i <= k:
            raise SystemExit(f"--part {args.part}: I must be from 1 to K")
        how = "as asked"
    elif args.max_mutants and len(mutants) > args.max_mutants:
        k = -(-len(mutants) // args.max_mutants)
        count = int(subprocess.run(["git", "rev-list", "--count", "HEAD"], cwd=ROOT, check=True,
                                   capture_output=True, text=True).stdout)
        i = count % k + 1
        how = f"by the {count} commits up to HEAD, for at most {args.max_mutants} mutants"
    else:
        return mutants, None
    ordered = sorted(mutants, key=lambda m: (m.file, m.start))
    chosen = ordered[i - 1 :: k]
    # The table's entries for the mutants left out are not stale: report() leaves them alone.
    left = [m for j, m in enumerate(ordered) if j % k != i - 1]
    args.left_out = {m.key() for m in left}
    files = len({m.file for m in mutants})
    line = (f"part {i} of {k} ({how}): {len(chosen)} of the {len(mutants)} mutants of {files} "
            f"files tested, {len(left)} left for the other parts (--part I/{k}; "
            "without --max-mutants or --part all of them)")
    print(line, flush=True)
    return chosen, line


def report(mutants, skipped, args, elapsed):
    table = read_equivalents(EQUIVALENT)
    if args.log:
        with open(args.log, "w", encoding="utf-8") as log:
            for m in mutants:
                times = " ".join(f"{s:.1f}" for s in m.seconds)
                again = f" (failed once only: {', '.join(m.unrepeated)})" if m.unrepeated else ""
                log.write(f"{m.file}:{m.line}: {m.kind}: {m.status} ({times} s) {m.detail}{again}\n"
                          f"{diff(m)}\n")
    # Code that only a CPU feature this machine lacks could show: asked of this CPU, for a preset
    # whose tests run on it.
    regions = read_cpu_only(CPU_ONLY)
    features = cpu_features() if native_preset(args.preset) else None
    used = set()
    unlisted, listed, untestable = [], [], []
    for m in mutants:
        if m.status == "survived":
            reason, presets = table.get(m.key(), (None, []))
            lacking = not_here(m, regions, features)
            if reason and (not presets or args.preset in presets):
                m.status = "equivalent"
                m.detail = reason
                used.add(m.key())
                listed.append(m)
            elif lacking:
                m.status = "not here"
                m.detail = lacking
                untestable.append(m)
            else:
                unlisted.append(m)
    columns = (("killed", "killed"), ("listed", "equivalent"), ("same", "same code"),
               ("nobuild", "no build"), ("nothere", "not here"), ("survived", "survived"))
    widths = [max(5, len(c)) for c, _ in columns]
    print(f"\n{'file':28} {'mutants':>7} " +
          " ".join(f"{c:>{w}}" for (c, _), w in zip(columns, widths)))
    for f in sorted(set(m.file for m in mutants)) + [None]:
        ms = [m for m in mutants if f is None or m.file == f]
        print(f"{f or 'all':28} {len(ms):7} " +
              " ".join(f"{sum(1 for m in ms if m.status == s):{w}}"
                       for (_, s), w in zip(columns, widths)))
    for f in skipped:
        print(f"{f}: not compiled by the {args.preset} preset, not mutated")
    print(f"preset {args.preset}, {elapsed:.0f} s")
    unrepeated = [(m, t) for m in mutants for t in m.unrepeated]
    if unrepeated:
        print(f"{len(unrepeated)} test failures did not repeat when run again alone, so killed "
              "nothing:")
        for m, t in unrepeated:
            print(f"    {t} (mutant {m.file}:{m.line}: {m.kind})")
    for m in untestable:
        print(f"\nNOT TESTABLE HERE {m.file}:{m.line}: {m.kind}: {m.detail}\n{diff(m)}")
    for m in unlisted:
        print(f"\nSURVIVED {m.file}:{m.line}: {m.kind}\n{diff(m)}")
    if unlisted:
        print("\nTo list one as equivalent, add to tools/mutants_equivalent.txt (with the reason):")
        for m in unlisted:
            print("\n" + table_entry(m))
    checked = {m.file for m in mutants}
    # A listed mutant that compiles to the same code here, or does not build, is not stale.
    untested = {m.key() for m in mutants if m.status in ("same code", "no build")}
    untested |= getattr(args, "left_out", set())
    stale = [k for k, (_, presets) in table.items()
             if k[0] in checked and k not in used and k not in untested
             and (not presets or args.preset in presets)]
    for k in stale:
        print(f"\nnote: the table lists a mutant that no longer survives or exists: {k[0]} {k[1]}\n"
              f"    in: {k[2]}\n    - {k[3]}\n    + {k[4]}")
    return 1 if args.ci and unlisted else 0


if __name__ == "__main__":
    sys.exit(main())
