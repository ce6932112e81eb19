"""Records of the library as plain Python objects."""

import re
import types
from ctypes import Array, Structure

_SKIPPED = ("cbSize", "reserved")


def snake_case(name):
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name).lower()


def to_namespace(record, convert=None):
    """The record's fields under snake_case names (cbSize and reserved left
    out, text as str, nested records as namespaces); convert maps field names
    to functions applied to their values."""
    values = {}
    for name, _ in record._fields_:
        if name in _SKIPPED:
            continue
        value = getattr(record, name)
        if isinstance(value, bytes):
            value = value.decode("utf-8", "replace")
        elif isinstance(value, Structure):
            value = to_namespace(value)
        elif isinstance(value, Array):
            value = [to_namespace(v) if isinstance(v, Structure) else v for v in value]
        if convert and name in convert:
            value = convert[name](value)
        values[snake_case(name)] = value
    return types.SimpleNamespace(**values)


def known(enum_type, value):
    """value as enum_type when it is one of its values, else the plain int."""
    try:
        return enum_type(value)
    except ValueError:
        return value
