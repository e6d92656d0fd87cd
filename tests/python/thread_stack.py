"""Running a call on a thread with a stack of a given size: a call that
overflows its stack crashes the process, so the tests of stack budgets run
each case in a thread of its own."""

import threading


def in_thread(stack_size, work):
    """work() in a thread with the given stack; its result, or what it raised."""
    old = threading.stack_size(stack_size)
    try:
        results = []

        def run():
            try:
                results.append(("value", work()))
            except BaseException as error:  # noqa: B902 - handed back to the test
                results.append(("error", error))

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert len(results) == 1, "the thread died"
    kind, outcome = results[0]
    if kind == "error":
        raise outcome
    return outcome
