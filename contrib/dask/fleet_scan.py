#!/usr/bin/env python3
"""Scans a fleet's bags on a Dask cluster and records them in a vantrel fleet index.

Each bag is one task: a worker runs `vantrel fleet scan --from-list BAG.list --jsonl - -j 1` and
returns the mission's JSON line (a worker that gives none records the mission as failed, and the
others are kept); the bags the index holds already are left out, so a rerun goes on where the
last one stopped. The driver gathers the lines into one JSON Lines file and imports it with
`vantrel fleet import`, so the index is the one `vantrel fleet scan` would have written.

    fleet_scan.py PATH... --index fleet.db [--scheduler tcp://host:8786] [--vantrel vantrel]
                  [--robot-from namespace|path:REGEX]

Without --scheduler a LocalCluster of --workers worker processes is started on this machine.
The bag paths must be readable at the same place on every worker (a shared file system), and
the vantrel binary must be installed on each.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile


def failed_line(bag, why):
    """The JSON line of a mission whose worker gave no result: recorded as failed, with the
    bag's size and time, so the next scan tries it again."""
    try:
        st = os.stat(bag)
        size, mtime_ns = st.st_size, st.st_mtime_ns
    except OSError:
        size, mtime_ns = 0, 0
    return json.dumps({"path": bag, "size": size, "mtime_ns": mtime_ns, "fingerprint": "",
                       "status": "failed", "error": why, "warning": None, "storage": "",
                       "start_ns": None, "duration_s": 0, "message_count": 0, "robots": [],
                       "topics": [], "coverage": [], "findings": []})


def scan_one(vantrel, bag, robot_from="namespace"):
    """Analyses one bag in a worker and returns its JSON line (a failure is a line too).
    The bag is given as a list of one, as `--from-list` scans take it, so the `vantrel-robot`
    file of any folder above it names its robot."""
    try:
        # Named after the bag, so `ps` on a worker tells which bag it is on.
        with tempfile.NamedTemporaryFile("w", prefix=os.path.basename(bag) + ".", suffix=".list",
                                         encoding="utf-8") as listed:
            listed.write(bag + "\n")
            listed.flush()
            run = subprocess.run(
                [vantrel, "fleet", "scan", "--from-list", listed.name, "--jsonl", "-", "-j", "1",
                 "-q", "--robot-from", robot_from],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                check=False)
    except OSError as error:
        return [failed_line(bag, f"cannot run {vantrel}: {error}")]
    lines = [line for line in run.stdout.decode("utf-8", "replace").splitlines() if line]
    if not lines:
        last = run.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
        return [failed_line(bag, f"analysis ended with status {run.returncode} and no result"
                                 + (f": {last[0]}" if last[0] else ""))]
    return lines


def list_bags(vantrel, paths, shard, index, force):
    """The bags to analyse: without those the index holds already (unless forced)."""
    command = [vantrel, "fleet", "scan", *paths, "--list", "--index", index]
    if shard:
        command += ["--shard", shard]
    if force:
        command += ["--force"]
    run = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    return [line for line in run.stdout.decode("utf-8").splitlines() if line]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+", help="bag files, bag folders and folders of bags")
    parser.add_argument("--index", required=True, help="the fleet index (SQLite) to fill")
    parser.add_argument("--scheduler", help="a Dask scheduler address (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the LocalCluster (default: the cores)")
    parser.add_argument("--vantrel", default="vantrel", help="the vantrel binary")
    parser.add_argument("--shard", help="only the I-th of N slices of the bag list (I/N)")
    parser.add_argument("--jsonl", help="keep the gathered JSON Lines in this file")
    parser.add_argument("--force", action="store_true",
                        help="analyse the bags the index holds already too")
    parser.add_argument("--robot-from", default="namespace",
                        help="how a mission's robot is named: namespace or path:REGEX "
                             "(as vantrel fleet scan --robot-from)")
    args = parser.parse_args()

    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        sys.exit("fleet_scan.py needs Dask: apt-get install python3-dask python3-distributed")

    vantrel = args.vantrel
    if os.sep in vantrel:
        vantrel = os.path.abspath(vantrel)
    bags = list_bags(vantrel, args.paths, args.shard, args.index, args.force)
    if not bags:
        print("Dask fleet scan: every bag is in the index already", file=sys.stderr)
        return 0

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(scan_one, [vantrel] * len(bags), bags,
                             [args.robot_from] * len(bags), pure=False)
        results = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    lines = [line for part in results for line in part]
    if args.jsonl:
        part_path = args.jsonl
    else:
        handle, part_path = tempfile.mkstemp(suffix=".jsonl")
        os.close(handle)
    try:
        with open(part_path, "w", encoding="utf-8") as part:
            for line in lines:
                part.write(line + "\n")
        imported = subprocess.run([vantrel, "fleet", "import", part_path, "--index", args.index],
                                  check=False)
    finally:
        if not args.jsonl:
            os.unlink(part_path)
    statuses = [json.loads(line).get("status") for line in lines]
    failed, damaged = statuses.count("failed"), statuses.count("damaged")
    print(f"Dask fleet scan: {len(lines)} missions, {failed} failed, {damaged} damaged",
          file=sys.stderr)
    if imported.returncode != 0:
        return imported.returncode
    # As `vantrel fleet scan`: 3 when the scan finished but some missions failed or were damaged.
    return 3 if failed or damaged else 0


if __name__ == "__main__":
    sys.exit(main())
