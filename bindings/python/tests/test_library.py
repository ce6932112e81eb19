"""The library as the package finds and describes it."""

import os
import re
import socket

import pytest

import tavik
from tavik import _native
from tavik.media import adts_format, adts_frames, h264_access_units
from conftest import SOURCE_ROOT


def header_version():
    with open(os.path.join(SOURCE_ROOT, "include", "tavik.h")) as f:
        text = f.read()
    return tuple(int(re.search(r"#define TAVIK_VERSION_%s (\d+)" % part, text).group(1))
                 for part in ("MAJOR", "MINOR", "PATCH"))


def test_version_is_the_headers_and_the_packages():
    assert tavik.version() == header_version()
    assert tavik.__version__ == "%d.%d.%d" % header_version()
    with open(os.path.join(SOURCE_ROOT, "include", "tavik.h")) as f:
        abi = int(re.search(r"#define TAVIK_ABI_VERSION (\d+)", f.read()).group(1))
    assert _native.ABI_VERSION == abi


def test_tls_feature_matches_whether_rtmps_is_taken():
    try:
        tavik.RtmpClient("rtmps://127.0.0.1:1/live/features").close()
        taken = True
    except tavik.TavikError:
        taken = False
    assert bool(tavik.features() & tavik.Feature.TLS) == taken


def test_connection_test_tells_a_listener_from_a_closed_port():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        assert tavik.test_connect("tcp://127.0.0.1:%d" % port, timeout_ms=5000)
        assert tavik.test_connect("tcp://localhost:%d/" % port, timeout_ms=5000)
    assert not tavik.test_connect("tcp://127.0.0.1:%d" % port, timeout_ms=5000)
    assert not tavik.test_connect("no url")


def test_library_is_looked_for_in_the_documented_order(tmp_path):
    soname = "libtavik.so.%d" % _native.ABI_VERSION
    package = str(tmp_path / "prefix" / "lib" / "python3" / "site-packages" / "tavik")
    found = _native.library_candidates({"TAVIK_LIBRARY": "/x/libtavik.so"}, package, [])
    assert found == ["/x/libtavik.so"]
    found = _native.library_candidates({"TAVIK_PREFIX": "/opt/tavik"}, package, ["/usr"])
    assert found[0] == os.path.join("/opt/tavik", "lib", soname)
    # The prefix the package is installed under comes before the system's.
    prefix_path = os.path.join(str(tmp_path / "prefix"), "lib", soname)
    assert found.index(prefix_path) < found.index(os.path.join("/usr", "lib", soname))
    assert found[-1] == soname


def test_library_path_is_the_one_the_environment_names():
    expected = os.environ.get("TAVIK_PREFIX")
    if not expected:
        pytest.skip("TAVIK_PREFIX not set")
    assert os.path.realpath(tavik.library_path()).startswith(os.path.realpath(expected))


def test_media_readers_split_the_clip(clip):
    with open(clip.video, "rb") as f:
        units = list(h264_access_units(f.read()))
    assert len(units) == clip.frames
    keys = [n for n, (_, key) in enumerate(units) if key]
    assert keys == [0, 25]
    assert all(unit.startswith(b"\x00\x00\x00\x01") or unit.startswith(b"\x00\x00\x01")
               for unit, _ in units)
    with open(clip.audio, "rb") as f:
        frames = list(adts_frames(f.read()))
    assert adts_format(frames[0]) == (48000, 2)
    assert 90 <= len(frames) <= 96  # 2 s of 1024-sample frames at 48 kHz, plus priming
    with pytest.raises(ValueError):
        list(adts_frames(b"\x00" * 16))
