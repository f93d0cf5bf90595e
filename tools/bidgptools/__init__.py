"""Helpers around the bidgp binary: a reader of its output, plots, seed sweeps and scaling."""
