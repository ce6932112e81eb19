"""Python callables under the library's threads: exceptions stay in Python,
no callback runs once close() has returned, a client closed or dropped from
its own callback does not hang, log callables are replaced cleanly, and
clients left open at exit are closed."""

import gc
import logging
import os
import subprocess
import sys
import threading
import time
import weakref

import tavik
from tavik import _objects
from conftest import wait_for

# Port 1 refuses at once; with a short reconnect wait the client raises
# CONNECT_FAILED again and again on its worker thread.
REFUSED = "rtmp://127.0.0.1:1/live/callbacks"


def test_an_exception_in_a_callback_is_logged_and_events_keep_coming(caplog):
    calls = []

    def on_event(event):
        calls.append(event)
        raise KeyError("raised by the host")

    with caplog.at_level(logging.ERROR, logger="tavik"):
        with tavik.RtmpClient(REFUSED, on_event=on_event, reconnect_wait_ms=10):
            assert wait_for(lambda: len(calls) >= 3)
    assert all(event == tavik.Event.CONNECT_FAILED for event in calls)
    logged = [r for r in caplog.records if "exception in the event callback" in r.getMessage()]
    assert len(logged) >= 3
    assert logged[0].exc_info[0] is KeyError


def test_no_callback_runs_after_close_returns_from_another_thread():
    for _ in range(20):
        state = {"closed": False, "late": 0, "events": 0}
        lock = threading.Lock()

        def on_event(event):
            with lock:
                if state["closed"]:
                    state["late"] += 1
                state["events"] += 1
            time.sleep(0.002)  # callbacks in flight while close() runs

        client = tavik.RtmpClient(REFUSED, on_event=on_event, reconnect_wait_ms=1)
        assert wait_for(lambda: state["events"] >= 2)

        def close():
            client.close()
            with lock:
                state["closed"] = True

        closer = threading.Thread(target=close)
        closer.start()
        closer.join(30)
        assert not closer.is_alive()
        time.sleep(0.02)
        assert state["late"] == 0


def test_close_from_its_own_callback_raises_instead_of_hanging():
    raised = []
    done = threading.Event()
    holder = {}

    def on_event(event):
        if not done.is_set():
            try:
                holder["client"].close()
            except RuntimeError as error:
                raised.append(error)
            done.set()

    holder["client"] = tavik.RtmpClient(REFUSED, on_event=on_event, reconnect_wait_ms=50)
    assert done.wait(20)
    assert len(raised) == 1 and not holder["client"].closed
    holder["client"].close()
    assert holder["client"].closed


def test_a_client_dropped_inside_its_own_callback_is_destroyed_elsewhere():
    holder = {}
    events = []

    def on_event(event):
        events.append(event)
        holder.pop("client", None)  # the last reference, on the client's worker

    holder["client"] = tavik.RtmpClient(REFUSED, on_event=on_event, reconnect_wait_ms=20)
    gone = weakref.ref(holder["client"])
    assert wait_for(lambda: "client" not in holder)
    gc.collect()
    assert wait_for(lambda: gone() is None)
    _objects._reaper_queue.join()  # the destroy has returned
    count = len(events)
    time.sleep(0.2)  # with reconnects every 20 ms a live client would go on
    assert len(events) == count


def test_a_replaced_log_callable_is_not_called_once_the_call_returns():
    stop = threading.Event()

    def log_often():
        while not stop.is_set():  # each creation writes one debug text
            with tavik.TsSender("127.0.0.1:9", has_audio=True):
                pass

    writers = [threading.Thread(target=log_often) for _ in range(3)]
    for w in writers:
        w.start()
    try:
        for _ in range(30):
            old = []
            tavik.set_log_callback(old.append)
            assert wait_for(lambda: len(old) > 0)
            tavik.set_log_callback(lambda text: None)
            count = len(old)
            time.sleep(0.005)
            assert len(old) == count
    finally:
        stop.set()
        for w in writers:
            w.join()
        tavik.set_log_callback(None)


def test_clients_left_open_at_exit_are_closed_and_the_process_ends():
    program = """
import tavik
events = []
client = tavik.RtmpClient(%r, on_event=events.append, reconnect_wait_ms=1)
tavik.set_log_callback(lambda text: None)
sender = tavik.TsSender("127.0.0.1:9", pacing=True)
while len(events) < 3:
    pass
print("leaving", flush=True)
""" % REFUSED
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=60, env=env)
    assert result.returncode == 0, result.stderr
    assert "leaving" in result.stdout
