"""A bare WebKitGTK view, none of the shell's code: its media player reads no custom URI scheme, however the
scheme answers (whole or by ranges), while the same bytes play and seek from a blob: URL. The guide tells app
developers so; when this test fails, WebKit has learnt to play from a custom scheme and the guide must change."""

import json
import os
import re
import sys
import unittest

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Soup", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, Soup, WebKit2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tone import tone  # noqa: E402  (the sound the audio player loads)

DEADLINE = 60

PAGE = b"""<!doctype html><body><script>
const done = (result) => { document.title = 'done ' + JSON.stringify(result); };
const played = (audio) => new Promise((resolve) => {
  audio.muted = true;
  audio.onerror = () => resolve({error: audio.error.code});
  audio.onloadedmetadata = async () => {
    await audio.play();
    audio.onseeked = () => resolve({at: audio.currentTime});
    audio.currentTime = 2;
  };
});
(async () => {
  const direct = await played(new Audio('tone.wav'));
  const bytes = await (await fetch('tone.wav')).blob();
  const blob = await played(new Audio(URL.createObjectURL(bytes)));
  done({direct, blob});
})();
</script>"""


def answer(request, body, content_type, status=200, headers=()):
    response = WebKit2.URISchemeResponse.new(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(body)), len(body))
    response.set_status(status, None)
    response.set_content_type(content_type)
    fields = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
    for name, value in (("Content-Type", content_type),) + tuple(headers):
        fields.append(name, value)
    response.set_http_headers(fields)
    request.finish_with_response(response)


def run_page(scheme, ranges):
    """Loads the page from a scheme of its own in a fresh context; gives what it reported."""
    wav = tone()

    def serve(request):
        if request.get_path() == "/index.html":
            return answer(request, PAGE, "text/html")
        asked = request.get_http_headers() and request.get_http_headers().get_one("Range")
        match = ranges and asked and re.fullmatch(r"bytes=(\d+)-(\d*)", asked)
        if not match:
            return answer(request, wav, "audio/wav", headers=(("Accept-Ranges", "bytes"),) if ranges else ())
        first = int(match.group(1))
        last = min(int(match.group(2) or len(wav) - 1), len(wav) - 1)
        answer(request, wav[first:last + 1], "audio/wav", 206,
               (("Accept-Ranges", "bytes"), ("Content-Range", "bytes %d-%d/%d" % (first, last, len(wav)))))

    context = WebKit2.WebContext.new()
    context.register_uri_scheme(scheme, serve)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure(scheme)
    security.register_uri_scheme_as_cors_enabled(scheme)
    view = WebKit2.WebView.new_with_context(context)
    window = Gtk.Window()
    window.add(view)
    window.show_all()
    result = {}

    def on_title(view, _):
        title = view.get_title() or ""
        if title.startswith("done "):
            result.update(json.loads(title[5:]))
            Gtk.main_quit()

    view.connect("notify::title", on_title)
    view.load_uri(scheme + "://localhost/index.html")
    # A guard against a page that never reports, not a wait the result depends on.
    guard = GLib.timeout_add_seconds(DEADLINE, Gtk.main_quit)
    Gtk.main()
    if result:
        GLib.source_remove(guard)
    window.destroy()
    return result


class WebKitMediaTest(unittest.TestCase):
    def test_custom_scheme_media_does_not_play_but_a_blob_does(self):
        for scheme, ranges in (("whole", False), ("ranged", True)):
            with self.subTest(scheme):
                result = run_page(scheme, ranges)
                # MEDIA_ERR_SRC_NOT_SUPPORTED: GStreamer has no source element for the scheme.
                self.assertEqual(result["direct"], {"error": 4}, result)
                self.assertAlmostEqual(result["blob"]["at"], 2, delta=0.05, msg=result)


if __name__ == "__main__":
    unittest.main()
