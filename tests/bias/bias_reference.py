"""Plain pandas statements of the share, group-map and distribution-record
algorithms, used as reference answers for the native implementation."""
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
