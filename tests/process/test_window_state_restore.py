#!/usr/bin/env python3
"""A start applies the state that .window-state.json holds for `main`."""

import json
import time

import shelltest
from shelltest import wait_for


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, drop=()):
    r = {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
         "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}
    for key in drop:
        del r[key]
    return r


class WindowStateRestore(shelltest.ShellTestCase):

    def start_with(self, members):
        self.write_state(json.dumps(members, indent=2))
        return self.start_main()

    def test_size_and_place_come_back_and_other_labels_survive_a_save(self):
        others = {"account": record(500, 400, 9, 9), "app-x-1": [640, 480, -10, 20, 0, 0, False, True, False, False]}
        proc, wid = self.start_with({**others, "main": record(1000, 700, 300, 200)})
        wait_for("the saved place", lambda: shelltest.frame_position(wid) == (300, 200))
        self.assertEqual(shelltest.inner_size(wid), (1000, 700))
        self.assertFalse(shelltest.is_maximized(wid))

        shelltest.move(wid, 320, 210)
        wait_for("the move saved", lambda: dict(dict(self.read_state())["main"])["x"] == 320)
        members = dict(self.read_state())
        self.assertEqual(dict(members["account"]), others["account"])
        self.assertEqual([v for _, v in members["app-x-1"]], others["app-x-1"])  # written back as an object
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)

    def test_a_maximized_state_restores_at_its_former_place_then_maximizes(self):
        saved = record(1000, 700, 0, 0, 300, 200, maximized=True)
        # Closed while maximized, it keeps its former place for the next start.
        proc, wid = self.start_with({"main": saved})
        wait_for("main maximized", lambda: shelltest.is_maximized(wid))
        time.sleep(1)
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)
        self.assertEqual(dict(dict(self.read_state())["main"]), saved)

        _, wid = self.start_main()
        wait_for("main maximized", lambda: shelltest.is_maximized(wid))
        shelltest.unmaximize(wid)
        wait_for("main back at its former place", lambda: shelltest.frame_position(wid) == (300, 200))
        self.assertEqual(shelltest.inner_size(wid), (1000, 700))

    def test_a_place_on_no_monitor_keeps_the_saved_size(self):
        _, wid = self.start_with({"main": record(1000, 700, 5000, 5000)})
        wait_for("the saved size", lambda: shelltest.inner_size(wid) == (1000, 700))
        x, y = shelltest.frame_position(wid)
        self.assertTrue(0 <= x < 1920 and 0 <= y < 1080, f"placed by the system on the screen, not at {x},{y}")
        self.assertFalse(shelltest.is_maximized(wid))

    def test_a_record_lacking_prev_y_restores_nothing_yet_opens_not_maximized(self):
        proc, wid = self.start_with({"main": record(1000, 700, 300, 200, drop=["prev_y"])})
        # The built size stands (1440 by 900), not the record's.
        wait_for("the built size", lambda: shelltest.inner_size(wid) == (1440, 900))
        time.sleep(1)
        self.assertFalse(shelltest.is_maximized(wid))
        self.assertNotEqual(shelltest.frame_position(wid), (300, 200))
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)
        # The file now holds a whole record of the window as it was.
        main = dict(dict(self.read_state())["main"])
        self.assertEqual(len(main), 10)
        self.assertEqual((main["width"], main["height"]), (1440, 900))


if __name__ == "__main__":
    shelltest.main()
