"""A PEP 517 build backend for this pure-Python package, with no
dependencies: `pip install bindings/python` works offline and without
setuptools. It builds a wheel (and for `pip install -e`, an editable wheel
holding a .pth file) from the tavik/ folder, and an sdist of this folder."""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "tavik"


def _metadata():
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    project = text[text.index("[project]"):]
    values = {}
    for key in ("name", "description", "requires-python"):
        match = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(key), project, re.M)
        values[key] = match.group(1) if match else ""
    with open(os.path.join(_HERE, _PACKAGE, "__init__.py"), encoding="utf-8") as f:
        values["version"] = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)
    return values


def _metadata_text(meta):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
            % (meta["name"], meta["version"], meta["description"], meta["requires-python"]))


def _dist_info(meta):
    return "%s-%s.dist-info" % (meta["name"], meta["version"])


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _write_wheel(directory, files):
    meta = _metadata()
    info = _dist_info(meta)
    files = list(files) + [
        (info + "/METADATA", _metadata_text(meta).encode()),
        (info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: tavik_backend\nRoot-Is-Purelib: "
                          b"true\nTag: py3-none-any\n"),
        (info + "/top_level.txt", (_PACKAGE + "\n").encode()),
    ]
    record = "\n".join(_record_line(n, d) for n, d in files) + "\n%s/RECORD,,\n" % info
    name = "%s-%s-py3-none-any.whl" % (meta["name"], meta["version"])
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(path, data)
        wheel.writestr(info + "/RECORD", record)
    return name


def _package_files():
    root = os.path.join(_HERE, _PACKAGE)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py"):
            with open(os.path.join(root, name), "rb") as f:
                yield "%s/%s" % (_PACKAGE, name), f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_wheel
get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [("tavik_editable.pth", (_HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    meta = _metadata()
    base = "%s-%s" % (meta["name"], meta["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for folder in ("build_backend", _PACKAGE):
            for entry in sorted(os.listdir(os.path.join(_HERE, folder))):
                if entry.endswith(".py"):
                    sdist.add(os.path.join(_HERE, folder, entry), "%s/%s/%s" % (base, folder, entry))
        for entry in ("pyproject.toml", "README.md"):
            if os.path.exists(os.path.join(_HERE, entry)):
                sdist.add(os.path.join(_HERE, entry), "%s/%s" % (base, entry))
        pkg_info = _metadata_text(meta).encode()
        tar_info = tarfile.TarInfo("%s/PKG-INFO" % base)
        tar_info.size = len(pkg_info)
        sdist.addfile(tar_info, io.BytesIO(pkg_info))
    return name
