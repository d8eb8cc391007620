#!/usr/bin/python3
"""Renders the JSON schemas as the manual page's reference of every document.

  manual.py PAGE.scd SCHEMA_DIR > OUT.scd

Replaces the line @JSON_SCHEMAS@ of PAGE.scd with one subsection per schema
file (the error document first, then by file name): each document's fields
with their types, whether they are always there, and their descriptions.
"""
import json
import os
import sys

PLACEHOLDER = "@JSON_SCHEMAS@"
SUFFIX = ".schema.json"


class Schemas:
    def __init__(self, folder):
        self.files = {}
        # By command: "configure" before "configure-check".
        for name in sorted(os.listdir(folder), key=lambda n: n[:-len(SUFFIX)]):
            if name.endswith(SUFFIX):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    self.files[name] = json.load(f)

    def resolve(self, ref, current):
        """(schema, file name) that `ref`, written in file `current`, names."""
        file_part, _, pointer = ref.partition("#")
        name = file_part or current
        node = self.files[name]
        for key in filter(None, pointer.split("/")):
            node = node[key]
        return node, name


def quoted(value):
    return json.dumps(value, ensure_ascii=False)


def words(values):
    texts = [quoted(v) for v in values]
    return texts[0] if len(texts) == 1 else ", ".join(texts[:-1]) + " or " + texts[-1]


class Renderer:
    def __init__(self, schemas):
        self.schemas = schemas
        self.lines = []

    def type_of(self, node, current):
        """A short text for a node's type, and the object or array items to list under it."""
        if "$ref" in node:
            return self.reference(node["$ref"], current)
        if "const" in node:
            return quoted(node["const"]), None, current
        if "enum" in node:
            return words(node["enum"]), None, current
        for key in ("anyOf", "oneOf"):
            if key in node and "type" not in node:
                parts, nested = [], []
                for branch in node[key]:
                    text, inner, where = self.type_of(branch, current)
                    parts.append(text)
                    if inner is not None:
                        nested.append((inner, where))
                if len(nested) > 1:
                    return " or ".join(parts), nested, current
                return " or ".join(parts), nested[0][0] if nested else None, nested[0][1] if nested else current
        kind = node.get("type")
        if kind == "object":
            return "object", node, current
        if kind == "array":
            text, inner, where = self.type_of(node.get("items", {}), current)
            if isinstance(inner, list):
                return "array of objects, each one of", inner, where
            if inner is not None:
                return "array of objects, each", inner, where
            return "array of " + text, None, current
        return node.get("type", "value"), None, current

    def reference(self, ref, current):
        target, name = self.schemas.resolve(ref, current)
        if target is self.schemas.files[name]:
            return "object, as *" + target["title"] + "* prints it", None, name
        if target.get("title") == "error object":
            return "error object", None, name
        if target.get("type") == "object" and name != current and "title" in target:
            return "object, as in *" + self.schemas.files[name]["title"] + "*", None, name
        if "title" in target and "enum" not in target and target.get("type") != "object":
            kind = target.get("type", "string")
            return kind + " (" + target["title"] + ")", None, name
        return self.type_of(target, name)

    def fields(self, node, current, depth):
        required = set(node.get("required", []))
        # Fields a branch requires where the other says error instead.
        branches = [b for b in node.get("anyOf", []) + node.get("oneOf", []) if "required" in b]
        unless_error = set()
        if any("error" in b["required"] for b in branches):
            for b in branches:
                if "error" not in b["required"]:
                    unless_error |= set(b["required"])
        for key, child in node.get("properties", {}).items():
            text, inner, where = self.type_of(child, current)
            line = "\t" * depth + "*" + key + "* " + text
            if key in required:
                pass
            elif key in unless_error:
                line += ", there when *error* is not"
            else:
                line += ", optional"
            description = child.get("description")
            if description:
                line += ": " + description
            self.lines += [line, ""]
            if isinstance(inner, list):
                for branch, place in inner:
                    self.lines += ["\t" * (depth + 1) + "_" + branch.get("description", "or") + "_", ""]
                    self.fields(branch, place, depth + 2)
            elif inner is not None:
                self.fields(inner, where, depth + 1)

    def document(self, name):
        schema = self.schemas.files[name]
        self.lines += ["## " + schema["title"], ""]
        if schema.get("description"):
            self.lines += [schema["description"], ""]
        # Events: a document that is one of several titled objects.
        events = [b for b in schema.get("oneOf", []) if "title" in b or "$ref" in b]
        if events:
            for branch in events:
                event, where = branch, name
                if "$ref" in branch:
                    event, where = self.schemas.resolve(branch["$ref"], name)
                self.lines += ["\t*" + event["title"] + "*: " + event.get("description", ""), ""]
                body = dict(event, properties={k: v for k, v in event["properties"].items() if k != "event"})
                self.fields(body, where, 2)
            return
        text, inner, where = self.type_of(schema, name)
        if inner is None:
            self.lines += ["\t" + text, ""]
        else:
            if schema.get("type") == "array":
                self.lines += ["An array; each element:", ""]
            self.fields(inner, where, 1)

    def all(self):
        order = ["common" + SUFFIX, "error" + SUFFIX]
        error, _ = self.schemas.resolve("common" + SUFFIX + "#/$defs/error", "common" + SUFFIX)
        self.lines += ["## The error object", "", error["description"], ""]
        self.fields(error, "common" + SUFFIX, 1)
        self.document("error" + SUFFIX)
        for name in self.schemas.files:
            if name not in order:
                self.document(name)
        return "\n".join(self.lines).rstrip("\n") + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    page, folder = sys.argv[1], sys.argv[2]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    if text.count(PLACEHOLDER + "\n") != 1:
        sys.exit("%s: the line %s must be there once" % (page, PLACEHOLDER))
    rendered = Renderer(Schemas(folder)).all()
    sys.stdout.write(text.replace(PLACEHOLDER + "\n", rendered))


if __name__ == "__main__":
    main()
