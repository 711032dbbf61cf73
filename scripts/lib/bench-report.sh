# The benchmark scripts' report printer (sourced, not run).
#   qx_bench_report [--markdown]   prints the report on standard input: blocks
#                                  separated by blank lines; a block of
#                                  tab-separated lines is a table whose first
#                                  line is its header, printed in aligned
#                                  columns (or as a Markdown table); any other
#                                  block is printed as it is. Returns 1, naming
#                                  them on standard error, when rows of a table
#                                  with a "Result" column say FAIL.

qx_bench_report() {
    python3 -c '
import sys

markdown = sys.argv[1:] == ["--markdown"]
failed = []

def table(lines):
    rows = [line.split("\t") for line in lines]
    width = len(rows[0])
    rows = [(row + [""] * width)[:width] for row in rows]
    if "Result" in rows[0]:
        result = rows[0].index("Result")
        failed.extend(row[0].strip() for row in rows[1:] if row[result] == "FAIL")
    if markdown:
        print("| " + " | ".join(rows[0]) + " |")
        print("|" + "---|" * width)
        for row in rows[1:]:
            print("| " + " | ".join(cell.rstrip() for cell in row) + " |")
        return
    widths = [max(len(row[i]) for row in rows) for i in range(width)]
    for n, row in enumerate(rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))

blocks = sys.stdin.read().strip("\n").split("\n\n")
for n, block in enumerate(blocks):
    lines = block.strip("\n").split("\n")
    if n > 0:
        print()
    if all("\t" in line for line in lines):
        table(lines)
    else:
        print("\n".join(lines))
if failed:
    print("targets missed: " + "; ".join(failed), file=sys.stderr)
    sys.exit(1)
' "$@"
}
