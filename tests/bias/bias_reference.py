"""Plain pandas statements of the share, group-map and distribution-record
algorithms, used as reference answers for the native implementation, and an
exact natural-breaks programme."""
import math
from fractions import Fraction

import jenkspy
import numpy as np

from service.runtime.indirect_bias.utils.fairness_helpers import FairnessHelpers


def is_numeric(series):
    return series.dtype == np.int64 or series.dtype == np.float64


def cut_bins(series, bins_count=10):
    values = series.dropna().to_numpy()
    if len(values) == 0:
        return []
    distinct = len(np.unique(values))
    n_classes = distinct if distinct < bins_count else bins_count
    breaks = [b.item() for b in jenkspy.jenks_breaks(values, n_classes=n_classes)]
    return [[breaks[i] + 1, breaks[i + 1]] for i in range(len(breaks) - 1)]


def finish(shares):
    ranked = sorted(shares.items(), key=lambda kv: kv[1], reverse=True)[:10]
    out = {}
    for key, share in ranked:
        share = round(float(share), 4)
        if share > 0:
            out[key] = share
    return out


def bins_mapping(frame, attribute, bins):
    shares = {}
    for b in bins:
        count = len(frame[(frame[attribute] >= b[0]) & (frame[attribute] <= b[1])])
        if frame[attribute].dtype == np.int64:
            key = "{0}-{1}".format(int(b[0]), int(b[1]))
        else:
            key = "{0}-{1}".format(round(float(b[0]), 2), round(float(b[1]), 2))
        shares[key] = count / len(frame)
    return finish(shares)


def value_mapping(frame, attribute):
    counts = frame[attribute].value_counts()
    return finish({k: v / len(frame) for k, v in counts.items()})


def attribute_shares(frame, attributes, bins_map=None):
    out = {}
    for name in attributes:
        if is_numeric(frame[name]):
            bins = bins_map[name] if bins_map is not None and name in bins_map else cut_bins(frame[name])
            out[name] = bins_mapping(frame, name, bins)
        else:
            out[name] = value_mapping(frame, name)
    return out


def group_maps(dataset, protected, attributes, majority, minority, numeric):
    working = dataset[[protected] + attributes]
    bins_map = {a: cut_bins(dataset[a]) for a in attributes if is_numeric(dataset[a])}

    def one(groups):
        out = {}
        for g in groups:
            if numeric:
                rows = working[(working[protected] >= g[0]) & (working[protected] <= g[1])]
                key = "{0}-{1}".format(g[0], g[1])
            else:
                rows = working[working[protected] == g]
                key = g
            out[key] = attribute_shares(rows, attributes, bins_map)
        return out

    return one(majority), one(minority)


def distribution(data, configuration, inputs, attribute, maj_min, is_majority=False):
    label_column = inputs["class_label"]
    if is_numeric(data[attribute]):
        group = data[(data[attribute] >= maj_min[0]) & (data[attribute] <= maj_min[1])]
        key = "{0}-{1}".format(maj_min[0], maj_min[1])
    else:
        group = data[data[attribute] == maj_min]
        key = maj_min
    if len(group) == 0:
        return {}
    entry = next((f for f in configuration["parameters"]["features"] if f["feature"] == attribute), None)
    side = "correlated_majority" if is_majority else "correlated_minority"
    if entry is None or side not in entry or key not in entry[side]:
        return {}
    result = {}
    for name, share_map in entry[side][key].items():
        records = []
        for k in share_map:
            if is_numeric(group[name]):
                value = FairnessHelpers.get_numerical_range(k)
                rows = group[(group[name] >= value[0]) & (group[name] <= value[1])]
            else:
                value = k
                rows = group[group[name] == k]
            if len(rows) == 0:
                continue
            percent = 100 * round(len(rows) / len(group), 2)
            for labels, favourable in ((inputs["favourable_class"], True), (inputs["unfavourable_class"], False)):
                for label in labels:
                    if isinstance(label, list):
                        hits = rows[(rows[label_column] >= label[0]) & (rows[label_column] <= label[1])]
                    else:
                        hits = rows[rows[label_column] == label]
                    if len(hits):
                        records.append({
                            "correlated_feature_value": value,
                            "count": len(hits),
                            "label": label,
                            "total_rows_percent": percent,
                            "is_favourable": favourable,
                        })
        result[name] = records
    return result


def exact_integers(values):
    """The sorted values as exact integers on one scale (floats times the
    largest power of two in their denominators), with the sorted array."""
    ordered = np.sort(np.asarray(values))
    if ordered.dtype.kind == "f":
        exact = [Fraction(float(x)) for x in ordered]
        scale = max(f.denominator for f in exact)
        return ordered, [int(f * scale) for f in exact]
    return ordered, [int(x) for x in ordered]


def class_runs(integers):
    """Runs of equal values: (value, count) pairs and the last position of each."""
    runs, ends = [], []
    for i, x in enumerate(integers):
        if runs and runs[-1][0] == x:
            runs[-1][1] += 1
            ends[-1] = i
        else:
            runs.append([x, 1])
            ends.append(i)
    return runs, ends


def exact_natural_breaks(values, k):
    """Positions in np.sort(values) of the last item of each of the k classes of
    the exact optimum, and its cost times n (a Fraction).

    Fisher's O(k m^2) programme over the m runs of equal values, in integers:
    each class cost (n sum x^2 - (sum x)^2) / n is kept times lcm(1..n), so the
    programme adds and compares plain integers. At every cell the leftmost
    best start is kept, as jenkspy's loop keeps it."""
    ordered, integers = exact_integers(values)
    runs, ends = class_runs(integers)
    m = len(runs)
    common = math.lcm(*range(1, len(integers) + 1))
    counts, sums, squares = [0], [0], [0]
    for x, c in runs:
        counts.append(counts[-1] + c)
        sums.append(sums[-1] + c * x)
        squares.append(squares[-1] + c * x * x)

    def cost(p, e):
        n = counts[e + 1] - counts[p]
        s = sums[e + 1] - sums[p]
        return (n * (squares[e + 1] - squares[p]) - s * s) * (common // n)

    costs = [[cost(p, e) for p in range(e + 1)] for e in range(m)]  # costs[e][p]: class p..e
    best = [costs[e][0] for e in range(m)]
    starts = [[0] * m]
    for j in range(1, k):
        row, start = [None] * m, [None] * m
        for e in range(j, m):
            totals = [c + b for c, b in zip(costs[e][j:], best[j - 1:e])]
            row[e] = min(totals)
            start[e] = j + totals.index(row[e])  # the leftmost best start
        best = row
        starts.append(start)
    last = [m - 1]
    for j in range(k - 1, 0, -1):
        last.append(starts[j][last[-1]] - 1)
    return [ends[r] for r in reversed(last)], Fraction(best[m - 1], common)


def class_ends_of(values, breaks):
    """Positions in np.sort(values) of the last item of each class behind the
    breaks (the minimum, then each class's upper limit)."""
    ordered = np.sort(np.asarray(values))
    return [int(np.searchsorted(ordered, b, side="right")) - 1 for b in breaks[1:]]


def jenks_loop_exactly(values, k):
    """Positions in np.sort(values) of the last item of each class that
    jenkspy's loop picks when its sums are exact: item by item, the class start
    moving down from the end, a start kept when its total is at most the best
    so far."""
    ordered = np.sort(np.asarray(values))
    exact = [Fraction(float(x)) if ordered.dtype.kind == "f" else Fraction(int(x)) for x in ordered]
    n = len(exact)
    best = [[None] * k for _ in range(n)]  # None: no partition yet
    start = [[0] * k for _ in range(n)]
    for end in range(n):
        s = squares = Fraction(0)
        for first in range(end, -1, -1):
            s += exact[first]
            squares += exact[first] ** 2
            cost = squares - s * s / (end - first + 1)
            if first > 0:
                for j in range(1, k):
                    before = best[first - 1][j - 1]
                    if before is not None and (best[end][j] is None or best[end][j] >= cost + before):
                        best[end][j], start[end][j] = cost + before, first
        best[end][0] = cost
    ends, end = [n - 1], n - 1
    for j in range(k - 1, 0, -1):
        end = start[end][j] - 1
        ends.append(end)
    return ends[::-1]
