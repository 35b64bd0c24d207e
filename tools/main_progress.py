#!/usr/bin/env python3
"""Runs zelk_qorm with its whole output kept in a log file and shows one progress line.

    python3 tools/main_progress.py LOG -- PROGRAM [ARGUMENTS...]

The program's standard output and error go to LOG unchanged. The progress (frames read of
listed, the orbit, elapsed time, time left) is worked out from what the run leaves behind:
the frame list zelk_qorm writes for each orbit (named with its process id, in $TUB, else $HOME,
else the working directory) gives the frames listed, and the last frame named in the log (its
"frame NAME" message) tells how far through the list the run is. With -silent=3 the run names no
frame; the frame file the process holds open, or how far it has read its list (/proc), tells it
then. On a terminal the line is
rewritten in place twice a second; otherwise a plain line is written at most every 5 seconds.
Exits with the program's exit status (128 + N when signal N ended it).
"""

import bisect
import glob
import os
import re
import signal
import subprocess
import sys
import time

POLL_PERIOD = 0.5   # seconds between looks at the run (and updates of the terminal's line)
PLAIN_PERIOD = 5.0  # seconds between plain lines at least

RE_DO_ONE = re.compile(r"^%zelk_qorm-I-do, orbit (\d+),")
RE_DO_RANGE = re.compile(r"^%zelk_qorm-I-do, orbits (\d+) - (\d+),")
RE_INIT = re.compile(r"^%qorm_init-I-orbit (\d+),")
RE_FRAME = re.compile(r"^-qorm_sky-I-[^,]*, frame (\S+)")
RE_ORBIT_END = re.compile(r"^%zelk_qorm-I-orbit (\d+), ")


def clock(seconds):
    seconds = int(round(seconds))
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


def stem(path):
    """c2m2_2004_200_023750 of /drive/.../c2m2_2004_200_023750.fts.gz."""
    return os.path.basename(path.strip()).split(".")[0]


class Progress:
    def __init__(self, pid):
        self.pid = pid
        self.start = time.monotonic()
        self.first = self.last = None   # orbit range announced
        self.orbit = None               # orbit being read
        self.orbits_done = 0
        self.list_path = None
        self.list_size = -1
        self.listed = 0
        self.position = {}              # frame stem -> 1-based line of the list
        self.line_ends = []             # byte offset of the end of each line of the list
        self.named = False              # whether the log names the frames of this list
        self.read = 0
        self.orbit_start = None         # when the current list appeared
        self.base = None                # (time, frames read) when a frame was first seen read
        self.finished_lists = set()
        tub = os.environ.get("TUB") or os.environ.get("HOME") or "."
        self.list_glob = os.path.join(tub, f"*_{pid}_*.lst")

    def line_of_log(self, text):
        m = RE_DO_ONE.match(text)
        if m:
            self.first = self.last = int(m.group(1))
            return
        m = RE_DO_RANGE.match(text)
        if m:
            self.first, self.last = int(m.group(1)), int(m.group(2))
            return
        m = RE_INIT.match(text)
        if m:
            self.orbit = int(m.group(1))
            return
        m = RE_FRAME.match(text)
        if m:
            k = self.position.get(m.group(1), 0)
            if k:
                self.named = True
                self.read = max(self.read, k)
            return
        m = RE_ORBIT_END.match(text)
        if m:
            self.orbits_done += 1
            if self.list_path:
                self.finished_lists.add(self.list_path)
            self.read = self.listed

    def look_at_list(self):
        """Takes up the newest frame list of the process, reading it again while it grows."""
        lists = [p for p in glob.glob(self.list_glob) if p not in self.finished_lists]
        if not lists:
            return
        try:
            newest = max(lists, key=os.path.getmtime)
            size = os.path.getsize(newest)
            if newest == self.list_path and size == self.list_size:
                return
            with open(newest, "rb") as f:
                raw = f.read().split(b"\n")
        except OSError:
            return  # removed between the listing and the reading: the run has moved on
        if newest != self.list_path:
            self.orbit_start = time.monotonic()
            self.read = 0
            self.base = None
            self.named = False
        self.list_path, self.list_size = newest, size
        names, self.line_ends, end = [], [], 0
        for line in raw:
            end += len(line) + 1
            if line.strip():
                names.append(line.decode("utf-8", "replace"))
                self.line_ends.append(end)
        self.listed = len(names)
        self.position = {stem(n): k + 1 for k, n in enumerate(names)}

    def look_at_process(self):
        """How far a run that names no frame is: the frame file it holds open, else how far it
        has read its list (the read-ahead of its buffer included, so a little ahead)."""
        if self.named or not self.position:
            return
        opened, list_pos = 0, None
        try:
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                target = os.readlink(f"/proc/{self.pid}/fd/{fd}")
                if target == self.list_path:
                    with open(f"/proc/{self.pid}/fdinfo/{fd}") as info:
                        for line in info:
                            if line.startswith("pos:"):
                                list_pos = int(line.split()[1])
                else:
                    opened = max(opened, self.position.get(stem(target), 0))
        except (OSError, ValueError):
            pass
        if opened:
            self.read = max(self.read, opened)
        elif list_pos is not None:
            self.read = max(self.read, bisect.bisect_right(self.line_ends, list_pos))

    def text(self, final=False):
        now = time.monotonic()
        elapsed = now - self.start
        orbit = self.orbit if self.orbit is not None else self.first
        where = "orbit ?" if orbit is None else f"orbit {orbit}"
        if self.first is not None and self.last is not None and self.last > self.first:
            where += f" ({min(self.orbits_done + 1, self.last - self.first + 1)} of " \
                     f"{self.last - self.first + 1})"
        if self.listed == 0:
            frames = "no frame read" if final else "listing frames"
        else:
            frames = f"frames {self.read}/{self.listed} read"
        left = "left ?"
        if final:
            left = "finished"
        elif self.listed and self.read >= self.listed:
            left = "making the map"
        elif self.listed and self.read > 0 and self.orbit_start is not None:
            if self.base is None:
                self.base = (now, self.read)
            # The pace since the first frame seen read: the log reaches this helper in blocks,
            # so the frames read before that moment tell little about the time they took.
            t0, r0 = self.base
            if now - t0 >= 1.0 and self.read > r0:
                per_frame = (now - t0) / (self.read - r0)
                this_orbit = per_frame * (self.listed - self.read)
                later = 0.0
                if self.first is not None and self.last is not None:
                    remaining = (self.last - self.first + 1) - (self.orbits_done + 1)
                    later = max(0, remaining) * per_frame * self.listed
                left = f"left {clock(this_orbit + later)}"
        return f"{frames}, {where}, elapsed {clock(elapsed)}, {left}"


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        sys.stderr.write("usage: python3 tools/main_progress.py LOG -- PROGRAM [ARGUMENTS...]\n")
        return 2
    log_path, command = argv[1], argv[3:]
    tty = sys.stdout.isatty()
    with open(log_path, "wb") as log:
        try:
            child = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        except OSError as e:
            sys.stderr.write(f"cannot start {command[0]}: {e.strerror}\n")
            return 127
    # Ctrl-C reaches the run itself, which stops as it does; this helper waits for its end. A
    # stop asked of this helper alone stops the run it watches. (Set after the start, so that
    # the run does not inherit them.)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    progress = Progress(child.pid)
    shown_at = 0.0
    shown = None
    pending = b""
    with open(log_path, "rb") as reader:
        while True:
            try:
                status = child.wait(timeout=POLL_PERIOD)
            except subprocess.TimeoutExpired:
                status = None
            progress.look_at_list()
            chunk = reader.read()
            if chunk:
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    progress.line_of_log(line.decode("utf-8", "replace"))
            if status is None:
                progress.look_at_process()
            text = progress.text(final=status is not None)
            if tty:
                sys.stdout.write("\r" + text + "\x1b[K" + ("\n" if status is not None else ""))
                sys.stdout.flush()
            elif status is not None or (text != shown and time.monotonic() - shown_at >= PLAIN_PERIOD):
                print(text, flush=True)
                shown, shown_at = text, time.monotonic()
            if status is not None:
                return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
