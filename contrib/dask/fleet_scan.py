#!/usr/bin/env python3
"""Scans a fleet's bags on a Dask cluster and records them in a vantrel fleet index.

Each bag is one task: a worker runs `vantrel fleet scan BAG --jsonl - -j 1` and returns the
mission's JSON line; the driver gathers the lines into one JSON Lines file and imports it with
`vantrel fleet import`, so the index is the one `vantrel fleet scan` would have written.

    fleet_scan.py PATH... --index fleet.db [--scheduler tcp://host:8786] [--vantrel vantrel]

Without --scheduler a LocalCluster of --workers worker processes is started on this machine.
The bag paths must be readable at the same place on every worker (a shared file system), and
the vantrel binary must be installed on each.
"""

import argparse
import os
import subprocess
import sys
import tempfile


def scan_one(vantrel, bag):
    """Analyses one bag in a worker and returns its JSON line (a failure is a line too)."""
    run = subprocess.run(
        [vantrel, "fleet", "scan", bag, "--jsonl", "-", "-j", "1", "-q"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        check=False)
    lines = [line for line in run.stdout.decode("utf-8", "replace").splitlines() if line]
    if not lines:
        raise RuntimeError(f"vantrel gave no result for {bag} (status {run.returncode}): "
                           + run.stderr.decode("utf-8", "replace")[-500:])
    return lines


def list_bags(vantrel, paths, shard):
    command = [vantrel, "fleet", "scan", *paths, "--list"]
    if shard:
        command += ["--shard", shard]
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
    args = parser.parse_args()

    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        sys.exit("fleet_scan.py needs Dask: apt-get install python3-dask python3-distributed")

    vantrel = args.vantrel
    if os.sep in vantrel:
        vantrel = os.path.abspath(vantrel)
    bags = list_bags(vantrel, args.paths, args.shard)

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(scan_one, [vantrel] * len(bags), bags, pure=False)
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
    failed = sum(1 for line in lines if '"status":"failed"' in line)
    print(f"Dask fleet scan: {len(lines)} missions, {failed} failed", file=sys.stderr)
    if imported.returncode != 0:
        return imported.returncode
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
