"""Add To FromMe Folders in Nautilus and Nemo (their Python extension
modules): the chosen local folders are handed to quorvel-share-folder, one
argument each, with no shell in between."""
import subprocess

import gi
from gi.repository import GObject

try:
    gi.require_version("Nautilus", "4.0")
except (ValueError, AttributeError):
    pass
try:
    from gi.repository import Nautilus as FileManager
except ImportError:
    from gi.repository import Nemo as FileManager

COMMAND = "quorvel-share-folder"


def local_folders(files):
    """The local folders among the chosen files, as paths."""
    paths = []
    for item in files:
        if not item.is_directory():
            continue
        path = item.get_location().get_path()
        if path:
            paths.append(path)
    return paths


class QuorvelAddFromMe(GObject.GObject, FileManager.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 passes (files), Nemo and older Nautilus (window, files).
        folders = local_folders(args[-1])
        if not folders:
            return []
        item = FileManager.MenuItem(name="Quorvel::AddFromMe", label="Add To FromMe Folders",
                                    tip="Add folder to shared with Quorvel service")
        item.connect("activate", self.share, folders)
        return [item]

    def get_background_items(self, *args):
        return []

    def share(self, _item, folders):
        try:
            subprocess.Popen([COMMAND, *folders], close_fds=True, start_new_session=True)
        except OSError as error:
            print("Quorvel: cannot start %s: %s" % (COMMAND, error))
