"""Timing for tools/bench.sh.

  measure.py run RESULTS WORK CLIENT BYTES -- CMD...
      Runs CMD once through the launcher BENCH_PEAKRUN (a file named by
      BENCH_BEFORE_EACH is run with bash first, untimed) and appends one
      tab-separated line to RESULTS: work, client, wall seconds, CPU seconds
      (user + system of the process and its children), peak resident KiB,
      status, BYTES. Where the program times its own work (the loopback
      limit, the window row) that time is the wall time; the window row adds
      a second line, "window program", with the process's own.
  measure.py table RESULTS
      Prints a Markdown table of RESULTS: each client's medians over its
      runs, its peak memory, and its wall and CPU time as ratios to curl's
      and to the best peer's (the fastest client that is not Taviro), then
      each download row's share of the loopback limit measured in turn with
      it (the row "loopback limit (MODE)" beside "download ... (MODE)"), for
      the whole process and for the transfer alone (less the same client's
      row "empty download (MODE)").
"""

import os
import statistics
import subprocess
import sys
import tempfile

SUBJECT = "taviro"


def run_once(results, work, client, nbytes, command):
    before_each = os.environ.get("BENCH_BEFORE_EACH")
    launcher = os.environ["BENCH_PEAKRUN"]
    # These programs time their own work: the loopback transfer alone, and
    # in the window row connect, login, download and QUIT on both sides, as
    # the start of Qt and of the window is not part of a download. The
    # window row's process times are kept beside it, as "window program".
    inner = work.startswith("loopback limit") or work.startswith("window download")
    if before_each:
        subprocess.run(["bash", before_each], check=True)
    with tempfile.NamedTemporaryFile("r") as record:
        result = subprocess.run([launcher, record.name] + command, stderr=subprocess.PIPE,
                                stdout=subprocess.PIPE if inner else subprocess.DEVNULL)
        fields = record.read().split()
    wall, cpu, rss, status = 0.0, 0.0, 0, "ok"
    if result.returncode != 0 or len(fields) != 4:
        error = result.stderr.decode(errors="replace").strip().replace("\n", " | ").replace("\t", " ")
        status = "FAILED: " + (error or "exit %d" % result.returncode)
    else:
        wall, cpu, rss = float(fields[0]), float(fields[1]), int(fields[2])
    lines = [(work, wall)]
    if inner and status == "ok":
        lines = [(work, float(result.stdout.decode().split("seconds=")[1].split()[0]))]
        if work.startswith("window download"):
            lines.append((work.replace("window download", "window program", 1), wall))
    with open(results, "a") as out:
        for name, seconds in lines:
            out.write("\t".join([name, client, "%.4f" % seconds, "%.4f" % cpu, str(rss), status, str(nbytes)]) + "\n")
    for name, seconds in lines:
        print("%-34s %-8s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB  %s"
              % (name, client, seconds, cpu, rss / 1024.0, status), flush=True)
    return status == "ok"


def ratio(value, reference):
    if reference is None or reference <= 0:
        return "–"
    return "%.2f" % (value / reference)


def mode_of(work):
    """The mode a row names at its end, "(passive)" or "(active)"."""
    return work[work.rfind("(") + 1:-1] if work.endswith(")") else ""


def table(results):
    runs = {}
    order = []
    with open(results) as stream:
        for line in stream:
            work, client, wall, cpu, rss, status, nbytes = line.rstrip("\n").split("\t")
            key = (work, client)
            if key not in runs:
                runs[key] = []
                order.append(key)
            runs[key].append((float(wall), float(cpu), int(rss), status, int(nbytes)))
    rows = {}
    for work, client in order:
        measured = runs[(work, client)]
        good = [m for m in measured if m[3] == "ok"]
        failed = [m[3] for m in measured if m[3] != "ok"]
        rows.setdefault(work, []).append(dict(
            client=client, runs=len(good), ok=not failed, status=failed[0] if failed else "ok",
            wall=statistics.median(m[0] for m in good) if good else 0.0,
            cpu=statistics.median(m[1] for m in good) if good else 0.0,
            rss=max((m[2] for m in good), default=0), bytes=measured[0][4]))
    order = list(rows)
    # The limit measured in turn with each download row, by the row's mode.
    limits = {}
    for work in order:
        entry = rows[work][0]
        if work.startswith("loopback limit") and entry["ok"] and entry["wall"] > 0:
            limits[mode_of(work)] = entry["bytes"] / entry["wall"]
    print("| work | client | wall s | CPU s | peak MiB | wall ÷ curl | CPU ÷ curl | wall ÷ best peer | CPU ÷ best peer |")
    print("|---|---|---|---|---|---|---|---|---|")
    for work in order:
        if work.startswith("loopback limit"):
            continue
        entries = rows[work]
        curl = next((e for e in entries if e["client"] == "curl" and e["ok"]), None)
        peers = [e for e in entries if e["client"] != SUBJECT and e["ok"]]
        best_wall = min((e["wall"] for e in peers), default=None)
        best_cpu = min((e["cpu"] for e in peers), default=None)
        for e in entries:
            if not e["ok"]:
                print("| %s | %s | %s | | | | | | |" % (work, e["client"], e["status"][:60]))
                continue
            print("| %s | %s | %.3f | %.3f | %.1f | %s | %s | %s | %s |"
                  % (work, e["client"], e["wall"], e["cpu"], e["rss"] / 1024.0,
                     ratio(e["wall"], curl and curl["wall"]), ratio(e["cpu"], curl and curl["cpu"]),
                     ratio(e["wall"], best_wall), ratio(e["cpu"], best_cpu)))
    if limits:
        print()
        print("Loopback limit (sendfile over 127.0.0.1, read in 256 KiB blocks and dropped), measured in turn"
              " with the downloads: %s." % ", ".join("%.2f GB/s beside the %s ones" % (limit / 1e9, mode)
                                                       for mode, limit in limits.items()))
        print("The limit is the transfer alone; a client's time is its whole process, so each line also gives the")
        print("transfer alone: the download's time less the same client's empty download (its session) in the same mode.")
        for work in order:
            mode = mode_of(work)
            limit = limits.get(mode)
            sessions = {e["client"]: e for e in rows.get("empty download (%s)" % mode, []) if e["ok"]}
            for e in rows[work]:
                if not (work.startswith("download") and limit and e["ok"] and e["bytes"] > 0 and e["wall"] > 0):
                    continue
                line = "- %s, %s: %.2f GB/s, %.2f of the limit" % (
                    work, e["client"], e["bytes"] / e["wall"] / 1e9, e["bytes"] / e["wall"] / limit)
                session = sessions.get(e["client"])
                if session and e["wall"] > session["wall"]:
                    transfer = e["wall"] - session["wall"]
                    line += "; transfer alone %.2f GB/s, %.2f of the limit" % (
                        e["bytes"] / transfer / 1e9, e["bytes"] / transfer / limit)
                print(line)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "table":
        table(sys.argv[2])
        return 0
    if len(sys.argv) >= 8 and sys.argv[1] == "run" and sys.argv[6] == "--":
        results, work, client, nbytes = sys.argv[2:6]
        return 0 if run_once(results, work, client, int(nbytes), sys.argv[7:]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
