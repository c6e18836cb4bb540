#!/usr/bin/env python3
"""Validates libOrvoRTD's replies against the JSON Schemas in docs/protocol.

    check_replies.py SCHEMA_FOLDER [REPLIES]...

Each REPLIES file holds "<method>\t<reply>" a line, as the example hosts write them; a
method that is none of the module's ("-") has its reply checked as any reply. A success's
"data" that is JSON text is checked against its contentSchema too. Without REPLIES only the
schemas and their examples are checked. Exit status 1 names each failure.
"""
import json
import pathlib
import sys

import jsonschema


def error_alternatives(shape):
    """The error definitions a methodError or requestError reply names."""
    error = shape["properties"]["error"]
    return error.get("items", error)["oneOf"]


def main():
    folder = pathlib.Path(sys.argv[1])
    schemas = {}
    for path in sorted(folder.glob("*.schema.json")):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[path.name] = schema
    reply_schema = schemas["reply.schema.json"]
    base = reply_schema["$id"]

    try:  # jsonschema 4.18 and later
        import referencing
        registry = referencing.Registry().with_resources(
            (s["$id"], referencing.Resource.from_contents(s)) for s in schemas.values())

        def validator(ref):
            return jsonschema.Draft202012Validator({"$ref": ref}, registry=registry)
    except ImportError:
        store = {s["$id"]: s for s in schemas.values()}

        def validator(ref):
            resolver = jsonschema.RefResolver(base, reply_schema, store=store)
            return jsonschema.Draft202012Validator({"$ref": ref}, resolver=resolver)

    failures = []
    validators = {}

    def validating(ref):
        if ref not in validators:
            validators[ref] = validator(ref)
        return validators[ref]

    def check(ref, value, what):
        errors = sorted(validating(ref).iter_errors(value), key=str)
        if errors:
            failures.append(f"{what}: {errors[0].message}")

    # Each error text's example is the module's own words: its pattern must take them.
    for name, definition in reply_schema["$defs"].items():
        for example in definition.get("examples", []):
            check(f"{base}#/$defs/{name}", example, f"example of {name}")

    # Every text the reference gives (an example, a fixed text, each of a few) is of exactly
    # one kind: its own definition takes it and no other error definition does.
    kinds = [item["$ref"].rpartition("/")[2] for shape in ("methodError", "requestError")
             for item in error_alternatives(reply_schema["$defs"][shape])]
    for name in kinds:
        definition = reply_schema["$defs"][name]
        texts = definition.get("examples", []) + definition.get("enum", []) + \
            ([definition["const"]] if "const" in definition else [])
        for text in texts:
            takers = [kind for kind in kinds
                      if validating(f"{base}#/$defs/{kind}").is_valid(text)]
            if takers != [name]:
                failures.append(f"text of {name} {text!r} is taken by {takers}")

    checked = 0
    for replies in sys.argv[2:]:
        for number, line in enumerate(pathlib.Path(replies).read_text().splitlines(), 1):
            where = f"{replies}:{number}"
            method, _, text = line.partition("\t")
            try:
                reply = json.loads(text)
            except ValueError as error:
                failures.append(f"{where}: the reply is no JSON: {error}")
                continue
            known = method in reply_schema["$defs"] and method.startswith("orvo_rtd_")
            ref = f"{base}#/$defs/{method}" if known else f"{base}#"
            check(ref, reply, f"{where} ({method})")
            content = f"/$defs/{method}/oneOf/0/properties/data/contentSchema"
            success = reply_schema["$defs"][method]["oneOf"][0] if known else {}
            if reply.get("error") is None and isinstance(reply.get("data"), str) and \
                    "contentSchema" in success.get("properties", {}).get("data", {}):
                try:
                    data = json.loads(reply["data"])
                except ValueError as error:
                    failures.append(f"{where}: the data is no JSON: {error}")
                    continue
                check(f"{base}#{content}", data, f"{where} ({method} data)")
            checked += 1

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{checked} replies checked against {len(schemas)} schemas, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
