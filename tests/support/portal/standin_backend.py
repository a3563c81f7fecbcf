#!/usr/bin/python3
"""A stand-in for a desktop's RemoteDesktop portal backend (the service that the real portal
frontend, xdg-desktop-portal, forwards to). It answers every request at once, as a person who
clicks the consent dialog's button would, and writes each call it receives as one line to the
record file, so a test can read exactly what reached the desktop and in which order.

Usage: standin_backend.py RECORD_FILE [--start-response N] [--devices N]
The control object /control (interface org.example.TestPortalBackend.Control) has
CloseSessions(), which closes every open session as the desktop's indicator would."""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.example.TestPortalBackend"
IMPL = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "org.example.TestPortalBackend.Control"


def text(value):
    """The record form of one argument: numbers as Python prints them, texts quoted."""
    if isinstance(value, dbus.Double):
        return repr(float(value))
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return repr(str(value))
    if isinstance(value, dbus.Dictionary):
        return "{" + ",".join(f"{k}={text(v)}" for k, v in sorted(value.items())) + "}"
    return str(int(value))


class Recorder:
    def __init__(self, path):
        self.out = open(path, "a", buffering=1, encoding="utf-8")

    def write(self, *fields):
        self.out.write(" ".join(fields) + "\n")


class Session(dbus.service.Object):
    def __init__(self, bus, path, sessions):
        super().__init__(bus, path)
        self.path = path
        self.sessions = sessions

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus, args, recorder):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.args = args
        self.rec = recorder
        self.sessions = {}

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self.sessions)
        self.rec.write("CreateSession", text(app_id))
        return 0, {"session_id": "standin"}

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        self.rec.write("SelectDevices", text(options))
        return 0, {}

    @dbus.service.method(IMPL, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session_handle, app_id, parent_window, options):
        self.rec.write("Start", text(parent_window))
        if self.args.start_response != 0:
            return self.args.start_response, {}
        return 0, {"devices": dbus.UInt32(self.args.devices)}

    def notify(self, name, *values):
        self.rec.write(name, *(text(v) for v in values))

    @dbus.service.method(IMPL, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.notify("NotifyPointerMotion", dx, dy)

    @dbus.service.method(IMPL, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, session, options, button, state):
        self.notify("NotifyPointerButton", button, state)

    @dbus.service.method(IMPL, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, session, options, dx, dy):
        self.notify("NotifyPointerAxis", dx, dy)

    @dbus.service.method(IMPL, in_signature="oa{sv}ui", out_signature="")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.notify("NotifyPointerAxisDiscrete", axis, steps)

    @dbus.service.method(IMPL, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session, options, keycode, state):
        self.notify("NotifyKeyboardKeycode", keycode, state)

    @dbus.service.method(IMPL, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.notify("NotifyKeyboardKeysym", keysym, state)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(1)}


class Control(dbus.service.Object):
    def __init__(self, bus, backend):
        super().__init__(bus, "/control")
        self.backend = backend

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for session in list(self.backend.sessions.values()):
            session.Closed()
        self.backend.sessions.clear()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("record")
    parser.add_argument("--start-response", type=int, default=0)
    parser.add_argument("--devices", type=int, default=3)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus, args, Recorder(args.record))
    control = Control(bus, backend)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, control


if __name__ == "__main__":
    sys.exit(main())
