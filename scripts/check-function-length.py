#!/usr/bin/env python3
"""Lists the functions longer than a bound and the files longer than another.

A function's length counts its lines from the one with its opening brace to
the one with its closing brace, both included; lambdas and local classes
count as part of the function around them. The scan knows comments, string
and character literals (raw strings and digit separators too) and
preprocessor lines, so that braces inside them are not counted. clang is not
at hand here, so a definition is told by what stands before its brace: a
parameter list's closing parenthesis, then qualifiers, a trailing return
type or a constructor's initialiser list.

Usage: check-function-length.py [--max-function N] [--max-file N] [PATH...]
PATH defaults to src/ beside this script's folder; folders are walked for
.cpp and .h files. Prints one line for each finding and exits 1 if there is
any, 0 otherwise. --self-test checks the scan on a table of snippets.
"""

import argparse
import pathlib
import re
import sys

CONTAINER = re.compile(r"\b(namespace|class|struct|union)\b[^()=]*$")
ENUM = re.compile(r"\benum\b")
QUALIFIERS = re.compile(
    r"\)\s*(?:(?:const|volatile|noexcept|override|final|mutable|&&|&|try)\b\s*"
    r"|noexcept\s*\([^()]*\)\s*|->\s*[\w:<>,\s*&]+?\s*)*$"
)
INIT_LIST = re.compile(r"\)\s*(?:noexcept\s*)?:[^;]*[)}]$")
NAME = re.compile(r"([~\w:<>]+(?:\s*operator\s*[^\s(]+)?)\s*\($")


def blank_literals(text):
    """The text with comments, literals and preprocessor lines blanked, its
    newlines kept, so that line numbers and braces can be read from it."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            i += 1
            line_start = True
            continue
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch for ch in text[i:end] if ch == "\n"))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "".join(ch for ch in text[i:end] if ch == "\n"))
            i = end
            continue
        if c == "'" and digit_separator(text, i):
            i += 1
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def digit_separator(text, i):
    """True when the quote at i stands inside a number, as in 500'000."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_."):
        j -= 1
    return j < i and text[j].isdigit()


def is_function_head(head):
    head = head.strip()
    if not head or head.endswith("=") or CONTAINER.search(head) or ENUM.search(head):
        return False
    if re.search(r"=\s*\[", head) is None and "=" in re.sub(r"\([^()]*\)", "", head):
        # An initialiser, not a lambda: "x = {" or "T a = f() {" never opens a body.
        if not head.endswith(")"):
            return False
    return bool(QUALIFIERS.search(head) or INIT_LIST.search(head))


def function_name(head):
    """The name before the head's first parameter list."""
    k = head.find("(")
    if k < 0:
        return "?"
    if head[:k].rstrip().endswith("]"):
        return "lambda"
    match = NAME.search(head[: k + 1])
    return match.group(1) if match else "?"


def long_functions(path, limit):
    text = blank_literals(path.read_text(encoding="utf-8", errors="replace"))
    # Each open brace: (kind, line, head); kind is "function", "container" or "other".
    stack = []
    head = []
    line = 1
    found = []
    for ch in text:
        if ch == "\n":
            line += 1
            head.append(" ")
            continue
        inside_function = any(kind == "function" for kind, _, _ in stack)
        if ch == "{":
            joined = " ".join("".join(head).split())
            if inside_function:
                kind = "other"
            elif is_function_head(joined):
                kind = "function"
            elif CONTAINER.search(joined) or joined.startswith("extern"):
                kind = "container"
            else:
                kind = "other"
            stack.append((kind, line, joined))
            if kind != "other":
                head = []
            continue
        if ch == "}":
            if not stack:
                head = []
                continue
            kind, start, opened = stack.pop()
            if kind == "function":
                length = line - start + 1
                if length > limit:
                    found.append((start, length, function_name(opened)))
                head = []
            elif kind == "container":
                head = []
            elif not any(k == "function" for k, _, _ in stack):
                # A brace initialiser: its expression goes on.
                head = list(opened + " {}")
            continue
        if ch == ";" and not inside_function:
            head = []
            continue
        if not inside_function:
            head.append(ch)
    return found


# Snippets and the functions the scan must find in them: (name, lines).
SELF_TEST = [
    ("int f()\n{\n    return 1;\n}\n", [("f", 3)]),
    ("namespace {\nstruct A\n{\n    int f() const { return 1; }\n};\n}\n", [("f", 1)]),
    ("enum class E : int {\n    A,\n    B,\n};\nconst int t[] = {\n1,\n2};\n", []),
    ("// }\nvoid f()\n{\n    /* { */ g('{', \"}\");\n}\n", [("f", 3)]),
    ('void f()\n{\n    auto r = R"x(}\n}\n)x";\n}\n', [("f", 5)]),
    ("constexpr int k = 500'000;\nvoid f()\n{\n    g('}');\n}\n", [("f", 3)]),
    ("#define B {\nvoid f()\n{\n}\n", [("f", 2)]),
    ("A::A(int a) : m_a {a}, m_b(a)\n{\n    x();\n}\n", [("A::A", 3)]),
    ("auto l = [](int x) {\n    return x;\n};\n", [("lambda", 3)]),
    ("int f() noexcept\n{\n    if (x) {\n    }\n    auto g = [] {\n    };\n}\n", [("f", 6)]),
    ("auto f(int x) -> int\n{\n    return x;\n}\n", [("f", 3)]),
]


def self_test():
    import tempfile

    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for i, (snippet, expected) in enumerate(SELF_TEST):
            path = pathlib.Path(folder) / f"s{i}.cpp"
            path.write_text(snippet, encoding="utf-8")
            found = [(name, length) for _, length, name in long_functions(path, 0)]
            if found != expected:
                print(f"snippet {i}: found {found}, expected {expected}")
                failures += 1
    print(f"{len(SELF_TEST) - failures} passed, {failures} failed")
    return 1 if failures else 0


def sources(paths):
    for path in paths:
        if path.is_dir():
            yield from sorted(p for p in path.rglob("*") if p.suffix in (".cpp", ".h"))
        else:
            yield path


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-function", type=int, default=80)
    parser.add_argument("--max-file", type=int, default=700)
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("paths", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    findings = 0
    for path in sources(args.paths or [root / "src"]):
        shown = path.relative_to(root) if path.is_relative_to(root) else path
        lines = path.read_text(encoding="utf-8", errors="replace").count("\n")
        if lines > args.max_file:
            print(f"{shown}: {lines} lines in the file")
            findings += 1
        for start, length, name in long_functions(path, args.max_function):
            print(f"{shown}:{start}: {name}: {length} lines")
            findings += 1
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
