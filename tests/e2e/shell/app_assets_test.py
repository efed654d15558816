"""What a bundled web app's own files give its page in the real shell: names a browser must escape, the
types the page's engine needs to use a file (images, a font, a PDF and XHTML in frames, subtitles), ranges
of bytes, and bundled audio played and sought the way WebKit allows. One shell run checks them all."""

import io
import json
import os
import subprocess
import time
import unittest

from PIL import Image

import shell_harness as h
from tone import tone  # (on the path that shell_harness sets)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# What fetch sees of each type the table names, by the bundle file that shows it.
TYPES = {
    "pages/doc.xhtml": "application/xhtml+xml",
    "data/feed.xml": "application/xml",
    "data/table.csv": "text/csv; charset=utf-8",
    "app.webmanifest": "application/manifest+json",
    "main.js.map": "application/json; charset=utf-8",
    "captions/en.vtt": "text/vtt; charset=utf-8",
    "media/tone copy.wav": "audio/wav",
    "media/clip.mp3": "audio/mpeg",
    "media/clip.ogg": "audio/ogg",
    "media/clip.webm": "video/webm",
    "media/clip.mp4": "video/mp4",
    "docs/manual.pdf": "application/pdf",
    "img/pixel.avif": "image/avif",
    "img/pixel.bmp": "image/bmp",
    "my fonts/Deja Vu.ttf": "font/ttf",
}

CHECKS_JS = r"""
const TYPES = %(types)s;
const loaded = (element, ok = 'load') => new Promise((resolve, reject) => {
  element.addEventListener(ok, () => resolve(element), {once: true});
  element.addEventListener('error', () => reject(new Error('error')), {once: true});
});
const settle = (promise) => promise.then((value) => value, (e) => 'failed: ' + String(e.message ?? e));
const image = (src) => settle((async () => {
  const picture = new Image();
  picture.src = src;
  await picture.decode();
  return [picture.naturalWidth, picture.naturalHeight];
})());
const frameOf = (src) => {
  const element = document.createElement('iframe');
  element.src = src;
  element.style.cssText = 'width: 600px; height: 400px; border: 0';
  document.body.append(element);
  return element;
};
const documentOf = (element) => ({type: element.contentDocument?.contentType ?? null,
                                  root: element.contentDocument?.documentElement?.namespaceURI ?? null,
                                  text: element.contentDocument?.body?.textContent?.trim() ?? null});
const frame = (src) => settle(loaded(frameOf(src)).then(documentOf));
// A PDF's frame fires no load event: its document is WebKit's viewer, there from the frame's commit on.
const pdfFrame = (src) => settle((async () => {
  const element = frameOf(src);
  while (element.contentDocument?.contentType !== 'application/pdf')
    await new Promise(requestAnimationFrame);
  const viewer = element.contentDocument.querySelector('iframe');
  return {type: element.contentDocument.contentType, viewer: viewer?.src.split('/')[0] ?? null};
})());

(async () => {
  const result = {event: 'assets', types: {}};
  const read = async (url, init) => {
    const answer = await fetch(url, init);
    return {status: answer.status, range: answer.headers.get('content-range'), body: await answer.text()};
  };
  result.spaced = await read('with space/a b.txt');
  result.accented = await read('locales/português.json');
  for (const name of TYPES) result.types[name] = (await fetch(name)).headers.get('content-type');

  result.images = {spaced: await image('my images/pixel ü.png'), avif: await image('img/pixel.avif'),
                   bmp: await image('img/pixel.bmp')};
  const style = document.createElement('style');
  style.textContent = '@font-face { font-family: Bundled; src: url("my fonts/Deja Vu.ttf"); }';
  document.head.append(style);
  result.font = await settle(document.fonts.load('16px Bundled').then((faces) => faces.map((f) => f.status)));

  result.xhtml = await frame('pages/doc.xhtml');

  result.captions = await settle((async () => {
    const video = document.createElement('video');
    const track = document.createElement('track');
    track.src = 'captions/en.vtt';
    track.default = true;
    video.append(track);
    document.body.append(video);
    track.track.mode = 'hidden';
    await loaded(track);
    return [...track.track.cues].map((cue) => cue.text);
  })());

  result.ranged = await read('media/tone%%20copy.wav', {headers: {Range: 'bytes=8-11'}});
  result.unsatisfiable = await read('media/tone%%20copy.wav', {headers: {Range: 'bytes=999999-'}});

  // WebKit's media player reads no custom scheme: the page plays the fetched bytes as a blob.
  result.audio = await settle((async () => {
    const bytes = await (await fetch('media/tone copy.wav')).blob();
    const audio = new Audio();
    audio.muted = true;
    audio.src = URL.createObjectURL(bytes);
    await loaded(audio, 'loadedmetadata');
    await audio.play();
    const sought = loaded(audio, 'seeked');
    audio.currentTime = 2;
    await sought;
    return {duration: audio.duration, at: Math.round(audio.currentTime * 10) / 10, seekable: audio.seekable.end(0)};
  })());
  await report(result);
  // Last and on its own: before a PDF was typed, its frame never showed a document at all.
  await report({event: 'pdf', frame: await pdfFrame('docs/manual.pdf')});
})();
"""


def picture(size, kind):
    out = io.BytesIO()
    Image.new("RGB", size, (200, 30, 30)).save(out, kind)
    return out.getvalue()


def avif(size, folder):
    png = os.path.join(folder, "pixel.png")
    with open(png, "wb") as f:
        f.write(picture(size, "PNG"))
    out = os.path.join(folder, "pixel.avif")
    subprocess.run(["avifenc", png, out], check=True, capture_output=True, timeout=h.HELPER_TIMEOUT)
    with open(out, "rb") as f:
        return f.read()


PDF_COLOUR = (30, 90, 200)


def pdf():
    """A one-page PDF whose page is a picture of one colour, written by Pillow."""
    out = io.BytesIO()
    Image.new("RGB", (300, 200), PDF_COLOUR).save(out, "PDF")
    return out.getvalue()


class AppAssetsTest(h.ShellTestCase):
    def pdf_page_drawn(self, window):
        """Whether WebKit's viewer draws the PDF's page in its frame: pictures of the window until a large
        patch of the page's colour shows, or the deadline passes (the viewer draws after the frame loads)."""
        end = time.time() + h.DEADLINE
        while time.time() < end:
            h.screenshot(window, "app-assets")
            with Image.open(os.path.join(h.BUILD, "e2e-screenshots", "app-assets.png")) as shot:
                near = sum(1 for pixel in shot.convert("RGB").getdata()
                           if all(abs(a - b) <= 12 for a, b in zip(pixel, PDF_COLOUR)))
            if near > 20000:
                return True
            time.sleep(0.5)
        return False

    def test_bundled_files_as_the_page_uses_them(self):
        with open(FONT, "rb") as f:
            font = f.read()
        files = {name: b"x" for name in TYPES}
        files.update({
            "app-config.json": json.dumps({"title": "Assets", "version": "1", "width": 900, "height": 1000}),
            "test.js": CHECKS_JS % {"types": json.dumps(list(TYPES))},
            "with space/a b.txt": "spaced",
            "locales/português.json": '{"olá": "mundo"}',
            "my images/pixel ü.png": picture((3, 2), "PNG"),
            "img/pixel.avif": avif((5, 4), self.folder),
            "img/pixel.bmp": picture((7, 6), "BMP"),
            "my fonts/Deja Vu.ttf": font,
            "pages/doc.xhtml": '<?xml version="1.0" encoding="utf-8"?>\n'
                               '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>xhtml page</p></body></html>',
            "docs/manual.pdf": pdf(),
            "captions/en.vtt": "WEBVTT\n\n00:00.000 --> 00:01.000\nfirst line\n\n00:01.000 --> 00:02.000\nsecond\n",
            "media/tone copy.wav": tone(),
        })
        exe = h.pack(h.make_app_dir(files, self.server.url), os.path.join(self.folder, "app"))
        self.shell = h.RunningShell(exe)
        report = self.server.wait_for("assets", self.shell.process)
        wav_size = len(files["media/tone copy.wav"])
        expected = {
            "spaced": {"status": 200, "range": None, "body": "spaced"},
            "accented": {"status": 200, "range": None, "body": '{"olá": "mundo"}'},
            "types": TYPES,
            "images": {"spaced": [3, 2], "avif": [5, 4], "bmp": [7, 6]},
            "font": ["loaded"],
            "xhtml": {"type": "application/xhtml+xml", "root": "http://www.w3.org/1999/xhtml", "text": "xhtml page"},
            "captions": ["first line", "second"],
            "ranged": {"status": 206, "range": "bytes 8-11/%d" % wav_size, "body": "WAVE"},
            "unsatisfiable": {"status": 416, "range": "bytes */%d" % wav_size,
                              "body": "Range not satisfiable: /media/tone%20copy.wav"},
            "audio": {"duration": 3, "at": 2, "seekable": 3},
        }
        for key, value in expected.items():
            with self.subTest(key):
                self.assertEqual(report[key], value)

        shown = self.server.wait_for("pdf", self.shell.process)
        self.assertEqual(shown["frame"], {"type": "application/pdf", "viewer": "webkit-pdfjs-viewer:"})
        self.assertTrue(self.pdf_page_drawn(self.shell.window("^Assets$")), "the PDF's page never showed")


if __name__ == "__main__":
    unittest.main()
