#!/usr/bin/env python3
"""Sorts a target's sources (the library's or the test programme's) into unity groups.

Sources compiled together in one unit share one scope: two files that each define a helper of the same
name (in an unnamed namespace, or `static`, or at namespace scope) cannot share a unit, nor can a file
whose using-directive brings in a name that a later file of the unit declares itself. This reads every
source and the project headers it includes, collects the names each declares outside functions and
classes (with the file that declares them), and places the files that clash with most others first, each
into the emptiest group that has room and no clash with it. New files need no list: they are read like
the others. A file this misjudges can be left out of the list its CMakeLists.txt passes, as the probes
that replace C library functions are (tests/CMakeLists.txt).

    unity_groups.py OUTPUT.cmake BATCH_SIZE SOURCE...

writes set_source_files_properties(... UNITY_GROUP ...) lines for CMake to include.
"""
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\.\.\.|[^\sA-Za-z_]")
KEYWORDS_BEFORE_NAME = {"struct", "class", "union", "enum"}
# Macros whose use at namespace scope opens a body of their own and declares nothing another file sees.
TEST_MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|TYPED_TEST_SUITE|TYPED_TEST_SUITE_P|"
                         r"REGISTER_TYPED_TEST_SUITE_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|"
                         r"GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST)$")
NOT_NAMES = {"const", "constexpr", "static", "inline", "noexcept", "override", "final", "volatile", "mutable",
             "unsigned", "signed", "int", "float", "double", "char", "bool", "void", "long", "short", "auto",
             "thread_local", "extern", "typename", "template", "operator", "decltype", "sizeof", "alignas",
             "consteval", "constinit", "explicit", "virtual", "friend", "return", "requires", "if", "for",
             "while", "do", "switch", "case", "else", "break", "continue", "goto", "throw", "try", "catch"}
# Words that start a declaration and are also in NOT_NAMES.
TYPE_WORDS = {"const", "constexpr", "static", "inline", "volatile", "unsigned", "signed", "int", "float", "double",
              "char", "bool", "void", "long", "short", "auto", "thread_local", "extern", "typename", "template",
              "alignas", "consteval", "constinit", "explicit", "decltype", "operator"}


def strip_source(text):
    """Removes comments, string and character literals and preprocessor lines; keeps #define names."""
    macros = set()
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            end = i
            while True:
                nl = text.find("\n", end)
                if nl < 0:
                    nl = n
                if nl > 0 and text[nl - 1] == "\\" and nl < n:
                    end = nl + 1
                    continue
                break
            directive = text[i:nl]
            m = re.match(r"#\s*define\s+([A-Za-z_]\w*)", directive)
            if m:
                macros.add(m.group(1))
            i = nl
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t\r":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            nl = text.find("\n", i)
            i = n if nl < 0 else nl
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if m:
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            i = n if end < 0 else end + len(close)
            out.append('""')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""' if c == '"' else "0")
            continue
        out.append(c)
        i += 1
    return "".join(out), macros


def skip_template_header(tokens):
    while tokens and tokens[0] == "template" and len(tokens) > 1 and tokens[1] == "<":
        depth, k = 0, 1
        while k < len(tokens):
            if tokens[k] == "<":
                depth += 1
            elif tokens[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        tokens = tokens[k + 1:]
    return tokens


def declared_name(tokens):
    """The name a statement at namespace scope declares, or None."""
    tokens = skip_template_header(tokens)
    while tokens and tokens[0] in ("[", "alignas"):
        # [[attributes]] and alignas(...) before the declaration
        close = "]" if tokens[0] == "[" else ")"
        depth, k = 0, 0
        while k < len(tokens):
            if tokens[k] in ("[", "("):
                depth += 1
            elif tokens[k] in ("]", ")"):
                depth -= 1
                if depth == 0 and tokens[k] == close and (close == ")" or k + 1 >= len(tokens) or tokens[k + 1] != "]"):
                    break
            k += 1
        tokens = tokens[k + 1:]
    if not tokens:
        return None
    if TEST_MACROS.match(tokens[0]):
        return None
    if tokens[0] == "using":
        if len(tokens) > 1 and tokens[1] == "namespace":
            return None
        if "=" in tokens:
            return tokens[1]
        return tokens[-1] if re.match(r"[A-Za-z_]", tokens[-1]) else None
    if tokens[0] in ("static_assert", "friend") or tokens[0] in NOT_NAMES and tokens[0] not in TYPE_WORDS:
        return None
    if tokens[0] == "typedef":
        idents = [t for t in tokens if re.match(r"[A-Za-z_]\w*$", t)]
        return idents[-1] if idents else None
    if "operator" in tokens:
        k = tokens.index("operator")
        op = []
        for t in tokens[k + 1:]:
            if t == "(" and op:
                break
            op.append(t)
        return "operator" + "".join(op)
    angle = 0
    for k, t in enumerate(tokens):
        if t == "<":
            angle += 1
        elif t == ">":
            angle = max(0, angle - 1)
        elif angle == 0 and t in KEYWORDS_BEFORE_NAME:
            rest = [x for x in tokens[k + 1:] if x not in ("class", "struct")]
            if rest and rest[0] == "alignas":
                depth, j = 0, 0
                while j < len(rest):
                    if rest[j] == "(":
                        depth += 1
                    elif rest[j] == ")":
                        depth -= 1
                        if depth == 0:
                            break
                    j += 1
                rest = rest[j + 1:]
            if rest and re.match(r"[A-Za-z_]\w*$", rest[0]):
                return rest[0]
            return None
        elif angle == 0 and t in ("(", "=", "[", "{"):
            break
    # A function or a variable: the last plain name before its parameters, initialiser or end.
    angle, last, qualified = 0, None, False
    for k, t in enumerate(tokens):
        if t == "<":
            angle += 1
            continue
        if t == ">":
            angle = max(0, angle - 1)
            continue
        if angle:
            continue
        if t in ("(", "=", "[", "{", ":"):
            break
        if re.match(r"[A-Za-z_]\w*$", t) and t not in NOT_NAMES:
            last = t
            qualified = k > 0 and tokens[k - 1] == "::"
    if last is None or qualified:
        return None  # a member defined outside its class belongs to the class's name
    return last


def scan(path):
    """(names declared outside any named namespace, names declared inside one, whether the file has a
    using-directive at namespace scope, the files it includes with quotes)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    includes = re.findall(r'^\s*#\s*include\s*"([^"]+)"', raw, re.M)
    text, macros = strip_source(raw)
    tokens = TOKEN.findall(text)
    unscoped = set("#" + m for m in macros)
    scoped = set()
    has_using = False
    scopes = []      # "ns" / "named" for a namespace (or extern block), "body" for anything else
    statement = []
    paren = 0
    enumerators = False
    previous = None
    for t in tokens:
        inside_body = any(s == "body" for s in scopes)
        names = scoped if "named" in scopes else unscoped
        if t == "{" and not inside_body and paren == 0:
            if statement and (statement[0] == "namespace" or statement[:2] == ["inline", "namespace"]
                              or (statement[0] == "extern" and "(" not in statement)):
                named = any(re.match(r"[A-Za-z_]\w*$", x) for x in statement[1:] if x not in ("namespace", "inline"))
                scopes.append("named" if named and statement[0] != "extern" else "ns")
            else:
                name = declared_name(statement)
                if name:
                    names.add(name)
                plain = skip_template_header(statement)
                if plain and plain[0] == "enum" and not (len(plain) > 1 and plain[1] in ("class", "struct")):
                    enumerators = True  # an unscoped enumeration's values are names of the scope too
                scopes.append("body")
            statement = []
            previous = t
            continue
        if t == "{":
            scopes.append("body")
            previous = t
            continue
        if t == "}":
            if scopes:
                scopes.pop()
            if not any(s == "body" for s in scopes):
                statement = []
                paren = 0
                enumerators = False
            continue
        if inside_body:
            if enumerators and len(scopes) and scopes.count("body") == 1 and re.match(r"[A-Za-z_]\w*$", t) \
                    and previous in ("{", ","):
                names.add(t)
            previous = t
            continue
        if t == "(":
            paren += 1
        elif t == ")":
            paren = max(0, paren - 1)
        if t == ";" and paren == 0:
            if statement and statement[0] == "using" and len(statement) > 1 and statement[1] == "namespace":
                has_using = True
            if statement and statement[0] == "namespace" and "=" in statement:
                names.add(statement[1])
            elif statement and not (len(skip_template_header(statement)) == 2
                                    and skip_template_header(statement)[0] in KEYWORDS_BEFORE_NAME):
                # (a forward declaration names what is declared elsewhere)
                name = declared_name(statement)
                if name:
                    names.add(name)
            statement = []
            continue
        statement.append(t)
    return unscoped, scoped, has_using, includes


def resolve(include, path, roots):
    for folder in [os.path.dirname(path)] + roots:
        candidate = os.path.normpath(os.path.join(folder, include))
        if os.path.isfile(candidate):
            return candidate
    return None


def names_of(path, roots, cache):
    """The names a file brings into its unit, each with the file that declares it: its own, those of the
    project headers it includes that stand outside named namespaces, and, where the file has a
    using-directive, those inside them too (a directive stays in force for the files after it)."""
    def scanned(p):
        if p not in cache:
            cache[p] = scan(p)
        return cache[p]

    unscoped, scoped, has_using, includes = scanned(path)
    result = {(n, path) for n in unscoped | scoped}
    seen, pending = set(), [(i, path) for i in includes]
    while pending:
        include, parent = pending.pop()
        header = resolve(include, parent, roots)
        if header is None or header in seen:
            continue
        seen.add(header)
        h_unscoped, h_scoped, h_using, h_includes = scanned(header)
        has_using = has_using or h_using
        result |= {(n, header) for n in h_unscoped}
        pending += [(i, header) for i in h_includes]
    if has_using:
        for header in seen:
            result |= {(n, header) for n in scanned(header)[1]}
    return result


def by_name(items):
    names = {}
    for n, origin in items:
        names.setdefault(n, set()).add(origin)
    return names


def clash(a, b):
    """Two files (or groups) clash when one name is declared by different files in the two."""
    if len(a) > len(b):
        a, b = b, a
    return any(n in b and len(origins | b[n]) > 1 for n, origins in a.items())


def main():
    output, batch, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    # Project headers are included relative to the including file, tests/ or src/.
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    roots = [os.path.join(top, "tests"), os.path.join(top, "src")]
    cache = {}
    names = {path: by_name(names_of(path, roots, cache)) for path in sorted(sources)}
    # The files that clash with most others are placed first, each into the emptiest group that has room
    # and clashes with none of its files, so the groups come out even.
    clashes = {p: sum(1 for q in names if q != p and clash(names[p], names[q])) for p in names}
    groups = [[{}, []] for _ in range(max(1, -(-len(names) // batch)))]
    for path in sorted(names, key=lambda p: (-clashes[p], p)):
        fits = [g for g in groups if len(g[1]) < batch and not clash(g[0], names[path])]
        if not fits:
            groups.append([{}, []])
            fits = [groups[-1]]
        group = min(fits, key=lambda g: len(g[1]))
        for n, origins in names[path].items():
            group[0].setdefault(n, set()).update(origins)
        group[1].append(path)
    groups = [g for g in groups if g[1]]
    lines = ["# Written by unity_groups.py at configure time."]
    for index, (_, files) in enumerate(groups):
        quoted = " ".join('"%s"' % f for f in sorted(files))
        lines.append("set_source_files_properties(%s PROPERTIES UNITY_GROUP unit_%02d)" % (quoted, index))
    text = "\n".join(lines) + "\n"
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
