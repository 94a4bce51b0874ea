import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from black_box import e2e  # noqa: E402

tmp_home = e2e.tmp_home
