"""get_best_distribution written plainly with SciPy: the reference the tests compare with."""
import warnings

import scipy.stats


def reference_fit(column):
    best, best_params, best_p = None, None, 0.0
    for name in ["uniform", "expon", "norm"]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                params = getattr(scipy.stats, name).fit(column)
                p = scipy.stats.kstest(column, name, args=params).pvalue
                # inside the try: a p-value of a 2-D sample is an array
                if p > best_p and p > 0.05:
                    best, best_params, best_p = name, params, p
            except Exception:
                continue
    if best is None:
        return None
    return {"name": best, "parameters": dict(zip(["loc", "scale"], best_params)), "p-value": best_p}
