import re

import pytest


def subscription(*fields):
    return {"entity": {"asset_properties": {"output_data_schema": {"fields": list(fields)}}}}


META = {"modeling_role": "meta-field"}


class TestProtectedAttributes:
    def test_meta_fields_in_features_order(self, helpers):
        params = {"features": [{"feature": "race"}, {"feature": "age"}, {"feature": "sex"}, {"feature": "age"}]}
        sub = subscription(
            {"name": "sex", "metadata": META},
            {"name": "age", "metadata": META},
            {"name": "race", "metadata": {"modeling_role": "feature"}},
        )
        assert helpers.get_protected_attributes(params, sub) == ["age", "sex", "age"]

    @pytest.mark.parametrize("fields", [
        [{"name": "a", "metadata": {}}],
        [{"name": "a"}],
        [{"name": "b", "metadata": META}],
        [{"name": "a", "metadata": {"modeling_role": "feature"}}, {"name": "a", "metadata": META}],
    ], ids=["no-role", "no-metadata", "no-field", "first-field-only"])
    def test_not_protected(self, helpers, fields):
        assert helpers.get_protected_attributes({"features": [{"feature": "a"}]}, subscription(*fields)) == []

    @pytest.mark.parametrize("params, sub, key", [
        ({}, subscription(), "features"),
        ({"features": []}, {"entity": {}}, "asset_properties"),
        ({"features": [{"name": "a"}]}, subscription({"name": "a"}), "feature"),
        ({"features": [{"feature": "a"}]}, subscription({"metadata": META}), "name"),
    ])
    def test_missing_keys(self, helpers, params, sub, key):
        with pytest.raises(KeyError, match=re.escape(repr(key))):
            helpers.get_protected_attributes(params, sub)


def configuration(**entry):
    return {"parameters": {"features": [{"feature": "f0"}, dict(feature="sex", **entry)],
                           "protected_attributes": ["sex"]}}


class TestQueries:
    def test_feature_details_returns_the_entry_itself(self, helpers):
        features = [{"feature": "a", "k": 1}, {"feature": "a", "k": 2}]
        assert helpers.get_feature_details("a", features) is features[0]
        assert helpers.get_feature_details("z", features) is None

    @pytest.mark.parametrize("entry, protected, exists, skip", [
        ({"correlated_attributes": {"job": 0.4}}, True, True, False),
        ({"correlated_attributes": {}}, True, False, True),
        ({}, True, False, True),
    ])
    def test_protected_attribute_queries(self, helpers, entry, protected, exists, skip):
        cfg = configuration(**entry)
        assert helpers.is_protected_attribute(cfg, "sex") is protected
        assert helpers.co_related_attributes_exist(cfg, "sex") is exists
        assert helpers.skip_perturbation(cfg, "sex") is skip

    def test_without_protected_attributes_nothing_is_skipped(self, helpers):
        cfg = configuration(correlated_attributes={})
        del cfg["parameters"]["protected_attributes"]
        assert helpers.is_protected_attribute(cfg, "sex") is False
        assert helpers.skip_perturbation(cfg, "sex") is False
        assert helpers.co_related_attributes_exist(cfg, "nobody") is False

    @pytest.mark.parametrize("query", ["is_protected_attribute", "co_related_attributes_exist", "skip_perturbation"])
    def test_missing_parameters_is_a_key_error(self, helpers, query):
        with pytest.raises(KeyError, match="parameters"):
            getattr(helpers, query)({}, "sex")

    def test_queries_go_through_the_class_they_are_called_on(self, helpers):
        class Everything(helpers):
            @classmethod
            def get_feature_details(cls, attribute, features):
                return {"correlated_attributes": {"any": 1.0}}

        assert Everything.co_related_attributes_exist(configuration(), "nobody") is True
        assert Everything.skip_perturbation(configuration(), "sex") is False


def params(names, **entries):
    features = [dict(feature=name, **entries.get(name, {})) for name in ("a", "b")]
    out = {"features": features}
    if names is not None:
        out["protected_attributes"] = list(names)
    return out


class TestConfigurationComparison:
    def test_emptied_list_removes_the_stored_one_once(self, helpers):
        existing = params(["a"])
        assert helpers.is_protected_attr_config_modified(existing, params(["a"]), []) is True
        assert "protected_attributes" not in existing
        assert helpers.is_protected_attr_config_modified(existing, params(["a"]), []) is False
        assert helpers.is_protected_attr_config_modified(params(None), params(None), None) is False

    @pytest.mark.parametrize("stored, new, existing_entries, new_entries, modified", [
        (["a", "b"], ["b", "a"], {"a": {"threshold": 0.8}}, {"a": {"threshold": 0.9}}, False),
        (["a", "a"], ["a"], {}, {}, True),
        (["a"], ["b"], {}, {}, True),
        (None, ["a"], {}, {}, True),
        (["a"], ["a"], {"a": {"x": [1, 2]}}, {}, True),
        (["a"], ["a"], {}, {"a": {"x": 1}}, False),
        (["a"], ["a"], {"a": {"x": {"k": 1}}}, {"a": {"x": {"k": 1.0}}}, False),
        (["a"], ["a"], {"a": {"x": [1, 2]}}, {"a": {"x": [2, 1]}}, True),
    ], ids=["order-and-threshold", "length", "names", "nothing-stored", "key-dropped", "key-added",
            "equal-values", "changed-value"])
    def test_comparison(self, helpers, stored, new, existing_entries, new_entries, modified):
        existing = params(stored, **existing_entries)
        assert helpers.is_protected_attr_config_modified(existing, params(None, **new_entries), new) is modified
        if stored is not None:
            assert existing["protected_attributes"] == stored

    def test_missing_feature_entries(self, helpers):
        with pytest.raises(AttributeError, match=re.escape("'NoneType' object has no attribute 'keys'")):
            helpers.is_protected_attr_config_modified(params(["z"]), params(None), ["z"])
        existing = {"features": [{"feature": "z", "x": 1}], "protected_attributes": ["z"]}
        with pytest.raises(TypeError, match=re.escape("argument of type 'NoneType' is not iterable")):
            helpers.is_protected_attr_config_modified(existing, params(None), ["z"])
