#!/usr/bin/env python3
"""Draws small faults into the code at random, one at a time, and reports those the tests let through.

    python3 scripts/mutants.py --folder passthru/api --count 30 --seed 7 --clones 2

Each mutant is one change on one code line (a comparison flipped, a constant off by one, a statement
deleted, a condition negated, an early return, ...), applied to a clone of the committed HEAD, built and
tested with `ctest --stop-on-failure`; the clone's file is restored after. A failing or timed-out test
catches it; a mutant that does not compile is skipped and another drawn in its place. The draw depends
only on the seed and the code, so a run repeats; results of mutants caught or skipped are kept in the
results file (by the content of the file they change) and not run again, survivors always are.
"""

import argparse
import hashlib
import json
import os
import random
import re
import subprocess
import sys
import threading
import time

FOLDERS = ["passthru/api", "passthru/channels", "passthru/device", "passthru/link", "passthru/common",
           "passthru/protocol", "sim", "config", "binding", "platform"]

COMPARISONS = {"==": "!=", "!=": "==", "<": "<=", "<=": "<", ">": ">=", ">=": ">"}
COMPARISON_RE = re.compile(r"(?<=\s)(==|!=|<=|>=|<|>)(?=\s)")
LOGICAL_RE = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
BOOL_RE = re.compile(r"\b(true|false)\b")
NUMBER_RE = re.compile(r"(?<![\w.'])(0[xX][0-9A-Fa-f]+|\d+)(?=[uUlL]*(?![\w.']))")
CONDITION_RE = re.compile(r"\b(if|while) \(")
LOG_START_RE = re.compile(r"^\s*(log_\w*|debug_log\w*|\w+\.log\w*|\w+->log\w*)\s*\(")
# A definition's first line, at the left margin: the function an early return leaves.
FUNCTION_RE = re.compile(r"^[A-Za-z_].*\(")
VOID_FUNCTION_RE = re.compile(r"^((static|inline|constexpr|virtual)\s+)*void\b|^\w+::~?\w+\(|^(\w+)::\3\(")
# A function's declaration: deleting one only stops the build.
DECLARATION_RE = re.compile(r"^(\[\[\w+\]\]\s*)?[\w:<>,]+[\s*&]+[\w:~]+\(.*\)[\w\s]*;$")
NOT_A_STATEMENT_RE = re.compile(
    r"^(return|break|continue|case|default|for|if|else|while|do|switch|using|typedef|namespace|template|"
    r"static_assert|assert|public|private|protected|friend|struct|class|enum|union|extern|\}|\{|#)\b")


def masked(line):
    """The line with its string and character literals blanked and its // comment cut off, same length."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c in "\"'":
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(c + "_" * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        if line.startswith("//", i):
            break
        out.append(c)
        i += 1
    return "".join(out)


def code_lines(text):
    """(index, original line, masked code) of each line that holds code: no comment, preprocessor line,
    or line of a logging statement."""
    result, in_block, in_log, depth = [], False, False, 0
    for index, line in enumerate(text.split("\n")):
        code = line
        if in_block:
            end = code.find("*/")
            if end < 0:
                continue
            code = " " * (end + 2) + code[end + 2:]
            in_block = False
        code = masked(code)
        start = code.find("/*")
        if start >= 0:
            end = code.find("*/", start + 2)
            if end < 0:
                in_block = True
                code = code[:start]
            else:
                code = code[:start] + " " * (end + 2 - start) + code[end + 2:]
        stripped = code.strip()
        if in_log or LOG_START_RE.match(code):
            depth += code.count("(") - code.count(")")
            in_log = not (depth <= 0 and stripped.endswith(";"))
            if not in_log:
                depth = 0
            continue
        if not stripped or stripped.startswith("#"):
            continue
        result.append((index, line, code))
    return result


def matching_paren(code, open_at):
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def line_mutants(line, code, previous, function):
    """Every mutant of one code line: (kind, new line)."""
    found = []

    def replaced(start, end, new):
        return line[:start] + new + line[end:]

    for m in COMPARISON_RE.finditer(code):
        found.append(("comparison", replaced(m.start(), m.end(), COMPARISONS[m.group(1)])))
    for m in LOGICAL_RE.finditer(code):
        found.append(("logical", replaced(m.start(), m.end(), "||" if m.group(1) == "&&" else "&&")))
    for m in BOOL_RE.finditer(code):
        found.append(("boolean", replaced(m.start(), m.end(), "false" if m.group(1) == "true" else "true")))
    for m in NUMBER_RE.finditer(code):
        text = m.group(1)
        value = int(text, 16) if text[:2] in ("0x", "0X") else int(text)
        for new in (value + 1, value - 1):
            if new < 0:
                continue
            shown = ("0x%0*X" % (len(text) - 2, new)) if text[:2] in ("0x", "0X") else str(new)
            found.append(("constant", replaced(m.start(), m.end(), shown)))
    for m in CONDITION_RE.finditer(code):
        close = matching_paren(code, m.end() - 1)
        if close > 0:
            found.append(("negated", replaced(m.end() - 1, close + 1, "(!" + line[m.end() - 1:close + 1] + ")")))
    stripped = code.strip()
    statement_start = previous is None or previous.rstrip().endswith((";", "{", "}", ":"))
    if statement_start and stripped.endswith(";") and code.count("(") == code.count(")") and \
            not NOT_A_STATEMENT_RE.match(stripped) and not DECLARATION_RE.match(stripped):
        indent = line[:len(line) - len(line.lstrip())]
        found.append(("deleted", indent + ";"))
    if function is not None and previous is not None and previous.rstrip().endswith("{") and \
            not stripped.startswith(("}", "case", "default", "else", "public", "private", "protected", "return")):
        indent = line[:len(line) - len(line.lstrip())]
        value = "" if VOID_FUNCTION_RE.match(function) else " {}"
        found.append(("early return", indent + "return" + value + ";\n" + line))
    return found


def candidates(clone, folder):
    """Every mutant of the folder, in a fixed order."""
    files = []
    for base, dirs, names in os.walk(os.path.join(clone, folder)):
        dirs.sort()
        files += [os.path.join(base, n) for n in sorted(names) if n.endswith((".cpp", ".h"))]
    found = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        digest = hashlib.sha1(text.encode()).hexdigest()[:12]
        previous = function = None
        for index, line, code in code_lines(text):
            if FUNCTION_RE.match(code) and not code.startswith(("namespace", "struct", "class", "enum", "template")):
                function = code
            for kind, new in line_mutants(line, code, previous, function):
                found.append({"file": os.path.relpath(path, clone), "line": index + 1, "kind": kind,
                              "old": line, "new": new, "digest": digest})
            previous = code
    return found


def key(m):
    return "%s:%s:%d:%s" % (m["digest"], m["file"], m["line"], m["new"])


def run(cmd, cwd, timeout=None, env=None):
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout, env=env).returncode
    except subprocess.TimeoutExpired:
        return -1


class Clone:
    def __init__(self, path, source, commit, args):
        self.path, self.args = path, args
        self.build = os.path.join(path, "build")
        if not os.path.isdir(os.path.join(path, ".git")):
            subprocess.check_call(["git", "clone", "-q", source, path])
        subprocess.check_call(["git", "-C", path, "fetch", "-q", source, commit])
        subprocess.check_call(["git", "-C", path, "checkout", "-q", "-f", "--detach", commit])
        # The builds' environment as the build scripts set it (the shared compiler cache above all).
        configure = "root=$PWD; . scripts/build-settings.sh && vz_configure build -DCMAKE_BUILD_TYPE=CI && env -0"
        settings = subprocess.check_output(["bash", "-c", configure], cwd=path).decode()
        self.env = dict(item.split("=", 1) for item in settings.split("\0") if "=" in item)
        self.env["QT_QPA_PLATFORM"] = "offscreen"

    def built(self):
        return run(["cmake", "--build", self.build, "-j", str(self.args.build_jobs)], self.path,
                   env=self.env) == 0

    def tests_pass(self):
        cmd = ["ctest", "--test-dir", self.build, "--stop-on-failure", "-j", str(self.args.test_jobs),
               "--timeout", str(self.args.test_timeout)]
        return run(cmd, self.path, timeout=self.args.suite_timeout, env=self.env) == 0

    def try_mutant(self, m):
        path = os.path.join(self.path, m["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        lines = original.split("\n")
        if lines[m["line"] - 1] != m["old"]:
            return "stale"
        lines[m["line"] - 1] = m["new"]
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            if not self.built():
                return "skipped"
            return "caught" if not self.tests_pass() else "survived"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--folder", action="append", help="folder to draw from (repeat; 'all' or none: every one)")
    parser.add_argument("--count", type=int, default=30, help="mutants tested in each folder")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--clones", type=int, default=1, help="clones testing side by side")
    parser.add_argument("--clone-prefix", default=None, help="clone folders: PREFIX1, PREFIX2, ...")
    parser.add_argument("--build-jobs", type=int, default=2)
    parser.add_argument("--test-jobs", type=int, default=3)
    parser.add_argument("--test-timeout", type=int, default=120, help="seconds a test may take")
    parser.add_argument("--suite-timeout", type=int, default=1200, help="seconds the whole suite may take")
    parser.add_argument("--results", default=None, help="JSON-lines file of results (default: in the first clone)")
    parser.add_argument("--list", action="store_true", help="only print the drawn order")
    args = parser.parse_args()

    source = subprocess.check_output(["git", "rev-parse", "--show-toplevel"],
                                     cwd=os.path.dirname(os.path.abspath(__file__)), text=True).strip()
    commit = subprocess.check_output(["git", "-C", source, "rev-parse", "HEAD"], text=True).strip()
    folders = FOLDERS if not args.folder or "all" in args.folder else args.folder
    prefix = args.clone_prefix or os.path.join(os.path.dirname(source), os.path.basename(source) + "-run")

    if args.list:
        for folder in folders:
            pool = candidates(source, folder)
            random.Random("%d:%s" % (args.seed, folder)).shuffle(pool)
            for m in pool[:args.count]:
                print("%s:%d %s: %s  ->  %s" % (m["file"], m["line"], m["kind"], m["old"].strip(),
                                                 m["new"].strip().replace("\n", " ")))
        return 0

    clones = [Clone(prefix + str(i + 1), source, commit, args) for i in range(args.clones)]
    results_path = args.results or os.path.join(clones[0].path, "mutants-results.jsonl")
    known = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            for line in f:
                r = json.loads(line)
                known[r["key"]] = r["result"]
    print("building %d clone(s) of %s and running the suite once" % (len(clones), commit[:10]), flush=True)
    for c in clones:
        if not c.built() or not c.tests_pass():
            print("%s: the unchanged code does not build or pass its tests" % c.path, file=sys.stderr)
            return 2

    lock = threading.Lock()
    survivors, table = [], []
    for folder in folders:
        pool = candidates(clones[0].path, folder)
        random.Random("%d:%s" % (args.seed, folder)).shuffle(pool)
        outcome = {}
        state = {"next": 0, "counted": 0}

        def worker(clone):
            while True:
                with lock:
                    if state["counted"] >= args.count or state["next"] >= len(pool):
                        return
                    i = state["next"]
                    state["next"] += 1
                m = pool[i]
                result = known.get(key(m))
                if result not in ("caught", "skipped", "stale"):
                    started = time.time()
                    result = clone.try_mutant(m)
                    with lock:
                        with open(results_path, "a") as f:
                            f.write(json.dumps({"key": key(m), "result": result, "file": m["file"],
                                                "line": m["line"], "kind": m["kind"], "seed": args.seed,
                                                "new": m["new"]}) + "\n")
                    print("  %-8s %s:%d %s (%.0fs)" % (result, m["file"], m["line"], m["kind"],
                                                      time.time() - started), flush=True)
                with lock:
                    outcome[i] = result
                    if result in ("caught", "survived"):
                        state["counted"] += 1

        print("%s: %d possible mutants, seed %d" % (folder, len(pool), args.seed), flush=True)
        threads = [threading.Thread(target=worker, args=(c,)) for c in clones]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The first COUNT tested in the drawn order, whichever clone finished first.
        counted = [i for i in sorted(outcome) if outcome[i] in ("caught", "survived")][:args.count]
        caught = sum(1 for i in counted if outcome[i] == "caught")
        skipped = sum(1 for i in outcome if i <= (counted[-1] if counted else -1) and outcome[i] == "skipped")
        table.append((folder, len(counted), caught, len(counted) - caught, skipped))
        survivors += [pool[i] for i in counted if outcome[i] == "survived"]

    print("\n%-20s %6s %6s %8s %8s" % ("folder", "drawn", "caught", "survived", "skipped"))
    for row in table:
        print("%-20s %6d %6d %8d %8d" % row)
    if survivors:
        print("\nsurvivors (seed %d):" % args.seed)
        for m in survivors:
            print("%s:%d %s\n  - %s\n  + %s" % (m["file"], m["line"], m["kind"], m["old"].strip(),
                                             m["new"].strip().replace("\n", "\n    ")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
