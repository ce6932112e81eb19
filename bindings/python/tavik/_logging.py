"""Routing of the library's debug texts to a Python callable."""

import threading

from ._native import LOG_CALLBACK, lib
from ._objects import run_host_callable

_lock = threading.Lock()
_NULL = LOG_CALLBACK()  # a null function pointer: the library's default
# Every trampoline ever installed stays alive: a callback replaced from inside
# itself is still running when the replacing call returns, and freeing a
# running ctypes trampoline would crash. They are small and set rarely.
_installed = []


class _LogTarget(object):
    def __init__(self, function):
        self.function = function

    def deliver(self, text, _user):
        if text is not None:
            run_host_callable(self, "log", self.function, text.decode("utf-8", "replace"))


def set_log_callback(function):
    """Sends the library's debug texts (process-wide) to function(text), on
    whichever thread wrote them; None restores the default (standard output
    and standard error). Once this returns, the previous callable is not
    running any more (unless this was called from inside it) and is never
    called again."""
    trampoline = _NULL
    if function is not None:
        trampoline = LOG_CALLBACK(_LogTarget(function).deliver)
        with _lock:
            _installed.append(trampoline)
    lib.tvk_set_log_callback(trampoline, None)


def remove_at_exit():
    with _lock:
        if not _installed:
            return
    lib.tvk_set_log_callback(_NULL, None)
