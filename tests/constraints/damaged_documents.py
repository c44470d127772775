"""Single edits of a learned constraint JSON into shapes that learning never writes.

Each case: (constraint name, label, edit, exception type, message tail). `edit`
changes one constraint entry of that name in place. The message is
"Stored constraint '<id>': <tail>.", with {key} in the tail standing for the repr
of the first key of the entry's category map.
"""
import pytest

from service.core.constraints.constants import ConstraintName

VB, VP, FP = ConstraintName.VALUE_BOUNDS, ConstraintName.VALUE_PROFILE, ConstraintName.FREQUENCY_PROFILE
PF, SB, SP = ConstraintName.PAIR_FREQUENCY, ConstraintName.SEGMENT_BOUNDS, ConstraintName.SEGMENT_PROFILE

RANGES = "a list of range records"
RECORD = "a range record (a map)"
CATEGORY = "a category (text, number or boolean)"
NAME = "a column name (text)"


def content(entry):
    return entry["content"]


def first_key(entry):
    """The first category of a pair kind's category map."""
    c = content(entry)
    return next(iter(c["ranges"] if "ranges" in c else c["distribution"]))


def first_entry(entry):
    """The first category's value in a pair kind's category map."""
    c = content(entry)
    m = c["ranges"] if "ranges" in c else c["distribution"]
    return m[first_key(entry)]


def setter(get, key, value):
    def edit(entry):
        get(entry)[key] = value
    return edit


def deleter(get, key):
    def edit(entry):
        del get(entry)[key]
    return edit


def first_range(entry):
    return content(entry)["ranges"][0]


def first_pair(entry):
    return content(entry)["rare_combinations"][0]


def distribution(entry):
    return content(entry)["distribution"]


def parameters(entry):
    return content(entry)["distribution"]["parameters"]


def first_segment_range(entry):
    return first_entry(entry)[0]


def segment_parameters(entry):
    return first_entry(entry)["parameters"]


def columns(value):
    return setter(lambda e: e, "columns", value)


DAMAGED = [
    # ValueBounds
    (VB, "ranges as text", setter(content, "ranges", "0-10"), TypeError,
     f'"content"["ranges"] must be {RANGES}, got str'),
    (VB, "ranges as a map", setter(content, "ranges", {"min": 0.0, "max": 1.0, "count": 3}), TypeError,
     f'"content"["ranges"] must be {RANGES}, got dict'),
    (VB, "ranges null", setter(content, "ranges", None), TypeError,
     f'"content"["ranges"] must be {RANGES}, got NoneType'),
    (VB, "a number for a record", setter(content, "ranges", [5]), TypeError,
     f'"content"["ranges"][0] must be {RECORD}, got int'),
    (VB, "a list for a record", setter(content, "ranges", [[0.0, 10.0]]), TypeError,
     f'"content"["ranges"][0] must be {RECORD}, got list'),
    (VB, "text bound", setter(first_range, "min", "0"), TypeError,
     '"content"["ranges"][0]["min"] must be a number, got str'),
    (VB, "null bound", setter(first_range, "max", None), TypeError,
     '"content"["ranges"][0]["max"] must be a number, got NoneType'),
    (VB, "boolean bound", setter(first_range, "min", False), TypeError,
     '"content"["ranges"][0]["min"] must be a number, got bool'),
    (VB, "content as a list", setter(lambda e: e, "content", [{"ranges": []}]), TypeError,
     '"content" must be a map, got list'),
    (VB, "no column", columns([]), ValueError, '"columns" must name 1 column, got 0'),
    (VB, "two columns", lambda e: e.update(columns=e["columns"] * 2), ValueError, '"columns" must name 1 column, got 2'),
    (VB, "a list for a column name", lambda e: e.update(columns=[e["columns"]]), TypeError, f'"columns"[0] must be {NAME}, got list'),
    (VB, "columns as text", lambda e: e.update(columns=e["columns"][0]), TypeError, '"columns" must be a list of column names, got str'),
    # ValueProfile
    (VP, "parameters as text", setter(distribution, "parameters", "loc=0, scale=1"), TypeError,
     '"content"["distribution"]["parameters"] must be a map of numbers, got str'),
    (VP, "parameters as a list", setter(distribution, "parameters", [0.0, 1.0]), TypeError,
     '"content"["distribution"]["parameters"] must be a map of numbers, got list'),
    (VP, "text loc", setter(parameters, "loc", "0.5"), TypeError,
     '"content"["distribution"]["parameters"]["loc"] must be a number, got str'),
    (VP, "null scale", setter(parameters, "scale", None), TypeError,
     '"content"["distribution"]["parameters"]["scale"] must be a number, got NoneType'),
    # FrequencyProfile
    (FP, "content null", setter(lambda e: e, "content", None), TypeError, '"content" must be a map, got NoneType'),
    # PairFrequency
    (PF, "rare pairs as text", setter(content, "rare_combinations", "Lyon/pro"), TypeError,
     '"content"["rare_combinations"] must be a list of rare-pair records, got str'),
    (PF, "rare pairs as a map", setter(content, "rare_combinations", {"Lyon": ["pro"]}), TypeError,
     '"content"["rare_combinations"] must be a list of rare-pair records, got dict'),
    (PF, "text for a record", setter(content, "rare_combinations", ["Lyon"]), TypeError,
     '"content"["rare_combinations"][0] must be a rare-pair record (a map), got str'),
    (PF, "list source value", lambda e: first_pair(e).update(source_value=[first_pair(e)["source_value"]]),
     TypeError, f'"content"["rare_combinations"][0]["source_value"] must be {CATEGORY}, got list'),
    (PF, "null source value", setter(first_pair, "source_value", None), TypeError,
     f'"content"["rare_combinations"][0]["source_value"] must be {CATEGORY}, got NoneType'),
    (PF, "no source value", deleter(first_pair, "source_value"), ValueError,
     '"content"["rare_combinations"][0]["source_value"] is missing'),
    (PF, "target values as text", setter(first_pair, "target_values", "pro"), TypeError,
     '"content"["rare_combinations"][0]["target_values"] must be a list of categories, got str'),
    (PF, "list target value", lambda e: first_pair(e).update(target_values=[first_pair(e)["target_values"]]),
     TypeError, f'"content"["rare_combinations"][0]["target_values"][0] must be {CATEGORY}, got list'),
    (PF, "no columns", columns([]), ValueError, '"columns" must name 2 columns, got 0'),
    (PF, "one pair of columns", columns([[1, 2]]), ValueError, '"columns" must name 2 columns, got 1'),
    (PF, "a list for a column name", lambda e: e.update(columns=[[e["columns"][0]], e["columns"][1]]), TypeError,
     f'"columns"[0] must be {NAME}, got list'),
    (PF, "columns swapped", lambda e: e.update(columns=e["columns"][::-1]), ValueError,
     '"columns" must name the content\'s "source_column" and "target_column", in this order'),
    (PF, "no source column", deleter(content, "source_column"), ValueError,
     '"content"["source_column"] is missing'),
    (PF, "number for the target column", setter(content, "target_column", 5), TypeError,
     f'"content"["target_column"] must be {NAME}, got int'),
    # CategoricalValueBounds
    (SB, "ranges as text", setter(content, "ranges", "Lyon"), TypeError,
     '"content"["ranges"] must be a map of category to range records, got str'),
    (SB, "ranges as a list", setter(content, "ranges", []), TypeError,
     '"content"["ranges"] must be a map of category to range records, got list'),
    (SB, "ranges null", setter(content, "ranges", None), TypeError,
     '"content"["ranges"] must be a map of category to range records, got NoneType'),
    (SB, "a category's ranges as text", lambda e: content(e)["ranges"].update({first_key(e): "0-10"}), TypeError,
     f'"content"["ranges"][{{key}}] must be {RANGES}, got str'),
    (SB, "a category's ranges as a map", lambda e: content(e)["ranges"].update({first_key(e): first_entry(e)[0]}),
     TypeError, f'"content"["ranges"][{{key}}] must be {RANGES}, got dict'),
    (SB, "a number for a record", lambda e: content(e)["ranges"].update({first_key(e): [1]}), TypeError,
     f'"content"["ranges"][{{key}}][0] must be {RECORD}, got int'),
    (SB, "text bound", setter(first_segment_range, "max", "9"), TypeError,
     '"content"["ranges"][{key}][0]["max"] must be a number, got str'),
    (SB, "no columns", columns([]), ValueError, '"columns" must name 2 columns, got 0'),
    (SB, "one pair of columns", columns([[1, 2]]), ValueError, '"columns" must name 2 columns, got 1'),
    (SB, "three columns", lambda e: e.update(columns=e["columns"] + e["columns"][:1]), ValueError,
     '"columns" must name 2 columns, got 3'),
    (SB, "a list for the target column", lambda e: content(e).update(target_column=[content(e)["target_column"]]),
     TypeError,
     f'"content"["target_column"] must be {NAME}, got list'),
    # CategoricalValueProfile
    (SP, "distribution as text", setter(content, "distribution", "norm"), TypeError,
     '"content"["distribution"] must be a map of category to distribution records, got str'),
    (SP, "distribution as a list", setter(content, "distribution", []), TypeError,
     '"content"["distribution"] must be a map of category to distribution records, got list'),
    (SP, "parameters as text", setter(first_entry, "parameters", "0, 1"), TypeError,
     '"content"["distribution"][{key}]["parameters"] must be a map of numbers, got str'),
    (SP, "null loc", setter(segment_parameters, "loc", None), TypeError,
     '"content"["distribution"][{key}]["parameters"]["loc"] must be a number, got NoneType'),
    (SP, "no columns", columns([]), ValueError, '"columns" must name 2 columns, got 0'),
    (SP, "columns swapped", lambda e: e.update(columns=e["columns"][::-1]), ValueError,
     '"columns" must name the content\'s "source_column" and "target_column", in this order'),
]

# Payload checking looks up a constraint's column (a pair kind's target
# column) in the set before it runs the constraint; a step-by-step check that
# looks it up the same way meets these shapes at its lookup.
BEFORE_LOOKUP = {(VB, "no column"), (VB, "a list for a column name"), (VB, "columns as text"),
                 (SB, "a list for the target column")}


def params(cases):
    return [pytest.param(*case, id=f"{case[0].value}: {case[1]}") for case in cases]


# Faults for which the check has its own failure (or its own outcome) keep it:
# (constraint name, label, edit).
KEPT = [
    (VB, "no ranges", deleter(content, "ranges")),
    (VB, "a record without min", deleter(first_range, "min")),
    (VB, "empty ranges", setter(content, "ranges", [])),
    (VP, "no distribution", deleter(content, "distribution")),
    (VP, "distribution as text", setter(content, "distribution", "norm")),
    (VP, "unknown distribution", setter(distribution, "name", "gamma")),
    (VP, "beta, whatever its parameters", lambda e: e["content"].update(distribution={"name": "beta",
                                                                                      "parameters": "x"})),
    (VP, "no scale", deleter(parameters, "scale")),
    (FP, "frequencies as a list", setter(content, "frequency_distribution", ["a"])),
    (FP, "frequencies null", setter(content, "frequency_distribution", None)),
    (FP, "no frequencies", deleter(content, "frequency_distribution")),
    (FP, "no categories", setter(content, "frequency_distribution", {})),
    (PF, "no rare pairs key", deleter(content, "rare_combinations")),
    (PF, "empty content, as an unlearned one writes", setter(lambda e: e, "content", {})),
    (PF, "a record without target values", deleter(first_pair, "target_values")),
    (SB, "no ranges", deleter(content, "ranges")),
    (SB, "a record without max", deleter(first_segment_range, "max")),
    (SB, "a category without ranges", lambda e: content(e)["ranges"].update({first_key(e): []})),
    (SB, "no categories", setter(content, "ranges", {})),
    (SP, "no distribution", deleter(content, "distribution")),
    (SP, "a record that is not a map", lambda e: content(e)["distribution"].update({first_key(e): ["norm"]})),
    (SP, "a null record", lambda e: content(e)["distribution"].update({first_key(e): None})),
    (SP, "unknown distribution", setter(first_entry, "name", "gamma")),
    (SP, "no loc", deleter(segment_parameters, "loc")),
]


def each_range(get_ranges, edit):
    """`edit` applied to every range record of the lists that `get_ranges` gives."""
    def apply(entry):
        for ranges in get_ranges(entry):
            for record in ranges:
                edit(record)
    return apply


def each_record(get_records, edit):
    def apply(entry):
        for record in get_records(entry):
            edit(record)
    return apply


def vb_ranges(entry):
    return [content(entry)["ranges"]]


def sb_ranges(entry):
    return list(content(entry)["ranges"].values())


def vp_records(entry):
    return [content(entry)["distribution"]]


def sp_records(entry):
    return list(content(entry)["distribution"].values())


def put(key, value):
    return lambda record: record.__setitem__(key, value)


def drop(key):
    return lambda record: record.pop(key)


def as_float(key):
    return lambda record: record.__setitem__(key, float(record[key]))


def counts_as(convert):
    def edit(entry):
        known = content(entry)["frequency_distribution"]
        for category in known:
            known[category] = convert(known[category])
    return edit


# Edits of members that no check reads, or keys that none knows: each set checks
# exactly as the unedited document does. (constraint name, label, edit)
CARRIED = [
    (VB, "no counts", each_range(vb_ranges, drop("count"))),
    (VB, "counts written as floats", each_range(vb_ranges, as_float("count"))),
    (VB, "text count", each_range(vb_ranges, put("count", "many"))),
    (VB, "null count", each_range(vb_ranges, put("count", None))),
    (VB, "a key no check knows in a range", each_range(vb_ranges, put("note", {"by": "hand"}))),
    (VP, "no p-value", each_record(vp_records, drop("p-value"))),
    (VP, "text p-value", each_record(vp_records, put("p-value", "high"))),
    (VP, "null p-value", each_record(vp_records, put("p-value", None))),
    (VP, "integer p-value", each_record(vp_records, put("p-value", 1))),
    (VP, "a parameter no test reads", lambda e: parameters(e).update(shape=[1, "a"])),
    (FP, "counts written as floats", counts_as(float)),
    (FP, "text counts", counts_as(str)),
    (FP, "null counts", counts_as(lambda c: None)),
    (FP, "list counts", counts_as(lambda c: [c])),
    (PF, "a key no check knows in a rare pair", lambda e: first_pair(e).update(seen=3.5)),
    (SB, "no counts", each_range(sb_ranges, drop("count"))),
    (SB, "counts written as floats", each_range(sb_ranges, as_float("count"))),
    (SB, "text count", each_range(sb_ranges, put("count", "many"))),
    (SB, "null count", each_range(sb_ranges, put("count", None))),
    (SP, "no p-values", each_record(sp_records, drop("p-value"))),
    (SP, "text p-value", each_record(sp_records, put("p-value", "0.3"))),
    (SP, "null p-value", each_record(sp_records, put("p-value", None))),
    (SP, "a key no test reads in a record", each_record(sp_records, put("fitted_on", "2026-01-01"))),
] + [
    (name, label, edit)
    for name in ConstraintName
    for label, edit in [
        ("a key no check knows in the content", lambda e: content(e).update(comment="edited")),
        ("a key no reader knows in the entry", lambda e: e.update(origin=None)),
    ]
]


def rare_pairs(entry):
    return content(entry)["rare_combinations"]


def without_first_pair(entry):
    del rare_pairs(entry)[0]


# Empty lists of a PairFrequency hold nothing rare: the check finds nothing in
# them. (constraint name, label, edit, the edit it checks as, or None when the
# constraint then finds nothing at all)
EMPTY_RARE = [
    (PF, "no rare pairs", setter(content, "rare_combinations", []), None),
    (PF, "no target values in any rare pair", each_record(rare_pairs, put("target_values", [])), None),
    (PF, "a rare pair without target values", setter(first_pair, "target_values", []), without_first_pair),
]
