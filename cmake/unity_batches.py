#!/usr/bin/env python3
"""Splits one target's sources into unity batches (see UnityBuild.cmake).

Two sources share a batch only when neither names something the other declares for
itself: a name declared in an anonymous namespace, `static` at namespace scope, or a
macro the file defines; and only when both bring in the same namespaces with `using
namespace` (see using_directives). Going by every word of the other file, not only by its
declarations, keeps a file-local helper from silently hiding or overloading a function
the other file calls. Sources that include X11 (whose headers define macros such as
`None` and `Status`) are compiled alone, and so are sources that place a variable in a
named section.

usage: unity_batches.py BATCH_SIZE INCLUDE_DIR... -- SOURCE...
  prints one line per batch: the sources separated by ';'
usage: unity_batches.py --check STAMP RECONFIGURE INCLUDE_DIR... -- BATCH...
  (each batch its sources separated by "|") checks that the sources of each batch still
  keep apart; when one does not, touches RECONFIGURE (a file CMake depends on, so the next
  build chooses new batches) and fails. Writes STAMP when all is well.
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
                        name = declared_name(st[len("static"):] if st.startswith("static") else st)
                        if name:
                            names.add(name)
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
    """The nested namespaces a file opens (`test` of velkaro::director::test): another
    file of the batch naming `test::x` would find that one first."""
    paths = set()
    stack = []
    for m in re.finditer(r"\bnamespace\s+([\w:]+)\s*\{|\bnamespace\s*\{|[{}]", text):
        tok = m.group(0)
        if tok.startswith("namespace"):
            parts = m.group(1).split("::") if m.group(1) else []
            base = stack[-1] if stack and stack[-1] is not None else ()
            path = base + tuple(parts)
            stack.append(path)
            for i in range(1, len(path)):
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
    if a[0] & b[1] or b[0] & a[1]:
        return True
    if a[4] != b[4]:
        return True
    if any(b[2].get(name, target) != target for name, target in a[2].items()):
        return True
    for x, y in ((a, b), (b, a)):
        for path in x[3]:
            if path[-1] in y[1] and not any(p[: len(path)] == path for p in y[3]):
                return True
    return False


def header_words(path, include_dirs, cache):
    """Every word of the project headers `path` includes, directly or not."""
    out = set()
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
            cache[cur] = (set(WORD.findall(strip_comments_and_strings(text))), [i for i in incs if i])
        words, incs = cache[cur]
        if cur != path:
            out |= words
        for inc in incs:
            if inc not in seen:
                seen.add(inc)
                todo.append(inc)
    return out


def describe(sources, include_dirs):
    """What each source declares and names; sources that must stay alone are left out."""
    seen = {}
    cache = {}
    info = {}
    for src in sources:
        raw = open(src, encoding="utf-8", errors="replace").read()
        if poisoned(src, include_dirs, seen) or OWN_SECTION.search(raw):
            continue
        clean = strip_comments_and_strings(raw)
        defined = set(DEFINE.findall(raw)) - set(UNDEF.findall(raw))
        # A test file's namespace-scope names are its own (no other file links to them).
        is_test = "/tests/" in src
        info[src] = (local_names(clean, is_test) | defined,
                     set(WORD.findall(clean)) | header_words(src, include_dirs, cache),
                     namespace_aliases(clean), namespaces(clean), using_directives(clean))
    return info


def check(argv):
    stamp, reconfigure = argv[2], argv[3]
    sep = argv.index("--")
    include_dirs = argv[4:sep]
    batches = [b.split("|") for b in argv[sep + 1:]]
    info = describe([s for b in batches for s in b], include_dirs)
    for batch in batches:
        for i, a in enumerate(batch):
            for b in batch[i + 1:]:
                if a not in info or b not in info or clash(info[a], info[b]):
                    print(f"unity build: {a} and {b} can no longer share a batch; "
                          "the next build chooses new batches", file=sys.stderr)
                    os.utime(reconfigure)
                    return 1
    with open(stamp, "w"):
        pass
    return 0


def main(argv):
    if argv[1] == "--check":
        return check(argv)
    size = int(argv[1])
    sep = argv.index("--")
    include_dirs = argv[2:sep]
    sources = argv[sep + 1:]
    info = describe(sources, include_dirs)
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
    for batch in batches:
        print(";".join(batch))
    for src in alone:
        print(src)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
