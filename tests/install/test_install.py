"""What `cmake --install` and the Debian package put on a system, checked from the outside: the
file list, the manual page, the bash completion, the systemd user unit and the package itself.

Runs against a configured and built tree: ORBIK_BUILD_DIR (default build/)."""
import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("ORBIK_BUILD_DIR", ROOT / "build")).resolve()
BINARY = BUILD / "src" / "main" / "orbik_editor_ui"
PACKAGING = ROOT / "packaging"

INSTALLED_FILES = {
    "bin/orbik_editor_ui",
    "share/man/man1/orbik_editor_ui.1.gz",
    "share/bash-completion/completions/orbik_editor_ui",
    "share/doc/orbik-editor-ui/copyright",
    "share/doc/orbik-editor-ui/changelog.gz",
    "lib/systemd/user/orbik_editor_ui.service",
}


def run(*args, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120, **kwargs)


def help_options(binary=BINARY):
    """Every option spelling --help lists, e.g. ["-c", "--content-dir", ..., "-h", "--help"]."""
    entry = re.compile(r"^\s+(?:(-\w), )?(--[\w-]+)")
    names = []
    for line in run(binary, "--help").stdout.splitlines():
        m = entry.match(line)
        if m:
            names += [n for n in m.groups() if n]
    assert "--help" in names
    return names


def default_dav_password():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^ORBIK_DEFAULT_DAV_PASS:\w+=(.*)$", cache, re.M).group(1)


def files_below(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    run("cmake", "--install", BUILD, "--prefix", prefix, env=env)


def unit_directives(text):
    """[(section, key, value)] of a unit file, in order; keys may repeat."""
    section, out = None, []
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        out.append((section, key.strip(), value.strip()))
    return out


@pytest.fixture(scope="module")
def staged(tmp_path_factory):
    """An install into a DESTDIR with a prefix other than the default."""
    destdir = tmp_path_factory.mktemp("destdir")
    install("/opt/orbik", destdir)
    return destdir / "opt" / "orbik"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("cpack")
    run("cpack", "-G", "DEB", "-B", out, "--config", BUILD / "CPackConfig.cmake", cwd=BUILD)
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def test_install_puts_each_file_below_the_prefix_and_the_unit_names_its_binary(staged):
    assert files_below(staged) == INSTALLED_FILES
    assert os.access(staged / "bin" / "orbik_editor_ui", os.X_OK)
    unit = (staged / "lib/systemd/user/orbik_editor_ui.service").read_text()
    exec_start = [v for s, k, v in unit_directives(unit) if k == "ExecStart"]
    assert exec_start and exec_start[0].startswith("/opt/orbik/bin/orbik_editor_ui ")


def render_man(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="160", MAN_KEEP_FORMATTING="")
    result = run("man", "--warnings", "-l", page, env=env)
    return result.stdout, result.stderr


def test_manual_page_renders_with_every_option_of_the_help_and_no_password(staged):
    page = staged / "share/man/man1/orbik_editor_ui.1.gz"
    text, warnings = render_man(page)
    assert warnings == ""
    sections = re.split(r"^(?=[A-Z][A-Z ]+$)", text, flags=re.M)
    options = next(s for s in sections if s.startswith("OPTIONS"))
    missing = [o for o in help_options() if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", options)]
    assert missing == []
    for heading in ("DEFAULTS", "ENDPOINTS", "EXIT STATUS", "FILES", "EXAMPLES"):
        assert any(s.startswith(heading + "\n") for s in sections), heading
    for example in ("rclone config create", "curl -u", "http://127.0.0.1:8080/"):
        assert example in text
    password = default_dav_password()
    assert password not in text
    assert password.encode() not in gzip.decompress(page.read_bytes())


def test_manual_page_masks_a_password_default_should_the_help_ever_show_one(tmp_path):
    fake = tmp_path / "orbik_editor_ui"
    fake.write_text("#!/bin/sh\ncat <<'EOF'\nA server\n\nUsage: orbik_editor_ui [OPTIONS]\n\nOptions:\n"
                    "      --dav-user <DAV_USER>  WebDAV username [default: admin]\n"
                    "      --dav-pass <DAV_PASS>  WebDAV password [default: hunter]\n"
                    "  -h, --help                 Print help\nEOF\n")
    fake.chmod(0o755)
    out = tmp_path / "page.1"
    run(PACKAGING / "man" / "make_man_page.sh", fake, PACKAGING / "man" / "orbik_editor_ui.h2m", "0.1.0", out)
    text, _ = render_man(out)
    assert "hunter" not in out.read_text()
    assert "[default: admin]" in text and "WebDAV password [default: ********]" in text


def complete(completion, words, cwd):
    """COMPREPLY of the installed completion for the command line `words`, the cursor in the last."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              '_orbik_editor_ui; printf "%s\\n" "${COMPREPLY[@]}"')
    out = run("bash", "-c", script, "complete", completion, *words, cwd=cwd).stdout
    return sorted(line for line in out.splitlines() if line)


def test_completion_offers_every_option_and_directories_for_the_content_dir(staged, tmp_path):
    completion = staged / "share/bash-completion/completions/orbik_editor_ui"
    (tmp_path / "notes").mkdir()
    (tmp_path / "nothing.txt").write_text("")
    long_options = sorted(o for o in help_options() if o.startswith("--"))
    cases = [
        (["orbik_editor_ui", "--"], long_options),
        (["orbik_editor_ui", "--dav-g"], ["--dav-guest"]),
        (["orbik_editor_ui", "-c", "no"], ["notes"]),
        (["orbik_editor_ui", "--content-dir", "="], ["notes"]),
        (["orbik_editor_ui", "--content-dir", "=", "n"], ["notes"]),
        (["orbik_editor_ui", "--dav-pass", ""], []),
        (["orbik_editor_ui", "-a", ""], []),
    ]
    for words, expected in cases:
        assert complete(completion, words, tmp_path) == expected, words
    registered = run("bash", "-c", 'source "$1"; complete -p orbik_editor_ui', "x", completion).stdout
    assert "-F _orbik_editor_ui" in registered


REQUIRED_SERVICE_DIRECTIVES = [
    ("Service", "Restart", "on-failure"),
    ("Service", "ProtectSystem", "strict"),
    ("Service", "ReadWritePaths", "%h/Notes %h/orbik"),
    ("Service", "NoNewPrivileges", "yes"),
    ("Service", "PrivateTmp", "yes"),
    ("Service", "RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"),
    ("Install", "WantedBy", "default.target"),
]


def systemd_analyze_verify(unit, tmp_path, man_dir):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), MANPATH=str(man_dir))
    return run("systemd-analyze", "verify", "--user", unit, env=env, check=False)


@pytest.fixture(scope="module")
def prefixed(tmp_path_factory):
    """An install to an absolute prefix without DESTDIR, so the files the unit names exist."""
    prefix = tmp_path_factory.mktemp("prefix")
    install(prefix)
    return prefix


def test_service_unit_is_accepted_and_runs_the_installed_binary(prefixed, tmp_path):
    prefix = prefixed
    unit = prefix / "lib/systemd/user/orbik_editor_ui.service"
    directives = unit_directives(unit.read_text())
    for required in REQUIRED_SERVICE_DIRECTIVES:
        assert required in directives, required

    exec_start = [v.split() for s, k, v in directives if (s, k) == ("Service", "ExecStart")]
    assert len(exec_start) == 1
    command = exec_start[0]
    assert command[:3] == [str(prefix / "bin/orbik_editor_ui"), "--content-dir", "%h/Notes"]
    unknown = set(command[3:]) - set(help_options(prefix / "bin/orbik_editor_ui"))

    verify_works = shutil.which("systemd-analyze") is not None
    if verify_works:
        # Only a checker that flags a broken unit here can vouch for ours.
        broken = tmp_path / "broken.service"
        broken.write_text(unit.read_text().replace("NoNewPrivileges=yes", "NoNewPrivileges=maybe"))
        probe = systemd_analyze_verify(broken, tmp_path, prefix / "share/man")
        verify_works = "NoNewPrivileges" in probe.stderr and "Failed to initialize" not in probe.stderr
    if verify_works:
        result = systemd_analyze_verify(unit, tmp_path, prefix / "share/man")
        assert (result.returncode, result.stderr) == (0, "")
    else:
        sections = {s for s, _, _ in directives}
        assert sections == {"Unit", "Service", "Install"} and all(k and v for _, k, v in directives)

    assert unknown == set()


SANDBOX = r"""
set -euo pipefail
rw=$1; shift
ip link set lo up
# What the unit's sandbox leaves writable: only its ReadWritePaths. Stricter than the unit in
# one way: /tmp is read-only too, where the unit gives a private one; the server writes none.
mount --make-rprivate /
for path in $rw; do mount --bind "$path" "$path"; done
mount -o remount,bind,ro /
holder=$(findmnt -n -o TARGET -T "$HOME")
[ "$holder" = / ] || mount -o remount,bind,ro "$holder"
if touch "$HOME/outside" 2>/dev/null; then echo "the sandbox leaves the home writable"; exit 1; fi

"$@" >/dev/null &
server=$!
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8080/ && break; sleep 0.1; done
curl -s -o /dev/null -w 'page %{http_code}\n' http://127.0.0.1:8080/
curl -s -o /dev/null -w 'put %{http_code}\n' -u "admin:$PASS" -X PUT --data-binary hello \
  http://127.0.0.1:8080/dav/saved.md
kill "$server"
"""


def unit_command(line, home):
    return [word.replace("%h", str(home)) for word in line.lstrip("+-").split()]


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"), reason="needs root for mount namespaces")
def test_service_command_serves_and_saves_when_only_its_read_write_paths_are_writable(prefixed, tmp_path):
    unit = unit_directives((prefixed / "lib/systemd/user/orbik_editor_ui.service").read_text())
    home = tmp_path / "home"
    home.mkdir()
    # A new account: the unit's own start-up step must make the paths its sandbox binds.
    for _, key, value in unit:
        if key == "ExecStartPre":
            run(*unit_command(value, home))
    read_write = " ".join(unit_command(next(v for _, k, v in unit if k == "ReadWritePaths"), home))
    command = unit_command(next(v for _, k, v in unit if k == "ExecStart"), home)
    known = set(help_options(command[0]))
    # The unit test above reports switches the binary lacks; start what it would start without them.
    command = [w for w in command if not w.startswith("--") or w in known or w == command[0]]

    env = dict(os.environ, HOME=str(home), PASS=default_dav_password())
    result = run("unshare", "-m", "-n", "bash", "-c", SANDBOX, "sandbox", read_write, *command,
                 env=env, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.split("\n")[:2] == ["page 200", "put 201"], result.stdout + result.stderr
    assert (home / "Notes/saved.md").read_text() == "hello"
    assert (home / "orbik/var/sockets").is_dir()


def control_field(deb, name):
    return run("dpkg-deb", "--field", deb, name).stdout.strip()


def dependency_closure(names):
    """The installed packages that `names` need, directly or not, first alternative present."""
    seen, todo = [], list(names)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.append(name)
        fields = run("dpkg-query", "-W", "-f", "${Pre-Depends},${Depends}", name).stdout
        for clause in filter(None, (c.strip() for c in fields.split(","))):
            for alternative in clause.split("|"):
                candidate = re.sub(r"[ (:].*", "", alternative.strip())
                if run("dpkg-query", "-W", candidate, check=False).returncode == 0:
                    todo.append(candidate)
                    break
    return seen


def test_package_has_its_name_version_computed_depends_and_no_maintainer_scripts(package):
    assert control_field(package, "Package") == "orbik-editor-ui"
    assert control_field(package, "Version") == "0.1.0"
    depends = [re.sub(r"[ (].*", "", d.strip()) for d in control_field(package, "Depends").split(",")]
    # dpkg-shlibdeps names the package of every shared library the binary links.
    assert {"libc6", "libstdc++6", "libssl3", "libxml2", "libnghttp2-14", "zlib1g"} <= set(depends)
    members = run("sh", "-c", 'dpkg-deb --ctrl-tarfile "$1" | tar -t', "x", package).stdout.split()
    assert sorted(m.lstrip("./") for m in members if m not in ("./", ".")) == ["control", "md5sums"]
    contents = run("dpkg-deb", "--contents", package).stdout.splitlines()
    files = {line.split()[-1].removeprefix("./usr/") for line in contents if not line.startswith("d")}
    assert files == INSTALLED_FILES


def test_lintian_finds_no_errors_or_warnings(package):
    result = run("lintian", "--fail-on", "error,warning", package, check=False)
    assert result.returncode == 0, result.stdout + result.stderr

def link_alternatives(root):
    """The alternatives links that maintainer scripts make (libblas.so.3, ...), for every chosen
    alternative whose file was copied into |root|: package file lists do not hold them."""
    for line in run("update-alternatives", "--get-selections").stdout.splitlines():
        name = line.split()[0]
        query = run("update-alternatives", "--query", name).stdout
        fields = dict(l.split(": ", 1) for l in query.splitlines() if ": " in l and not l.startswith(" "))
        value, link = fields.get("Value"), fields.get("Link")
        if not value or not link or not (root / value.lstrip("/")).exists():
            continue
        chosen = root / "etc/alternatives" / name
        chosen.parent.mkdir(parents=True, exist_ok=True)
        if not os.path.lexists(chosen):
            chosen.symlink_to(value)
        master = root / link.lstrip("/")
        master.parent.mkdir(parents=True, exist_ok=True)
        if not os.path.lexists(master):
            master.symlink_to("/etc/alternatives/" + name)


@pytest.mark.skipif(os.geteuid() != 0, reason="dpkg --root and chroot need root")
def test_package_installs_into_a_throwaway_root_whose_binary_answers_help(package, tmp_path):
    # The root holds only the packages the Depends field leads to, so --help inside it also
    # shows that the field names every library the binary needs.
    root = tmp_path / "root"
    admin = root / "var/lib/dpkg"
    for d in ("info", "updates", "triggers"):
        (admin / d).mkdir(parents=True)
    # The host's merged-/usr links (/lib -> usr/lib, ...), so that its package file lists fit.
    for top in pathlib.Path("/").iterdir():
        if top.is_symlink() and top.is_dir():
            (root / top.name).symlink_to(os.readlink(top))
            (root / top.name).resolve().mkdir(parents=True, exist_ok=True)
    depends = [re.sub(r"[ (].*", "", d.strip()) for d in control_field(package, "Depends").split(",")]
    stanzas = []
    for name in dependency_closure(depends):
        stanzas.append(run("dpkg-query", "-s", name).stdout.strip() + "\n")
        listed = run("dpkg-query", "-L", name).stdout
        (admin / "info" / f"{name}.list").write_text(listed)
        for path in listed.splitlines():
            if os.path.lexists(path) and not os.path.isdir(path):
                copy = root / path.lstrip("/")
                copy.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, copy, follow_symlinks=False)
    (admin / "status").write_text("\n".join(stanzas))
    link_alternatives(root)

    installed = run("dpkg", "--root", root, "-i", package, check=False)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert "orbik-editor-ui" in run("dpkg", "--root", root, "-l", "orbik-editor-ui").stdout
    answered = run("chroot", root, "/usr/bin/orbik_editor_ui", "--help", check=False)
    assert answered.returncode == 0, answered.stderr
    assert answered.stdout.startswith("Orbik Editor UI")
    assert files_below(root / "usr") >= INSTALLED_FILES
