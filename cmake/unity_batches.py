#!/usr/bin/env python3
"""Splits one target's sources into unity batches (see UnityBuild.cmake).

Two sources share a batch only when neither can find something the other declares for
itself: a name declared in an anonymous namespace, `static` at namespace scope (in a test
file, any namespace-scope name), or a macro the file defines. A file finds such a name when
it or a project header it includes names it unqualified, or qualified by a namespace the
declaring file opens; a member access (`x.name`, `p->name`) finds none, a macro is found
by every word. A namespace nested in another (velkaro::director::test), opened by a file or
by a project header it includes, keeps apart the files whose code in the outer namespace
names a namespace of that name as a qualifier without seeing the nested one. Going by every
such use, not only by declarations, keeps a file-local helper from silently hiding or
overloading a function the other file calls.

A `using namespace` at namespace scope stays in force in the files after it, so the files of
a batch are ordered by their directives, each having those of the files before it, and two
files whose directives are not so ordered stay apart (see using_directives). Sources that
include X11 (whose headers define macros such as `None` and `Status`) are compiled alone,
and so are sources that place a variable in a named section.

usage: unity_batches.py BATCH_SIZE INCLUDE_DIR... -- SOURCE...
  prints one line per batch: the sources separated by ';'
usage: unity_batches.py --plan BATCH_SIZE REQUESTS MANIFEST INCLUDE_DIR...
  batches many groups of sources in one run (a group: one target's sources that share
  their compile options). REQUESTS has a line per group: its key, a tab, its sources
  separated by "|"; prints a line per batch: the group's key, a tab, the sources separated
  by "|". Writes MANIFEST, each source's modification time and size as they were read.
usage: unity_batches.py --check STAMP RECONFIGURE [--manifest MANIFEST] INCLUDE_DIR... -- BATCH...
  (each batch its sources separated by "|") checks that the sources of each batch still
  keep apart; when one does not, touches RECONFIGURE (a file CMake depends on, so the next
  build chooses new batches) and fails. Writes STAMP when all is well. With a MANIFEST,
  sources that are as they were when the batches were chosen need no second reading.
"""
import os
import re
import sys

WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)", re.M)
UNDEF = re.compile(r"^\s*#\s*undef\s+([A-Za-z_][A-Za-z0-9_]*)", re.M)
POISON = re.compile(r"^(X11/|gdk/gdkx)")
# A variable placed in a named section (such as .init_array) clashes with the section
# flags the compiler gives the same section for the other files' globals.
OWN_SECTION = re.compile(r"\bsection\s*\(")
NAMESPACE_USE = re.compile(r"\b(?:using\s+namespace|namespace\s+\w+\s*=)\s*(?:::\s*)?([A-Za-z_]\w*)")
KEYWORDS = {
    "const", "constexpr", "constinit", "static", "inline", "struct", "class", "enum", "union",
    "using", "typedef", "template", "typename", "auto", "void", "int", "bool", "double",
    "float", "char", "long", "unsigned", "signed", "short", "namespace", "thread_local",
    "extern", "std", "operator", "noexcept", "override", "final", "return", "if", "for",
    "while", "switch", "case", "default", "public", "private", "protected", "volatile",
}


def strip_comments_and_strings(text):
    text = re.sub(r'R"([^(\s]*)\((.|\n)*?\)\1"', '""', text)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*(.|\n)*?\*/", "", text)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", "''", text)
    return text


def declared_name(stmt):
    """The name a namespace-scope declaration introduces, or None."""
    stmt = re.sub(r"^\s*(\[\[.*?\]\]\s*)+", "", stmt).strip()
    m = re.match(r"(?:template\s*<.*?>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+([A-Za-z_]\w*)", stmt, re.S)
    if m:
        return m.group(1)
    m = re.match(r"using\s+([A-Za-z_]\w*)\s*=", stmt)
    if m:
        return m.group(1)
    if re.match(r"namespace\s+[A-Za-z_]\w*\s*=", stmt):
        return None  # an alias: the same alias twice is allowed (see namespace_aliases)
    m = re.match(r"([A-Z][A-Z0-9_]*)\s*\(\s*([A-Za-z_]\w*)?", stmt)
    if m:
        # A macro's use: GoogleTest's declare test cases (suites are shared between files);
        # others, such as VK_PROTECTED_TEXT(kName, ...), declare their first argument.
        if re.match(r"(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|GTEST_|MOCK_)", m.group(1)):
            return None
        return m.group(2)
    # A function or variable: the last word before the first '(' , '=', '{', '[' or ';'.
    head = re.split(r"[(={\[;]", stmt, 1)[0]
    words = [w for w in WORD.findall(head) if w not in KEYWORDS]
    return words[-1] if words else None


def declared_names(stmt):
    """The names a namespace-scope declaration introduces: declared_name's, and those after
    the first in a declaration of several variables (`constexpr int kA = 1, kB = 2;`)."""
    first = declared_name(stmt)
    if not first:
        return set()
    names = {first}
    cut = re.search(r"[(={\[;]", stmt)
    if cut and cut.group(0) == "(":
        return names  # a function (or a variable initialised in parentheses)
    # The declarators after the first: split at the commas outside brackets.
    depth, piece, pieces = 0, [], []
    for ch in stmt[cut.start():] if cut else "":
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            pieces.append("".join(piece))
            piece = []
        else:
            piece.append(ch)
    pieces.append("".join(piece))
    for p in pieces[1:]:
        m = re.match(r"\s*[*&\s]*([A-Za-z_]\w*)\s*(=|\[|\{|$)", p)
        if m:
            names.add(m.group(1))
    return names


def local_names(text, everything=False):
    """Names declared in anonymous namespaces, `static` at namespace scope, and file-scope
    aliases outside any namespace."""
    names = set()
    text = re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", "", text, flags=re.M)
    # Walk the braces, tracking which blocks are namespaces (and which anonymous).
    stack = []  # one entry per open brace: 'anon', 'ns' or 'other'
    stmt_start = 0
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c in "{};":
            stmt = text[stmt_start:i]
            in_ns_scope = all(s in ("anon", "ns") for s in stack)
            in_anon = "anon" in stack
            if in_ns_scope:
                s = stmt
                if c == "{" and re.match(r"(inline\s+)?namespace\s*$", s.strip()):
                    stack.append("anon")
                    stmt_start = i + 1
                    i += 1
                    continue
                if c == "{" and re.match(r"(inline\s+)?namespace\s+[\w:]+\s*$", s.strip()):
                    stack.append("ns")
                    stmt_start = i + 1
                    i += 1
                    continue
                if c == "{" and re.match(r'extern\s*""\s*$', s.strip()):
                    stack.append("ns")
                    stmt_start = i + 1
                    i += 1
                    continue
                if s.strip() and (c != "}"):
                    st = s.strip()
                    is_static = re.match(r"(template\s*<.*?>\s*)?static\b", st, re.S) is not None
                    is_alias = re.match(r"(using\s+\w+\s*=|namespace\s+\w+\s*=|typedef\b)", st) is not None
                    if re.match(r"using\s+(namespace\b|[\w:]+\s*$)", st):
                        stmt_start = i + 1
                        i += 1
                        continue  # using-directives and -declarations name no new thing
                    is_const = re.match(r"(constexpr|const|constinit)\b", st) is not None
                    if in_anon or is_static or is_alias or is_const or everything:
                        names |= declared_names(st[len("static"):] if st.startswith("static") else st)
                        if st.startswith("typedef"):
                            words = WORD.findall(st)
                            if words:
                                names.add(words[-1])
            if c == "{":
                stack.append("other")
            elif c == "}":
                if stack:
                    stack.pop()
            stmt_start = i + 1
        i += 1
    return names


def namespaces(text):
    """The namespaces a file opens, each as the path of its names (velkaro, director,
    test). A nested one hides what its name stands for elsewhere: code in velkaro::director
    that names `test::x` of another file would find velkaro::director::test first."""
    paths = set()
    stack = []
    for m in re.finditer(r"\bnamespace\s+([\w:]+)\s*\{|\bnamespace\s*\{|[{}]", text):
        tok = m.group(0)
        if tok.startswith("namespace"):
            parts = m.group(1).split("::") if m.group(1) else []
            base = stack[-1] if stack and stack[-1] is not None else ()
            path = base + tuple(parts)
            stack.append(path)
            for i in range(len(path)):
                paths.add(path[: i + 1])
        elif tok == "{":
            stack.append(stack[-1] if stack else None)
        elif stack:
            stack.pop()
    return paths


def using_directives(text):
    """The namespaces a file brings in with `using namespace` at namespace scope (the
    literals' aside). Such a directive stays in force in the files after it in a batch,
    where the names it brings in could silently take part in overload resolution, so only
    files that bring in the same ones share a batch."""
    found = set()
    stack = []  # True for a namespace's braces
    for m in re.finditer(r"\bnamespace\s+[\w:]+\s*\{|\bnamespace\s*\{|\busing\s+namespace\s+([\w:]+)\s*;|[{}]", text):
        tok = m.group(0)
        if tok.startswith("using"):
            if all(stack) and not m.group(1).endswith("literals"):
                found.add(m.group(1))
        elif tok.startswith("namespace"):
            stack.append(True)
        elif tok == "{":
            stack.append(False)
        elif stack:
            stack.pop()
    return frozenset(found)


def namespace_aliases(text):
    return {m.group(1): re.sub(r"\s+", "", m.group(2))
            for m in re.finditer(r"\bnamespace\s+([A-Za-z_]\w*)\s*=\s*([\w:\s]+);", text)}


def resolve(name, quote, here, include_dirs):
    bases = ([here] if quote == '"' else []) + include_dirs
    for b in bases:
        p = os.path.normpath(os.path.join(b, name))
        if os.path.isfile(p):
            return p
    return None


def poisoned(path, include_dirs, seen):
    if path in seen:
        return seen[path]
    seen[path] = False
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return False
    result = False
    for quote, name in INCLUDE.findall(text):
        if POISON.match(name):
            result = True
            break
        inc = resolve(name, quote, os.path.dirname(path), include_dirs)
        if inc and poisoned(inc, include_dirs, seen):
            result = True
            break
    seen[path] = result
    return result


def clash(a, b):
    for x, y in ((a, b), (b, a)):
        if x.macros & y.words or x.local & y.free:
            return True
        if any(q in x.scopes and n in x.local for q, n in y.qualified):
            return True
        # A nested namespace hides what its name stands for in the code of its parent
        # namespace, unless that code sees the namespace anyway.
        for path in (p for p in x.namespaces if len(p) > 1):
            if (path[-1] in y.qualifiers and not any(p[: len(path)] == path for p in y.namespaces)
                    and any(p[: len(path) - 1] == path[:-1] for p in y.namespaces | y.using_paths)):
                return True
    if not (a.usings <= b.usings or b.usings <= a.usings):
        return True
    if any(b.aliases.get(name, target) != target for name, target in a.aliases.items()):
        return True
    return False


def batch_order(batch, info):
    """A batch's sources in the order they are compiled: a `using namespace` stays in force
    in the files after it, so a file comes after those whose directives it has itself."""
    return sorted(batch, key=lambda s: len(info[s].usings))


def word_uses(text):
    """The words of `text` split by how they are looked up: `free` ones unqualified (only
    these can find another file's helper), `qualified` ones as (qualifier, name) pairs.
    Members (`x.name`, `p->name`) are neither."""
    free, qualified = set(), set()
    for m in WORD.finditer(text):
        before = text[max(0, m.start() - 64):m.start()].rstrip()
        if before.endswith(".") or before.endswith("->"):
            continue
        if before.endswith("::"):
            head = re.search(r"([A-Za-z_]\w*)\s*$", before[:-2])
            if head:
                qualified.add((head.group(1), m.group(0)))
                continue
        free.add(m.group(0))
    return free, qualified


class Uses:
    """What a file's text names: every word, the free and qualified ones, and the
    namespaces it opens."""

    def __init__(self, clean):
        self.words = set(WORD.findall(clean))
        self.free, self.qualified = word_uses(clean)
        self.namespaces = namespaces(clean)
        # The words looked up as namespaces: qualifiers, and what a directive or an alias names.
        self.qualifiers = {q for q, _ in self.qualified} | set(NAMESPACE_USE.findall(clean))

    def add(self, other):
        self.words |= other.words
        self.free |= other.free
        self.qualified |= other.qualified
        self.namespaces |= other.namespaces
        self.qualifiers |= other.qualifiers


def header_uses(path, include_dirs, cache):
    """What the project headers `path` includes, directly or not, name and open."""
    out = Uses("")
    todo = [path]
    seen = {path}
    while todo:
        cur = todo.pop()
        if cur not in cache:
            try:
                text = open(cur, encoding="utf-8", errors="replace").read()
            except OSError:
                text = ""
            incs = [resolve(name, q, os.path.dirname(cur), include_dirs) for q, name in INCLUDE.findall(text)]
            cache[cur] = (Uses(strip_comments_and_strings(text)), [i for i in incs if i])
        uses, incs = cache[cur]
        if cur != path:
            out.add(uses)
        for inc in incs:
            if inc not in seen:
                seen.add(inc)
                todo.append(inc)
    return out


class Source:
    """One source as the batching sees it: the names it declares for itself (`local`), the
    macros it defines, what it and its project headers name and open (see Uses), the
    namespaces its own names live in (`scopes`), its namespace aliases and its `using
    namespace` directives."""

    def __init__(self, raw, clean, is_test, headers):
        own = Uses(clean)
        self.macros = set(DEFINE.findall(raw)) - set(UNDEF.findall(raw))
        self.local = local_names(clean, is_test)
        self.scopes = {part for path in own.namespaces for part in path}
        self.aliases = namespace_aliases(clean)
        self.usings = using_directives(clean)
        self.using_paths = {tuple(u.lstrip(":").split("::")) for u in self.usings}
        # A qualifier that is one of the file's own aliases stands for the namespace it names.
        own.qualified = {(self.aliases[q].split("::")[-1] if q in self.aliases else q, n)
                         for q, n in own.qualified}
        own.qualifiers |= {q for q, _ in own.qualified}
        own.add(headers)
        self.words, self.free, self.qualified = own.words, own.free, own.qualified
        self.namespaces, self.qualifiers = own.namespaces, own.qualifiers


def describe(sources, include_dirs, seen=None, cache=None):
    """What each source declares and names; sources that must stay alone are left out.
    `seen` and `cache` keep what was learnt of the headers for the next call."""
    seen = {} if seen is None else seen
    cache = {} if cache is None else cache
    info = {}
    for src in sources:
        raw = open(src, encoding="utf-8", errors="replace").read()
        if poisoned(src, include_dirs, seen) or OWN_SECTION.search(raw):
            continue
        # A test file's namespace-scope names are its own (no other file links to them).
        info[src] = Source(raw, strip_comments_and_strings(raw), "/tests/" in src,
                           header_uses(src, include_dirs, cache))
    return info


def file_state(path):
    st = os.stat(path)
    return f"{st.st_mtime_ns} {st.st_size}"


def read_manifest(path):
    """{source: "mtime size"} of a manifest written by --plan; empty when there is none."""
    states = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) == 3:
                    states[parts[2]] = f"{parts[0]} {parts[1]}"
    except OSError:
        pass
    return states


def unchanged(sources, manifest):
    try:
        return all(manifest.get(src) == file_state(src) for src in sources)
    except OSError:
        return False


def check(argv):
    stamp, reconfigure = argv[2], argv[3]
    rest = argv[4:]
    manifest = None
    if rest[:1] == ["--manifest"]:
        manifest, rest = rest[1], rest[2:]
    sep = rest.index("--")
    include_dirs = rest[:sep]
    batches = [b.split("|") for b in rest[sep + 1:]]
    sources = [s for b in batches for s in b]
    if manifest is not None and unchanged(sources, read_manifest(manifest)):
        with open(stamp, "w"):
            pass
        return 0
    info = describe(sources, include_dirs)
    for batch in batches:
        for i, a in enumerate(batch):
            for b in batch[i + 1:]:
                if (a not in info or b not in info or clash(info[a], info[b])
                        or not info[a].usings <= info[b].usings):
                    print(f"unity build: {a} and {b} can no longer share a batch; "
                          "the next build chooses new batches", file=sys.stderr)
                    os.utime(reconfigure)
                    return 1
    with open(stamp, "w"):
        pass
    return 0


def plan(argv):
    size, requests, manifest = int(argv[2]), argv[3], argv[4]
    include_dirs = argv[5:]
    seen, cache = {}, {}
    out, states = [], []
    with open(requests, encoding="utf-8") as f:
        groups = [line.rstrip("\n").split("\t", 1) for line in f if "\t" in line]
    for key, members in groups:
        sources = [m for m in members.split("|") if m]
        states += [f"{file_state(src)} {src}" for src in sources]
        for batch in choose(sources, size, describe(sources, include_dirs, seen, cache)):
            out.append(f"{key}\t{'|'.join(batch)}")
    with open(manifest, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in states))
    print("\n".join(out))
    return 0


def main(argv):
    if argv[1] == "--check":
        return check(argv)
    if argv[1] == "--plan":
        return plan(argv)
    size = int(argv[1])
    sep = argv.index("--")
    include_dirs = argv[2:sep]
    sources = argv[sep + 1:]
    for batch in choose(sources, size, describe(sources, include_dirs)):
        print(";".join(batch))
    return 0


def choose(sources, size, info):
    """The batches of `sources` (lists, each in its compile order), then the sources that
    stay alone, one each."""
    alone = [s for s in sources if s not in info]
    batches = []
    for src in sources:
        if src not in info:
            continue
        for batch in batches:
            if len(batch) >= size:
                continue
            if any(clash(info[src], info[o]) for o in batch):
                continue
            batch.append(src)
            break
        else:
            batches.append([src])
    return [batch_order(batch, info) for batch in batches] + [[src] for src in alone]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
