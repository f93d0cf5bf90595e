"""bidgp-fit's own modules: the parameter rule (rule), the strategy that trains, scores and
picks a model (strategy, with features, readout and threadshare), the runs of the binaries on a
model folder (runs), the command's pipeline (pipeline) and its predict, show and plot commands.
The estimator shares the rule and the strategy; nothing else outside the fit imports these.

Nothing is imported here, so that `import bidgptools.fit.rule` loads the rule alone.
"""
