# The Python package's reference, built from its docstrings into the C reference's
# site (build/docs/html/python) by scripts/docs.sh.
import os
import sys

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(root, "python"))

project = "zvkinstrument"
author = "The zvkInstrument developers"
copyright = "The zvkInstrument developers"
release = os.environ.get("ZVK_VERSION", "")
version = release

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon"]
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "description"
html_theme = "alabaster"
html_title = "zvkinstrument (Python)"
html_static_path = []
exclude_patterns = []
