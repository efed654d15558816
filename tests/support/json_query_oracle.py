"""An independent json_query, on Python's json module, to check the shell's answers against.

Usage: json_query_oracle.py CASES.json
CASES.json is a list of {"file", "path", "filter" (text or null), "answer"}, the answer being the text
of the envelope the shell gave. Prints a JSON list of the cases whose answer differs from this one's,
each with both answers (an empty list when all agree). Data are compared as values with their kinds
(an integer is no floating value), so that the writer's choice between "1e16" and "1e+16" does not
count. Of a reader fault only the kind is compared: its text is the shell's reader's own.
"""

import json
import math
import re
import sys

INT_MIN, UINT_MAX = -(1 << 63), (1 << 64) - 1


class ParseFault(Exception):
    pass


def read_int(text):
    value = int(text)
    return value if INT_MIN <= value <= UINT_MAX else read_float(text)


def read_float(text):
    value = float(text)
    if not math.isfinite(value):
        raise ParseFault("number out of range")
    return value


def object_of(pairs):
    # A repeated key keeps its first place and takes its last value.
    out = {}
    for key, value in pairs:
        out[key] = value
    return out


def load(data):
    if data.startswith(b"\xef\xbb\xbf"):
        raise ParseFault("byte-order mark")
    text = data.decode("utf-8")  # UnicodeDecodeError: not UTF-8
    depth, in_string, escaped = 0, False, False
    for c in text:  # the nesting limit, which the json module does not know
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > 127:
                raise ParseFault("too deep")
        elif c in "]}":
            depth -= 1
    try:
        value = json.loads(text, object_pairs_hook=object_of, parse_int=read_int, parse_float=read_float,
                           parse_constant=lambda name: (_ for _ in ()).throw(ParseFault(name)))
    except json.JSONDecodeError as e:
        raise ParseFault(str(e))
    if re.search(r"[\ud800-\udfff]", json.dumps(value, ensure_ascii=False)):
        raise ParseFault("lone surrogate")
    return value


def steps_of(path):
    if path in ("", "$"):
        return []
    if path.startswith("$."):
        path = path[2:]
    steps = []
    for step in path.split("."):
        if "[" in step and "]" in step:
            name, rest = step.split("[", 1)
            index_text = rest.split("[", 1)[0].rstrip("]")
            steps.append((name, index_text))
        else:
            steps.append((step, None))
    return steps


def walk(value, path):
    for name, index_text in steps_of(path):
        if not isinstance(value, dict) or name not in value:
            return None, "Key '%s' not found" % name
        value = value[name]
        if index_text is None:
            continue
        digits = index_text[1:] if index_text.startswith("+") else index_text
        if not re.fullmatch(r"[0-9]+", digits) or int(digits) > UINT_MAX:
            return None, "Invalid array index: %s" % index_text
        index = int(digits)
        if not isinstance(value, list) or index >= len(value):
            return None, "Array index %d out of bounds" % index
        value = value[index]
    return value, None


NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*([eE][+-]?[0-9]+)?|\.[0-9]+([eE][+-]?[0-9]+)?|inf|infinity|nan)",
                    re.IGNORECASE)


def number_of(text):
    return float(text) if NUMBER.fullmatch(text) else None


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def passes(row, column, op, value_text):
    if column not in row:
        return False
    field = row[column]
    if op in ("=", "=="):
        if is_number(field):
            wanted = number_of(value_text.strip())
            return wanted is not None and float(field) == wanted
        return isinstance(field, str) and field == value_text
    if op in (">", "<"):
        wanted = number_of(value_text)
        if not is_number(field) or wanted is None:
            return False
        return float(field) > wanted if op == ">" else float(field) < wanted
    return False


def query(data, path, filter_text):
    try:
        document = load(data)
    except UnicodeDecodeError:
        return {"error": "Failed to read JSON file: stream did not contain valid UTF-8"}
    except ParseFault:
        return {"error": "Failed to parse JSON"}  # the reader's own text is not this oracle's to say
    chosen, failure = walk(document, path)
    if failure:
        return {"error": "JSON path extraction failed: " + failure}
    rows = [v if isinstance(v, dict) else {"value": v} for v in (chosen if isinstance(chosen, list) else [chosen])]
    words = (filter_text or "").split()
    if len(words) >= 3:
        value_text = " ".join(words[2:]).strip("'").strip('"')
        rows = [r for r in rows if passes(r, words[0], words[1], value_text)]
    return {"data": rows}


def kinds(value):
    """The value with the kind of each number made visible."""
    if isinstance(value, dict):
        return {"{}": [[k, kinds(v)] for k, v in value.items()]}
    if isinstance(value, list):
        return [kinds(v) for v in value]
    if isinstance(value, float):
        return {"float": repr(value)}
    return value


def main():
    cases = json.load(open(sys.argv[1]))
    differences = []
    for case in cases:
        with open(case["file"], "rb") as f:
            expected = query(f.read(), case["path"], case["filter"])
        answer = json.loads(case["answer"])
        if "data" in expected:
            agrees = answer.get("success") is True and kinds(answer["data"]) == kinds(expected["data"])
        elif expected["error"] == "Failed to parse JSON":
            agrees = answer.get("success") is False and answer["error"].startswith("Failed to parse JSON: ")
        else:
            agrees = answer.get("success") is False and answer["error"] == expected["error"]
        if not agrees:
            differences.append({"file": case["file"], "path": case["path"], "filter": case["filter"],
                                "expected": kinds(expected), "answer": answer})
    json.dump(differences, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
