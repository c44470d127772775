# Read by ProxyFinder at each use, so a changed value applies on the next call.
MODEL_ACCURACY_THRESHOLD: float
CO_RELATED_ATTR_COEFF_THRESHOLD: float
CUMULATIVE_CO_RELATION_COEFF_THRESHOLD: float
