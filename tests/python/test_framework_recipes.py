"""The README's recipes for Flask and Starlette/FastAPI, run as they are
written there: each test takes its code block from the README and drives the
framework's own test client through it. Skipped where the framework is not
installed (the test extra brings them)."""

import datetime
import importlib.util
import pathlib
import re

import pytest

import quarl

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"

DOCUMENT = {"name": "caf\u00e9", "sizes": [1, 2.5, 0.1, 1e-11], "ok": True, "none": None, "b": 2, "a": 1}


def recipe(marker):
    """The README's python block that holds `marker`, run; its names."""
    if not README.exists():
        pytest.skip("README.md is not next to the tests")
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    (code,) = [block for block in blocks if marker in block]
    names = {"__name__": "recipe"}
    exec(compile(code, str(README), "exec"), names)
    return names


def test_flask_provider():
    pytest.importorskip("flask")
    import flask

    names = recipe("class QuarlJSONProvider")
    app = names["app"]

    @app.route("/doc")
    def doc():
        return DOCUMENT

    @app.route("/echo", methods=["POST"])
    def echo():
        return flask.jsonify(flask.request.get_json())

    @app.route("/page")
    def page():
        # The tojson filter calls the provider's dumps with sort_keys.
        return flask.render_template_string("<script>var d = {{ d|tojson }};</script>", d=DOCUMENT)

    client = app.test_client()
    response = client.get("/doc")
    assert response.mimetype == "application/json"
    assert response.get_data(as_text=True).strip() == quarl.dumps(DOCUMENT, ensure_ascii=False, double_precision=None)
    assert response.get_json() == DOCUMENT
    assert client.post("/echo", json=DOCUMENT).get_json() == DOCUMENT
    page_text = client.get("/page").get_data(as_text=True)
    assert '"a":1,"b":2' in page_text  # sorted keys
    # What Flask's own helpers hand on, separators included.
    with app.app_context():
        assert flask.json.loads(flask.json.dumps(DOCUMENT, separators=(",", ":"), sort_keys=True)) == DOCUMENT
        assert flask.json.dumps([1, {"b": 1, "a": 2}], sort_keys=True, indent=2) == quarl.dumps(
            [1, {"b": 1, "a": 2}], sort_keys=True, indent=2
        )


def test_starlette_and_fastapi_response():
    pytest.importorskip("starlette")
    # The test client's transport: httpx2 for Starlette 1, httpx before.
    if importlib.util.find_spec("httpx2") is None:
        pytest.importorskip("httpx")
    from starlette.applications import Starlette
    from starlette.routing import Route
    from starlette.testclient import TestClient

    response_class = recipe("class QuarlJSONResponse")["QuarlJSONResponse"]
    expected = quarl.dumps(DOCUMENT, ensure_ascii=False, double_precision=None)

    async def doc(request):
        return response_class(DOCUMENT)

    with TestClient(Starlette(routes=[Route("/doc", doc)])) as client:
        response = client.get("/doc")
    assert response.headers["content-type"] == "application/json"
    assert response.text == expected
    assert response.json() == DOCUMENT

    fastapi = pytest.importorskip("fastapi")
    app = fastapi.FastAPI(default_response_class=response_class)

    @app.get("/doc")
    def fastapi_doc():
        return DOCUMENT

    @app.get("/when")
    def when():
        # FastAPI's own encoder runs first and turns the date into ISO text.
        return {"day": datetime.date(2024, 2, 29)}

    with TestClient(app) as client:
        assert client.get("/doc").text == expected
        assert client.get("/when").json() == {"day": "2024-02-29"}
