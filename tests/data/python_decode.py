# Decodes byte strings with one of Python's codecs, as an independent reader for the text decoders' tests.
# Usage: python_decode.py CODEC < lines of hex bytes; prints per line the code points in hex, or "-" when
# the codec refuses the bytes.
import sys

codec = sys.argv[1]
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        print("-")
        continue
    print(" ".join("%X" % ord(c) for c in text))
