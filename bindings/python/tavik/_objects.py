"""What makes a library object safe to hold from Python.

- A handle is destroyed once, never while a call on it is running, and never
  from the object's own callback (the library's destroy waits for that very
  callback: it would wait for ever). Calls made after close raise ValueError.
- Host callables run inside a guard: an exception is logged (logger "tavik")
  and goes no further; the library never sees it.
- The ctypes trampoline that the library calls lives as long as the handle:
  until destroy has returned, after which the library calls it no more.
- Objects still open at interpreter exit are closed first, the log callback is
  removed and the library is uninitialised, so no library thread calls into a
  finishing interpreter.
"""

import atexit
import logging
import queue
import threading
import weakref

from ._native import lib

_log = logging.getLogger("tavik")
_local = threading.local()


def run_host_callable(owner, what, function, *args):
    """Calls function(*args) for owner's callback; nothing it raises escapes."""
    active = getattr(_local, "active", None)
    if active is None:
        active = _local.active = []
    active.append(owner)
    try:
        function(*args)
    except BaseException:  # noqa: B902 - nothing may reach the library's thread
        _log.exception("exception in the %s callback (ignored)", what)
    finally:
        active.pop()


def inside_callback_of(owner):
    """True on a thread that is running a callback of owner."""
    return owner in getattr(_local, "active", ())


# --- Library initialisation, once per process --------------------------------

_init_lock = threading.Lock()
_initialized = False
_live = weakref.WeakSet()


def ensure_initialized():
    global _initialized
    with _init_lock:
        if not _initialized:
            lib.tvk_initialize()
            _initialized = True
            atexit.register(_at_exit)


def _at_exit():
    global _initialized
    for obj in list(_live):
        try:
            obj.close()
        except Exception:  # noqa: BLE001 - exiting: close what can be closed
            _log.exception("closing %r at exit", obj)
    from . import _logging
    _logging.remove_at_exit()
    with _init_lock:
        if _initialized:
            lib.tvk_uninitialize()
            _initialized = False


# --- Destroys that cannot run where they were asked for ----------------------

_reaper_queue = queue.Queue()
_reaper_lock = threading.Lock()
_reaper = None


def _reap():
    while True:
        destroy, handle, keep = _reaper_queue.get()
        try:
            destroy(handle)
        finally:
            del keep
            _reaper_queue.task_done()


def destroy_elsewhere(destroy, handle, keep):
    """Runs destroy(handle) on a thread of this package's own; keep (the
    trampoline and its state) lives until it has returned."""
    global _reaper
    with _reaper_lock:
        if _reaper is None:
            _reaper = threading.Thread(target=_reap, name="tavik-reaper", daemon=True)
            _reaper.start()
    _reaper_queue.put((destroy, handle, keep))


class NativeObject(object):
    """A handle of the library with its destroy function and the things the
    library may call back into (kept alive until destroy has returned)."""

    _destroy_name = None  # the tvk_ destroy function of the family

    def __init__(self):
        self._cond = threading.Condition()
        self._handle = None
        self._users = 0
        self._closing = False
        self._closed = False
        self._keep = None

    def _adopt(self, handle, keep):
        self._handle = handle
        self._keep = keep
        _live.add(self)

    def _call(self, function, *args):
        """function(handle, *args) on the open handle; ValueError once closed."""
        with self._cond:
            if self._closing:
                raise ValueError("%s is closed" % type(self).__name__)
            self._users += 1
        try:
            return function(self._handle, *args)
        finally:
            with self._cond:
                self._users -= 1
                if self._users == 0:
                    self._cond.notify_all()

    @property
    def closed(self):
        return self._closed

    def close(self):
        """Destroys the object; when it returns no callback of this object is
        running or will run. Not allowed from the object's own callback."""
        if inside_callback_of(self._keep):
            raise RuntimeError("%s.close() called from its own callback: the library would wait "
                               "for that callback to end; close it from another thread"
                               % type(self).__name__)
        with self._cond:
            if self._closing:
                while not self._closed:
                    self._cond.wait()
                return
            self._closing = True
            while self._users:
                self._cond.wait()
            handle = self._handle
        try:
            if handle:
                getattr(lib, self._destroy_name)(handle)
        finally:
            with self._cond:
                self._handle = None
                self._closed = True
                self._keep = None
                self._cond.notify_all()
            _live.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if not handle or self._closing:
            return
        self._closing = True
        if inside_callback_of(self._keep):
            # Dropped inside its own callback: destroy from another thread.
            destroy_elsewhere(getattr(lib, self._destroy_name), handle, self._keep)
        else:
            getattr(lib, self._destroy_name)(handle)
        self._handle = None
