"""Starting and stopping the servers under test: ours and the three references.

Every server is a foreground child of this process, pinned with taskset to the same CPU set, with
its configuration, logs and pid file under the run's temp dir. Each is stopped by the pid we got
from starting it.
"""

import os
import re
import signal
import socket
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from memory import process_tree

BENCH_DIR = Path(__file__).resolve().parent.parent
REFERENCE_DIR = BENCH_DIR / "reference"

OURS_PORT = 8080  # fixed in the program
NGINX_PORT, NGINX_H2_PORT = 18081, 18181
H2O_PORT, H2O_OPTIONS_PORT = 18082, 18182
APACHE_PORT = 18083

START_TIMEOUT_S = 15.0
STOP_TIMEOUT_S = 5.0
# Apache needs a thread per request in progress; enough for the 1,024-connection sweep.
APACHE_THREADS_PER_CHILD = 512


@dataclass
class Server:
    name: str
    proc: subprocess.Popen
    h1_port: int
    h2_port: int
    # A port of its own for OPTIONS (h2o), else None.
    options_port: int | None
    # Scenario families this server takes part in ("asset", "rpc", "options", "dav_get", ...).
    families: set = field(default_factory=set)
    listening_s: float = 0.0

    @property
    def pid(self):
        return self.proc.pid

    def port_for(self, protocol, family):
        if family == "options" and self.options_port:
            return self.options_port
        return self.h2_port if protocol == "h2" else self.h1_port

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if not self.alive():
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


def wait_port_free(port, timeout_s):
    deadline = time.monotonic() + timeout_s
    while port_open(port):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.5)
    return True


def _wait_ports(proc, ports, log_path):
    deadline = time.monotonic() + START_TIMEOUT_S
    while not all(port_open(p) for p in ports):
        if proc.poll() is not None:
            raise RuntimeError(f"exited with status {proc.returncode}; see {log_path}")
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            raise RuntimeError(f"did not listen within {START_TIMEOUT_S}s; see {log_path}")
        time.sleep(0.02)


def _render(template, out_path, values):
    text = (REFERENCE_DIR / template).read_text()
    if os.geteuid() != 0:
        # The user switch is only meaningful (and h2o only accepts it) when started as root.
        text = "\n".join(l for l in text.splitlines() if "@RUN_USER@" not in l) + "\n"
    for key, value in values.items():
        text = text.replace(f"@{key}@", str(value))
    leftover = re.findall(r"@[A-Z_]+@", text)
    if leftover:
        raise RuntimeError(f"unfilled markers in {template}: {leftover}")
    out_path.write_text(text)
    return out_path


def _spawn(argv, cpus, log_path, env=None, stdout=None):
    log = open(log_path, "wb")
    return subprocess.Popen(
        ["taskset", "-c", cpus, *argv],
        stdin=subprocess.DEVNULL,
        stdout=stdout if stdout is not None else log,
        stderr=log,
        env=env,
        start_new_session=True,
    )


def start_ours(binary, cpus, content_dir, home_dir, run_dir):
    """Start our binary and wait for its "Listening on" line; returns the Server."""
    env = dict(os.environ, HOME=str(home_dir))
    t0 = time.monotonic()
    proc = _spawn([str(binary), "-c", str(content_dir), "--dav-guest", "--file-api"], cpus,
                  run_dir / "ours-stderr.log", env=env, stdout=subprocess.PIPE)
    listening = wait_for_listening(proc, START_TIMEOUT_S)
    if listening is None:
        proc.kill()
        proc.wait()
        raise RuntimeError(f"no 'Listening on' line; see {run_dir / 'ours-stderr.log'}")
    server = Server("ours", proc, OURS_PORT, OURS_PORT, None,
                    {"asset", "rpc", "options", "dav_get", "dav_put", "propfind", "files_api"})
    server.listening_s = listening - t0
    # Drain stdout so a full pipe could never stall the server.
    threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()
    return server


def wait_for_listening(proc, timeout_s):
    """Monotonic time at which proc printed its "Listening on" line, or None."""
    result = []

    def read():
        for line in proc.stdout:
            if line.startswith(b"Listening on"):
                result.append(time.monotonic())
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout_s)
    return result[0] if result else None


def start_nginx(cpus, workers, doc_root, content_dir, run_dir, rpc_body):
    for sub in ("nginx-body", "nginx-proxy", "nginx-fastcgi", "nginx-uwsgi", "nginx-scgi"):
        (run_dir / sub).mkdir(exist_ok=True)
    conf = _render("nginx.conf.in", run_dir / "nginx.conf", {
        "WORKERS": workers, "RUN_DIR": run_dir, "PORT": NGINX_PORT, "H2_PORT": NGINX_H2_PORT,
        "DOC_ROOT": doc_root, "CONTENT_DIR": content_dir, "RPC_BODY": rpc_body,
    })
    log = run_dir / "nginx-stderr.log"
    proc = _spawn(["nginx", "-p", str(run_dir), "-e", str(run_dir / "nginx-error.log"), "-c", str(conf)],
                  cpus, log)
    _wait_ports(proc, [NGINX_PORT, NGINX_H2_PORT], log)
    return Server("nginx", proc, NGINX_PORT, NGINX_H2_PORT, None,
                  {"asset", "rpc", "options", "dav_get", "dav_put", "propfind"})


def start_h2o(cpus, workers, doc_root, content_dir, run_dir, rpc_body):
    conf = _render("h2o.conf.in", run_dir / "h2o.conf", {
        "WORKERS": workers, "RUN_DIR": run_dir, "PORT": H2O_PORT, "OPTIONS_PORT": H2O_OPTIONS_PORT,
        "DOC_ROOT": doc_root, "CONTENT_DIR": content_dir, "RPC_BODY": rpc_body, "RUN_USER": "nobody",
    })
    log = run_dir / "h2o-stderr.log"
    proc = _spawn(["h2o", "-c", str(conf)], cpus, log)
    _wait_ports(proc, [H2O_PORT, H2O_OPTIONS_PORT], log)
    return Server("h2o", proc, H2O_PORT, H2O_PORT, H2O_OPTIONS_PORT,
                  {"asset", "rpc", "options", "dav_get"})


def start_apache(cpus, workers, doc_root, content_dir, run_dir, rpc_body):
    del rpc_body  # served from doc_root/rpc.txt
    lock_dir = run_dir / "dav-lock"
    lock_dir.mkdir(exist_ok=True)
    lock_dir.chmod(0o777)  # written by the children, which run as www-data
    conf = _render("httpd.conf.in", run_dir / "httpd.conf", {
        "WORKERS": workers, "RUN_DIR": run_dir, "PORT": APACHE_PORT, "DOC_ROOT": doc_root,
        "CONTENT_DIR": content_dir, "RUN_USER": "www-data", "RUN_GROUP": "www-data",
        "THREADS_PER_CHILD": APACHE_THREADS_PER_CHILD,
        "MAX_REQUEST_WORKERS": APACHE_THREADS_PER_CHILD * workers,
    })
    log = run_dir / "httpd-stderr.log"
    proc = _spawn(["apache2", "-f", str(conf), "-DFOREGROUND"], cpus, log)
    _wait_ports(proc, [APACHE_PORT], log)
    # Wait for every child to be up, so memory figures see the whole tree.
    deadline = time.monotonic() + START_TIMEOUT_S
    while len(process_tree(proc.pid)) < 1 + workers and time.monotonic() < deadline:
        time.sleep(0.05)
    return Server("apache", proc, APACHE_PORT, APACHE_PORT, None,
                  {"asset", "rpc", "options", "dav_get", "dav_put", "propfind"})


REFERENCE_STARTERS = {"nginx": start_nginx, "h2o": start_h2o, "apache": start_apache}
