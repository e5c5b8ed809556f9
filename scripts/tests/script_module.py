"""Loads one of the project's scripts (a Python file without the .py suffix) as a module, so that
its tests can call its functions."""
import importlib.machinery
import importlib.util
import os

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def load(name, file_name):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(SCRIPTS, file_name))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module
