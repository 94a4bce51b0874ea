#!/usr/bin/env python3
"""Dictation benchmark: the server's /ws/voice side by side with the recogniser alone
(pocketsphinx_continuous -infile) on the same recordings.

Measures the real-time factor (CPU seconds per second of audio), the latency from the end of
speech to the final transcription, the word error rate on the librivox sentences of
pocketsphinx-testdata, and the server's resident memory with 1 and with N concurrent sessions.
Starts the real binary on 127.0.0.1:8080: run it where that address is free (for instance in
`unshare -rn` with lo up). Never a test.
"""
import argparse
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import ws_client  # noqa: E402

DATA = pathlib.Path("/usr/share/pocketsphinx/test/data")
MODEL = pathlib.Path("/usr/share/pocketsphinx/model/en-us")
RATE = 16000
BLOCK = 8192
BLOCK_SECONDS = BLOCK / 2 / RATE
TICKS = os.sysconf("SC_CLK_TCK")


def pcm_of(path):
    if path.suffix == ".wav":
        with wave.open(str(path)) as w:
            assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 1, 2), path
            return w.readframes(w.getnframes())
    return path.read_bytes()


def librivox():
    """(name, pcm, reference words) for each sentence with a transcript."""
    transcripts = {}
    for line in (DATA / "librivox" / "transcription").read_text().splitlines():
        m = re.match(r"<s>(.*)</s>\s*\((.+)\)", line.strip())
        if m:
            transcripts[m.group(2)] = m.group(1).split()
    return [(name, pcm_of(DATA / "librivox" / f"{name}.wav"), words) for name, words in sorted(transcripts.items())]


def word_errors(reference, hypothesis):
    """Levenshtein distance over words."""
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h)))
        previous = current
    return previous[-1]


def wer(results):
    errors = sum(word_errors(ref, hyp) for ref, hyp in results)
    return errors / sum(len(ref) for ref, _ in results)


def normalise(text):
    return [w for w in re.sub(r"\(\d+\)", "", text.lower()).split() if not w.startswith("<")]


# --- the recogniser alone ---------------------------------------------------------------------

def alone(path, extra=()):
    """Runs pocketsphinx_continuous on |path|; returns (hypothesis words, CPU seconds, word times)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(["pocketsphinx_continuous", "-infile", str(path), "-hmm", str(MODEL / "en-us"),
                          "-lm", str(MODEL / "en-us.lm.bin"), "-dict", str(MODEL / "cmudict-en-us.dict"),
                          "-logfn", "/dev/null", *extra], capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return out, cpu


def alone_words(path):
    out, cpu = alone(path)
    return normalise(" ".join(out.splitlines())), cpu


def speech_end(path):
    """Seconds from the start of |path| to the end of its last word, as the recogniser alone
    places it (single-utterance recordings only)."""
    out, _ = alone(path, ("-time", "yes"))
    ends = [float(parts[2]) for parts in (line.split() for line in out.splitlines())
            if len(parts) == 4 and not parts[0].startswith("<") and re.match(r"^[\d.]+$", parts[2])]
    return ends[-1]


# --- the server -------------------------------------------------------------------------------

class Server:
    def __init__(self, binary, cpus):
        self.home = tempfile.mkdtemp(prefix="orbik-voice-bench-")
        self.proc = subprocess.Popen(["taskset", "-c", cpus, binary, "--voice", "-c", self.home + "/content"],
                                     env={"PATH": os.environ["PATH"], "HOME": self.home},
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in self.proc.stdout:
            if line.startswith(b"RPC Socket path"):
                break

    def cpu_seconds(self):
        fields = pathlib.Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def memory_kib(self, field):
        for line in pathlib.Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def dictate(pcm, paced=True, hold=None):
    """Streams |pcm| (plus a second of silence) in the client's blocks; returns (final words,
    seconds from the stream's start to each final). |hold|, when given, is waited on before
    the stop (for concurrent sessions)."""
    ws = ws_client.connect()
    ws.collect()
    ws.send_json({"type": "start", "context": "", "mode": "transcribe"})
    audio = pcm + bytes(2 * RATE)
    started = time.monotonic()
    for i, offset in enumerate(range(0, len(audio), BLOCK)):
        ws.send_binary(audio[offset:offset + BLOCK])
        if paced:
            time.sleep(max(0.0, started + (i + 1) * BLOCK_SECONDS - time.monotonic()))
    if hold:
        hold()
    # Time for the last final (unpaced streams are queued at the server).
    deadline = time.monotonic() + 10
    while not paced and time.monotonic() < deadline and not any(
            m and m[0] == "text" and '"is_final":true' in m[1] for _, m in ws.messages[-1:]):
        time.sleep(0.05)
    ws.send_json({"type": "stop"})
    ws.done.wait(10)
    finals = [(t - started, m[1]) for t, m in ws.messages if m and m[0] == "text" and '"is_final":true' in m[1]]
    import json
    words = normalise(" ".join(json.loads(text)["text"] for _, text in finals))
    return words, [t for t, _ in finals]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.environ.get("ORBIK_BINARY", str(ROOT / "build" / "src" / "main" / "orbik_editor_ui")))
    parser.add_argument("--sessions", type=int, default=4, help="N for the memory row (the server gets N CPUs)")
    parser.add_argument("--latency-runs", type=int, default=3)
    args = parser.parse_args()

    sentences = librivox()
    goforward = DATA / "goforward.raw"
    rows = []

    # Recogniser alone: CPU includes loading the model, shown apart from a run on 0.1 s of silence.
    with tempfile.NamedTemporaryFile(suffix=".raw") as blank:
        blank.write(bytes(2 * RATE // 10))
        blank.flush()
        _, load_cpu = alone(pathlib.Path(blank.name))
    alone_results, alone_cpu, audio_seconds = [], 0.0, 0.0
    for name, pcm, reference in sentences:
        hyp, cpu = alone_words(DATA / "librivox" / f"{name}.wav")
        alone_results.append((reference, hyp))
        alone_cpu += cpu - load_cpu
        audio_seconds += len(pcm) / 2 / RATE

    # The server on one CPU: accuracy, CPU per audio second, latency.
    server = Server(args.binary, "0")
    try:
        dictate(goforward.read_bytes(), paced=False)  # loads the model outside the measurement
        cpu_before = server.cpu_seconds()
        ours_results, ours_audio = [], 0.0
        for name, pcm, reference in sentences:
            hyp, _ = dictate(pcm)
            ours_results.append((reference, hyp))
            ours_audio += len(pcm) / 2 / RATE + 1
        ours_cpu = server.cpu_seconds() - cpu_before
        end = speech_end(goforward)
        latencies = []
        for _ in range(args.latency_runs):
            _, times = dictate(goforward.read_bytes())
            if times:
                latencies.append(times[0] - end)
    finally:
        server.stop()

    # Memory: idle, one session, N concurrent sessions, each streaming the longest sentence.
    server = Server(args.binary, f"0-{args.sessions - 1}")
    try:
        idle_rss = server.memory_kib("VmRSS")
        longest = max(sentences, key=lambda s: len(s[1]))[1]
        peaks = {}
        for n in (1, args.sessions):
            barrier = threading.Barrier(n + 1)
            threads = [threading.Thread(target=dictate, args=(longest,), kwargs={"hold": barrier.wait}) for _ in range(n)]
            for t in threads:
                t.start()
            barrier.wait()
            peaks[n] = server.memory_kib("VmRSS")
            for t in threads:
                t.join()
    finally:
        server.stop()

    print(f"Audio: {len(sentences)} librivox sentences, {audio_seconds:.1f} s; latency on goforward.raw "
          f"(speech ends at {end:.2f} s by the recogniser alone)\n")
    print("| measure | server /ws/voice | recogniser alone | goal |")
    print("|---|---|---|---|")
    print(f"| word error rate | {wer(ours_results):.1%} | {wer(alone_results):.1%} | no worse than alone |")
    print(f"| real-time factor (CPU s per audio s, one CPU) | {ours_cpu / ours_audio:.3f} | "
          f"{alone_cpu / audio_seconds:.3f} (+{load_cpu:.2f} s model load per run) | < 0.5 |")
    lat = f"{statistics.median(latencies) * 1000:.0f} ms (runs: {', '.join(f'{x * 1000:.0f}' for x in latencies)})" if latencies else "no final"
    print(f"| end of speech to final transcription | {lat} | n/a (whole file at once) | < 500 ms |")
    print(f"| resident memory, idle | {idle_rss / 1024:.1f} MiB | | |")
    print(f"| resident memory, 1 session | {peaks[1] / 1024:.1f} MiB | | |")
    print(f"| resident memory, {args.sessions} sessions | {peaks[args.sessions] / 1024:.1f} MiB | | |")
    print()
    for (ref, ours), (_, theirs) in zip(ours_results, alone_results):
        print(f"- ref:   {' '.join(ref)}\n  ours:  {' '.join(ours)}\n  alone: {' '.join(theirs)}")


if __name__ == "__main__":
    main()
