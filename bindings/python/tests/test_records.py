"""The package's records against the header: a C compiler reads tavik_c.h
and prints every record's size and every field's offset, which must be the
ctypes layout, field for field."""

import ctypes
import os
import shutil
import subprocess

import pytest

from tavik import _native
from conftest import SOURCE_ROOT


def test_records_are_laid_out_as_the_header_says(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    checks = []
    expected = {}
    for name, record in _native.RECORDS.items():
        checks.append('printf("%s %%zu\\n", sizeof(%s));' % (name, name))
        expected[name] = ctypes.sizeof(record)
        for field, _ in record._fields_:
            checks.append('printf("%s.%s %%zu\\n", offsetof(%s, %s));' % (name, field, name, field))
            expected["%s.%s" % (name, field)] = getattr(record, field).offset
    source = tmp_path / "layout.c"
    source.write_text("#include <stddef.h>\n#include <stdio.h>\n#include \"tavik_c.h\"\n"
                      "int main(void) {\n  %s\n  return 0;\n}\n" % "\n  ".join(checks))
    program = str(tmp_path / "layout")
    subprocess.run([compiler, "-std=c99", "-I", os.path.join(SOURCE_ROOT, "include"),
                    str(source), "-o", program], check=True)
    output = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    found = dict((key, int(value)) for key, value in (line.split() for line in output.splitlines()))
    assert found == expected
