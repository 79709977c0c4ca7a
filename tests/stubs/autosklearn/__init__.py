"""Test stand-in for the AutoML library (which cannot be installed on this Python).

Offers the import paths and the estimator surface that varquel's AutoML pipeline
uses. Each estimator wraps a small scikit-learn model, records the constructor
keywords it received and returns itself from ``fit``. Like a real search, whose
outcome depends on its time budget, each fit draws its model from a run number,
so two runs on the same data give different models.
"""
__version__ = "0.0-stand-in"
