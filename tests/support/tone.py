"""A sound for the pages' audio players to load and seek in: a sine tone as a mono 16-bit WAV file."""

import io
import math
import struct
import wave


def tone(seconds=3, rate=8000):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 5))) for i in range(rate * seconds)))
    return out.getvalue()
