"""Writes the fixtures of the hash-flooding tests into FOLDER: a CSV file of one header of COUNT names and one
row, and a JSON object of COUNT keys, each once with names chosen to collide in a table indexed by the low
bits of libstdc++'s std::hash (colliding.csv, colliding.json) and once with ordinary names of the same lengths
(ordinary.csv, ordinary.json). The names come from the colliding-names program (GENERATOR), computed afresh.

    colliding_fixtures.py FOLDER GENERATOR COUNT
"""
import json
import os
import subprocess
import sys


def names(generator, kind, count):
    out = subprocess.run([generator, kind, str(count)], check=True, capture_output=True, text=True).stdout
    listed = out.split()
    assert len(listed) == count and len(set(listed)) == count
    return listed


def main():
    folder, generator, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for kind in ("colliding", "ordinary"):
        # Column names are told apart as JSON strings, object keys as they stand.
        listed = names(generator, "quoted" if kind == "colliding" else kind, count)
        with open(os.path.join(folder, kind + ".csv"), "w", newline="") as f:
            f.write(",".join(listed) + "\n" + ",".join("1" for _ in listed) + "\n")
        listed = names(generator, kind, count)
        with open(os.path.join(folder, kind + ".json"), "w") as f:
            json.dump({name: i for i, name in enumerate(listed)}, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
