#!/usr/bin/python3
"""`make run`'s two steps with one line of progress each: the build's output and the trainer's
go whole to a log, the terminal sees where they are.

    scripts/runprogress.py build LOG -- COMMAND...    the build (its standard error too)
    scripts/runprogress.py train LOG --cwd DIR -- COMMAND...
                                                      a trainer run in DIR (its standard
                                                      error, the fatal line, stays on the
                                                      terminal)

On a terminal the line is rewritten in place; elsewhere (a pipe, a file, CI) it is written as
dots. A build that fails prints its log; a run that fails says where its output is. The exit
status is the command's.
"""
import re
import subprocess
import sys
import time

BUILD_STEP = re.compile(r"^\[\s*(\d+)%\]")
EPOCH = re.compile(r"^STATS E\d+ (\d+) ACTION (\d+) ")


class Line:
    """One line of progress: rewritten on a terminal, dots elsewhere."""

    def __init__(self, label, out=sys.stdout):
        self._label = label
        self._out = out
        self._tty = out.isatty()
        self._shown = None
        self._dots = 0
        self._out.write(label + ":" + ("" if self._tty else " "))
        self._out.flush()

    def show(self, text, fraction):
        if self._tty:
            if text != self._shown:
                self._out.write("\r\033[K%s: %s" % (self._label, text))
                self._shown = text
        else:
            # one dot per tenth done keeps a log short
            while self._dots < int(10 * fraction):
                self._out.write(".")
                self._dots += 1
        self._out.flush()

    def end(self, text):
        if self._tty:
            self._out.write("\r\033[K%s: %s\n" % (self._label, text))
        else:
            self._out.write(" %s\n" % text)
        self._out.flush()


def build(log, command):
    start = time.monotonic()
    line = Line("building")
    with open(log, "w") as f:
        p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace")
        for text in p.stdout:
            f.write(text)
            m = BUILD_STEP.match(text)
            if m:
                line.show("%s%%" % m.group(1), int(m.group(1)) / 100)
        status = p.wait()
    if status:
        line.end("failed; the build's output (%s):" % log)
        with open(log) as f:
            sys.stdout.write(f.read())
        return status
    line.end("done (%.0f s; output in %s)" % (time.monotonic() - start, log))
    return 0


def train(log, command, cwd):
    start = time.monotonic()
    line = Line("training")
    epochs, classes, train_file = None, 0, None
    with open(log, "w") as f:
        p = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, errors="replace",
                             cwd=cwd)
        for text in p.stdout:
            f.write(text)
            m = EPOCH.match(text)
            if m:
                action, epoch = int(m.group(2)), int(m.group(1))
                done = (action + epoch / epochs) / classes if epochs and classes else 0
                line.show("class %d of %d, epoch %d of %d" % (
                    action + 1, classes, epoch, epochs or 0), done)
            elif text.startswith("long numEpochs "):
                epochs = int(text.split()[2])
            elif text.startswith("string trainDataFile "):
                train_file = text.split()[2]
            elif text.startswith("dataset %s category " % train_file):
                classes += 1
        status = p.wait()
    if status < 0:  # as a shell reports a death by signal (the fatal line's abort: 134)
        status = 128 - status
    if status:
        line.end("the run failed (exit status %d); its output is in %s" % (status, log))
        return status
    line.end("done (%.1f s; the trainer's output in %s)" % (time.monotonic() - start, log))
    return 0


def main(argv):
    cwd = None
    if len(argv) > 4 and argv[2] == "--cwd":
        cwd = argv[3]
        argv = argv[:2] + argv[4:]
    if len(argv) < 4 or argv[0] not in ("build", "train") or argv[2] != "--":
        sys.stderr.write("usage: runprogress.py build|train LOG [--cwd DIR] -- COMMAND...\n")
        return 2
    step, log, command = argv[0], argv[1], argv[3:]
    try:
        return build(log, command) if step == "build" else train(log, command, cwd)
    except KeyboardInterrupt:
        sys.stdout.write("\n")
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
