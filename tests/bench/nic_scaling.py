#!/usr/bin/env python3
"""How a diagnostic pass scales with the number of NICs: `make run`-style passes with
1 and with 11 virtio-net NICs, timed with the host clock, side by side in one run.

    tests/bench/nic_scaling.py [--images build/efi] [--work build/bench] [--counts 1 11]

Each pass boots the shipped runner as `make run` does (tests/firmware/diag_pass.py) and
is checked as a firmware scenario is (tests/firmware/fw_scenarios.py): every controller
at its place with the MAC address, vendor, model and the five results its QEMU
configuration gives, the runner's checks passed. A pass that is not right has no time
worth comparing, so it fails the budget whatever its time. The budget is on the ratio
of the largest pass's wall time to the smallest one's: the time the firmware spends on
connecting controllers grows with their number, the module's own time does not.

make bench calls nic_scaling_rows (tests/bench/bench.py); run alone, this prints the
rows and exits 1 over the budget.
"""

import argparse
import os
import sys
import time
from typing import List, Sequence

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "firmware"))   # the firmware harness
sys.path.insert(0, os.path.join(ROOT, "tools"))

SCALING_BUDGET = 4.0          # wall time with the most NICs / with the fewest
SCALING_COUNTS = (1, 11)
SCALING_MODEL = "virtio-net-pci"


def timed_pass(images: str, nics: List[str], out: str) -> tuple:
    """One `make run` pass: (wall seconds, results said, problems found in its records)."""
    import diag_pass
    import fw_scenarios
    started = time.monotonic()
    done = diag_pass.run_pass(images, nics, out)
    seconds = time.monotonic() - started
    scenario = fw_scenarios.Scenario("nic-scaling-%d" % len(nics), "", nics)
    problems = fw_scenarios.check_runner(scenario, done).problems
    return seconds, len(done.records.results), problems


def nic_scaling_rows(table, images: str, work: str, counts: Sequence[int] = SCALING_COUNTS,
                     model: str = SCALING_MODEL, budget: float = SCALING_BUDGET) -> None:
    """Adds the section of NIC-scaling rows to table (bench.py's Table).

    One pass per count of `model` NICs on the root complex, in the order given, with the
    images of images (the shipped ones); their transcripts go below work. The ratio row
    carries the verdict: met when every pass was right and the largest count's time is
    at most budget times the smallest count's.
    """
    rows = []
    times = {}
    wrong = []
    for count in counts:
        nics = [model] * count
        seconds, results, problems = timed_pass(images, nics,
                                                os.path.join(work, "nics-%d" % count))
        times[count] = seconds
        if problems:
            wrong.append(count)
        rows.append(["%d %s" % (count, model), "%.1f s" % seconds,
                     "right (%d results)" % results if not problems else
                     "WRONG: " + "; ".join(problems[:3])])
    low, high = min(counts), max(counts)
    ratio = times[high] / times[low] if times[low] else float("inf")
    verdict = table.check(not wrong and ratio <= budget, "NIC scaling")
    rows.append(["**%d / %d NICs**" % (high, low), "**%.2f**" % ratio,
                 "budget %.1f: %s" % (budget, verdict)])
    table.section("NIC scaling (make run passes, host wall time)",
                  ["NICs", "wall time", "results"], rows)


def main(argv=None) -> int:
    import bench
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", default=os.path.join(ROOT, "build", "efi"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--counts", type=int, nargs="+", default=list(SCALING_COUNTS))
    parser.add_argument("--model", default=SCALING_MODEL)
    args = parser.parse_args(argv)
    table = bench.Table()
    nic_scaling_rows(table, args.images, args.work, args.counts, args.model)
    print(table.markdown(), end="")
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
