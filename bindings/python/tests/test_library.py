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


def test_features_print_their_names_and_keep_their_bits():
    found = tavik.features()
    bits = 0
    for flag in tavik.Feature:
        if flag in found:
            bits |= int(flag)
    assert int(found) == bits
    assert str(found) == "|".join(found.names)
    assert "%s" % found == str(found) and "{}".format(found) == str(found)
    assert "%d" % found == str(bits) and "{:d}".format(found) == str(bits)
    assert str(tavik.Feature.TLS | tavik.Feature.ENHANCED_RTMP) == "TLS|ENHANCED_RTMP"
    assert "ENHANCED_RTMP" in found.names  # every build has it


@pytest.mark.parametrize("url, options, reason, says", [
    ("http://127.0.0.1:1935/live/x", {}, "SCHEME", "rtmp://"),
    (" rtmp://127.0.0.1:1935/live/x", {}, "URL", "blank"),
    ("rtmp://127.0.0.1:84971/live/x", {}, "PORT", "65535"),
    ("rtmp://127.0.0.1/live", {}, "URL", "stream name"),
    ("rtmp://127.0.0.1/live/x", {"cert_policy": 7}, "OPTION", "certPolicy"),
    ("rtmp://127.0.0.1/live/x", {"reconnect_jitter_percent": 101}, "OPTION",
     "reconnectJitterPercent"),
])
def test_a_refused_client_says_why(url, options, reason, says):
    with pytest.raises(tavik.TavikError) as refused:
        tavik.RtmpClient(url, **options)
    assert refused.value.reason == tavik.RtmpCreateReason[reason]
    assert says in str(refused.value)


def test_a_missing_ca_file_is_not_called_a_url_problem(tmp_path):
    missing = str(tmp_path / "none.pem")
    with pytest.raises(tavik.TavikError) as refused:
        tavik.RtmpClient("rtmps://127.0.0.1:1/live/x", cert_policy=tavik.CertPolicy.VERIFY_CA_FILE,
                         ca_file=missing)
    if tavik.Feature.TLS in tavik.features():
        assert refused.value.reason == tavik.RtmpCreateReason.TLS_SETUP
        assert missing in str(refused.value)
    else:
        assert refused.value.reason == tavik.RtmpCreateReason.NO_TLS


def test_formats_that_describe_no_media_are_refused():
    with tavik.RtmpClient("rtmp://127.0.0.1:1/live/x") as client:
        assert client.set_video_format(1280, 720, 400000, 50)
        for duration in (0, 25, 40, -400000):
            assert not client.set_video_format(1280, 720, duration, 50)
        assert client.set_audio_format(48000, 2, 1024)
        assert client.set_audio_format(44100, 2, 2048)
        for rate, channels, samples in ((0, 2, 1024), (48000, 0, 1024), (48000, 9, 1024),
                                        (48000, 2, 0), (48000, 2, -1)):
            assert not client.set_audio_format(rate, channels, samples)
