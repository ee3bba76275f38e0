#!/usr/bin/env python3
"""Prints the largest modules and the longest functions of the C++ code and of the page, so a
restructuring can be planned and its effect shown.

usage: scripts/code-shape.py [--lang cpp|js|all] [--top N] [--folder NAME]

Files are the ones git tracks: C++ (.cpp .h) below Source/, tools/, tests/, fuzz/ and
bench/ (the "folder" column is the first path component), the page's modules WebUI/*.js.
"Lines" are physical lines, blank lines and comments included, as an editor shows them.

How functions are found (a heuristic, not a parser):
- C++: comments, string and character literals and preprocessor lines are blanked first. A
  brace block outside any function is a function body when the text before it (back to the last
  ';', '{' or '}') ends in a parameter list, optionally followed by qualifiers (const, noexcept,
  override, final, a trailing return type) or a constructor's initialiser list, and does not
  start with a control keyword. Blocks headed by class, struct, union, enum, namespace or
  extern are scopes searched further; any other block outside a function (a braced initialiser)
  belongs to the text before the next one. Lambdas and local classes count toward the function
  that holds them. A function's lines run from its name's line to its closing brace.
- JS: comments, strings and template literals are blanked (a '/' after an operator, a bracket
  or a keyword starts a regular expression literal). Reported are function declarations and
  expressions with a name (`function f() {`), methods (`f() {` in a class or object literal,
  getters and setters included) and arrow functions with a block body assigned to a name
  (`const f = (a) => {`, `f: async x => {`, `this.f = () => {`). Anonymous callbacks count toward
  the function that holds them; a named function inside another is listed too (its lines are
  then in both).
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CPP_FOLDERS = ("Source", "tools", "tests", "fuzz", "bench")
CPP_ENDINGS = (".cpp", ".h")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "do", "else", "return", "try", "sizeof",
                 "alignof", "decltype", "static_assert", "with", "function", "typeof", "new",
                 "delete", "throw", "await", "yield", "case", "in", "of"}
SCOPE_HEAD = re.compile(r"^\s*(template\s*<.*>\s*)?(class|struct|union|enum|namespace|extern)\b",
                        re.S)


def tracked_files():
    out = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                         check=True).stdout
    return [p for p in out.splitlines() if os.path.isfile(os.path.join(ROOT, p))]


def blank(text, start, end):
    """Replaces text[start:end] by spaces, keeping newlines so line numbers stay right."""
    return "".join("\n" if c == "\n" else " " for c in text[start:end])


def comment_or_quote_end(text, i):
    """The end of the comment or the quoted literal ('...' or "...") starting at i, or None."""
    n = len(text)
    if text.startswith("//", i):
        j = text.find("\n", i)
        return n if j < 0 else j
    if text.startswith("/*", i):
        j = text.find("*/", i + 2)
        return n if j < 0 else j + 2
    quote = text[i]
    if quote not in "\"'":
        return None
    j = i + 1
    while j < n and text[j] != quote and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return min(n, j + 1)


def strip_cpp(text):
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            out.append(blank(text, i, j))
            i = j
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
            out.append(" ")  # digit separator: 1'000
            i += 1
        elif comment_or_quote_end(text, i) is not None:
            j = comment_or_quote_end(text, i)
            out.append(blank(text, i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            j = text.find(close, i + m.end())
            j = n if j < 0 else j + len(close)
            out.append(blank(text, i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_braces(code):
    """Maps the index of every '{' to the index of its '}' (or the end of the text)."""
    pairs, stack = {}, []
    for i, c in enumerate(code):
        if c == "{":
            stack.append(i)
        elif c == "}" and stack:
            pairs[stack.pop()] = i
    for i in stack:
        pairs[i] = len(code) - 1
    return pairs


CPP_FUNC_TAIL = re.compile(
    r"\)\s*(const\b|noexcept\b(\s*\([^)]*\))?|override\b|final\b|mutable\b|&&|&|"
    r"->\s*[\w:<>,\s\*&]+?|\s)*$")
CPP_INIT_LIST = re.compile(r"\)\s*(noexcept\s*)?:(?!:)")


def cpp_function_name(head):
    head = re.sub(r"template\s*<[^{;]*?>\s*(?=[\w~])", "", head, count=1)
    m = re.search(r"(operator\s*(\(\)|[^\s(]+)|~?[\w:~]+)\s*\(", head)
    return m.group(1).strip() if m else "?"


def is_cpp_function(head):
    flat = head.strip()
    if not flat or "(" not in flat:
        return False
    first = re.match(r"[\w]+", flat)
    if first and first.group(0) in CONTROL_WORDS:
        return False
    if flat.endswith("]") or re.search(r"\]\s*(\([^)]*\))?\s*(mutable\s*)?$", flat):
        return False  # a lambda outside a function (an initialiser)
    if CPP_FUNC_TAIL.search(flat):
        return "=" not in flat.split("(")[0] or "operator" in flat
    return bool(CPP_INIT_LIST.search(flat))


def cpp_functions(code):
    pairs = match_braces(code)
    found = []

    def scan(start, end):
        head_start = start
        i = start
        while i < end:
            c = code[i]
            if c in ";}":
                head_start = i + 1
            elif c == "{":
                close = pairs[i]
                head = code[head_start:i]
                if SCOPE_HEAD.match(head) and "(" not in head.split("{")[0].split(":")[0]:
                    scan(i + 1, close)
                    head_start = close + 1
                elif is_cpp_function(re.sub(r"\{[^{}]*\}", "{}", head)):
                    lead = len(head) - len(head.lstrip())
                    found.append((cpp_function_name(head), head_start + lead, close))
                    head_start = close + 1
                # else a braced initialiser: it stays part of the head
                i = close
            i += 1

    scan(0, len(code))
    return found


REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^") | {""}
REGEX_AFTER_WORDS = {"return", "typeof", "case", "do", "else", "in", "of", "new", "delete",
                     "void", "throw", "yield", "await"}


def strip_js(text):
    out = []
    i, n = 0, len(text)
    brace_depth_stack = []  # template literal nesting: brace depth at each "${"
    depth = 0

    def last_token():
        s = "".join(out[-64:]).rstrip()
        if not s:
            return ""
        m = re.search(r"([\w$]+)$", s)
        return m.group(1) if m else s[-1]

    while i < n:
        c = text[i]
        end = comment_or_quote_end(text, i)
        if end is not None:
            out.append(blank(text, i, end))
            i = end
        elif c == "/":
            tok = last_token()
            if tok in REGEX_AFTER or tok in REGEX_AFTER_WORDS:
                j, in_class = i + 1, False
                while j < n and text[j] != "\n":
                    if text[j] == "\\":
                        j += 2
                        continue
                    if text[j] == "[":
                        in_class = True
                    elif text[j] == "]":
                        in_class = False
                    elif text[j] == "/" and not in_class:
                        break
                    j += 1
                j = min(n, j + 1)
                out.append(blank(text, i, j))
                i = j
            else:
                out.append(c)
                i += 1
        elif c == "`" or (c == "}" and brace_depth_stack and brace_depth_stack[-1] == depth):
            if c == "}":
                brace_depth_stack.pop()
            j = i + 1
            while j < n:
                if text[j] == "\\":
                    j += 2
                    continue
                if text[j] == "`":
                    j += 1
                    break
                if text.startswith("${", j):
                    brace_depth_stack.append(depth)
                    j += 2
                    break
                j += 1
            out.append(blank(text, i, j))
            i = j
        else:
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
            out.append(c)
            i += 1
    return "".join(out)


def skip_back_space(code, k):
    while k >= 0 and code[k].isspace():
        k -= 1
    return k


def match_paren_back(code, k):
    """k is at ')'; returns the index of its '('."""
    level = 0
    while k >= 0:
        if code[k] == ")":
            level += 1
        elif code[k] == "(":
            level -= 1
            if level == 0:
                return k
        k -= 1
    return -1


def word_before(code, k):
    """Returns (word, index before it) for the identifier ending at or before k."""
    k = skip_back_space(code, k)
    end = k
    while k >= 0 and (code[k].isalnum() or code[k] in "_$"):
        k -= 1
    return code[k + 1:end + 1], k


def assigned_name(code, k):
    """The name in `name =` or `name:` ending at k (after optional `async`), or None."""
    word, k2 = word_before(code, k)
    if word == "async":
        k = k2
    k = skip_back_space(code, k)
    if k < 0 or code[k] not in "=:" or (code[k] == "=" and k > 0 and code[k - 1] in "=!<>"):
        return None
    name, k = word_before(code, k - 1)
    return name or None


def js_function_name(code, brace):
    k = skip_back_space(code, brace - 1)
    if k >= 1 and code[k - 1:k + 1] == "=>":
        k = skip_back_space(code, k - 2)
        if code[k] == ")":
            k = match_paren_back(code, k) - 1
        else:
            _, k = word_before(code, k)
        return assigned_name(code, k)
    if k < 0 or code[k] != ")":
        return None
    k = match_paren_back(code, k) - 1
    word, k2 = word_before(code, k)
    if word == "function":
        return assigned_name(code, k2)
    if not word or word in CONTROL_WORDS:
        return None
    before, _ = word_before(code, k2)
    if before == "function":
        return word
    p = skip_back_space(code, k2)
    if p >= 0 and code[p] == "*":
        p = skip_back_space(code, p - 1)
    if p < 0 or code[p] in "{};,}" or before in ("async", "static", "get", "set"):
        return word  # a method in a class body or an object literal
    return None


def js_functions(code):
    pairs = match_braces(code)
    found = []
    for brace, close in pairs.items():
        name = js_function_name(code, brace)
        if name:
            line_start = code.rfind("\n", 0, brace) + 1
            found.append((name, line_start, close))
    return found


def line_of(code, index):
    return code.count("\n", 0, index) + 1


def collect(lang, folder):
    modules, functions = [], []
    for path in tracked_files():
        top = path.split("/")[0]
        if lang == "cpp":
            if top not in CPP_FOLDERS or not path.endswith(CPP_ENDINGS):
                continue
        elif not (top == "WebUI" and path.endswith(".js") and path.count("/") == 1):
            continue
        if folder and top != folder:
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        modules.append((lines, top, path))
        code = strip_cpp(text) if lang == "cpp" else strip_js(text)
        finder = cpp_functions if lang == "cpp" else js_functions
        for name, start, close in finder(code):
            first, last = line_of(code, start), line_of(code, close)
            functions.append((last - first + 1, top, f"{path}:{first}", name))
    return modules, functions


def print_table(title, header, rows):
    print(title)
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        cells = [str(v).rjust(w) if isinstance(v, int) else str(v).ljust(w)
                 for v, w in zip(row, widths)]
        print("  " + "  ".join(cells).rstrip())
    print()


def report(lang, top_n, folder):
    label = "C++" if lang == "cpp" else "page (WebUI/*.js)"
    modules, functions = collect(lang, folder)
    modules.sort(key=lambda r: (-r[0], r[2]))
    functions.sort(key=lambda r: (-r[0], r[2]))
    total = sum(m[0] for m in modules)
    print(f"== {label}{' in ' + folder if folder else ''}: {len(modules)} files, {total} lines, "
          f"{len(functions)} functions, {sum(1 for f in functions if f[0] > 60)} over 60 lines")
    print()
    print_table(f"Largest modules (top {top_n})", ("lines", "folder", "file"),
                [list(m) for m in modules[:top_n]])
    print_table(f"Longest functions (top {top_n})", ("lines", "folder", "where", "function"),
                [list(f) for f in functions[:top_n]])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lang", choices=("cpp", "js", "all"), default="all")
    parser.add_argument("--top", type=int, default=10, help="rows in each table (default 10)")
    parser.add_argument("--folder", help="only this top folder (Source, tests, WebUI, ...)")
    args = parser.parse_args()
    for lang in (("cpp", "js") if args.lang == "all" else (args.lang,)):
        report(lang, args.top, args.folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
