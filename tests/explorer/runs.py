"""What the explorer's comparisons share: the options of a run of many
models, and the running of them a few at a time."""

import concurrent.futures
import os
import tempfile
import time


def add_run_options(ap, count_help, timeout, timeout_help):
    """--count or --seconds (their group is returned, for a further choice),
    --seed, --bound, --timeout, --jobs and --keep."""
    group = ap.add_mutually_exclusive_group()
    group.add_argument('--count', type=int, help=count_help + ' (default 50)')
    group.add_argument('--seconds', type=float, help='run models for about this long')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--bound', type=int, default=100000, help="explorer's bound on states")
    ap.add_argument('--timeout', type=float, default=timeout, help=timeout_help)
    ap.add_argument('--jobs', type=int, default=min(4, os.cpu_count() or 1),
                    help='models run at once (default: 4, or fewer cores)')
    ap.add_argument('--keep', help='keep each model in DIR/NNNN (default: a temporary directory)')
    return group


def model_count(args):
    """How many models to run: none means until args.seconds have passed."""
    return args.count if args.count is not None else (None if args.seconds else 50)


def run_jobs(args, jobs, run, start):
    """Runs run(job, folder) for each (job, folder name, timed) of jobs,
    args.jobs at a time, each in a folder of its own (under --keep, or a
    temporary one), and yields (job, result) as each one ends. No timed job
    starts once args.seconds have passed since start, where they are given."""
    jobs = iter(jobs)
    with tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        running = {}
        while True:
            while len(running) < args.jobs:
                item = next(jobs, None)
                if item is None:
                    break
                job, folder, timed = item
                if timed and args.count is None and args.seconds and time.monotonic() - start >= args.seconds:
                    break
                work = os.path.join(args.keep or tmp, folder)
                os.makedirs(work, exist_ok=True)
                running[pool.submit(run, job, work)] = job
            if not running:
                return
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                yield running.pop(future), future.result()


def print_summary(what, tally, reasons, start):
    """The last lines of a comparison: how many models, in how long, how they
    came out (what says which comparison), and why those agreed or skipped."""
    print('%d random models in %.0f s, %s: agreed %d, disagreed %d, skipped %d, failed %d'
          % (sum(tally.values()), time.monotonic() - start, what, tally['agreed'],
             tally['disagreed'], tally['skipped'], tally['failed']))
    for (outcome, reason), n in sorted(reasons.items()):
        if outcome in ('agreed', 'skipped'):
            print('  %s, %s: %d' % (outcome, reason, n))


def print_failures(bad):
    """The models that disagreed or failed, (folder, what, reason, source,
    detail) each, in the order of their folders: each with its source and
    the start of what went wrong."""
    for _, what, reason, source, detail in sorted(bad):
        print('== %s: %s\n%s' % (what, reason, source.strip() + '\n'))
        print('\n'.join(detail.splitlines()[:30]) + '\n')
