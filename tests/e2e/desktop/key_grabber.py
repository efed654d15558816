"""Another X client holding a passive grab of Ctrl+Alt+<key> on the root window until its standard input
closes. Prints "grabbed" once the server has taken the grab."""

import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

CONTROL_MASK, MOD1_MASK, GRAB_MODE_ASYNC = 1 << 2, 1 << 3, 1

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[1].encode()))
x11.XGrabKey(display, code, CONTROL_MASK | MOD1_MASK, x11.XDefaultRootWindow(display), 0, GRAB_MODE_ASYNC,
             GRAB_MODE_ASYNC)
x11.XSync(display, 0)
print("grabbed", flush=True)
sys.stdin.read()
