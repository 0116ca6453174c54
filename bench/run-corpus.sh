#!/bin/sh
# Runs veloran-bench open and layout over every book of the test corpus (and
# any books given) and prints one table: open times, size, layout times and
# how evenly total fit and greedy first fit justify the same paragraphs.
#
#   bench/run-corpus.sh [extra books...]
#
# VELORAN_BENCH: the tool (default: build/tools/veloran-bench/veloran-bench)
# VELORAN_CORPUS_DIR: the corpus (default: ../shared/corpus beside the project)
# BENCH_ARGS: extra layout options, e.g. "--width 800 --repeat 3"
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELORAN_BENCH:-$root/build/tools/veloran-bench/veloran-bench}
corpus=${VELORAN_CORPUS_DIR:-$root/../shared/corpus}
if [ ! -x "$bench" ]; then
    echo "veloran-bench not found at $bench (build it, or set VELORAN_BENCH)" >&2
    exit 1
fi
if [ ! -d "$corpus" ]; then
    echo "test books not found at $corpus (set VELORAN_CORPUS_DIR)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veloran-run.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Every file, and every folder of images, as a user could pick them.
{
    find "$corpus" -type f | sort
    find "$corpus" -type d -name '*-folder' | sort
    for book in "$@"; do echo "$book"; done
} > "$work/books"

while IFS= read -r book; do
    # A book that hangs or crashes the tool gets a line of its own.
    timeout 60 "$bench" open "$book" >> "$work/open.json" 2>/dev/null \
        || [ $? -eq 1 ] || printf '{"book":"%s","ok":false,"error":"tool crashed or timed out"}\n' "$book" >> "$work/open.json"
    # shellcheck disable=SC2086
    timeout 300 "$bench" layout "$book" --repeat 3 ${BENCH_ARGS:-} >> "$work/layout.json" 2>/dev/null || true
done < "$work/books"

python3 - "$corpus" "$work/open.json" "$work/layout.json" <<'PY'
import json, os, sys

corpus = os.path.realpath(sys.argv[1]) + "/"

def load(path):
    rows = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                obj = json.loads(line)
                rows[obj["book"]] = obj
    return rows

opened, laid = load(sys.argv[2]), load(sys.argv[3])

def name(book):
    real = os.path.realpath(book)
    return real[len(corpus):] if real.startswith(corpus) else os.path.basename(book)

def ms(v):
    return "%.1f" % v if isinstance(v, (int, float)) and v >= 0 else "-"

head = ("book", "fmt", "mode", "chunks", "pages", "open", "meta", "prep1", "prep",
        "layout", "relay", "lines", "tf mean/max", "greedy mean/max", "emerg", "note")
rows = []
for book, o in opened.items():
    if not o.get("ok"):
        rows.append((name(book), o.get("format", ""), "", "", "", ms(o.get("openMs", -1)),
                     "", "", "", "", "", "", "", "", "", o.get("error", "")[:60]))
        continue
    l = laid.get(book, {})
    tf, gr = l.get("totalFit", {}), l.get("greedy", {})
    pages = o["pages"] if o["mode"] == 1 else o["imagePages"]
    pair = lambda s: ("%.2f/%.1f" % (s["meanRatio"], s["maxRatio"])) if s.get("justifiedLines") else "-"
    rows.append((name(book), o["format"], str(o["mode"]), str(o["chunks"]), str(pages),
                 ms(o["openMs"]), ms(o["metadataMs"]),
                 ms(l.get("prepareFirstMs", -1)), ms(l.get("prepareMs", -1)),
                 ms(l.get("layoutMs", -1)), ms(l.get("relayoutMs", -1)),
                 str(l.get("lines", "")), pair(tf), pair(gr),
                 str(tf.get("emergencyParagraphs", "")), ""))

widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print("\ntimes in ms; prep1 = first prepare (no word measured yet), prep/layout/relay = "
      "medians of 3; tf = total fit, |adjustment ratio| over justified lines; "
      "emerg = paragraphs set by the emergency pass")
PY
