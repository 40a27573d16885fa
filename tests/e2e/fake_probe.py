"""Speaks the probe's control protocol without a web view, so the harness's client can be
checked on its own. It understands three bodies:

    return <JSON>   answers ok with that value (after any events the real probe might interleave)
    throw <text>    answers ok: false with the text as the error
    never           never answers
"""

import json
import sys
import threading
import time


LOCK = threading.Lock()


def emit(message):
    with LOCK:
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()


def main():
    start = "veneer://localhost/index.html"
    emit({"event": "page-load", "kind": "started", "url": start})
    print("a line that is not JSON", flush=True)
    emit({"event": "page-load", "kind": "finished", "url": start})
    emit({"event": "ready"})
    pending = []
    for line in sys.stdin:
        request = json.loads(line)
        ident, body = request["id"], request["eval"].strip()
        if body.startswith("return "):
            # Answer out of order: the reply for this request follows the next one's.
            def answer(ident=ident, value=json.loads(body[len("return "):])):
                time.sleep(0.2)
                emit({"event": "page-load", "kind": "finished", "url": f"https://www.ostrel.test/{ident}"})
                emit({"id": ident, "ok": True, "value": value})
            pending.append(threading.Thread(target=answer))
            pending[-1].start()
        elif body.startswith("throw "):
            emit({"id": ident, "ok": False, "error": body[len("throw "):]})
    for thread in pending:
        thread.join()


if __name__ == "__main__":
    main()
