"""Fuzz FairnessHelpers: the range keys (get_formatted_range, get_numerical_range,
get_numeric_value) and the configuration queries, on arbitrary values and on
mutated fairness configurations and subscription documents.

These operations are plain lookups, comparisons and text conversions whose every
failure is the interpreter's own exception, so each call is compared with a direct
Python rendering of the same steps: the result must be equal, and where the
rendering fails the library must fail with an exception of the same family.
"""
import copy
import math
import sys

import atheris

with atheris.instrument_imports():
    import _common as c

MODULE = "service.runtime.indirect_bias.utils.fairness_helpers"
OUT = c.Outcomes("fairness")
ALLOWED = (KeyError, TypeError, IndexError, AttributeError, ValueError, OverflowError)


class Ref:
    """The steps of the operations, written out in Python."""

    @classmethod
    def get_formatted_range(cls, range):  # noqa: A002 - the library's argument name
        return "{0}-{1}".format(range[0], range[1])

    @classmethod
    def get_numeric_value(cls, value):
        d = float(value)
        if math.isfinite(d) and d == int(d):
            return int(d)
        return d

    @classmethod
    def get_numerical_range(cls, range_str):
        text = str(range_str)

        def joint(start):
            for i in range(start + 1, len(text)):
                if text[i] == "-" and text[i - 1] not in "eE":
                    return i
            return -1

        j = joint(0)
        if j < 0:
            bounds = [text]
        else:
            end = joint(j + 1)
            bounds = [text[:j], text[j + 1:] if end < 0 else text[j + 1:end]]
        strip = " \t\n\r\x0b\x0c"
        lower = cls.get_numeric_value(bounds[0].strip(strip))
        upper = cls.get_numeric_value(bounds[1].strip(strip))
        return [lower, upper]

    @classmethod
    def get_protected_attributes(cls, fairness_config, subscription):
        out = []
        features = fairness_config["features"]
        fields = subscription["entity"]["asset_properties"]["output_data_schema"]["fields"]
        for entry in features:
            name = entry["feature"]
            for field in fields:
                if field["name"] == name:
                    if "metadata" in field and "modeling_role" in field["metadata"] \
                            and field["metadata"]["modeling_role"] == "meta-field":
                        out.append(name)
                    break
        return out

    @classmethod
    def get_feature_details(cls, attribute, features):
        for entry in features:
            if entry["feature"] == attribute:
                return entry
        return None

    @classmethod
    def is_protected_attribute(cls, fairness_configuration, fairness_attribute):
        params = fairness_configuration["parameters"]
        if "protected_attributes" not in params:
            return False
        return any(fairness_attribute == name for name in params["protected_attributes"])

    @classmethod
    def co_related_attributes_exist(cls, fairness_configuration, fairness_attribute):
        entry = cls.get_feature_details(fairness_attribute, fairness_configuration["parameters"]["features"])
        if entry is None or "correlated_attributes" not in entry:
            return False
        return len(entry["correlated_attributes"]) > 0

    @classmethod
    def skip_perturbation(cls, fairness_configuration, fairness_attribute):
        return cls.is_protected_attribute(fairness_configuration, fairness_attribute) and \
            not cls.co_related_attributes_exist(fairness_configuration, fairness_attribute)

    @classmethod
    def is_protected_attr_config_modified(cls, existing_config, new_config, protected_attributes):
        if not protected_attributes:
            if "protected_attributes" in existing_config:
                del existing_config["protected_attributes"]
                return True
            return False
        if "protected_attributes" not in existing_config:
            return True
        stored = existing_config["protected_attributes"]
        if len(stored) != len(protected_attributes) or set(stored) != set(protected_attributes):
            return True
        for name in protected_attributes:
            old = cls.get_feature_details(name, existing_config["features"])
            new = cls.get_feature_details(name, new_config["features"])
            for key in old.keys():
                if key == "threshold":
                    continue
                if key not in new or new[key] != old[key]:
                    return True
        return False


# Text and number conversions fail the same way whatever the shape of the value.
STRICT_FAILURES = (Ref.get_numeric_value, Ref.get_numerical_range, Ref.get_formatted_range)

FEATURE_STRS = ["age", "sex", "income", "meta-field", "feature", "features", "parameters",
                "protected_attributes", "correlated_attributes", "threshold", "metadata",
                "modeling_role", "name", "fields", "entity", "asset_properties",
                "output_data_schema", "correlated_majority", "correlated_minority"]


def config():
    return {"parameters": {
        "features": [
            {"feature": "age", "majority": [[26, 75]], "minority": [[18, 25]], "threshold": 0.8,
             "correlated_attributes": {"income": 0.6}},
            {"feature": "sex", "majority": ["male"], "minority": ["female"], "threshold": 0.9,
             "correlated_attributes": {}},
            {"feature": "income", "majority": [[0, 10]], "minority": [[11, 20]]},
        ],
        "protected_attributes": ["age", "sex"],
    }}


def subscription():
    return {"entity": {"asset_properties": {"output_data_schema": {"fields": [
        {"name": "age", "metadata": {"modeling_role": "meta-field"}},
        {"name": "sex", "metadata": {"modeling_role": "feature"}},
        {"name": "income", "metadata": {}},
        {"name": "age", "metadata": {"modeling_role": "feature"}},
        {"name": "sex"},
    ]}}}}


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def compare(name, lib_fn, ref_fn, args, ref_args=None, identity=False):
    ref_ok = True
    try:
        want = ref_fn(*(ref_args if ref_args is not None else args))
    except Exception as exc:  # noqa: BLE001 - any failure of the plain steps
        ref_ok, want = False, exc
    ok, got = c.call(OUT, name, ALLOWED, lib_fn, *args)
    if not ok and c.known(name, got):
        return ok, got
    if ref_ok:
        c.check(ok, f"{name}{args!r:.300}: raised {got!r}, expected {want!r}")
        if identity:
            c.check(got is want or (got is None and want is None), f"{name}: entry is not the caller's own")
        else:
            c.check(same(got, want), f"{name}{args!r:.300}: {got!r}, expected {want!r}")
    elif isinstance(want, (KeyError, IndexError)) or ref_fn in STRICT_FAILURES:
        # A missing key or position is a failure the operation promises; other
        # failures of the plain steps come from values of the wrong shape, where
        # the operation may answer or fail with one of the interpreter's errors.
        c.check(not ok, f"{name}{args!r:.300}: returned {got!r}, expected {type(want).__name__}: {want}")
    return ok, got


def fuzz_range_keys(gen, F):
    k = gen.n(0, 5)
    if k <= 1:
        rng = [gen.int_() if gen.coin() else gen.float_(), gen.int_() if gen.coin() else gen.float_()]
        ok, key = compare("get_formatted_range", F.get_formatted_range, Ref.get_formatted_range, (rng,))
        if ok:
            compare("get_numerical_range", F.get_numerical_range, Ref.get_numerical_range, (key,))
    elif k == 2:
        compare("get_formatted_range", F.get_formatted_range, Ref.get_formatted_range, (gen.pyobj(),))
    elif k == 3:
        text = gen.str_() if gen.coin() else "".join(gen.pick(list("0123456789.-eE+ infa\t")) for _ in range(gen.n(0, 14)))
        compare("get_numerical_range", F.get_numerical_range, Ref.get_numerical_range, (text,))
    elif k == 4:
        compare("get_numerical_range", F.get_numerical_range, Ref.get_numerical_range, (gen.pyobj(),))
    else:
        v = gen.pyobj() if gen.coin() else gen.str_()
        compare("get_numeric_value", F.get_numeric_value, Ref.get_numeric_value, (v,))


def fuzz_queries(gen, F):
    cfg = c.mutate(gen, config(), 4, FEATURE_STRS) if gen.coin(90) else gen.json(3, FEATURE_STRS)
    sub = c.mutate(gen, subscription(), 3, FEATURE_STRS) if gen.coin(90) else gen.json(3, FEATURE_STRS)
    attr = gen.pick(["age", "sex", "income", "other"]) if gen.coin(80) else gen.json(1, FEATURE_STRS)
    op = gen.n(0, 5)
    if op == 0:
        params = cfg.get("parameters") if isinstance(cfg, dict) else cfg
        compare("get_protected_attributes", F.get_protected_attributes, Ref.get_protected_attributes, (params, sub))
    elif op == 1:
        feats = cfg.get("parameters", {}).get("features") if isinstance(cfg, dict) and isinstance(cfg.get("parameters"), dict) else cfg
        compare("get_feature_details", F.get_feature_details, Ref.get_feature_details, (attr, feats), identity=True)
    elif op == 2:
        compare("is_protected_attribute", F.is_protected_attribute, Ref.is_protected_attribute, (cfg, attr))
    elif op == 3:
        compare("co_related_attributes_exist", F.co_related_attributes_exist, Ref.co_related_attributes_exist, (cfg, attr))
    elif op == 4:
        compare("skip_perturbation", F.skip_perturbation, Ref.skip_perturbation, (cfg, attr))
    else:
        existing = cfg.get("parameters") if isinstance(cfg, dict) else cfg
        new = c.mutate(gen, config()["parameters"], 3, FEATURE_STRS)
        names = gen.pick([["age", "sex"], ["sex", "age"], [], None, ["age"], ["age", "age"], ["other"]]) \
            if gen.coin(80) else gen.json(1, FEATURE_STRS)
        mine, theirs = copy.deepcopy(existing), copy.deepcopy(existing)
        compare("is_protected_attr_config_modified", F.is_protected_attr_config_modified,
                Ref.is_protected_attr_config_modified, (mine, new, names), ref_args=(theirs, new, names))
        c.check(same_doc(mine, theirs), "is_protected_attr_config_modified changed the configuration differently")


def same_doc(a, b):
    try:
        return a == b or repr(a) == repr(b)
    except Exception:  # noqa: BLE001
        return repr(a) == repr(b)


def main():
    if "--self-test" in sys.argv:
        sys.argv.remove("--self-test")
        F = Ref
    else:
        c.require(MODULE, "FairnessHelpers.get_formatted_range", "FairnessHelpers.is_protected_attr_config_modified")
        from service.runtime.indirect_bias.utils.fairness_helpers import FairnessHelpers as F

    @atheris.instrument_func
    def test_one_input(data):
        gen = c.Gen(data)
        if gen.coin():
            fuzz_range_keys(gen, F)
        else:
            fuzz_queries(gen, F)

    c.setup_and_fuzz(test_one_input)


if __name__ == "__main__":
    main()
