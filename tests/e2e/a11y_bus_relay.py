#!/usr/bin/python3
"""Answers, on another computer's D-Bus session, where the accessibility bus is: the journey's own bus, given
as the only argument. A program there then joins the journey's accessibility bus, so one journey reads and
drives programs that keep separate sessions (and so separate keyrings)."""

import sys

from gi.repository import Gio, GLib

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>""")


def main():
    address = sys.argv[1]
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(conn, sender, path, interface, method, params, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    def get(conn, sender, path, interface, name):
        return GLib.Variant("b", True)

    def set_(conn, sender, path, interface, name, value):
        return True

    for interface in INTERFACES.interfaces:
        connection.register_object("/org/a11y/bus", interface, call, get, set_)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print("ready", flush=True), lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
