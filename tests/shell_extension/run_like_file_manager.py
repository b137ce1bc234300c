"""Runs one file-manager integration on one folder the way its file manager
does, then waits for the command it started to end.

  run_like_file_manager.py desktop FILE GROUP FOLDER
      A desktop-entry command (an application entry, a Dolphin service
      menu's action): GLib expands the group's Exec field codes for the
      folder and starts it, as a desktop launching an entry does.
  run_like_file_manager.py python EXTENSION FOLDER
      A Nautilus/Nemo Python extension: its menu provider is asked for the
      items of the selected folder and the item is activated. The file
      manager's own module is stood in for; the folder is a real Gio file.
"""
import importlib.util
import os
import subprocess
import sys
import types

# The extension is loaded from the source tree, which stays as it is.
sys.dont_write_bytecode = True

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LIMIT_SECONDS = 120


def run_desktop(path, group, folder):
    source = GLib.KeyFile()
    source.load_from_file(path, GLib.KeyFileFlags.NONE)
    entry = GLib.KeyFile()
    entry.set_string("Desktop Entry", "Type", "Application")
    entry.set_string("Desktop Entry", "Name", source.get_string(group, "Name"))
    entry.set_string("Desktop Entry", "Exec", source.get_string(group, "Exec"))
    app = Gio.DesktopAppInfo.new_from_keyfile(entry)
    children = []

    def spawned(_app, pid, _data):
        children.append(pid)

    app.launch_uris_as_manager([Gio.File.new_for_path(folder).get_uri()], None,
                               GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                               None, None, spawned, None)
    for pid in children:
        os.waitpid(pid, 0)
    return 0 if children else 1


class StandInMenuItem:
    def __init__(self, name, label, tip):
        self.name, self.label, self.tip = name, label, tip
        self.handlers = []

    def connect(self, signal, handler, *data):
        self.handlers.append((signal, handler, data))

    def activate(self):
        for signal, handler, data in self.handlers:
            if signal == "activate":
                handler(self, *data)


class StandInFile:
    def __init__(self, path):
        self.location = Gio.File.new_for_path(path)

    def is_directory(self):
        return os.path.isdir(self.location.get_path())

    def get_location(self):
        return self.location


def run_python(path, folder):
    module = types.ModuleType("gi.repository.Nautilus")
    module.MenuProvider = type("MenuProvider", (), {})
    module.MenuItem = StandInMenuItem
    sys.modules["gi.repository.Nautilus"] = module
    spec = importlib.util.spec_from_file_location("extension", path)
    extension = importlib.util.module_from_spec(spec)
    started = []
    real_popen = subprocess.Popen

    def recording_popen(*args, **kwargs):
        started.append(real_popen(*args, **kwargs))
        return started[-1]

    subprocess.Popen = recording_popen
    spec.loader.exec_module(extension)
    providers = [value for value in vars(extension).values()
                 if isinstance(value, type) and issubclass(value, module.MenuProvider)
                 and value is not module.MenuProvider]
    items = providers[0]().get_file_items([StandInFile(folder)])
    if len(items) != 1 or items[0].label != "Add To FromMe Folders":
        return 2
    items[0].activate()
    for child in started:
        child.wait(LIMIT_SECONDS)
    return 0 if started else 1


def main():
    kind = sys.argv[1]
    if kind == "desktop":
        return run_desktop(sys.argv[2], sys.argv[3], sys.argv[4])
    if kind == "python":
        return run_python(sys.argv[2], sys.argv[3])
    return 64


if __name__ == "__main__":
    sys.exit(main())
