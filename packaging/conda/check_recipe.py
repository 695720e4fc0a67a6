"""Renders the recipe's Jinja variables the way conda-build would for this
recipe, parses the YAML, checks the keys bioconda needs, and prints the test
commands as a shell script."""
import re
import sys

import yaml

text = open(sys.argv[1]).read()
variables = dict(re.findall(r'{%\s*set\s+(\w+)\s*=\s*"([^"]*)"\s*%}', text))
text = re.sub(r"{%.*?%}", "", text)
text = re.sub(r'{{\s*compiler\("(\w+)"\)\s*}}', r"\1-compiler", text)
text = re.sub(r"{{\s*pin_subpackage\(.*?\)\s*}}", "pinned", text)
text = re.sub(r"{{\s*(\w+)\s*}}", lambda m: variables[m.group(1)], text)
recipe = yaml.safe_load(text)
for key in ("package", "source", "build", "requirements", "test", "about"):
    assert key in recipe, f"recipe has no {key} section"
assert recipe["package"]["name"] == "cpgblocks"
assert recipe["about"].get("license"), "recipe names no licence"
print("\n".join(recipe["test"]["commands"]))
