"""Reading encoded media the way a host hands it to the library: H.264
Annex-B access units and AAC frames with ADTS headers."""

_START_CODE = b"\x00\x00\x01"
# NAL unit types that open a new access unit once a slice has been seen:
# SEI, SPS, PPS, access unit delimiter, and 14-18.
_OPENERS = frozenset([6, 7, 8, 9, 14, 15, 16, 17, 18])

ADTS_SAMPLE_RATES = (96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000,
                     11025, 8000, 7350)


def h264_access_units(data):
    """Yields (access_unit, key_frame) for an H.264 Annex-B stream: each
    access unit with its start codes, key_frame when it holds an IDR slice.
    A unit starts at an opener NAL unit or at a slice with first_mb_in_slice
    0 after a slice; a trailing unit without a slice is left out."""
    data = bytes(data)
    nal_units = []  # (first byte of the start code, NAL header byte)
    found = data.find(_START_CODE)
    while found >= 0:
        begin = found - 1 if found > 0 and data[found - 1] == 0 else found
        nal_units.append((begin, found + 3))
        found = data.find(_START_CODE, found + 3)
    unit_start = None
    saw_slice = False
    key_frame = False
    for begin, header in nal_units:
        if header >= len(data):
            break
        nal_type = data[header] & 0x1F
        is_slice = nal_type in (1, 5)
        first_slice = is_slice and header + 1 < len(data) and data[header + 1] & 0x80
        if unit_start is not None and saw_slice and (nal_type in _OPENERS or first_slice):
            yield data[unit_start:begin], key_frame
            unit_start = None
            saw_slice = key_frame = False
        if unit_start is None:
            unit_start = begin
        saw_slice = saw_slice or is_slice
        key_frame = key_frame or nal_type == 5
    if unit_start is not None and saw_slice:
        yield data[unit_start:], key_frame


def adts_frames(data):
    """Yields each AAC frame with its ADTS header; ValueError where the data
    is not ADTS. An incomplete last frame is left out."""
    data = bytes(data)
    offset = 0
    while offset + 7 <= len(data):
        if data[offset] != 0xFF or (data[offset + 1] & 0xF6) != 0xF0:
            raise ValueError("no ADTS header at byte %d" % offset)
        length = ((data[offset + 3] & 0x03) << 11) | (data[offset + 4] << 3) | \
            (data[offset + 5] >> 5)
        if length < 7 or offset + length > len(data):
            return
        yield data[offset:offset + length]
        offset += length


def adts_format(frame):
    """(sample_rate, channels) from an ADTS header."""
    index = (frame[2] >> 2) & 0x0F
    if index >= len(ADTS_SAMPLE_RATES):
        raise ValueError("ADTS sampling frequency index %d" % index)
    channels = ((frame[2] & 0x01) << 2) | (frame[3] >> 6)
    return ADTS_SAMPLE_RATES[index], channels
