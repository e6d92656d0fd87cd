import os

from hypothesis import HealthCheck, settings

# Under the sanitizer run the child processes that tests start (interpreters
# that import quarl afresh, git) inherit its options. Their leak check at
# exit sees only the interpreter's own blocks, and on a loaded machine it
# has aborted children that had done their work; the run's own process,
# whose options are already read, keeps its leak check.
if "ASAN_OPTIONS" in os.environ:
    os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"

settings.register_profile("default", deadline=None)
# The sanitizer build runs the same properties, fewer times: each example is
# many times slower there.
settings.register_profile(
    "sanitizer",
    deadline=None,
    max_examples=30,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile("ci", deadline=None, max_examples=300)
settings.load_profile("ci" if os.environ.get("CI") else "default")


def pytest_configure(config):
    # The tests of very large documents take seconds and gigabytes; runs that
    # cannot afford them deselect them with -m "not large".
    config.addinivalue_line("markers", "large: a test of a very large document (seconds, over a gigabyte)")
    # Stack budgets are sized for optimised builds; the sanitizer build's
    # frames are several times larger, so its run deselects these.
    config.addinivalue_line(
        "markers", "stack_budget: a test that a call fits a given stack (a small thread, the end of the stack)"
    )
