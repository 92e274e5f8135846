#!/usr/bin/env python3
"""The window `main` remembers its size, place and state in .window-state.json:
when it is saved, in what form, and under a fast series of moves."""

import json
import time

import shelltest
from shelltest import wait_for

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
QUIET = 1.5  # well past the 700 ms after which a save is due


class WindowStateSaving(shelltest.ShellTestCase):

    def settle(self, writes):
        """Waits until no save has come for QUIET seconds; returns the count."""
        while True:
            before = writes.count()
            time.sleep(QUIET)
            if writes.count() == before:
                return before

    def main_record(self):
        members = dict(self.read_state())
        return dict(members["main"])

    def test_first_start_then_one_save_after_the_last_change_and_one_at_exit(self):
        writes = shelltest.FileWrites(self.config_dir, shelltest.STATE_FILE)
        self.addCleanup(writes.close)
        proc, wid = self.start_main()
        wait_for("the first start to be maximized", lambda: shelltest.is_maximized(wid))
        # Showing the window moved and sized it: that is saved too. Count from here.
        settled = self.settle(writes)

        # Un-maximize, move, resize, then drag in small steps.
        marks = [time.monotonic()]
        shelltest.unmaximize(wid)
        wait_for("main to be un-maximized", lambda: not shelltest.is_maximized(wid))
        marks.append(time.monotonic())
        shelltest.move(wid, 200, 150)
        marks.append(time.monotonic())
        shelltest.resize(wid, 1000, 700)
        marks.append(time.monotonic())
        for i in range(1, 31):
            shelltest.move(wid, 200 + 5 * i, 150 + 3 * i)
            marks.append(time.monotonic())
            time.sleep(0.03)
        last_change = marks[-1]
        final = (200 + 5 * 30, 150 + 3 * 30)
        wait_for("main at its last place", lambda: shelltest.frame_position(wid) == final)

        wait_for("a save after the changes", lambda: writes.count() > settled)
        self.assertEqual(self.settle(writes), settled + 1, "exactly one save for the whole series")
        saved_at = writes.times()[-1]
        self.assertGreaterEqual(saved_at - last_change, 0.6, "the save waits for the quiet period")
        if max(b - a for a, b in zip(marks, marks[1:])) < 0.5:
            # Every step came well within 700 ms of the one before: no save in between.
            self.assertFalse([t for t in writes.times()[settled:] if t < last_change])

        # The exact format: pretty-printed, two spaces, the ten keys in order.
        text = self.read_state_text()
        self.assertEqual(text, json.dumps(json.loads(text), indent=2))
        members = self.read_state()
        self.assertEqual([label for label, _ in members], ["main"])
        record = self.main_record()
        self.assertEqual([k for k, _ in dict(members)["main"]], KEYS)
        self.assertEqual((record["width"], record["height"]), (1000, 700))
        self.assertEqual((record["x"], record["y"]), final)
        self.assertEqual((record["prev_x"], record["prev_y"]), (final[0] - 5, final[1] - 3))
        self.assertEqual((record["maximized"], record["visible"], record["decorated"], record["fullscreen"]),
                         (False, True, True, False))

        # Closing the last window writes once more and ends the process with 0.
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)
        self.assertEqual(writes.count(), settled + 2)
        self.assertEqual(self.main_record(), record)

    def test_fast_moves_while_saves_run_lose_nothing(self):
        proc, wid = self.start_main()
        shelltest.unmaximize(wid)
        wait_for("main to be un-maximized", lambda: not shelltest.is_maximized(wid))
        writes = shelltest.FileWrites(self.config_dir, shelltest.STATE_FILE)
        self.addCleanup(writes.close)

        # Bursts of moves, with pauses near 700 ms so that saves fall due
        # while the next burst arrives.
        x, y = 100, 100
        end = time.monotonic() + 5
        pause = [0.62, 0.70, 0.78]
        n = 0
        while time.monotonic() < end:
            for _ in range(8):
                x, y = 100 + (n * 7) % 600, 100 + (n * 5) % 300
                shelltest.move(wid, x, y)
                n += 1
            time.sleep(pause[n % 3])
        wait_for("main at its last place", lambda: shelltest.frame_position(wid) == (x, y))

        # The last place reaches the file, and the shell still answers.
        wait_for("the last place saved", lambda: writes.count() and
                 (self.main_record()["x"], self.main_record()["y"]) == (x, y))
        self.assertGreater(writes.count(), 1, "saves ran during the series")
        self.assertTrue(shelltest.probe_state(wid)["ready"])
        shelltest.close(wid)
        self.assertEqual(self.wait_exit(proc), 0)
        self.assertEqual((self.main_record()["x"], self.main_record()["y"]), (x, y))


if __name__ == "__main__":
    shelltest.main()
