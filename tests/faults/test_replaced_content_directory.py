"""The content directory replaced under the running server (deleted and made again, restored
from a copy, or another directory renamed into its place) is followed: once the swap is done,
answers come from the new tree."""
import shutil
import threading
import time

from black_box import dav, listing, start, stop

# A swap that keeps the old directory elsewhere is seen within the server's comparison interval.
KEPT_OLD_GRACE = 0.05


def fill(directory, generation):
    (directory / "sub").mkdir(parents=True, exist_ok=True)
    (directory / "notes.txt").write_bytes(b"tree %d" % generation)
    (directory / "sub" / ("only-in-%d.txt" % generation)).write_bytes(b"x")


def remove_and_make_again(content, generation):
    shutil.rmtree(content)
    content.mkdir()
    fill(content, generation)


def rename_into_place(content, generation, keep_old):
    fresh = content.with_name("content.new")
    fill(fresh, generation)
    old = content.with_name("content.old%d" % generation)
    content.rename(old)
    fresh.rename(content)
    if not keep_old:
        shutil.rmtree(old)


SWAPS = [
    ("removed and made again", remove_and_make_again, False),
    ("renamed into place, old removed", lambda c, g: rename_into_place(c, g, keep_old=False), False),
    ("renamed into place, old kept", lambda c, g: rename_into_place(c, g, keep_old=True), True),
]


def test_every_answer_after_a_swap_comes_from_the_new_tree(tmp_home):
    content = tmp_home / "content"
    fill(content, 0)
    proc = start(content, tmp_home)
    assert dav("GET", "/dav/notes.txt").body == b"tree 0"  # the root is open before the first swap
    statuses, errors = [], []
    stop_at = [time.monotonic() + 60]

    def keep_requesting():
        while time.monotonic() < stop_at[0]:
            try:
                statuses.append(dav("GET", "/dav/notes.txt").status)
                statuses.append(dav("PROPFIND", "/dav/sub/", [("Depth", "1")]).status)
            except Exception as e:  # a dropped connection
                errors.append(repr(e))

    client = threading.Thread(target=keep_requesting)
    client.start()
    try:
        generation = 0
        for _ in range(3):
            for name, swap, keeps_old in SWAPS:
                generation += 1
                swap(content, generation)
                if keeps_old:
                    time.sleep(KEPT_OLD_GRACE)
                expected = b"tree %d" % generation
                assert dav("GET", "/dav/notes.txt").body == expected, name
                assert listing("/dav/sub/", "1") == ["/dav/sub/", "/dav/sub/only-in-%d.txt" % generation], name
                assert sorted(listing("/dav/", "1")) == ["/dav/", "/dav/notes.txt", "/dav/sub/"], name
                put = "after-%d.txt" % generation
                assert dav("PUT", "/dav/" + put, body=expected).status == 201, name
                assert (content / put).read_bytes() == expected, name
    finally:
        stop_at[0] = 0
        client.join()
        stop(proc)
    assert not errors, errors[:3]
    assert statuses and set(statuses) <= {200, 207, 404}, sorted(set(statuses))
