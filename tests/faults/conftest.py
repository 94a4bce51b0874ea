import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from black_box import e2e  # noqa: E402

tmp_home = e2e.tmp_home


@pytest.fixture
def small_disk(tmp_home):
    """A 1 MiB tmpfs with room for 64 inodes as the content directory."""
    mount_point = tmp_home / "content"
    mount_point.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=64", "tmpfs", str(mount_point)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % done.stderr.decode().strip())
    yield mount_point
    subprocess.run(["umount", "-l", str(mount_point)], check=False)
