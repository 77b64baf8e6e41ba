"""Waiting for an event in a host script, as tests/wait_until.h does for the
C++ tests: the check runs until it holds, so an idle machine waits no longer
than the event takes, and the bound, far above what any event here takes on
a machine loaded with other work, only ends a wait that will never succeed.
"""
import time

EVENT_BOUND_S = 60


def wait_until(done, bound_s=EVENT_BOUND_S, gap_s=0.1):
    """True as soon as done() is true; False when it is still false after
    bound_s seconds. done() runs at least once, then every gap_s."""
    end = time.monotonic() + bound_s
    while True:
        if done():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(gap_s)
