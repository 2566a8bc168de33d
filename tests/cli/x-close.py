#!/usr/bin/env python3
# Asks a window to close as a window manager does when its close box is pressed: the
# WM_DELETE_WINDOW message of the window's WM_PROTOCOLS, sent through libX11 (no window
# manager runs under the test's Xvfb). Usage: x-close.py <window id>
import ctypes, sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("x-close: no display")
window = int(sys.argv[1], 0)
e = Event()
e.client.type = 33  # ClientMessage
e.client.window = window
e.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
e.client.format = 32
e.client.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
e.client.l[1] = 0  # CurrentTime
x11.XSendEvent(display, window, 0, 0, ctypes.byref(e))
x11.XFlush(display)
x11.XCloseDisplay(display)
